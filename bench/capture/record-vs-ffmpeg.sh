#!/usr/bin/env bash
# Records a constantly repainting Xvfb screen at 60 fps with spulwerk-cli and with FFmpeg, one
# after the other on the same screen, each pinned to the same cores, and prints for both what
# the movies themselves show, plus the recorder's own counts and the CPU seconds.
#
# The FFmpeg peer: x11grab of the whole screen at 60 fps (MIT-SHM, as ours), libx264 with the
# recorder's H.264 settings: preset ultrafast, the same bit rate (1.5 × 0.08 bit per pixel and
# frame), a key frame every 2 s, no B-frames, yuv420p, frame threads, into a .mov ("ffmpeg").
# A second row runs it with tune zerolatency as well (sliced threads, no lookahead: "ffmpeg-zl"),
# which keeps up less and undershoots the bit rate. Both use x264's own thread count for the
# cores they may use and `-fps_mode passthrough`, so that their time stamps are the grab times
# as ours are (FFmpeg's default would duplicate frames to fill gaps). The peer records no
# pointer events, cursor images or journal, and leaves out no windows.
#
# Time stamps: ours gives a frame the time its tick was due when the capture loop got to it at
# most a quarter interval late (the movie then runs on an exact grid of intervals), otherwise
# the time it was taken; FFmpeg's are grab times. A wake-up a little late is thus a step above
# one interval in FFmpeg's movie and none in ours; a later one is a step in both, and the
# recorder logs it ("Takt bei ...", read by explain-gaps.py).
#
# Gaps are counted from each movie's own packet time stamps (ffprobe): a step longer than 1.5
# frame intervals misses round(step / interval) − 1 intervals. "missed" is their sum, "max_ms"
# the longest step, "mbit_s" the video packets' bits over the movie's span. The recorder
# leaves out frames of an unchanged screen, so the painter repaints every other row of tiles
# at twice the frame rate: each tile changes at the frame rate, and no interval goes without
# a change.
#
# Below each row: how many repaints the painter had late while that recorder ran (the painter
# or the X server fell behind), and for the recorder's own movie the cause of each missed
# interval, from its log and the painter's report (explain-gaps.py).
#
# Usage: record-vs-ffmpeg.sh BUILD_DIR [SECONDS] [WxH ...]   (default: 20 s, 1920x1080 2560x1440)
# Environment: SPULWERK_BENCH_CORES (default 0,1) for the recorders, SPULWERK_BENCH_SERVER_CORES
# (default 2,3) for Xvfb and the painter, so the server's work does not count as ours;
# SPULWERK_BENCH_DISPLAY (a display number; default: the first free one Xvfb finds);
# SPULWERK_BENCH_PEERS (default "ffmpeg ffmpeg-zl"; empty: the recorder alone);
# SPULWERK_BENCH_KEEP (a folder: the recorder's log, capture.json, the movies and the painter's
# late repaints are kept there, one subfolder per size);
# SPULWERK_BENCH_LOAD (default 0): that many busy loops share the recorders' cores while each
# records, at normal priority and in the recorders' session, as a busy program the user runs
# beside the recording would: how a recorder keeps up when it does not have the cores to itself
# (their CPU seconds do not count as the recorder's).
set -euo pipefail

build=${1:?usage: record-vs-ffmpeg.sh BUILD_DIR [SECONDS] [WxH ...]}
seconds=${2:-20}
shift $(( $# >= 2 ? 2 : 1 ))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1920x1080 2560x1440)
cores=${SPULWERK_BENCH_CORES:-0,1}
serverCores=${SPULWERK_BENCH_SERVER_CORES:-2,3}
peers=${SPULWERK_BENCH_PEERS-ffmpeg ffmpeg-zl}
keep=${SPULWERK_BENCH_KEEP:-}
load=${SPULWERK_BENCH_LOAD:-0}
fps=60
cli="$build/bin/spulwerk-cli"
explain="$(dirname "$0")/explain-gaps.py"
hostClock() { python3 -c 'import time; print(f"{time.monotonic():.6f}")'; }
painter="$build/bench/spulwerk_screen_painter"
for tool in "$cli" "$painter" ffmpeg ffprobe Xvfb python3; do
    command -v "$tool" >/dev/null || { echo "missing $tool (build spulwerk-cli and spulwerk_screen_painter)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
stopAll() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    pids=()
}
cleanup() {
    stopLoad
    stopAll
    rm -rf "$work"
}
trap cleanup EXIT

# The busy loops of SPULWERK_BENCH_LOAD, started before a recorder and stopped after it.
loadPids=()
startLoad() {
    for _ in $(seq "$load"); do
        taskset -c "$cores" sh -c 'while :; do :; done' &
        loadPids+=($!)
    done
}
stopLoad() {
    for pid in "${loadPids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${loadPids[@]}"; do wait "$pid" 2>/dev/null || true; done
    loadPids=()
}

# row SIZE NAME MOVIE DROPPED IDLE: one line of the table from the movie's video packets (time
# stamps, sizes) and the CPU seconds in $work/time.
row() {
    read -r user system < "$work/time"
    ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,size -of csv=p=0 "$3" |
        python3 -c '
import sys
size, name, dropped, idle, cpu = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5])
interval = 1 / float(sys.argv[6])
packets = []
for line in sys.stdin:
    fields = line.strip().rstrip(",").split(",")
    if len(fields) == 2 and "N/A" not in fields:
        packets.append((float(fields[0]), int(fields[1])))
pts = sorted(p for p, _ in packets)
steps = [b - a for a, b in zip(pts, pts[1:])]
missed = sum(round(s / interval) - 1 for s in steps if s > 1.5 * interval)
span = pts[-1] - pts[0] + interval if pts else 0
rate = sum(n for _, n in packets) * 8 / span / 1e6 if span else 0
print(f"{size:<10} {name:<11} {len(pts):7d} {dropped:>7} {idle:>5} {missed:7d} "
      f"{max(steps, default=0) * 1000:7.1f} {rate:7.1f} {cpu:7.1f} {cpu / max(1, len(pts)) * 1000:7.2f}")
' "$1" "$2" "$4" "$5" "$(echo "$user + $system" | bc)" "$fps"
}

