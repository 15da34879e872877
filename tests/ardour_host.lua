-- Runs inside ardour7-lua for ardour_host.sh, on Ardour's dummy audio backend.
--   create DIR SECONDS  records a take of SECONDS on two stereo tracks, puts the LV2 on one and the VST3 on the
--                       other, sets three parameters through Ardour's controls and saves the session "qv7r",
--                       with the snapshots "lv2" and "vst3" in which only that track sounds
--   check DIR           reloads "qv7r" and checks what Ardour's controls show
-- Prints one "FAIL: ..." line per fault and "DONE" at the end (ardour7-lua may crash on its way out).

local mode, dir, seconds = arg[1], arg[2], tonumber(arg[3] or "0")
local session_name = "qv7r"
local lv2_uri = "https://marrowtone.audio/plugins/qv7r"
local reported_latency = 1   -- at the dummy backend's 48 kHz

-- id, name the VST3 gives, range, skew of the normalised travel, default, value set in Ardour
local parameters = {
    { id = "driveKnob",      vst3 = "Drive",      lo = 0.15, hi = 1.0,     skew = 0.3, default = 0.1507, set = 0.5 },
    { id = "distruktSlider", vst3 = "distrukt",   lo = 0.0,  hi = 1.0,     skew = 1.0, default = 1.0 },
    { id = "intrimKnob",     vst3 = "Input Adj",  lo = -12,  hi = 12,      skew = 1.0, default = 0.0 },
    { id = "outtrimKnob",    vst3 = "Output Adj", lo = -12,  hi = 12,      skew = 1.0, default = 0.0,    set = -3.0 },
    { id = "drymixKnob",     vst3 = "Mix",        lo = 0.0,  hi = 100,     skew = 1.0, default = 100.0 },
    { id = "lpKnob",         vst3 = "Low Pass",   lo = 100,  hi = 20000,   skew = 1.0, default = 20000.0, set = 5000.0 },
    { id = "hpKnob",         vst3 = "High Pass",  lo = 20,   hi = 500,     skew = 1.0, default = 20.0 },
    { id = "autoGainButton", vst3 = "AutoGain",   lo = 0.0,  hi = 1.0,     skew = 1.0, default = 0.0 },
    { id = "monoButton",     vst3 = "Stereo",     lo = 0.0,  hi = 1.0,     skew = 1.0, default = 1.0 },
}

local failures = 0
local function fail(text)
    failures = failures + 1
    print("FAIL: " .. text)
end

-- The VST3's controls travel 0..1; the plug-in maps them onto its ranges with JUCE's skew.
local function to_normalised(p, plain) return ((plain - p.lo) / (p.hi - p.lo)) ^ p.skew end
local function to_plain(p, normalised) return p.lo + (p.hi - p.lo) * normalised ^ (1.0 / p.skew) end

-- A value survives the host's float and the plug-in's step (0.0001 of the drive, 0.1 dB, 0.1 Hz) within this
-- share of its range.
local function close(p, a, b) return math.abs(a - b) <= 1.0e-3 * (p.hi - p.lo) end

local formats = {
    LV2 = {
        kind = ARDOUR.PluginType.LV2, id = lv2_uri,
        -- Ardour lists an LV2's patch parameters as property controls named after their URIs.
        control_name = function(p) return "property-" .. lv2_uri .. ":" .. p.id end,
        shown = function(_, value) return value end,
        internal = function(_, plain) return plain end,
    },
    VST3 = {
        kind = ARDOUR.PluginType.VST3, id = "QV7R",
        control_name = function(p) return p.vst3 end,
        shown = to_plain,
        internal = to_normalised,
    },
}

local function insert_of(track_name) return Session:route_by_name(track_name):nth_plugin(0) end

local function control(track_name, p)
    local insert = insert_of(track_name)
    local wanted = formats[track_name].control_name(p)
    for _, parameter in ipairs(insert:to_automatable():all_automatable_params():table()) do
        local c = insert:to_automatable():automation_control(parameter, false)
        if c:name() == wanted then return c end
    end
    fail(track_name .. " has no control " .. wanted)
    return nil
end

local function start_engine()
    -- The dummy backend is not listed by available_backends(), but it starts.
    AudioEngine:set_backend("None (Dummy)", "", "")
    AudioEngine:start(false)
    if not AudioEngine:running() then
        fail("Ardour's dummy audio backend did not start")
        return false
    end
    return true
end

-- Polls every 10 ms until ready() holds; false if it did not within timeout_seconds.
local function wait_for(ready, timeout_seconds)
    for _ = 1, math.floor(timeout_seconds * 100) do
        if ready() then return true end
        ARDOUR.LuaAPI.usleep(10000)
    end
    return ready()
end

local function all_tracks(tracks, holds)
    for _, t in ipairs(tracks) do
        if not holds(t) then return false end
    end
    return true
end

