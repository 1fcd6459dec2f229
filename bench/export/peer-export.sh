#!/bin/sh
# The peer for the studio export benchmark: the FFmpeg command-line tool doing comparable work
# on a recording folder (decode source.mov, scale into a padded 2560 × 1440 canvas, overlay a
# rounded mask, a shadow and a cursor image, mix the two audio tracks, encode with the
# export's H.264 settings). Prints the frames per second.
#   peer-export.sh FOLDER yuv420p|bgra [OUTPUT] [SECONDS]
# yuv420p overlays in the encoder's format (the fast graph), bgra in 32-bit colour as we do.
set -eu
folder=$1
variant=$2
out=${3:-/tmp/peer-export.mp4}
seconds=${4:-$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$folder/source.mov")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

W=2560 H=1440 FPS=60
# The composer's geometry at padding 0.055 for a 3024 × 1964 source: 1974 × 1282, centred.
SW=1974 SH=1282 X=293 Y=79
RATE=$((W * H * FPS / 10))

# Static images, made once and not timed: background with the shadow, rounded mask, cursor.
ffmpeg -v error -f lavfi -i "color=c=0x2a3345:s=${W}x${H},format=rgba" -f lavfi \
  -i "color=c=black@0.55:s=${SW}x${SH},format=rgba" -filter_complex \
  "[1:v]pad=$((SW + 280)):$((SH + 280)):140:140:color=black@0,boxblur=35:2[sh];[0:v][sh]overlay=$((X - 140)):$((Y - 140 + 24))" \
  -frames:v 1 "$work/background.png"
ffmpeg -v error -f lavfi -i "color=c=white:s=${SW}x${SH},format=gray" -vf \
  "geq=lum='if(gt(pow(max(0,abs(X-W/2)-(W/2-18)),2)+pow(max(0,abs(Y-H/2)-(H/2-18)),2),324),0,255)'" \
  -frames:v 1 "$work/mask.png"
cursor=$(ls "$folder"/cursors/*.png | head -n 1)

if [ "$variant" = yuv420p ]; then
  fmt=yuv420
  scaled="[0:v]scale=${SW}:${SH}:flags=bilinear,format=yuva420p[sc]"
  base="[1:v]format=yuv420p[bg]"
else
  fmt=rgb
  scaled="[0:v]scale=${SW}:${SH}:flags=bilinear,format=bgra[sc]"
  base="[1:v]format=bgra[bg]"
fi
graph="$scaled;[2:v]format=gray[m];[sc][m]alphamerge[rounded];$base;\
[bg][rounded]overlay=${X}:${Y}:format=${fmt}:shortest=1[framed];\
[framed][3:v]overlay=x='600+400*sin(t)':y='500+200*cos(t)':format=${fmt},format=yuv420p[v];\
[0:a:0][0:a:1]amix=inputs=2:normalize=0[a]"

start=$(date +%s.%N)
# Still images loop as inputs; ffmpeg decodes them again for every frame, a cost the peer
# carries and the export does not.
ffmpeg -v error -y -i "$folder/source.mov" -loop 1 -framerate $FPS -i "$work/background.png" \
  -loop 1 -framerate $FPS -i "$work/mask.png" -loop 1 -framerate $FPS -i "$cursor" \
  -filter_complex "$graph" -map "[v]" -map "[a]" \
  -c:v libx264 -preset faster -profile:v high -bf 0 -b:v $RATE -g $((FPS * 2)) \
  -c:a aac -b:a 192k -ar 48000 -ac 2 -t "$seconds" \
  "$out"
end=$(date +%s.%N)
frames=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 "$out")
echo "$frames $start $end" | awk '{ printf "peer %s: %d frames in %.2f s = %.1f frames/s\n", "'"$variant"'", $1, $3 - $2, $1 / ($3 - $2) }'
