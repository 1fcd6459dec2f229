#!/usr/bin/env bash
# The studio editor's CPU on a demo recording, on the current $DISPLAY (a private Xvfb with a
# window manager is the fair place): SECONDS paused right after opening, SECONDS playing, and
# SECONDS paused again after playback (the goal while paused is no CPU at all: nothing polls,
# the 30 Hz observer runs only while playing).
# Usage: editor-idle.sh BUILD_DIR [SECONDS] [--webcam]
set -euo pipefail
build=$1
seconds=${2:-10}
webcam=${3:-}
program="$build/bin/spulwerk"
cli="$build/bin/spulwerk-cli"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch" XDG_STATE_HOME="$scratch/state" XDG_CONFIG_HOME="$scratch/config"

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
share() { echo "scale=2; 100 * ($2 - $1) / $hz / $seconds" | bc; }

"$cli" demo "$scratch/demo" --seconds $((3 * seconds)) $webcam >/dev/null
"$program" --open-editor "$scratch/demo" >/dev/null 2>&1 &
pid=$!
until xdotool search --onlyvisible --name "Spulwerk – demo" >/dev/null 2>&1; do sleep 0.05; done
window=$(xdotool search --onlyvisible --name "Spulwerk – demo" | head -1)
xdotool windowactivate --sync "$window" 2>/dev/null || true
sleep 2
before=$(ticks "$pid"); sleep "$seconds"; after=$(ticks "$pid")
echo "editor paused after opening: $(share "$before" "$after") % of one core"
xdotool key --window "$window" space
sleep 0.5
before=$(ticks "$pid"); sleep "$seconds"; after=$(ticks "$pid")
echo "editor playing: $(share "$before" "$after") % of one core"
xdotool key --window "$window" space
sleep 1
before=$(ticks "$pid"); sleep "$seconds"; after=$(ticks "$pid")
echo "editor paused after playing: $(share "$before" "$after") % of one core"
kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
