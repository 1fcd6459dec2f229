#!/usr/bin/env bash
# Frames a Wayland recording writes against the frames a plain PipeWire consumer receives from
# the same portal stream in the same run, on the tests' headless Wayland desktop (sway, the
# portal, PipeWire), with the counter client changing its picture at every compositor frame.
# Usage: bench/wayland/record-vs-received.sh BUILD [WIDTHxHEIGHT] [SECONDS]
#   BUILD: a Release build folder; defaults 1920x1080 and 20 s. The recorder runs pinned to
#   cores 0 and 1 (SPULWERK_BENCH_CORES to change), the consumer on another core.
# Prints one line of figures: pictures received and written in the consumer's window, their
# ratio, the gaps over 25 ms in each, and the recorder's CPU seconds.
set -euo pipefail
build=$(realpath "$1")
size=${2:-1920x1080}
seconds=${3:-20}
cores=${SPULWERK_BENCH_CORES:-0,1}
work=$(mktemp -d /tmp/spw-bench-wayland-XXXXXX)
trap 'exec 3>&-; wait 2>/dev/null; rm -rf "$work"' EXIT

# The desktop lives while fd 3 stays open.
mkfifo "$work/desktop.in"
"$build/tests/spulwerk_wayland_desktop" --size "$size" --counter 60 <"$work/desktop.in" \
  >"$work/desktop.env" &
exec 3>"$work/desktop.in"
for _ in $(seq 200); do grep -q '^ready$' "$work/desktop.env" && break; sleep 0.05; done
grep -q '^ready$' "$work/desktop.env" || { echo "the desktop did not start" >&2; exit 1; }
eval "$(grep -v '^ready$' "$work/desktop.env")"

folder="$work/recording"
/usr/bin/time -f '%U %S' -o "$work/cpu" taskset -c "$cores" "$build/bin/spulwerk-cli" record \
  --display 1 --seconds "$seconds" --fps 60 --no-microphone --no-system-audio \
  --folder "$folder" >"$work/record.out" 2>&1 &
recorder=$!
log="$XDG_STATE_HOME/Spulwerk/Spulwerk.log"
for _ in $(seq 200); do grep -q '\[Capture\] gestartet' "$log" 2>/dev/null && break; sleep 0.05; done
# The consumer's window lies inside the recording (a second after its start, a second before
# its end), so that both count the same stretch of the stream.
sleep 1
taskset -c 3 "$build/bench/spulwerk_pipewire_frame_counter" "$((seconds - 3))" >"$work/received.json"
wait "$recorder" || { cat "$work/record.out" >&2; exit 1; }

t0=$(jq -r .t0HostClock "$folder/capture.json")
first=$(jq -r .first "$work/received.json")
last=$(jq -r .last "$work/received.json")
received=$(jq -r .frames "$work/received.json")
receivedGaps=$(jq -r .gapsOver25ms "$work/received.json")
ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 \
  "$folder/source.mov" >"$work/pts"
read -r written writtenGaps < <(awk -v t0="$t0" -v first="$first" -v last="$last" '
  { t = t0 + $1 } t >= first - 0.004 && t <= last + 0.004 {
    n++; if (n > 1 && t - previous > 0.025) gaps++; previous = t }
  END { printf "%d %d\n", n, gaps }' "$work/pts")
read -r user system <"$work/cpu"
awk -v size="$size" -v seconds="$seconds" -v received="$received" -v written="$written" \
  -v rg="$receivedGaps" -v wg="$writtenGaps" -v usr="$user" -v sys="$system" 'BEGIN {
  printf "%s, %d s: received %d, written %d, ratio %.3f; gaps over 25 ms: received %d, " \
         "written %d; recorder CPU %.2f s (user %.2f, system %.2f)\n",
         size, seconds, received, written, written / received, rg, wg, usr + sys, usr,
         sys }'