[ "$load" -eq 0 ] || echo "$load busy loops share cores $cores with each recorder"
printf '%-10s %-11s %7s %7s %5s %7s %7s %7s %7s %7s\n' size recorder frames dropped idle \
    missed max_ms mbit_s cpu_s cpu_ms/f
for size in "${sizes[@]}"; do
    width=${size%x*}
    height=${size#*x}
    if [ -n "${SPULWERK_BENCH_DISPLAY:-}" ]; then
        if [ -e "/tmp/.X11-unix/X$SPULWERK_BENCH_DISPLAY" ]; then
            echo "display :$SPULWERK_BENCH_DISPLAY is in use" >&2
            exit 1
        fi
        taskset -c "$serverCores" Xvfb ":$SPULWERK_BENCH_DISPLAY" -screen 0 "${width}x${height}x24" \
            -nolisten tcp >/dev/null 2>&1 &
        pids+=($!)
        display=":$SPULWERK_BENCH_DISPLAY"
        for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$SPULWERK_BENCH_DISPLAY" ] && break; sleep 0.05; done
    else
        rm -f "$work/displayfd"
        mkfifo "$work/displayfd"
        taskset -c "$serverCores" Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" \
            -nolisten tcp 3>"$work/displayfd" >/dev/null 2>&1 &
        pids+=($!)
        read -r -t 10 number < "$work/displayfd"
        display=":$number"
    fi
    DISPLAY=$display taskset -c "$serverCores" "$painter" "$width" "$height" $(( 2 * fps )) \
        2> "$work/painter-$size.log" &
    pids+=($!)
    sleep 1

    folder="$work/rec-$size"
    startLoad
    started=$(hostClock)
    DISPLAY=$display XDG_STATE_HOME="$work/state" /usr/bin/time -f '%U %S' -o "$work/time" \
        taskset -c "$cores" "$cli" record --display 1 --no-system-audio --no-microphone \
        --seconds "$seconds" --folder "$folder" >/dev/null
    ended=$(hostClock)
    stopLoad
    counts=$(python3 -c '
import json, sys
info = json.load(open(sys.argv[1]))
print(info["framesDroppedBackpressure"], info["framesSkippedIdle"])' "$folder/capture.json")
    row "$size" spulwerk "$folder/source.mov" $counts
    python3 "$explain" "$fps" "$work/painter-$size.log" "$started" "$ended" "$folder/source.mov" \
        "$folder/capture.json" "$work/state/Spulwerk/Spulwerk.log"
    keptIn=
    if [ -n "$keep" ]; then
        keptIn="$keep/$size"
        mkdir -p "$keptIn"
        cp "$folder/capture.json" "$folder/source.mov" "$keptIn/"
        cp "$work/state/Spulwerk/Spulwerk.log" "$keptIn/" 2>/dev/null || true
    fi

    bitrate=$(( width * height * fps * 8 / 100 * 3 / 2 ))
    for name in $peers; do
        tuning=()
        [ "$name" = ffmpeg ] || tuning=(-tune zerolatency)
        movie="$work/$name-$size.mov"
        startLoad
        started=$(hostClock)
        DISPLAY=$display /usr/bin/time -f '%U %S' -o "$work/time" taskset -c "$cores" \
            ffmpeg -hide_banner -y -f x11grab -framerate "$fps" -video_size "$size" -i "$display" \
            -t "$seconds" -c:v libx264 -preset ultrafast "${tuning[@]}" -b:v "$bitrate" \
            -g $(( 2 * fps )) -bf 0 -pix_fmt yuv420p -fps_mode passthrough "$movie" \
            2> "$work/ffmpeg.log" || true
        ended=$(hostClock)
        stopLoad
        stats=$(tr '\r' '\n' < "$work/ffmpeg.log" | grep -E '^frame=' | tail -1 || true)
        drop=$(grep -oE 'drop=[0-9]+' <<< "$stats" | cut -d= -f2 || true)
        row "$size" "$name" "$movie" "${drop:-0}" -
        python3 "$explain" "$fps" "$work/painter-$size.log" "$started" "$ended"
        [ -z "$keptIn" ] || cp "$movie" "$keptIn/"
    done

    stopAll
    [ -z "$keptIn" ] || cp "$work/painter-$size.log" "$keptIn/painter.log"
done
