#!/bin/sh
# The peer for the studio export benchmark: the FFmpeg command-line tool doing the studio
# export's job on a recording folder, with the export's geometry and encoder settings, so that
# the two can be timed side by side (the export: spulwerk-cli export FOLDER --height HEIGHT).
#
# What the peer does, per frame, in one FFmpeg run:
#   - decodes source.mov and scales it bilinearly to the screen rectangle the export computes
#     from capture.json (pixelWidth × pixelHeight) and the project settings: canvas
#     16·H/9 × H, padding on both sides 2 · padding · H, fitted and centred (rounded to even
#     sizes), corners of cornerRadius rounded off by an alpha mask;
#   - lays it over the background with the screen's drop shadow (offset 24, opacity 0.55);
#   - cuts the middle square out of webcam.mov (started webcamOffset seconds late, as
#     capture.json says), scales it to the bubble (webcamSize · H, 0.03 · H from the corner
#     webcamCorner) and lays it over as a disc;
#   - lays a cursor image (the first of cursors/, scaled by cursorScale) over on a moving path;
#   - mixes the recorded sound tracks at volume 1 and encodes as the export does: H.264 High
#     with libx264 preset veryfast, no B-frames, W × H × fps × 0.1 bits per second, a key
#     frame every 2 s, BT.601 limited range, AAC 192 kbit/s 48 kHz stereo, mp4 with the index
#     at the front.
# The still images (background with shadow, the corner mask, the disc, the cursor) are made
# on the first run for a folder and height and kept, so that a benchmark's warm-up makes them
# and the counted runs only decode each once and repeat it with the loop filter.
# Left out (the export does them, the peer does not): the zooms and the camera's pan (but
# see yuv420p-zoom), the click rings, the cursor's smoothed path from pointer.json and its
# shape changes, the bubble's rim and shadow, the pixelated masks, crop, cuts and trims, the
# background gradient's glow (drawn once, so it costs nothing per frame either way).
#
# Three graphs:
#   yuv420p       scales and overlays in the encoder's 4:2:0 format (FFmpeg's fast way);
#   bgra          in 32-bit BGRA as the export composes, converted to 4:2:0 at the end;
#   yuv420p-zoom  yuv420p with the export's camera, so that the encoder is handed the same
#                 kind of pictures (the zoom transitions are what make it work hardest). The
#                 camera of each output frame n comes from spulwerk-cli inspect at n / fps
#                 (SPULWERK_CLI, by default the one in this tree's build/bin): zoom factor s
#                 and focus. As in the export, the camera shows the canvas's W/s × H/s
#                 around the focus's place on the canvas, moved inside the canvas where the
#                 focus is near its edge, magnified to W × H; the background, the screen with
#                 its shadow and the cursor are under it, the webcam bubble above it. zoompan
#                 does it after the cursor is laid over, with d=1 (one picture per frame).
#                 What it costs: zoompan makes and frees a swscale context every frame
#                 and scales bicubically. Measured for 1440p 4:2:0 on one core: making and
#                 freeing 0.4 ms, the bicubic magnification 1.5-1.9 ms, against 1.3-1.7 ms
#                 bilinear with one kept context; unzoomed frames go through its unscaled
#                 copy, 0.2 ms. On the 30 s 1440p60 demo on two cores (751 of 1800 frames
#                 zoomed) zoompan took 2.6 s of the run's 57 s of CPU (perf), about 0.7 s
#                 more than a direct implementation with a kept bilinear context would; the
#                 encoder took 7 s more than for yuv420p. A direct implementation might also
#                 scale the source once, to its zoomed size, instead of scaling the composed
#                 canvas again (about 1.2 s of that run). Not like the export: the view is
#                 placed to whole even pixels (4:2:0), the cursor's size grows with the
#                 camera only because it is magnified with the picture, and the camera
#                 follows the source's clock (no cuts or trims, like the rest of the peer).
#
#   peer-export.sh FOLDER yuv420p|bgra|yuv420p-zoom [HEIGHT] [OUTPUT] [SECONDS]
# HEIGHT 1440 by default; OUTPUT /tmp/peer-export.mp4; SECONDS the recording's duration.
# Prints the frames per second. Needs ffmpeg, ffprobe, jq and awk (and for yuv420p-zoom
# spulwerk-cli).
set -eu
folder=$1
variant=$2
height=${3:-1440}
out=${4:-/tmp/peer-export.mp4}
case $variant in yuv420p | bgra | yuv420p-zoom) ;; *)
  echo "usage: peer-export.sh FOLDER yuv420p|bgra|yuv420p-zoom [HEIGHT] [OUTPUT] [SECONDS]" >&2
  exit 2
  ;;
