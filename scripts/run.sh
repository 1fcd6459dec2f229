#!/usr/bin/env bash
# Starts Spulwerk from a build folder (argument 1, default "build") on the user's display.
#
# When the recordings root holds no recording yet, a demo recording is written there first
# and the program opens it in the editor, so that a newcomer sees the main window and the
# studio at once. Without any display there is no window to show: the demo recording, its
# studio video and its check video are made on the command line instead.
set -euo pipefail
build=${1:-build}
cli="$build/bin/spulwerk-cli"
program="$build/bin/spulwerk"

# The recordings root: the user's videos folder (as the XDG user directories name it) + Spulwerk.
videos=""
if command -v xdg-user-dir >/dev/null 2>&1; then
  videos=$(xdg-user-dir VIDEOS 2>/dev/null || true)
fi
if [[ -z "$videos" || "$videos" == "$HOME" ]]; then
  videos="$HOME/Videos"
fi
root="$videos/Spulwerk"
folder="$root/$(date +%Y-%m-%d_%H-%M-%S)"

has_recording() {
  compgen -G "$root/*/source.mov" >/dev/null
}

if [[ -z "${DISPLAY:-}" ]]; then
  echo "Kein Bildschirm (DISPLAY ist nicht gesetzt): Spulwerk zeigt stattdessen eine"
  echo "Demo-Aufnahme mit Studio- und Prüfvideo auf der Kommandozeile."
  mkdir -p "$root"
  "$cli" demo "$folder" --webcam
  "$cli" export "$folder"
  "$cli" check "$folder"
  echo
  echo "Aufnahmeordner: $folder"
  exit 0
fi

if has_recording; then
  exec "$program"
fi
mkdir -p "$root"
echo "Noch keine Aufnahme: schreibe eine Demo-Aufnahme nach $folder"
"$cli" demo "$folder" --webcam
exec "$program" --open-editor "$folder"
