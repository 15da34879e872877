#!/usr/bin/python3
"""Renders the window artwork of QV7R into resources/images and docs/contact_sheet.png.

Run from anywhere with /usr/bin/python3 (Debian's python3-cairo, python3-pil, python3-numpy,
python3-scipy, python3-fonttools and the Roboto faces of fonts-roboto-unhinted). The output
is deterministic: the same inputs give byte-identical PNGs.

The knobs are shaded from height maps (one light from the upper left) at three times their
size and scaled down, so that the palette conversion keeps smooth edges. The panel is drawn
with cairo; soft shadows are blurred masks. All captions are outlines of Roboto glyphs, so
no font lookup through the system is involved.
"""

import math
import pathlib
import shutil
import sys

import cairo
import numpy as np
from fontTools.pens.basePen import BasePen
from fontTools.ttLib import TTFont
from PIL import Image
from scipy import ndimage

ROOT = pathlib.Path(__file__).resolve().parent.parent
IMAGES = ROOT / "resources" / "images"
FONTS = ROOT / "resources" / "fonts"
DOCS = ROOT / "docs"
ROBOTO = pathlib.Path("/usr/share/fonts/truetype/roboto/unhinted")

PANEL_SIZE = (999, 848)
SUPERSAMPLE = 3

# One light for everything: from the upper left, a little above the panel.
LIGHT = np.array([-0.45, -0.62, 1.0]) / np.linalg.norm([-0.45, -0.62, 1.0])
SHADOW_DIRECTION = np.array([0.55, 0.83])

CASING = (0.085, 0.088, 0.094)
PANEL = (0.80, 0.792, 0.765)
INK = (0.17, 0.17, 0.18)
INK_ON_CASING = (0.72, 0.73, 0.74)
LCD_GLASS = (0.035, 0.075, 0.17)
LCD_TEXT = (0xad / 255, 0xd8 / 255, 0xe6 / 255)
ORANGE = (0.98, 0.47, 0.10)
MAKER_INK = (0.80, 0.80, 0.79)
AMBER = (1.0, 0.64, 0.16)

# Control rectangles of the window, x, y, w, h in panel pixels.
HP_KNOB = (87, 158, 121, 144)
LP_KNOB = (248, 158, 121, 144)
PREAMP_KNOB = (93, 452, 287, 276)
SAMPLE_RATE_KNOB = (630, 452, 266, 274)
RATE_DISPLAY = (617, 257, 250, 50)
TRIM_KNOBS = {"I": (33, 22, 55, 55), "O": (101, 22, 55, 55), "M": (170, 22, 55, 55)}
AG_SWITCH = (376, 325, 73, 120)
MONO_SWITCH = (432, 472, 132, 201)
PRESET_BOX = (319, 35, 230, 55)
KEYS = {"previous": (568, 32, 45, 90), "next": (601, 32, 45, 90),
        "save": (655, 31, 45, 90), "delete": (696, 31, 45, 90)}
UPPER_LEVEL = (756, 31, 128, 29)
LOWER_LEVEL = (756, 48, 128, 29)
VERSION_LABEL = (894, 5, 100, 30)

# Knob strips: frame size, knob centre inside the frame and knob radius.
KNOB_FRAMES = 120
TRAVEL_DEGREES = 135.0
PREAMP = dict(size=(287, 276), centre=(143.5, 138.0), radius=96.0)
SAMPLE_RATE = dict(size=(266, 274), centre=(133.0, 137.0), radius=92.0)
FILTER = dict(size=(121, 144), centre=(60.5, 70.0), radius=40.0)
RECESS_MARGIN = 5.0

RING_FRAMES = 130
RING_SIZE = 64
RING_CENTRE = (32.0, 31.0)
RING_RADIUS = 24.5
RING_WIDTH = 5.0
RING_CLEAR_ROWS = 7

LEVEL_FRAMES = 38
LEVEL_SIZE = (128, 29)
LEVEL_SEGMENTS = LEVEL_FRAMES - 2
LEVEL_ROWS = (13, 27)          # the rows above stay clear: the lower bar overlaps the upper by 12

KEY_FRAME = 60
# The keys sit a little higher than the preset name beside them; an icon drawn this far below
# its frame's centre lines up with the name's middle.
KEY_ICON_DROP = 10


# Layers: premultiplied RGBA float32 arrays of shape (height, width, 4)

def empty(w, h):
    return np.zeros((h, w, 4), np.float32)


def solid(w, h, rgb, alpha=1.0):
    layer = np.empty((h, w, 4), np.float32)
    layer[..., :3] = np.array(rgb, np.float32) * alpha
    layer[..., 3] = alpha
    return layer


def over(dst, src):
    return src + dst * (1.0 - src[..., 3:4])


def from_mask(mask, rgb, opacity=1.0):
    a = np.clip(mask, 0, 1).astype(np.float32) * opacity
    layer = np.empty(a.shape + (4,), np.float32)
    layer[..., :3] = a[..., None] * np.array(rgb, np.float32)
    layer[..., 3] = a
    return layer


def downsample(layer, factor):
    h, w = layer.shape[0] // factor, layer.shape[1] // factor
    return layer[:h * factor, :w * factor].reshape(h, factor, w, factor, -1).mean(axis=(1, 3))


def shifted(a, dx, dy):
    return ndimage.shift(a, (dy, dx) + (0,) * (a.ndim - 2), order=1, mode="constant")


def blurred(a, sigma):
    return ndimage.gaussian_filter(a, (sigma, sigma) + (0,) * (a.ndim - 2), mode="constant")


def drop_shadow(alpha, distance, sigma, opacity):
    """Shadow of a shape with the given coverage, thrown away from the light."""
    dx, dy = SHADOW_DIRECTION * distance
    return from_mask(blurred(shifted(alpha, dx, dy), sigma), (0, 0, 0), opacity)


def clear_border(layer):
    """Keeps the outermost pixels of a frame empty, so scaling never pulls in the next frame."""
    layer[0] = layer[-1] = 0.0
    layer[:, 0] = layer[:, -1] = 0.0
    return layer


def to_rgba8(layer):
    a = layer[..., 3:4]
    rgb = np.where(a > 1e-6, layer[..., :3] / np.maximum(a, 1e-6), 0)
    out = np.concatenate([rgb, a], axis=-1)
    return np.clip(np.round(out * 255.0), 0, 255).astype(np.uint8)


def from_rgba8(pixels):
    layer = pixels.astype(np.float32) / 255.0
    layer[..., :3] *= layer[..., 3:4]
    return layer


# Cairo drawing into layers