esac

capture() { jq -r "$1" "$folder/capture.json"; }
# A project setting, or the default a folder without project.json gets.
setting() {
  if [ -f "$folder/project.json" ]; then
    jq -r ".$1 // $2" "$folder/project.json"
  else
    echo "$2"
  fi
}
seconds=${5:-$(capture .duration)}
srcW=$(capture .pixelWidth)
srcH=$(capture .pixelHeight)
fps=$(capture .fps)
webcam=$(capture '.webcamFile // empty')
offset=$(capture '.webcamOffset // 0')
system=$(capture '.systemAudio // false')
microphone=$(capture '.microphone // false')
[ "$(setting webcamEnabled true)" = true ] || webcam=
[ -n "$webcam" ] && [ -f "$folder/$webcam" ] || webcam=

# The export's layout, rounded to whole (and for 4:2:0 even) pixels.
eval "$(awk -v h="$height" -v sw="$srcW" -v sh="$srcH" -v padding="$(setting padding 0.055)" \
  -v radius="$(setting cornerRadius 26)" -v bubble="$(setting webcamSize 0.26)" \
  -v corner="$(setting webcamCorner 0)" 'function even(v) { return 2 * int(v / 2 + 0.5) }
  BEGIN {
    W = int(16 * h / 9); H = h; pad = 2 * padding * H
    fit = (W - pad) / sw; if ((H - pad) / sh < fit) fit = (H - pad) / sh
    SW = even(sw * fit); SH = even(sh * fit)
    X = even((W - SW) / 2); Y = even((H - SH) / 2)
    R = radius; if (R > SW / 2) R = SW / 2; if (R > SH / 2) R = SH / 2
    size = bubble * H; margin = 0.03 * H; B = even(size)
    BX = (corner % 2 == 0) ? W - margin - size : margin
    BY = (corner < 2) ? H - margin - size : margin
    printf "W=%d H=%d SW=%d SH=%d X=%d Y=%d R=%.2f B=%d BX=%d BY=%d\n", W, H, SW, SH, X, Y, R, B, BX + 0.5, BY + 0.5
  }')"
RATE=$((W * H * fps / 10))
frames=$(awk -v s="$seconds" -v f="$fps" 'BEGIN { printf "%d", s * f + 1e-6 }')
cursorScale=$(setting cursorScale 1.7)
color=$(awk -v r="$(setting backgroundRed 0.13)" -v g="$(setting backgroundGreen 0.16)" \
  -v b="$(setting backgroundBlue 0.21)" 'BEGIN { printf "0x%02x%02x%02x", r * 255 + 0.5, g * 255 + 0.5, b * 255 + 0.5 }')

