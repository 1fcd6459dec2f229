#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that the desktop finds the program: both
# programs, the menu entry, the icon and the software-centre description, each accepted by the
# desktop's validators.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/spulwerk bin/spulwerk-cli \
            share/applications/de.spulwerk.Spulwerk.desktop \
            share/icons/hicolor/scalable/apps/de.spulwerk.Spulwerk.svg \
            share/icons/hicolor/48x48/apps/de.spulwerk.Spulwerk.png \
            share/icons/hicolor/256x256/apps/de.spulwerk.Spulwerk.png \
            share/doc/spulwerk/copyright share/doc/spulwerk/changelog.gz \
            share/metainfo/de.spulwerk.Spulwerk.metainfo.xml; do
  [[ -e "$prefix/$file" ]] || { echo "missing after install: $file"; exit 1; }
done
desktop-file-validate "$prefix/share/applications/de.spulwerk.Spulwerk.desktop"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/de.spulwerk.Spulwerk.metainfo.xml"
grep -q '^Categories=AudioVideo;Recorder;$' "$prefix/share/applications/de.spulwerk.Spulwerk.desktop"