def cairo_layer(w, h, draw, scale=1):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, w * scale, h * scale)
    ctx = cairo.Context(surface)
    ctx.scale(scale, scale)
    draw(ctx)
    surface.flush()
    data = np.ndarray((h * scale, surface.get_stride() // 4, 4), np.uint8, buffer=surface.get_data())
    layer = data[:, :w * scale, [2, 1, 0, 3]].astype(np.float32) / 255.0
    return downsample(layer, scale) if scale > 1 else layer


def cairo_mask(w, h, draw, scale=1):
    def paint(ctx):
        ctx.set_source_rgb(1, 1, 1)
        draw(ctx)
    return cairo_layer(w, h, paint, scale)[..., 3]


def rounded_rect(ctx, x, y, w, h, r):
    ctx.new_sub_path()
    ctx.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    ctx.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    ctx.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    ctx.arc(x + r, y + r, r, math.pi, 1.5 * math.pi)
    ctx.close_path()


def edge_light(ctx, rect, radius, width, highlight, shade, spread=0.3):
    """Strokes a rounded outline lit on the upper left and shaded on the lower right."""
    x, y, w, h = rect
    inset = width / 2
    rounded_rect(ctx, x + inset, y + inset, w - width, h - width, radius - inset)
    grad = cairo.LinearGradient(x, y, x + w * spread, y + h)
    grad.add_color_stop_rgba(0, 1, 1, 1, highlight)
    grad.add_color_stop_rgba(0.5, 1, 1, 1, highlight * 0.15)
    grad.add_color_stop_rgba(1, 0, 0, 0, shade)
    ctx.set_source(grad)
    ctx.set_line_width(width)
    ctx.stroke()


class Face:
    """A TrueType face whose glyph outlines are drawn as cairo paths."""

    class _Pen(BasePen):
        def __init__(self, glyph_set, ctx, scale, x, y):
            super().__init__(glyph_set)
            self.ctx, self.scale, self.x, self.y = ctx, scale, x, y

        def _p(self, p):
            return self.x + p[0] * self.scale, self.y - p[1] * self.scale

        def _moveTo(self, p):
            self.ctx.move_to(*self._p(p))

        def _lineTo(self, p):
            self.ctx.line_to(*self._p(p))

        def _curveToOne(self, p1, p2, p3):
            self.ctx.curve_to(*self._p(p1), *self._p(p2), *self._p(p3))

        def _closePath(self):
            self.ctx.close_path()

    def __init__(self, path):
        self.font = TTFont(str(path))
        self.glyphs = self.font.getGlyphSet()
        self.cmap = self.font.getBestCmap()
        self.units = self.font["head"].unitsPerEm
        self.metrics = self.font["hmtx"].metrics

    def width(self, text, size, tracking=0.0):
        total = sum(self.metrics[self.cmap[ord(c)]][0] for c in text) * size / self.units
        return total + tracking * size * (len(text) - 1)

    def cap_height(self, size):
        return self.font["OS/2"].sCapHeight * size / self.units

    def path(self, ctx, text, size, x, baseline, align="left", tracking=0.0):
        """Adds the outline of text to ctx; tracking is in ems between letters."""
        scale = size / self.units
        x -= {"left": 0.0, "centre": 0.5, "right": 1.0}[align] * self.width(text, size, tracking)
        for c in text:
            name = self.cmap[ord(c)]
            self.glyphs[name].draw(Face._Pen(self.glyphs, ctx, scale, x, baseline))
            x += self.metrics[name][0] * scale + tracking * size


_faces = {}


def face(name):
    if name not in _faces:
        ours = FONTS / name
        _faces[name] = Face(ours if ours.exists() else next(ROBOTO.rglob(name)))
    return _faces[name]


CAPTION = "RobotoCondensed-Bold.ttf"
LIGHT_CAPTION = "RobotoCondensed-Regular.ttf"
LOGO = "Roboto-Black.ttf"
MAKER = "Roboto-Medium.ttf"


# Height-map shading for the knobs

def smoothstep(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def round_edge(inside, radius):
    """Quarter-round profile, 0 at the edge and 1 from `radius` inwards."""
    t = np.clip(inside / radius, 0.0, 1.0)
    return np.sqrt(1.0 - (1.0 - t) ** 2)


class KnobGrid:
    """Supersampled pixel grid of one knob frame, in frame pixels around the knob centre."""

    def __init__(self, size, centre, angle_degrees):
        w, h = size
        s = SUPERSAMPLE
        xs = (np.arange(w * s, dtype=np.float32) + 0.5) / s - centre[0]
        ys = (np.arange(h * s, dtype=np.float32) + 0.5) / s - centre[1]
        self.x, self.y = np.meshgrid(xs, ys)
        self.r = np.hypot(self.x, self.y)
        a = math.radians(angle_degrees)
        # v runs along the pointer, u across it; phi is the angle in the knob's own frame
        self.v = self.x * math.sin(a) - self.y * math.cos(a)
        self.u = self.x * math.cos(a) + self.y * math.sin(a)
        self.phi = np.arctan2(self.u, self.v)

    def along_pointer(self, start, end, half_width):
        """Signed distance inside a round-ended line on the pointer axis."""
        return half_width - np.hypot(self.u, self.v - np.clip(self.v, start, end))


def shade(height, albedo, coverage, specular=0.3, shininess=30.0, sheen=0.0, ambient=0.36):
    gy, gx = np.gradient(height, 1.0 / SUPERSAMPLE)
    n = np.stack([-gx, -gy, np.ones_like(height)], axis=-1)
    n /= np.linalg.norm(n, axis=-1, keepdims=True)
    diffuse = np.clip(n @ LIGHT.astype(np.float32), 0.0, 1.0)
    half = LIGHT + np.array([0.0, 0.0, 1.0])
    half /= np.linalg.norm(half)
    nh = np.clip(n @ half.astype(np.float32), 0.0, 1.0)
    spec = specular * nh ** shininess + sheen * nh ** 4
    # a soft sky term: faces turned up toward the light read a touch brighter
    sky = 0.08 * np.clip(-n[..., 1] * 0.5 + n[..., 2] * 0.5, 0, 1)
    rgb = albedo * (ambient + 0.72 * diffuse[..., None] + sky[..., None]) + spec[..., None]
    layer = np.empty(height.shape + (4,), np.float32)
    layer[..., :3] = np.clip(rgb, 0, 1) * coverage[..., None]
    layer[..., 3] = coverage
    return downsample(layer, SUPERSAMPLE)


def paint(albedo, mask, rgb):
    return np.where(mask[..., None], np.array(rgb, np.float32), albedo)


def with_shadow(knob, radius):
    alpha = knob[..., 3]
    frame = empty(knob.shape[1], knob.shape[0])
    frame = over(frame, drop_shadow(alpha, radius * 0.09, radius * 0.11, 0.55))
    frame = over(frame, drop_shadow(alpha, radius * 0.025, radius * 0.035, 0.45))
    return clear_border(over(frame, knob))


def knob_angle(frame):
    return -TRAVEL_DEGREES + 2.0 * TRAVEL_DEGREES * frame / (KNOB_FRAMES - 1)


def preamp_frame(angle):
    """Light-beige cap with a raised bar; the groove at one end of the bar is the pointer."""
    g = KnobGrid(PREAMP["size"], PREAMP["centre"], angle)
    radius = PREAMP["radius"]
    inside = radius - g.r
    coverage = (inside > 0).astype(np.float32)
    skirt = 9.0 * round_edge(inside, 10.0) + 4.0 * np.clip(1.0 - g.r / radius, 0, 1)
    # fine ribs round the skirt's edge give the fingers something to hold
    skirt += 0.5 * np.cos(72 * g.phi) * smoothstep(radius - 14, radius - 9, g.r) * (inside > 0)
    bar_inside = g.along_pointer(-70.0, 70.0, 18.0)
    bar = 12.5 + 15.0 * round_edge(bar_inside, 8.0) - 1.5 * (g.v / 88.0) ** 2
    on_bar = bar_inside > 0
    height = np.where(on_bar, np.maximum(bar, skirt), skirt)
    groove = g.along_pointer(30.0, 80.0, 2.8)
    in_groove = groove > 0
    height = height - 1.6 * round_edge(np.maximum(groove, 0), 1.2)

    albedo = np.broadcast_to(np.array([0.86, 0.82, 0.715], np.float32), height.shape + (3,)).copy()
    albedo = paint(albedo, in_groove, (0.13, 0.11, 0.10))
    # the bar throws a soft shadow across the skirt
    s = SUPERSAMPLE
    dx, dy = SHADOW_DIRECTION * 6.0 * s
    bar_shadow = blurred(shifted(on_bar.astype(np.float32), dx, dy), 3.5 * s) * (~on_bar)
    albedo *= (1.0 - 0.35 * bar_shadow)[..., None]
    knob = shade(height, albedo, coverage, specular=0.22, shininess=28.0, sheen=0.05)
    return with_shadow(knob, radius)


def sample_rate_frame(angle):
    """Dark-brown fluted disc with a thin light pointer line."""
    g = KnobGrid(SAMPLE_RATE["size"], SAMPLE_RATE["centre"], angle)
    radius = SAMPLE_RATE["radius"]
    edge = radius - 1.1 * np.abs(np.cos(30 * g.phi))
    inside = edge - g.r
    coverage = (inside > 0).astype(np.float32)
    rim = 19.0 * round_edge(inside, 9.0)
    dish = 2.8 * (1.0 - smoothstep(0, 72.0, g.r) ** 1.0) * smoothstep(radius - 20, radius - 24, g.r)
    height = rim - dish + 1.2 * (1.0 - smoothstep(70.0, 74.0, g.r))
    line = g.along_pointer(14.0, 68.0, 1.7) > 0
    height = height + 0.25 * line

    albedo = np.broadcast_to(np.array([0.25, 0.145, 0.095], np.float32), height.shape + (3,)).copy()
    albedo = paint(albedo, line, (0.95, 0.91, 0.82))
    knob = shade(height, albedo, coverage, specular=0.55, shininess=60.0, sheen=0.07, ambient=0.30)
    return with_shadow(knob, radius)


def filter_frame(angle):
    """Small black knurled knob with a dark cap and an orange pointer."""
    g = KnobGrid(FILTER["size"], FILTER["centre"], angle)
    radius = FILTER["radius"]
    edge = radius - 1.3 * (0.5 - 0.5 * np.cos(30 * g.phi))
    inside = edge - g.r
    coverage = (inside > 0).astype(np.float32)
    skirt = 11.0 * round_edge(inside, 4.5) + 0.6 * np.cos(30 * g.phi) * smoothstep(29, 32, g.r) * (inside > 0)
    cap = 13.5 + 2.2 * (1.0 - (g.r / 29.0) ** 2)
    height = np.where(g.r < 29.0, cap, skirt)
    height = ndimage.gaussian_filter(height, 0.35 * SUPERSAMPLE)   # soften the cap's shoulder
    pointer = g.along_pointer(8.0, 37.0, 2.1) > 0

    albedo = np.where((g.r < 29.0)[..., None], np.array([0.13, 0.13, 0.14], np.float32),
                      np.array([0.07, 0.07, 0.075], np.float32))
    albedo = paint(albedo, pointer, ORANGE)
    knob = shade(height, albedo, coverage, specular=0.4, shininess=34.0, sheen=0.05, ambient=0.34)
    return with_shadow(knob, radius)


# I/O/M ring and level bar

def ring_arc_degrees(frame):
    """Signed arc length of a ring frame: negative grows counter-clockwise."""
    if frame in (0, 65):
        return 0.0
    if frame <= 64:
        return -TRAVEL_DEGREES * frame / 64.0
    return TRAVEL_DEGREES * (frame - 65) / 64.0


def ring_frame(frame):
    cx, cy = RING_CENTRE
    top = -math.pi / 2
    travel = math.radians(TRAVEL_DEGREES)

    def track(ctx):
        ctx.set_line_cap(cairo.LINE_CAP_ROUND)
        ctx.set_line_width(RING_WIDTH)
        ctx.set_source_rgb(0.30, 0.31, 0.33)
        ctx.arc(cx, cy, RING_RADIUS, top - travel, top + travel)
        ctx.stroke()

    layer = cairo_layer(RING_SIZE, RING_SIZE, track, 4)
    arc = math.radians(ring_arc_degrees(frame))
    if arc != 0.0:
        def lit(ctx):
            ctx.set_line_cap(cairo.LINE_CAP_ROUND)
            ctx.set_line_width(RING_WIDTH - 0.6)
            ctx.set_source_rgb(0.93, 0.95, 0.97)
            if arc < 0:
                ctx.arc_negative(cx, cy, RING_RADIUS, top, top + arc)
            else:
                ctx.arc(cx, cy, RING_RADIUS, top, top + arc)
            ctx.stroke()
        arc_layer = cairo_layer(RING_SIZE, RING_SIZE, lit, 4)
        glow = blurred(arc_layer, 1.6) * 0.45
        layer = over(over(layer, glow), arc_layer)
    layer[RING_SIZE - RING_CLEAR_ROWS:] = 0.0
    return clear_border(layer)


def level_frame(frame):
    w, h = LEVEL_SIZE
    top, bottom = LEVEL_ROWS
    off, lit, peak = (0.17, 0.20, 0.25), (0.80, 0.83, 0.86), (1.0, 1.0, 1.0)

    def draw(ctx):
        for k in range(LEVEL_SEGMENTS):
            ctx.rectangle(4 + 3 * k, top + 1, 2, bottom - top - 2)
            ctx.set_source_rgb(*(lit if k < frame else off))
            ctx.fill()
        ctx.rectangle(114, top + 1, 10, bottom - top - 2)
        ctx.set_source_rgb(*(peak if frame == LEVEL_FRAMES - 1 else off))
        ctx.fill()

    layer = cairo_layer(w, h, draw)
    glow = blurred(np.where(layer[..., :3].sum(-1, keepdims=True) > 1.5, layer, 0), 1.2) * 0.35
    layer = over(glow, layer)
    layer[:top - 1] = 0.0
    return clear_border(layer)


# Key icons

def key_icon(kind, grey):
    s = 4
    colour = (grey, grey, grey)

    def draw(ctx):
        ctx.translate(0, KEY_ICON_DROP)
        ctx.set_source_rgb(*colour)
        ctx.set_line_join(cairo.LINE_JOIN_ROUND)
        ctx.set_line_cap(cairo.LINE_CAP_ROUND)
        c = KEY_FRAME / 2
        if kind in ("previous", "next"):
            d = -1 if kind == "previous" else 1
            ctx.set_line_width(4.6)
            ctx.move_to(c - 6 * d, c - 12)
            ctx.line_to(c + 6 * d, c)
            ctx.line_to(c - 6 * d, c + 12)
            ctx.stroke()
        elif kind == "save":
            # floppy disk: body with a cut corner, shutter and label
            x0, y0, size = c - 15, c - 15, 30
            ctx.move_to(x0 + 2.5, y0)
            ctx.line_to(x0 + size - 6, y0)
            ctx.line_to(x0 + size, y0 + 6)
            ctx.line_to(x0 + size, y0 + size - 2.5)
            ctx.arc(x0 + size - 2.5, y0 + size - 2.5, 2.5, 0, math.pi / 2)
            ctx.line_to(x0 + 2.5, y0 + size)
            ctx.arc(x0 + 2.5, y0 + size - 2.5, 2.5, math.pi / 2, math.pi)
            ctx.line_to(x0, y0 + 2.5)
            ctx.arc(x0 + 2.5, y0 + 2.5, 2.5, math.pi, 1.5 * math.pi)
            ctx.close_path()
            rounded_rect(ctx, x0 + 7, y0 + 2.5, 13, 8.5, 1.2)
            ctx.rectangle(x0 + 15.5, y0 + 4, 2.8, 5.5)
            rounded_rect(ctx, x0 + 5, y0 + 16, 20, 11.5, 1.5)
            ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
            ctx.fill()
        elif kind == "delete":
            # waste bin: lid with handle, tapered body with three slots
            rounded_rect(ctx, c - 14, c - 12, 28, 4, 1.5)
            ctx.fill()
            rounded_rect(ctx, c - 5, c - 16, 10, 6, 2)
            rounded_rect(ctx, c - 2.8, c - 14, 5.6, 3, 0.8)
            ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
            ctx.fill()
            ctx.set_fill_rule(cairo.FILL_RULE_WINDING)
            ctx.move_to(c - 11.5, c - 6)
            ctx.line_to(c + 11.5, c - 6)
            ctx.line_to(c + 9.5, c + 14)
            ctx.curve_to(c + 9.3, c + 16, c + 8.5, c + 16.5, c + 7, c + 16.5)
            ctx.line_to(c - 7, c + 16.5)
            ctx.curve_to(c - 8.5, c + 16.5, c - 9.3, c + 16, c - 9.5, c + 14)
            ctx.close_path()
            for dx in (-5.2, 0.0, 5.2):
                rounded_rect(ctx, c + dx - 1.2, c - 2, 2.4, 14.5, 1.2)
            ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
            ctx.fill()

    return cairo_layer(KEY_FRAME, KEY_FRAME, draw, s)


# The panel

def recess(ctx_w, ctx_h, cx, cy, radius):
    """A round black well with a lit lower-right lip and a shaded upper-left wall."""
    hole = cairo_mask(ctx_w, ctx_h, lambda c: (c.arc(cx, cy, radius, 0, 2 * math.pi), c.fill()), 2)
    layer = from_mask(hole, (0.02, 0.02, 0.022))
    lip = cairo_mask(ctx_w, ctx_h, lambda c: (c.arc(cx, cy, radius + 2.2, 0, 2 * math.pi),
                                              c.arc_negative(cx, cy, radius, 2 * math.pi, 0), c.fill()), 2)
    ys, xs = np.mgrid[0:ctx_h, 0:ctx_w].astype(np.float32)
    facing = ((xs + 0.5 - cx) * SHADOW_DIRECTION[0] + (ys + 0.5 - cy) * SHADOW_DIRECTION[1]) / radius
    lip_light = np.clip(0.5 + 0.5 * facing, 0, 1)
    lip_rgb = np.stack([0.35 + 0.6 * lip_light] * 3, -1) * np.array([1.0, 0.99, 0.96])
    lip_layer = np.concatenate([lip_rgb * lip[..., None], lip[..., None]], -1).astype(np.float32)
    return over(lip_layer, layer)


def ticks(ctx, cx, cy, r0, r1, count, width, minor=0, minor_r0=None):
    for i in range(count):
        a = math.radians(-TRAVEL_DEGREES + 2 * TRAVEL_DEGREES * i / (count - 1))
        ctx.move_to(cx + r0 * math.sin(a), cy - r0 * math.cos(a))
        ctx.line_to(cx + r1 * math.sin(a), cy - r1 * math.cos(a))
    ctx.set_line_width(width)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.stroke()
    if minor:
        steps = (count - 1) * (minor + 1)
        for i in range(steps + 1):
            if i % (minor + 1):
                a = math.radians(-TRAVEL_DEGREES + 2 * TRAVEL_DEGREES * i / steps)
                ctx.move_to(cx + minor_r0 * math.sin(a), cy - minor_r0 * math.cos(a))
                ctx.line_to(cx + r1 * math.sin(a), cy - r1 * math.cos(a))
        ctx.set_line_width(width * 0.6)
        ctx.stroke()


def at_angle(cx, cy, radius, degrees):
    a = math.radians(degrees)
    return cx + radius * math.sin(a), cy - radius * math.cos(a)


def knob_centre(rect, spec):
    return rect[0] + spec["centre"][0], rect[1] + spec["centre"][1]


def trim_centre(rect):
    scale = rect[2] / RING_SIZE
    return rect[0] + RING_CENTRE[0] * scale, rect[1] + RING_CENTRE[1] * scale


FACE_RECT = (14, 104, 971, 730)
FOOT_TOP = 758
AG_BEZEL = (8, 4, 57, 112)
MONO_BEZEL = (8, 4, 116, 193)
MONO_KEYS = ((26, 34, 80, 56), (26, 124, 80, 56))
MONO_LAMPS = ((52, 18, 28, 7), (52, 108, 28, 7))
AG_KEY = (17, 36, 39, 66)
AG_LAMP = (36.5, 20.5, 5.0)


def panel_base():
    w, h = PANEL_SIZE
    rng = np.random.default_rng(7)
    ys = np.linspace(0, 1, h, dtype=np.float32)[:, None, None]
    casing_rgb = np.array(CASING, np.float32) * (1.08 - 0.16 * ys)
    grain = rng.normal(0, 0.006, (h, w, 1)).astype(np.float32)
    layer = np.concatenate([np.broadcast_to(casing_rgb + grain, (h, w, 3)), np.ones((h, w, 1), np.float32)], -1)

    x, y, fw, fh = FACE_RECT
    face_mask = cairo_mask(w, h, lambda c: (rounded_rect(c, x, y, fw, fh, 9), c.fill()), 2)
    layer = over(layer, from_mask(blurred(shifted(face_mask, 2, 4), 5), (0, 0, 0), 0.8))
    # a gentle fall-off of the light across the face
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    falloff = 1.03 - 0.06 * ((xx - x) / fw) - 0.07 * ((yy - y) / fh)
    face_rgb = np.array(PANEL, np.float32)[None, None] * falloff[..., None]
    face_layer = np.concatenate([face_rgb * face_mask[..., None], face_mask[..., None]], -1)
    layer = over(layer, face_layer)

    layer = over(layer, cairo_layer(w, h, foot_band, 2))
    return over(layer, cairo_layer(w, h, lambda c: edge_light(c, FACE_RECT, 9, 1.5, 0.75, 0.35), 2))


def foot_band(ctx):
    """The darker strip along the bottom of the face that carries the maker's name."""
    x, y, fw, fh = FACE_RECT
    top = FOOT_TOP
    ctx.move_to(x, top)
    ctx.line_to(x + fw, top)
    ctx.line_to(x + fw, y + fh - 9)
    ctx.arc(x + fw - 9, y + fh - 9, 9, 0, math.pi / 2)
    ctx.line_to(x + 9, y + fh)
    ctx.arc(x + 9, y + fh - 9, 9, math.pi / 2, math.pi)
    ctx.close_path()
    grad = cairo.LinearGradient(0, top, 0, y + fh)
    grad.add_color_stop_rgb(0, 0.27, 0.27, 0.28)
    grad.add_color_stop_rgb(1, 0.21, 0.21, 0.22)
    ctx.set_source(grad)
    ctx.fill()
    ctx.rectangle(x, top - 1, fw, 1)
    ctx.set_source_rgba(0, 0, 0, 0.35)
    ctx.fill()
    ctx.rectangle(x, top, fw, 1)
    ctx.set_source_rgba(1, 1, 1, 0.18)
    ctx.fill()


def inset_window(w, h, rect, radius, glass, depth=1.0):
    """A dark glass window set into the surface, with a shadowed upper edge and a lit lower lip."""
    x, y, ww, wh = rect
    outer = cairo_mask(w, h, lambda c: (rounded_rect(c, x - 2, y - 2, ww + 4, wh + 4, radius + 2), c.fill()), 2)
    inner = cairo_mask(w, h, lambda c: (rounded_rect(c, x, y, ww, wh, radius), c.fill()), 2)
    layer = from_mask(outer, (0.55, 0.55, 0.55), 0.55 * depth)
    layer = over(layer, from_mask(blurred(shifted(outer, -1, -1.5), 0.8), (0, 0, 0), 0.55 * depth))

    def glass_fill(ctx):
        rounded_rect(ctx, x, y, ww, wh, radius)
        grad = cairo.LinearGradient(x, y, x, y + wh)
        grad.add_color_stop_rgb(0, *[c * 0.75 for c in glass])
        grad.add_color_stop_rgb(1, *[min(1, c * 1.35) for c in glass])
        ctx.set_source(grad)
        ctx.fill()
    layer = over(layer, cairo_layer(w, h, glass_fill, 2))
    # the glass lies below the surface: the upper-left edge throws a shadow onto it
    edge_shadow = blurred(shifted(1.0 - inner, 2.0, 3.0), 2.0) * inner
    layer = over(layer, from_mask(edge_shadow, (0, 0, 0), 0.75))
    sheen = cairo_layer(w, h, lambda c: _glass_sheen(c, rect, radius), 2)
    return over(layer, sheen * inner[..., None])


def _glass_sheen(ctx, rect, radius):
    x, y, ww, wh = rect
    ctx.move_to(x, y)
    ctx.line_to(x + ww * 0.62, y)
    ctx.line_to(x + ww * 0.38, y + wh)
    ctx.line_to(x, y + wh)
    ctx.close_path()
    grad = cairo.LinearGradient(x, y, x + ww * 0.5, y + wh)
    grad.add_color_stop_rgba(0, 1, 1, 1, 0.035)
    grad.add_color_stop_rgba(1, 1, 1, 1, 0.0)
    ctx.set_source(grad)
    ctx.fill()


def text_layer(w, h, items):
    """Captions: (face, text, size, x, baseline, align, tracking, rgb)."""
    def draw(ctx):
        for font, text, size, tx, baseline, align, tracking, rgb in items:
            face(font).path(ctx, text, size, tx, baseline, align, tracking)
            ctx.set_source_rgb(*rgb)
            ctx.fill()
    return cairo_layer(w, h, draw, 2)


def engraved(w, h, items, highlight=0.55):
    """Captions printed on the light face, with a faint highlight below as if slightly sunk."""
    ink = text_layer(w, h, items)
    lit = from_mask(shifted(ink[..., 3], 0, 0.8), (1, 1, 1), highlight)
    return over(lit, ink)


def screw(w, h, cx, cy, slot_degrees):
    r = 6.5

    def draw(ctx):
        grad = cairo.RadialGradient(cx - 2.5, cy - 3, 0.5, cx, cy, r)
        grad.add_color_stop_rgb(0, 0.93, 0.93, 0.92)
        grad.add_color_stop_rgb(0.6, 0.66, 0.66, 0.65)
        grad.add_color_stop_rgb(1, 0.42, 0.42, 0.41)
        ctx.arc(cx, cy, r, 0, 2 * math.pi)
        ctx.set_source(grad)
        ctx.fill()
        for extra in (0, 90):
            a = math.radians(slot_degrees + extra)
            ctx.move_to(cx - 4.2 * math.cos(a), cy - 4.2 * math.sin(a))
            ctx.line_to(cx + 4.2 * math.cos(a), cy + 4.2 * math.sin(a))
        ctx.set_line_width(1.6)
        ctx.set_source_rgba(0.16, 0.16, 0.16, 0.9)
        ctx.stroke()
    mask = cairo_mask(w, h, lambda c: (c.arc(cx, cy, r, 0, 2 * math.pi), c.fill()), 2)
    return over(drop_shadow(mask, 1.6, 1.2, 0.5), cairo_layer(w, h, draw, 2))


def bezel(w, h, rect, radius):
    """A black plastic surround for the keys: raised, with a soft shadow on the face."""
    x, y, bw, bh = rect
    mask = cairo_mask(w, h, lambda c: (rounded_rect(c, x, y, bw, bh, radius), c.fill()), 2)
    layer = drop_shadow(mask, 3.0, 2.5, 0.45)

    def draw(ctx):
        rounded_rect(ctx, x, y, bw, bh, radius)
        grad = cairo.LinearGradient(x, y, x, y + bh)
        grad.add_color_stop_rgb(0, 0.17, 0.17, 0.18)
        grad.add_color_stop_rgb(1, 0.10, 0.10, 0.11)
        ctx.set_source(grad)
        ctx.fill()
        edge_light(ctx, rect, radius, 1.5, 0.28, 0.4, spread=0.4)
    return over(layer, cairo_layer(w, h, draw, 2))


def key_cap(w, h, rect, radius, pressed=False):
    """A light-grey push key; a pressed key sits lower and throws less shadow."""
    x, y, kw, kh = rect
    mask = cairo_mask(w, h, lambda c: (rounded_rect(c, x, y, kw, kh, radius), c.fill()), 2)
    layer = from_mask(blurred(mask, 2.5), (0, 0, 0), 0.8)
    layer = over(layer, drop_shadow(mask, 1.2 if pressed else 3.0, 1.2 if pressed else 2.2, 0.6))
    top = 0.80 if pressed else 0.90
    bottom = 0.66 if pressed else 0.74

    def draw(ctx):
        rounded_rect(ctx, x, y, kw, kh, radius)
        grad = cairo.LinearGradient(x, y, x + kw * 0.25, y + kh)
        grad.add_color_stop_rgb(0, top, top * 0.99, top * 0.96)
        grad.add_color_stop_rgb(1, bottom, bottom * 0.99, bottom * 0.96)
        ctx.set_source(grad)
        ctx.fill()
        # slightly dished top
        rounded_rect(ctx, x + 4, y + 4, kw - 8, kh - 8, max(radius - 3, 1))
        grad = cairo.LinearGradient(x, y + 4, x, y + kh - 4)
        grad.add_color_stop_rgba(0, 0, 0, 0, 0.07)
        grad.add_color_stop_rgba(1, 1, 1, 1, 0.10)
        ctx.set_source(grad)
        ctx.fill()
        edge_light(ctx, rect, radius, 1.2, 0.35 if pressed else 0.7, 0.35)
    return over(layer, cairo_layer(w, h, draw, 2))


LAMP_LIT = ((0.0, (1.0, 0.95, 0.78)), (0.5, AMBER), (1.0, (0.83, 0.40, 0.05)))
LAMP_DARK = ((0.0, (0.38, 0.26, 0.15)), (1.0, (0.14, 0.09, 0.05)))


def lamp(w, h, outline, top, bottom, lit):
    """An amber lamp behind tinted glass; outline(ctx, grow) adds its shape grown by grow pixels."""
    def draw(ctx):
        outline(ctx, 1.2)
        ctx.set_source_rgb(0.035, 0.035, 0.035)
        ctx.fill()
        outline(ctx, 0.0)
        grad = cairo.LinearGradient(0, top, 0, bottom)
        for offset, rgb in LAMP_LIT if lit else LAMP_DARK:
            grad.add_color_stop_rgb(offset, *rgb)
        ctx.set_source(grad)
        ctx.fill()
    layer = cairo_layer(w, h, draw, 4)
    if lit:
        glow = cairo_mask(w, h, lambda c: (outline(c, 0.0), c.fill()), 2)
        layer = over(from_mask(blurred(glow, 4.5) * 1.7, AMBER, 0.72), layer)
    return layer


def lamp_pill(w, h, rect, lit):
    x, y, lw, lh = rect
    return lamp(w, h, lambda c, g: rounded_rect(c, x - g, y - g, lw + 2 * g, lh + 2 * g, lh / 2 + g), y, y + lh, lit)


def lamp_round(w, h, cx, cy, r, lit):
    return lamp(w, h, lambda c, g: c.arc(cx, cy, r + g, 0, 2 * math.pi), cy - r, cy + r, lit)


def render_panel():
    w, h = PANEL_SIZE
    layer = panel_base()

    # top strip on the casing: trim rings, preset bay, keys and the meter window
    for name, rect in TRIM_KNOBS.items():
        cx, cy = trim_centre(rect)
        layer = over(layer, small_cap(w, h, cx, cy))
    trim_captions = []
    for name, rect in TRIM_KNOBS.items():
        cx, cy = trim_centre(rect)
        trim_captions.append((CAPTION, name, 12.5, cx, cy + 25.5, "centre", 0, INK_ON_CASING))
    layer = over(layer, text_layer(w, h, trim_captions))

    bay = (PRESET_BOX[0] - 4, 36, 748 - PRESET_BOX[0] + 4, 53)
    layer = over(layer, inset_window(w, h, bay, 7, (0.055, 0.058, 0.062)))
    name_field = (PRESET_BOX[0] + 2, 41, PRESET_BOX[2] - 4, 43)
    layer = over(layer, inset_window(w, h, name_field, 4, (0.02, 0.022, 0.026), depth=0.6))
    meter = (UPPER_LEVEL[0] - 6, 38, UPPER_LEVEL[2] + 12, 43)
    layer = over(layer, inset_window(w, h, meter, 5, LCD_GLASS))

    # the panel face
    fx, fy, fw, fh = FACE_RECT
    for sx, sy in ((fx + 14, fy + 14), (fx + fw - 14, fy + 14), (fx + 14, fy + fh - 14), (fx + fw - 14, fy + fh - 14)):
        layer = over(layer, screw(w, h, sx, sy, 20 + (sx * 7 + sy * 3) % 50))

    layer = over(layer, inset_window(w, h, (RATE_DISPLAY[0] - 6, RATE_DISPLAY[1] - 4, RATE_DISPLAY[2] + 12,
                                            RATE_DISPLAY[3] + 8), 6, LCD_GLASS, depth=1.2))

    scales = cairo_layer(w, h, draw_scales, 2)
    layer = over(layer, from_mask(shifted(scales[..., 3], 0, 0.8), (1, 1, 1), 0.5))
    layer = over(layer, scales)

    for rect, spec in ((HP_KNOB, FILTER), (LP_KNOB, FILTER), (PREAMP_KNOB, PREAMP), (SAMPLE_RATE_KNOB, SAMPLE_RATE)):
        cx, cy = knob_centre(rect, spec)
        layer = over(layer, recess(w, h, cx, cy, spec["radius"] + RECESS_MARGIN))

    layer = over(layer, engraved(w, h, panel_captions()))
    layer = over(layer, logo(w, h))

    ax, ay = AG_SWITCH[:2]
    layer = over(layer, bezel(w, h, (ax + AG_BEZEL[0], ay + AG_BEZEL[1], AG_BEZEL[2], AG_BEZEL[3]), 7))
    mx, my = MONO_SWITCH[:2]
    layer = over(layer, bezel(w, h, (mx + MONO_BEZEL[0], my + MONO_BEZEL[1], MONO_BEZEL[2], MONO_BEZEL[3]), 9))
    return layer


def small_cap(w, h, cx, cy):
    """The fixed cap in the middle of an I/O/M ring."""
    r = 14.0
    mask = cairo_mask(w, h, lambda c: (c.arc(cx, cy, r, 0, 2 * math.pi), c.fill()), 2)
    layer = drop_shadow(mask, 2.0, 1.8, 0.7)

    def draw(ctx):
        grad = cairo.LinearGradient(cx - r, cy - r, cx + r, cy + r)
        grad.add_color_stop_rgb(0, 0.30, 0.30, 0.32)
        grad.add_color_stop_rgb(1, 0.10, 0.10, 0.11)
        ctx.arc(cx, cy, r, 0, 2 * math.pi)
        ctx.set_source(grad)
        ctx.fill()
        grad = cairo.RadialGradient(cx - 3, cy - 4, 1, cx, cy, r - 2.5)
        grad.add_color_stop_rgb(0, 0.27, 0.27, 0.29)
        grad.add_color_stop_rgb(1, 0.15, 0.15, 0.16)
        ctx.arc(cx, cy, r - 2.5, 0, 2 * math.pi)
        ctx.set_source(grad)
        ctx.fill()
    return over(layer, cairo_layer(w, h, draw, 2))


def draw_scales(ctx):
    ctx.set_source_rgb(*INK)
    for rect in (HP_KNOB, LP_KNOB):
        cx, cy = knob_centre(rect, FILTER)
        ticks(ctx, cx, cy, 51, 57, 11, 1.6)
    cx, cy = knob_centre(PREAMP_KNOB, PREAMP)
    ticks(ctx, cx, cy, 109, 121, 11, 2.2, minor=1, minor_r0=113)
    cx, cy = knob_centre(SAMPLE_RATE_KNOB, SAMPLE_RATE)
    ticks(ctx, cx, cy, 105, 117, 11, 2.2, minor=1, minor_r0=109)
    # the rule under FILTERS that spans both knobs
    hx, _ = knob_centre(HP_KNOB, FILTER)
    lx, _ = knob_centre(LP_KNOB, FILTER)
    ctx.set_line_width(1.4)
    for x0, x1 in ((hx - 30, 186), (270, lx + 30)):
        ctx.move_to(x0, 136.5)
        ctx.line_to(x1, 136.5)
    ctx.move_to(hx - 30, 136.5)
    ctx.line_to(hx - 30, 143)
    ctx.move_to(lx + 30, 136.5)
    ctx.line_to(lx + 30, 143)
    ctx.stroke()


def panel_captions():
    items = []
    hx, hy = knob_centre(HP_KNOB, FILTER)
    lx, ly = knob_centre(LP_KNOB, FILTER)
    items.append((CAPTION, "FILTERS", 17, (hx + lx) / 2, 142, "centre", 0.12, INK))
    items.append((CAPTION, "HP", 15, hx, hy - 60, "centre", 0.06, INK))
    items.append((CAPTION, "LP", 15, lx, ly - 60, "centre", 0.06, INK))
    for cx, cy, low, high in ((hx, hy, "20", "500"), (lx, ly, "100", "20k")):
        for text, degrees, align in ((low, -TRAVEL_DEGREES, "right"), (high, TRAVEL_DEGREES, "left")):
            px, py = at_angle(cx, cy, 60, degrees)
            items.append((LIGHT_CAPTION, text, 11, px + (-1 if align == "right" else 1), py + 9, align, 0.02, INK))

    px, py = knob_centre(PREAMP_KNOB, PREAMP)
    items.append((CAPTION, "PREAMP", 21, px, py - 132, "centre", 0.14, INK))
    for text, degrees, align in (("MIN", -TRAVEL_DEGREES, "right"), ("MAX", TRAVEL_DEGREES, "left")):
        tx, ty = at_angle(px, py, 124, degrees)
        items.append((CAPTION, text, 13, tx + (-2 if align == "right" else 2), ty + 14, align, 0.08, INK))

    sx, sy = knob_centre(SAMPLE_RATE_KNOB, SAMPLE_RATE)
    items.append((CAPTION, "SAMPLE RATE", 21, sx, sy - 128, "centre", 0.14, INK))
    for text, degrees, align in (("\u2212", -TRAVEL_DEGREES, "right"), ("+", TRAVEL_DEGREES, "left")):
        tx, ty = at_angle(sx, sy, 120, degrees)
        items.append((CAPTION, text, 22, tx + (-2 if align == "right" else 2), ty + 18, align, 0, INK))

    ax, ay, aw, ah = AG_SWITCH
    items.append((CAPTION, "AG", 16, ax + aw + 6, ay + AG_KEY[1] + AG_KEY[3] / 2 + 6, "left", 0.08, INK))
    mx, my, mw, _ = MONO_SWITCH
    for text, (kx, ky, kw, kh) in zip(("mono", "stereo"), MONO_KEYS):
        items.append((CAPTION, text, 15, mx + mw + 6, my + ky + kh / 2 + 5, "left", 0.04, INK))
    return items


def logo(w, h):
    x_right = RATE_DISPLAY[0] + RATE_DISPLAY[2] + 6
    name = text_layer(w, h, [(LOGO, "QV7R", 74, x_right, 222, "right", 0.02, (0.14, 0.14, 0.15))])
    sunk = from_mask(shifted(name[..., 3], 0.8, 1.2), (1, 1, 1), 0.6)
    layer = over(sunk, name)
    tag = text_layer(w, h, [(LIGHT_CAPTION, "SAMPLER INPUT STAGE", 13, x_right, 240, "right", 0.32, (0.33, 0.33, 0.34))])
    layer = over(layer, tag)
    stripe = cairo_layer(w, h, lambda c: (c.rectangle(x_right - 262, 148, 262, 3), c.set_source_rgb(*ORANGE), c.fill()), 2)
    layer = over(layer, stripe)
    fx, fy, fw, fh = FACE_RECT
    baseline = (FOOT_TOP + fy + fh) / 2 + 8
    maker = text_layer(w, h, [(MAKER, "Marrowtone", 22, fx + fw / 2 + 12, baseline, "centre", 0.04, MAKER_INK)])
    layer = over(layer, over(from_mask(shifted(maker[..., 3], 0, -0.8), (0, 0, 0), 0.5), maker))
    layer = over(layer, maker_mark(w, h, fx + fw / 2 - 70, baseline - 7))
    return layer


def maker_mark(w, h, cx, cy):
    """The maker's emblem: a ring with three bars like a level meter."""
    def draw(ctx):
        ctx.set_source_rgb(*MAKER_INK)
        ctx.set_line_width(2.0)
        ctx.arc(cx, cy, 10, 0, 2 * math.pi)
        ctx.stroke()
        for i, bar in enumerate((5.0, 9.0, 6.5)):
            ctx.rectangle(cx - 5.5 + i * 4, cy + 5 - bar, 2.5, bar)
        ctx.fill()
    return cairo_layer(w, h, draw, 2)


# Switch images: the panel under them plus their keys and lamps

def ag_switch_layers():
    ax, ay, aw, ah = AG_SWITCH
    w, h = PANEL_SIZE
    key = key_cap(w, h, (ax + AG_KEY[0], ay + AG_KEY[1], AG_KEY[2], AG_KEY[3]), 5)
    states = []
    for lit in (False, True):
        lamp = lamp_round(w, h, ax + AG_LAMP[0], ay + AG_LAMP[1], AG_LAMP[2], lit)
        states.append(over(key, lamp))
    return states


def mono_switch_layers():
    mx, my, _, _ = MONO_SWITCH
    w, h = PANEL_SIZE
    states = []
    for lit_key in (1, 0):   # upper half lights the stereo (lower) key, lower half the mono (upper) key
        layer = empty(w, h)
        for index, ((kx, ky, kw, kh), (lx, ly, lw, lh)) in enumerate(zip(MONO_KEYS, MONO_LAMPS)):
            layer = over(layer, lamp_pill(w, h, (mx + lx, my + ly, lw, lh), index == lit_key))
            layer = over(layer, key_cap(w, h, (mx + kx, my + ky, kw, kh), 5, pressed=index == lit_key))
        states.append(layer)
    return states


# Palette conversion and saving

def quantise(pixels, colours=256):
    """libimagequant keeps anti-aliased edges and soft shadows in a small palette."""
    return Image.fromarray(pixels, "RGBA").quantize(colors=colours, method=Image.Quantize.LIBIMAGEQUANT)


def save_palette(image, path, bits, transparent):
    if not transparent:
        image.putpalette(image.getpalette("RGB"), "RGB")
        image.info.pop("transparency", None)
    image.save(path, bits=bits, optimize=True)


def save_opaque_over(pixels, base, changed, path):
    """Saves new content over a crop of the already quantised panel as an opaque palette image.

    Pixels that the new content leaves alone keep the panel's own palette colours exactly, so
    the switch images line up with the background without a seam."""
    keep = ~changed
    base_colours, base_index = np.unique(base[keep].reshape(-1, 3), axis=0, return_inverse=True)
    spare = 256 - len(base_colours)
    new = quantise(pixels, spare)
    new_palette = np.array(new.getpalette("RGB"), np.uint8).reshape(-1, 3)
    index = np.asarray(new).astype(np.int32) + len(base_colours)
    index[keep] = base_index.ravel()
    palette = np.concatenate([base_colours, new_palette])[:256].astype(np.uint8)
    out = Image.fromarray(index.astype(np.uint8), "P")
    out.putpalette(palette.ravel().tolist(), "RGB")
    out.save(path, bits=8, optimize=True)


def stack(frames):
    return np.concatenate(frames, axis=0)


def write_strip(name, frames, bits=8):
    pixels = to_rgba8(stack(frames))
    save_palette(quantise(pixels, 1 << bits), IMAGES / name, bits, transparent=True)


# Contact sheet

def frame_of(image, frames, index):
    pixels = np.asarray(image.convert("RGBA"))
    fh = pixels.shape[0] // frames
    return from_rgba8(pixels[index * fh:(index + 1) * fh])


def place(dst, src, x, y):
    h, w = src.shape[:2]
    dst[y:y + h, x:x + w] = over(dst[y:y + h, x:x + w], src)


def resized(layer, w, h):
    img = Image.fromarray(to_rgba8(layer), "RGBA").resize((w, h), Image.LANCZOS)
    return from_rgba8(np.asarray(img))


def frame_for_rule_s(p):
    return int(math.ceil(np.float32(p) ** np.float32(0.3) * np.float32(119.0)))


def write_contact_sheet():
    load = {name: Image.open(IMAGES / f"{name}.png") for name in (
        "panel_background", "knob_preamp", "knob_sample_rate", "knob_filter", "knob_trim_ring", "level_bar",
        "switch_auto_gain", "switch_mono_stereo", "key_save", "key_delete", "key_previous", "key_next")}
    w, h = PANEL_SIZE
    panel = from_rgba8(np.asarray(load["panel_background"].convert("RGBA")))

    drive_default = (0.1507 - 0.15) / (1.0 - 0.15)
    place(panel, frame_of(load["knob_preamp"], KNOB_FRAMES, frame_for_rule_s(drive_default)), *PREAMP_KNOB[:2])
    place(panel, frame_of(load["knob_sample_rate"], KNOB_FRAMES, 119), *SAMPLE_RATE_KNOB[:2])
    place(panel, frame_of(load["knob_filter"], KNOB_FRAMES, 119), *LP_KNOB[:2])
    place(panel, frame_of(load["knob_filter"], KNOB_FRAMES, 0), *HP_KNOB[:2])
    for name, frame in (("I", 0), ("O", 0), ("M", 128)):
        x, y, kw, kh = TRIM_KNOBS[name]
        place(panel, resized(frame_of(load["knob_trim_ring"], RING_FRAMES, frame), kw, kh), x, y)
    place(panel, frame_of(load["switch_auto_gain"], 2, 1), *AG_SWITCH[:2])
    place(panel, frame_of(load["switch_mono_stereo"], 2, 0), *MONO_SWITCH[:2])
    for name, rect in KEYS.items():
        place(panel, resized(frame_of(load[f"key_{name}"], 2, 0), 45, 45), *rect[:2])
    place(panel, frame_of(load["level_bar"], LEVEL_FRAMES, 26), *UPPER_LEVEL[:2])
    place(panel, frame_of(load["level_bar"], LEVEL_FRAMES, 23), *LOWER_LEVEL[:2])
    panel = over(panel, editor_texts(w, h))

    sheet_w, sheet_h = w, h + 1000   # cropped to the rows below
    sheet = solid(sheet_w, sheet_h, (0.16, 0.165, 0.17))
    place(sheet, panel, 0, 0)
    labels = []
    y = h + 16

    def row(title, images, gap=10):
        nonlocal y
        labels.append((CAPTION, title, 15, 16, y + 14, "left", 0.08, (0.85, 0.85, 0.85)))
        x = 16
        top = y + 24
        tallest = 0
        for img in images:
            place(sheet, img, x, top)
            x += img.shape[1] + gap
            tallest = max(tallest, img.shape[0])
        y = top + tallest + 14

    half = lambda layer: resized(layer, layer.shape[1] // 2, layer.shape[0] // 2)
    row("PREAMP frames 0, 30, 60, 90, 119 (half size)",
        [half(frame_of(load["knob_preamp"], KNOB_FRAMES, i)) for i in (0, 30, 60, 90, 119)])
    row("SAMPLE RATE frames 0, 30, 60, 90, 119 (half size)",
        [half(frame_of(load["knob_sample_rate"], KNOB_FRAMES, i)) for i in (0, 30, 60, 90, 119)])
    row("FILTER frames 0, 30, 60, 90, 119   |   I/O/M ring frames 0, 32, 64, 96, 128",
        [frame_of(load["knob_filter"], KNOB_FRAMES, i) for i in (0, 30, 60, 90, 119)]
        + [frame_of(load["knob_trim_ring"], RING_FRAMES, i) for i in (0, 32, 64, 96, 128)], gap=5)
    switches = [frame_of(load["switch_auto_gain"], 2, i) for i in (0, 1)]
    switches += [frame_of(load["switch_mono_stereo"], 2, i) for i in (0, 1)]
    keys = [frame_of(load[f"key_{k}"], 2, i) for k in ("save", "delete", "previous", "next") for i in (0, 1)]
    row("Switches (upper, lower half)   |   keys (upper, lower half)", switches + keys, gap=6)
    bars = [frame_of(load["level_bar"], LEVEL_FRAMES, i) for i in (0, 9, 18, 27, 36, 37)]
    row("Level bar frames 0, 9, 18, 27, 36, 37", bars)

    sheet = over(sheet, text_layer(sheet_w, sheet_h, labels))[:y]
    Image.fromarray(to_rgba8(sheet)[..., :3], "RGB").save(DOCS / "contact_sheet.png", optimize=True)


def editor_texts(w, h):
    """What the editor itself draws over the artwork at the defaults: display, preset name, version."""
    lcd = face("lcd_rounded.ttf")
    x, y, dw, dh = RATE_DISPLAY
    point_height = 78.0
    # JUCE centres the line box (ascent + descent) inside the label's text area, right-aligned
    ascent = lcd.font["hhea"].ascent * point_height / lcd.units
    line = (lcd.font["hhea"].ascent - lcd.font["hhea"].descent) * point_height / lcd.units
    text = "48000 Hz"
    area_top, area_h, area_right = y + 1, dh - 2, x + dw - 5
    baseline = area_top + (area_h - line) / 2 + ascent
    layer = text_layer(w, h, [("lcd_rounded.ttf", text, point_height, area_right, baseline, "right", 0, LCD_TEXT)])
    bx, by, bw, bh = PRESET_BOX
    layer = over(layer, text_layer(w, h, [("preset_sans.ttf", "Default", 20, bx + 6, by + bh / 2 + 7, "left", 0,
                                           (0.93, 0.93, 0.93)),
                                          ("Roboto-Regular.ttf", "Version 1.0", 15, VERSION_LABEL[0] + 5,
                                           VERSION_LABEL[1] + 20, "left", 0, (1, 1, 1))]))

    def arrow(ctx):
        ax = bx + bw - 30
        cy = by + bh / 2
        ctx.move_to(ax + 3, cy - 2)
        ctx.line_to(ax + 10, cy + 3)
        ctx.line_to(ax + 17, cy - 2)
        ctx.set_source_rgba(1, 1, 1, 0.9)
        ctx.set_line_width(2)
        ctx.stroke()
    return over(layer, cairo_layer(w, h, arrow, 2))



def write_panel_and_switches():
    panel = render_panel()
    save_palette(quantise(to_rgba8(panel)), IMAGES / "panel_background.png", 8, transparent=False)
    background = np.asarray(Image.open(IMAGES / "panel_background.png").convert("RGB"))
    for name, rect, layers in (("switch_auto_gain", AG_SWITCH, ag_switch_layers()),
                               ("switch_mono_stereo", MONO_SWITCH, mono_switch_layers())):
        x, y, sw, sh = rect
        halves, changed = [], []
        for state in layers:
            crop = state[y:y + sh, x:x + sw]
            halves.append(to_rgba8(over(panel[y:y + sh, x:x + sw], crop)))
            changed.append(crop[..., 3] > 0.5 / 255)
        base = np.concatenate([background[y:y + sh, x:x + sw]] * 2)
        save_opaque_over(np.concatenate(halves), base, np.concatenate(changed), IMAGES / f"{name}.png")


def write_keys():
    for kind, bits in (("save", 8), ("delete", 8), ("previous", 4), ("next", 4)):
        write_strip(f"key_{kind}.png", [key_icon(kind, 0.56), key_icon(kind, 1.0)], bits)


def write_ring_and_level_bar():
    write_strip("knob_trim_ring.png", [ring_frame(i) for i in range(RING_FRAMES)])
    Image.fromarray(to_rgba8(stack([level_frame(i) for i in range(LEVEL_FRAMES)])), "RGBA").save(
        IMAGES / "level_bar.png", optimize=True)


def write_knobs():
    for name, render in (("knob_filter", filter_frame), ("knob_sample_rate", sample_rate_frame),
                         ("knob_preamp", preamp_frame)):
        write_strip(f"{name}.png", [render(knob_angle(i)) for i in range(KNOB_FRAMES)])


STEPS = {
    "panel": write_panel_and_switches,
    "keys": write_keys,
    "ring": write_ring_and_level_bar,
    "knobs": write_knobs,
    "sheet": write_contact_sheet,
}


def main(steps):
    """Renders everything, or only the named steps (panel, keys, ring, knobs, sheet)."""
    IMAGES.mkdir(parents=True, exist_ok=True)
    DOCS.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(ROBOTO / "RobotoTTF" / "Roboto-Regular.ttf", FONTS / "preset_sans.ttf")
    for name in steps or STEPS:
        print(name)
        STEPS[name]()


if __name__ == "__main__":
    main(sys.argv[1:])