-- Every step waits for Ardour's own state, not for wall-clock time: on a loaded machine the dummy backend's
-- cycles run late, so a fixed sleep gave shorter takes, and disarming the tracks before the stop had taken
-- effect raced with Ardour closing the take.
local function record(tracks, wanted_seconds)
    local wanted_samples = math.floor(wanted_seconds * Session:nominal_sample_rate())
    for _, t in ipairs(tracks) do t:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup) end
    if not wait_for(function()
        return all_tracks(tracks, function(t) return t:rec_enable_control():get_value() == 1 end)
    end, 20) then
        fail("the tracks did not arm for recording")
        return
    end
    Session:maybe_enable_record(false)
    Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
    if not wait_for(function() return Session:actively_recording() end, 20) then
        fail("Ardour did not start recording")
        return
    end
    -- The length is counted in the engine's samples.
    if not wait_for(function() return Session:transport_sample() >= wanted_samples end, 20 + 4 * wanted_seconds) then
        fail("the transport did not reach " .. wanted_samples .. " samples")
    end
    Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
    -- Ardour turns the capture into regions once the transport has stopped.
    if not wait_for(function()
        return Session:transport_stopped() and all_tracks(tracks, function(t) return t:playlist():n_regions() > 0 end)
    end, 30) then
        fail("Ardour made no regions of the takes")
    end
    for _, t in ipairs(tracks) do
        t:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
    end
    if not wait_for(function()
        return all_tracks(tracks, function(t) return t:rec_enable_control():get_value() == 0 end)
    end, 20) then
        fail("the tracks did not disarm")
    end
    for _, t in ipairs(tracks) do
        local regions = 0
        for r in t:playlist():region_list():iter() do
            regions = regions + 1
            print(string.format("take %s start %d length %d", t:name(), r:start():samples(), r:length():samples()))
        end
        if regions ~= 1 then fail(t:name() .. " recorded " .. regions .. " takes instead of one") end
    end
end

local function create()
    if not start_engine() then return end
    create_session(dir, session_name, 48000)
    local tracks = {}
    for _, name in ipairs({ "LV2", "VST3" }) do
        tracks[#tracks + 1] = Session:new_audio_track(2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
                                                      ARDOUR.TrackMode.Normal, true):front()
    end
    record(tracks, seconds)

    for _, t in ipairs(tracks) do
        local format = formats[t:name()]
        local plugin = ARDOUR.LuaAPI.new_plugin(Session, format.id, format.kind, "")
        if plugin:isnil() then
            fail("Ardour does not find the " .. t:name() .. " " .. format.id)
            return
        end
        t:add_processor_by_index(plugin, 0, nil, true)
    end
    ARDOUR.LuaAPI.usleep(500000)

    for _, t in ipairs(tracks) do
        local format = formats[t:name()]
        for _, p in ipairs(parameters) do
            local c = control(t:name(), p)
            if c then
                -- Ardour takes an LV2's ranges and defaults from its Turtle.
                if not (close(p, format.shown(p, c:lower()), p.lo) and close(p, format.shown(p, c:upper()), p.hi)
                        and close(p, format.shown(p, c:normal()), p.default)) then
                    fail(string.format("%s %s: Ardour's range %g..%g, default %g; the plug-in's %g..%g, default %g",
                                       t:name(), p.id, format.shown(p, c:lower()), format.shown(p, c:upper()),
                                       format.shown(p, c:normal()), p.lo, p.hi, p.default))
                end
                if p.set then c:set_value(format.internal(p, p.set), PBD.GroupControlDisposition.NoGroup) end
            end
        end
    end
    ARDOUR.LuaAPI.usleep(500000)
    for _, t in ipairs(tracks) do
        local format = formats[t:name()]
        for _, p in ipairs(parameters) do
            local c = p.set and control(t:name(), p)
            if c and not close(p, format.shown(p, c:get_value()), p.set) then
                fail(string.format("%s %s: Ardour shows %g after setting %g", t:name(), p.id,
                                   format.shown(p, c:get_value()), p.set))
            end
        end
    end

    -- For the rendering to compare the exports with.
    for _, p in ipairs(parameters) do
        if p.set then print(string.format("set %s %g", p.id, p.set)) end
    end

    Session:save_state("", false, false, false, false, false)
    -- One snapshot per format, the other track muted, for the exports.
    for _, name in ipairs({ "LV2", "VST3" }) do
        for _, t in ipairs(tracks) do
            t:mute_control():set_value(t:name() == name and 0 or 1, PBD.GroupControlDisposition.NoGroup)
        end
        ARDOUR.LuaAPI.usleep(200000) -- mute is applied in the process thread
        Session:save_state(string.lower(name), false, false, false, false, false)
    end
    close_session()
end

local function check()
    if not start_engine() then return end
    load_session(dir, session_name)
    ARDOUR.LuaAPI.usleep(500000)
    for name, format in pairs(formats) do
        local insert = insert_of(name)
        if insert:signal_latency() ~= reported_latency then
            fail(string.format("%s: Ardour reads a latency of %d samples", name, insert:signal_latency()))
        end
        for _, p in ipairs(parameters) do
            local c = control(name, p)
            if c then
                local shown = format.shown(p, c:get_value())
                local expected = p.set or p.default
                print(string.format("shown %s %s %g", name, p.id, shown))
                -- Ardour 7.3 keeps no value for an LV2's patch parameters: after a load its controls are
                -- empty and show 0, while the plug-in restores its own state (the export proves that).
                local empty_lv2_control = name == "LV2" and c:get_value() == 0
                if not (close(p, shown, expected) or empty_lv2_control) then
                    fail(string.format("%s %s: Ardour shows %g after reloading, not %g", name, p.id, shown, expected))
                end
            end
        end
    end
    close_session()
end

if mode == "create" then create() elseif mode == "check" then check() else fail("unknown mode " .. tostring(mode)) end
if failures == 0 then print("DONE") end
