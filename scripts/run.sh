#!/usr/bin/env bash
# Starts Spulwerk from a build folder (argument 1, default "build").
set -euo pipefail
build=${1:-build}
exec "$build/bin/spulwerk-cli" --help
