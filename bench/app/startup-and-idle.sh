#!/usr/bin/env bash
# The program's start and its idle cost while recording, on the current $DISPLAY (a private
# Xvfb with a window manager is the fair place) with a sound server reachable:
#   1. start of spulwerk until its main window is mapped, the median of five starts (the source
#      list is filled in the event loop's next turn, see spulwerk-cli sources for its cost);
#   2. CPU of spulwerk while it records the display for SECONDS with the main window hidden,
#      next to spulwerk-cli record of the same display: the difference is what the program's
#      windows and timers cost; the frames written and dropped are printed for both.
# Usage: startup-and-idle.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=$1
seconds=${2:-10}
program="$build/bin/spulwerk"
cli="$build/bin/spulwerk-cli"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch" XDG_STATE_HOME="$scratch/state" XDG_CONFIG_HOME="$scratch/config"

now() { date +%s.%N; }
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

starts=()
for _ in 1 2 3 4 5; do
  t0=$(now)
  "$program" >/dev/null 2>&1 &
  pid=$!
  until xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1; do sleep 0.005; done
  t1=$(now)
  starts+=("$(echo "$t1 - $t0" | bc)")
  kill "$pid"; wait "$pid" 2>/dev/null || true
done
median=$(printf '%s\n' "${starts[@]}" | sort -n | sed -n 3p)
echo "start to visible main window: median ${median} s (${starts[*]})"
t0=$(now); "$cli" sources >/dev/null; t1=$(now)
echo "spulwerk-cli sources (process start and search): $(echo "$t1 - $t0" | bc) s"

# The program: the record button by its key (Return), the countdown, then SECONDS of recording.
"$program" >/dev/null 2>&1 &
pid=$!
until xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1; do sleep 0.05; done
sleep 1
xdotool key --window "$(xdotool search --onlyvisible --pid "$pid" | head -1)" Return
sleep 4.5
before=$(ticks "$pid")
sleep "$seconds"
after=$(ticks "$pid")
echo "spulwerk while recording: $(echo "scale=2; 100 * ($after - $before) / $hz / $seconds" | bc) % of one core"
kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
grep -h '"framesWritten"\|"framesDroppedBackpressure"' "$HOME"/Videos/Spulwerk/*/capture.json | tr -d ' ,' | paste -sd' '

"$cli" record --display 1 --seconds $((seconds + 2)) --folder "$scratch/cli" >/dev/null 2>&1 &
pid=$!
sleep 1
before=$(ticks "$pid")
sleep "$seconds"
after=$(ticks "$pid")
echo "spulwerk-cli record: $(echo "scale=2; 100 * ($after - $before) / $hz / $seconds" | bc) % of one core"
wait "$pid" || true
grep -h '"framesWritten"\|"framesDroppedBackpressure"' "$scratch/cli/capture.json" | tr -d ' ,' | paste -sd' '
