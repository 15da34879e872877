#!/usr/bin/env bash
# Cuts the desktop icon of the Standalone from the panel artwork: the PREAMP knob with its scale.
set -euo pipefail
cd "$(dirname "$0")/.."

convert resources/images/panel_background.png -crop 280x280+96+445 +repage -resize 256x256 \
    -strip -define png:exclude-chunks=date,time packaging/qv7r.png
