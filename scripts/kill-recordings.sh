#!/usr/bin/env bash
# Recordings killed with SIGKILL, then exported: how much of each take survives, and whether its
# export finishes with its sound. On a private Xvfb with openbox and a private PulseAudio whose
# default sink plays a tone (the system audio), the screen's colour changing ten times a second
# (or once a second with SLOW=1, a slowly changing screen). For each moment, RUNS takes of
# the command line (record --display 1) and of the program (spulwerk --test-region, a region
# dragged with xdotool) are killed that many seconds after their first picture; the next export
# completes the folder.
#
#   scripts/kill-recordings.sh BUILD [RUNS [MOMENTS...]]
#
# BUILD: a build folder with bin/spulwerk and bin/spulwerk-cli; RUNS: takes per moment and kind
# (default 5); MOMENTS: seconds (default 0.3 1 5 12). Prints one line per take and a summary;
# the exit status is 1 when an export did not exit 0 or lost its sound.
# Needs Xvfb, openbox, xdotool, xsetroot, pulseaudio, pacat, python3 and ffprobe.
set -uo pipefail

build=${1:?usage: kill-recordings.sh BUILD [RUNS [MOMENTS...]]}
runs=${2:-5}
shift $(($# >= 2 ? 2 : $#))
moments=("$@")
((${#moments[@]})) || moments=(0.3 1 5 12)
build=$(cd "$build" && pwd)
cli="$build/bin/spulwerk-cli"
program="$build/bin/spulwerk"
work=$(mktemp -d -t spulwerk-kill-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT

export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_STATE_HOME="$work/home/.local/state"
export XDG_CONFIG_HOME="$work/home/.config" PULSE_SERVER="unix:$work/runtime/pulse/native"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
log="$XDG_STATE_HOME/Spulwerk/Spulwerk.log"

Xvfb -displayfd 3 -screen 0 1280x720x24 +extension Composite +extension DAMAGE \
  +extension XFIXES +extension XInputExtension +extension XTEST +extension RANDR \
  -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { echo "Xvfb did not start" >&2; exit 2; }
export DISPLAY=":$(head -1 "$work/display")"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
pulseaudio --daemonize=no --exit-idle-time=-1 --system=false -n --use-pid-file=no \
  --realtime=no --high-priority=no --log-target=stderr \
  -L "module-null-sink rate=48000 sink_name=system" \
  -L "module-null-sink rate=48000 sink_name=micsink" \
  -L "module-remap-source source_name=mic master=micsink.monitor channels=1" \
  -L "module-native-protocol-unix auth-anonymous=1" >"$work/pulse.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl set-default-sink system && pactl set-default-source mic || exit 2
# A 440 Hz tone, over and over, into the default sink: what "system audio" records.
python3 -c "
import math, struct, sys
frames = b''.join(struct.pack('<hh', v, v) for v in
                  (int(8000 * math.sin(2 * math.pi * 440 * i / 48000)) for i in range(48000)))
sys.stdout.buffer.write(frames * 600)" >"$work/tone.raw"
pacat --playback --raw --format=s16le --rate=48000 --channels=2 --device=system \
  "$work/tone.raw" >/dev/null 2>&1 &
pids+=($!)
( colours=(red green blue yellow magenta cyan white gray)
  period=0.1; [[ ${SLOW:-0} == 1 ]] && period=1
  for ((i = 0; ; ++i)); do xsetroot -solid "${colours[i % 8]}"; sleep "$period"; done ) &
pids+=($!)
sleep 1

now() { date +%s.%N; }
# Waits until the log has a line matching $1 that was not there before (its line count $2).
wait_log() {
  for _ in $(seq 1500); do
    [[ -f "$log" ]] && tail -n +"$(($2 + 1))" "$log" | grep -q -- "$1" && return 0
    sleep 0.02
  done
  return 1
}
lines() { [[ -f "$log" ]] && wc -l <"$log" || echo 0; }
seconds_of() { # movie, v or a
  ffprobe -v quiet -select_streams "$2:0" -show_entries stream=duration -of csv=p=0 "$1" |
    head -1
}

failures=0
printf '%-8s %6s %4s %8s %8s %6s %8s %8s\n' kind kill run kept lost export picture sound
for kind in cli program; do
  for moment in "${moments[@]}"; do
    for ((run = 1; run <= runs; ++run)); do
      before=$(lines)
      if [[ $kind == cli ]]; then
        folder="$work/takes/cli-$moment-$run"
        mkdir -p "$work/takes"
        "$cli" record --display 1 --no-microphone --folder "$folder" >/dev/null 2>&1 &
        pid=$!
      else
        "$program" --test-region >/dev/null 2>&1 &
        pid=$!
        wait_log "\[Region\] Overlay angezeigt" "$before" || { echo "no region picker" >&2; }
        xdotool mousemove 100 100 mousedown 1 mousemove 300 250 mousemove 500 400 mouseup 1
      fi
      if ! wait_log "Zeitbasis: " "$before"; then
        echo "$kind $moment $run: the recording did not start" >&2
        kill -9 "$pid" 2>/dev/null
        { wait "$pid"; } 2>/dev/null # no "Killed" notice
        failures=$((failures + 1))
        continue
      fi
      started=$(now)
      sleep "$moment"
      kill -9 "$pid"
      killed=$(now)
      { wait "$pid"; } 2>/dev/null # no "Killed" notice
      if [[ $kind == program ]]; then
        folder=$(dirname "$(ls -d "$HOME/Videos/Spulwerk"/*/recording.journal | tail -1)")
        mv "$folder" "$work/takes/program-$moment-$run"
        folder="$work/takes/program-$moment-$run"
      fi
      "$cli" export "$folder" --height 1080 >"$folder/export.out" 2>"$folder/export.err"
      status=$?
      movie="$folder/studio-output.mp4"
      kept=$(python3 -c "import json; print(json.load(open('$folder/capture.json'))['duration'])" \
        2>/dev/null || echo 0)
      picture=$(seconds_of "$movie" v 2>/dev/null) sound=$(seconds_of "$movie" a 2>/dev/null)
      verdict=$(python3 -c "
kept, picture, sound = float('${kept:-0}'), float('${picture:-0}' or 0), float('${sound:-0}' or 0)
lost = $killed - $started - kept
ok = $status == 0 and picture > 0 and abs(sound - picture) < 0.15
print(f'{kept:8.2f} {lost:8.2f} {$status:6d} {picture:8.2f} {sound:8.2f}' + ('' if ok else '  !'))")
      printf '%-8s %6s %4d %s\n' "$kind" "$moment" "$run" "$verdict"
      [[ $verdict == *'!' ]] && failures=$((failures + 1))
    done
  done
done
echo "takes in $work/takes; $failures without an export that exits 0 with its sound"
((failures == 0))
