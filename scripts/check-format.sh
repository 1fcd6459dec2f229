#!/usr/bin/env bash
# Fails when a tracked C++ file differs from the repository's clang-format style.
# Argument 1: the clang-format program (default: clang-format from PATH).
set -euo pipefail
format=${1:-clang-format}
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 "$format" --dry-run -Werror
