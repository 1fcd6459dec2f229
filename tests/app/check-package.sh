#!/usr/bin/env bash
# Makes the Debian package from the build and holds it against Debian's rules: lintian must
# find no error (copyright, changelog, description, stripped and hardened programs).
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
deb=$(ls "$out"/*.deb)
# Root is warned about, not refused; the tags are what counts.
status=0
report=$(lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1) || status=$?
grep -v 'running with root privileges' <<<"$report" || true
[[ $status -eq 0 ]] || { echo "lintian found errors"; exit 1; }
dpkg-deb -f "$deb" Depends | grep -q 'qt6-qpa-plugins' || { echo "Depends without qt6-qpa-plugins"; exit 1; }