# The still images: background with the shadow (the rounded rectangle's silhouette, offset 24
# down, box-blurred), the corner mask, the disc, the cursor. Made once per folder and height
# and kept (in PEER_STILLS, by default under TMPDIR), so that the runs a benchmark counts
# after its warm-up only read them.
key=$(printf '%s %s' "$(cd "$folder" && pwd)" "$height" | cksum | cut -d ' ' -f 1)
work=${PEER_STILLS:-${TMPDIR:-/tmp}/peer-export-stills}/$key
if [ ! -f "$work/done" ]; then
  mkdir -p "$work"
  ffmpeg -v error -f lavfi -i "color=c=$color:s=${W}x${H},format=rgba" -f lavfi \
    -i "color=c=black@0.55:s=${SW}x${SH},format=rgba" -filter_complex \
    "[1:v]pad=$((SW + 280)):$((SH + 280)):140:140:color=black@0,boxblur=35:2[sh];[0:v][sh]overlay=$((X - 140)):$((Y - 140 + 24))" \
    -frames:v 1 -y "$work/background.png"
  ffmpeg -v error -f lavfi -i "color=c=white:s=${SW}x${SH},format=gray" -vf \
    "geq=lum='if(gt(pow(max(0,abs(X+0.5-W/2)-(W/2-$R)),2)+pow(max(0,abs(Y+0.5-H/2)-(H/2-$R)),2),$R*$R),0,255)'" \
    -frames:v 1 -y "$work/mask.png"
  ffmpeg -v error -f lavfi -i "color=c=white:s=${B}x${B},format=gray" -vf \
    "geq=lum='if(gt(pow(X+0.5-W/2,2)+pow(Y+0.5-H/2,2),W*W/4),0,255)'" -frames:v 1 -y "$work/disc.png"
  cursor=$(ls "$folder"/cursors/*.png | head -n 1)
  ffmpeg -v error -y -i "$cursor" -vf "scale=iw*$cursorScale:ih*$cursorScale" -frames:v 1 "$work/cursor.png"
  touch "$work/done"
fi

# The camera of yuv420p-zoom: the studio's zoom factor s and focus (source pixels) at each
# output frame's time n / fps, from spulwerk-cli inspect, made into the view of the canvas
# the export shows: W/s × H/s around the focus's place on the canvas, held inside the
# canvas. Three expressions of zoompan's frame number `in` (from 0), each a balanced tree
# of comparisons over the runs of equal values, so a frame costs about ten comparisons.
# Kept in the stills' folder, one file per pointer.json, project.json and frame count.
camera=
if [ "$variant" = yuv420p-zoom ]; then
  project=$(cat "$folder/pointer.json" "$folder/project.json" 2>/dev/null | cksum | cut -d ' ' -f 1)
  camera=$work/camera-$project-$frames.txt
  if [ ! -f "$camera" ]; then
    cli=${SPULWERK_CLI:-$(dirname "$0")/../../build/bin/spulwerk-cli}
    [ -x "$cli" ] || cli=spulwerk-cli
    times=$(awk -v n="$frames" -v f="$fps" 'BEGIN { for (i = 0; i < n; ++i) printf "%s%.6f", i ? "," : "", i / f }')
    "$cli" inspect "$folder" --times "$times" >"$camera.json"
    jq -r '.camera[] | "\(.scale) \(.focusX) \(.focusY)"' "$camera.json" |
      awk -v frames="$frames" -v W="$W" -v H="$H" -v X="$X" -v Y="$Y" -v k="$(awk -v a="$SW" -v b="$srcW" 'BEGIN { print a / b }')" '
      function run(v, text, n) {
        if (NR > 1 && text == last[v]) return
        last[v] = text; n = ++count[v]; start[v, n] = NR - 1; value[v, n] = text
      }
      function tree(v, lo, hi, mid) {
        if (lo == hi) return value[v, lo]
        mid = int((lo + hi + 1) / 2)
        return "if(lt(in," start[v, mid] ")," tree(v, lo, mid - 1) "," tree(v, mid, hi) ")"
      }
      {
        s = $1; x = 0; y = 0
        if (s > 1.0001) {
          cx = X + $2 * k; cy = Y + $3 * k; hw = W / s / 2; hh = H / s / 2
          if (cx < hw) cx = hw
          if (cx > W - hw) cx = W - hw
          if (cy < hh) cy = hh
          if (cy > H - hh) cy = H - hh
          x = cx - hw; y = cy - hh
        } else s = 1
        run("z", sprintf("%.5f", s)); run("x", sprintf("%.1f", x)); run("y", sprintf("%.1f", y))
      }
      END {
        if (NR != frames) exit 1
        printf "z=\047%s\047:x=\047%s\047:y=\047%s\047\n", tree("z", 1, count["z"]), tree("x", 1, count["x"]), tree("y", 1, count["y"]) }
      ' >"$camera.part"
    mv "$camera.part" "$camera"
    rm "$camera.json"
  fi
fi

if [ "$variant" != bgra ]; then
  fmt=yuv420
  alpha=yuva420p
  plain=yuv420p
else
  fmt=rgb
  alpha=bgra
  plain=bgra
fi
# Inputs: 0 source.mov, 1 background, 2 mask, 3 cursor, 4 disc, 5 webcam.mov. A still is one
# decoded picture at the export's frame rate, repeated by `loop`.
still() { echo "[$1:v]format=$2,loop=loop=-1:size=1:start=0[$3]"; }
graph="[0:v]scale=${SW}:${SH}:flags=bilinear,format=$alpha[sc];$(still 2 gray m);\
[sc][m]alphamerge[rounded];$(still 1 $plain bg);\
[bg][rounded]overlay=${X}:${Y}:format=${fmt}:shortest=1[framed];$(still 3 $alpha pointer)"
inputs="-i $folder/source.mov -framerate $fps -i $work/background.png -framerate $fps -i $work/mask.png -framerate $fps -i $work/cursor.png"
pointer="[pointer]overlay=x='$W*(0.5+0.3*sin(t))':y='$H*(0.5+0.3*cos(0.7*t))':format=${fmt}:shortest=1"
below=framed
if [ -n "$camera" ]; then
  # The cursor under the camera, the bubble above it, as in the export.
  graph="$graph;[framed]$pointer,zoompan=$(cat "$camera"):d=1:s=${W}x${H}:fps=${fps}[seen]"
  below=seen
  pointer=null
fi
if [ -n "$webcam" ]; then
  inputs="$inputs -framerate $fps -i $work/disc.png -itsoffset $offset -i $folder/$webcam"
  graph="$graph;[5:v]crop='min(iw,ih)':'min(iw,ih)',scale=${B}:${B}:flags=bilinear,format=$alpha[cam];\
$(still 4 gray disc);[cam][disc]alphamerge[bubble];\
[$below][bubble]overlay=${BX}:${BY}:format=${fmt}:eof_action=pass[shown]"
else
  graph="$graph;[$below]null[shown]"
fi
graph="$graph;[shown]$pointer,format=yuv420p[v]"
if [ "$system" = true ] && [ "$microphone" = true ]; then
  graph="$graph;[0:a:0][0:a:1]amix=inputs=2:normalize=0[a]"
  sound="-map [a]"
elif [ "$system" = true ] || [ "$microphone" = true ]; then
  sound="-map 0:a:0"
else
  sound=
fi

# The camera's expressions can outgrow what one argument may hold: that graph goes in a file.
if [ -n "$camera" ]; then
  script=$(mktemp)
  trap 'rm -f "$script"' EXIT
  printf '%s' "$graph" >"$script"
  set -- -filter_complex_script "$script"
else
  set -- -filter_complex "$graph"
fi

start=$(date +%s.%N)
# shellcheck disable=SC2086 # the word lists are meant to split
ffmpeg -v error -y $inputs "$@" -map "[v]" $sound \
  -c:v libx264 -preset veryfast -profile:v high -bf 0 -b:v $RATE -g $((fps * 2)) \
  -colorspace smpte170m -color_primaries smpte170m -color_trc smpte170m -color_range tv \
  -c:a aac -b:a 192k -ar 48000 -ac 2 -t "$seconds" -frames:v "$frames" -movflags +faststart \
  "$out"
end=$(date +%s.%N)
written=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 "$out")
echo "$written $start $end" | awk -v variant="$variant" '{ printf "peer %s: %d frames in %.2f s = %.1f frames/s\n", variant, $1, $3 - $2, $1 / ($3 - $2) }'
