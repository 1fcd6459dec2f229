#!/usr/bin/env bash
# Records a constantly changing Xvfb screen at 60 fps with spulwerk-cli and with FFmpeg's
# x11grab (libx264 ultrafast, zerolatency, the recorder's bit rate and key-frame interval),
# each pinned to the same cores, and prints frames written, dropped, idle and CPU seconds.
# Usage: record-vs-ffmpeg.sh BUILD_DIR [SECONDS] [WxH ...]   (default: 20 s, 1920x1080 2560x1440)
# Environment: SPULWERK_BENCH_CORES (default 0,1) for the recorders, SPULWERK_BENCH_SERVER_CORES
# (default 2,3) for Xvfb and the painter, so the server's work does not count as ours.
set -euo pipefail

build=${1:?usage: record-vs-ffmpeg.sh BUILD_DIR [SECONDS] [WxH ...]}
seconds=${2:-20}
shift $(( $# >= 2 ? 2 : 1 ))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1920x1080 2560x1440)
cores=${SPULWERK_BENCH_CORES:-0,1}
serverCores=${SPULWERK_BENCH_SERVER_CORES:-2,3}
cli="$build/bin/spulwerk-cli"
painter="$build/bench/spulwerk_screen_painter"
for tool in "$cli" "$painter"; do
    [ -x "$tool" ] || { echo "missing $tool (build spulwerk-cli and spulwerk_screen_painter)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

printf '%-10s %-9s %8s %8s %8s %8s %10s %8s\n' size recorder written dropped idle missed duplicated cpu_s
for size in "${sizes[@]}"; do
    width=${size%x*}
    height=${size#*x}
    number=$(( 80 + RANDOM % 100 ))
    while [ -e "/tmp/.X11-unix/X$number" ]; do number=$(( number + 1 )); done
    display=":$number"
    taskset -c "$serverCores" Xvfb "$display" -screen 0 "${width}x${height}x24" -nolisten tcp \
        >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$number" ] && break; sleep 0.05; done
    DISPLAY=$display taskset -c "$serverCores" "$painter" "$width" "$height" &
    pids+=($!)
    sleep 1
    expected=$(( seconds * 60 ))

    folder="$work/rec-$size"
    DISPLAY=$display XDG_STATE_HOME="$work/state" /usr/bin/time -f '%U %S' -o "$work/time" \
        taskset -c "$cores" "$cli" record --display 1 --no-system-audio --no-microphone \
        --seconds "$seconds" --folder "$folder" >/dev/null
    read -r user system < "$work/time"
    python3 - "$folder/capture.json" "$expected" "$size" "$user" "$system" <<'PY'
import json, sys
info = json.load(open(sys.argv[1]))
expected = int(sys.argv[2])
written, dropped, idle = info["framesWritten"], info["framesDroppedBackpressure"], info["framesSkippedIdle"]
# Intervals the capture skipped because a frame took longer than its interval.
missed = max(0, expected - written - dropped - idle)
print(f"{sys.argv[3]:<10} {'spulwerk':<9} {written:8d} {dropped:8d} {idle:8d} {missed:8d} {'-':>10} "
      f"{float(sys.argv[4]) + float(sys.argv[5]):8.1f}")
PY

    bitrate=$(( width * height * 60 * 8 / 100 * 3 / 2 ))
    DISPLAY=$display /usr/bin/time -f '%U %S' -o "$work/time" taskset -c "$cores" \
        ffmpeg -hide_banner -y -f x11grab -framerate 60 -video_size "$size" -i "$display" \
        -t "$seconds" -c:v libx264 -preset ultrafast -tune zerolatency -b:v "$bitrate" \
        -g 120 -bf 0 -pix_fmt yuv420p "$work/ffmpeg-$size.mov" 2> "$work/ffmpeg.log" || true
    read -r user system < "$work/time"
    stats=$(tr '\r' '\n' < "$work/ffmpeg.log" | grep -E '^frame=' | tail -1)
    frames=$(sed -E 's/.*frame= *([0-9]+).*/\1/' <<< "$stats")
    dup=$(grep -oE 'dup=[0-9]+' <<< "$stats" | cut -d= -f2 || true)
    drop=$(grep -oE 'drop=[0-9]+' <<< "$stats" | cut -d= -f2 || true)
    printf '%-10s %-9s %8s %8s %8s %8s %10s %8.1f\n' "$size" ffmpeg "$frames" "${drop:-0}" - - \
        "${dup:-0}" "$(echo "$user + $system" | bc)"

    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    pids=()
done
