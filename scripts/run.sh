#!/usr/bin/env bash
# Starts Spulwerk from a build folder (argument 1, default "build").
#
# Until the editor window exists this tries Spulwerk without recording: it writes a demo
# recording into the recordings root, exports its studio video and the check video, and says
# where they are.
set -euo pipefail
build=${1:-build}
cli="$build/bin/spulwerk-cli"

# The recordings root: the user's videos folder (as the XDG user directories name it) + Spulwerk.
videos=""
if command -v xdg-user-dir >/dev/null 2>&1; then
  videos=$(xdg-user-dir VIDEOS 2>/dev/null || true)
fi
if [[ -z "$videos" || "$videos" == "$HOME" ]]; then
  videos="$HOME/Videos"
fi
folder="$videos/Spulwerk/$(date +%Y-%m-%d_%H-%M-%S)"
mkdir -p "$(dirname "$folder")"

"$cli" demo "$folder" --webcam
"$cli" export "$folder"
"$cli" check "$folder"
echo
echo "Aufnahmeordner: $folder"
