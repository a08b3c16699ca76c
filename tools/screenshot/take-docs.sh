#!/usr/bin/env bash
# Retakes the window's pictures in docs/: the default look (docs/tonwick.png)
# and the window at its smallest size, its default size and 1920 x 1080, in
# a light and a dark palette, with the tuning view's gauge and its strobe.
#
#   tools/screenshot/take-docs.sh [BUILD_DIR]     (default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target tonwick_screenshot >/dev/null
shot() { QT_QPA_PLATFORM=offscreen "$build/tools/screenshot/tonwick_screenshot" "$@" >/dev/null; }

shot "$root/docs/tonwick.png"
shot --size minimum "$root/docs/window-minimum-light-gauge.png"
shot --size minimum --dark --strobe --cents -0.6 "$root/docs/window-minimum-dark-strobe.png"
shot --dark --strobe --cents 1.5 "$root/docs/window-default-dark-strobe.png"
shot --size 1920x1080 --strobe --cents -4 "$root/docs/window-1920x1080-light-strobe.png"
shot --size 1920x1080 --dark --cents 7 "$root/docs/window-1920x1080-dark-gauge.png"
ls -l "$root"/docs/*.png
