#!/usr/bin/env bash
# Takes Tonwick's figures against a private PulseAudio daemon: the CPU share
# of a live console run (per buffer and at 10 readings a second) and of the
# window with its plots (per buffer, at 10 and 20 readings a second), the
# delay from a buffer's last sample to ProcessBuffer, the response to a
# semitone step (live and in a file) with the readings a second achieved,
# the steps of a live tone through the console's pipe, the start-up time to the first
# painted window and the resident memory of a running window. The window figures run on a private
# Xvfb display (started here, with -noreset so that it survives the
# program's disconnects); the program's own memory figure needs xdotool to
# press Start (apt-get install xdotool), else only the harness window's is
# taken.
#
#   tools/measure/measure-all.sh [BUILD_DIR]     (default: build)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
[ -d "$build" ] || { echo "measure-all: no build directory $build" >&2; exit 1; }

cmake --build "$build" --target tonwick_measure >/dev/null
measure=$build/tests/live/measure/tonwick_measure

display=""
for n in $(seq 90 120); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "measure-all: no free X display number" >&2; exit 1; }
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

echo "== $(uname -sr), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
"$measure" cpu 30
"$measure" cpu 30 10
"$measure" delay 20
"$measure" step 10 10
"$measure" step 10 20
"$measure" step 10 0
"$measure" file-step 10
"$measure" pipe-step
DISPLAY=$display "$measure" startup 10
DISPLAY=$display "$measure" memory 10
DISPLAY=$display "$measure" window-cpu 30
