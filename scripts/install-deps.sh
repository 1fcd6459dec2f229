#!/usr/bin/env bash
# Installs the Debian packages Spulwerk needs to build, test and run.
# Quick and silent when everything is already present.
set -euo pipefail

packages=(
  # toolchain
  cmake g++ make pkg-config git clang-format
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # the benchmarks' FFmpeg peers read capture.json and project.json
  jq
  # engine libraries
  nlohmann-json3-dev qt6-base-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  libpixman-1-dev libcairo2-dev libpango1.0-dev libpng-dev libyuv-dev
  fonts-dejavu-core
  # the locale tests generate de_DE.UTF-8 from its sources
  locales
  # capture backends
  libxcb1-dev libxcb-randr0-dev libxcb-shm0-dev libxcb-damage0-dev libxcb-composite0-dev
  libxcb-xfixes0-dev libxcb-xinput-dev libxcb-xtest0-dev libxcb-ewmh-dev libxcb-image0-dev
  libxcb-shape0-dev libxcb-icccm4-dev libpulse-dev libv4l-dev
  # end-to-end tests: a real X server, window manager and sound server
  xvfb openbox pulseaudio pulseaudio-utils x11-utils xdotool
  # ... and the accessibility bus through which they find the editor's controls
  dbus-daemon at-spi2-core
  # Wayland recording: the portal and PipeWire; the tests' headless desktop (sway as compositor,
  # Xwayland and xhost for the X11-under-Wayland cases, grim for screenshots, wtype for keys,
  # wayland-scanner for the test clients' protocol code, dbus-send for readiness checks)
  libpipewire-0.3-dev libspa-0.2-dev libwayland-dev libwayland-bin wayland-protocols
  pipewire pipewire-bin wireplumber pipewire-pulse xdg-desktop-portal xdg-desktop-portal-wlr
  sway xwayland x11-xserver-utils grim wtype dbus-bin qt6-wayland
  # desktop integration: the validators of the menu entry and the software-centre data, the
  # PNG icons made from the SVG, Qt's display plugins, its German texts, and lintian for the
  # Debian package
  desktop-file-utils appstream librsvg2-bin qt6-qpa-plugins qt6-translations-l10n lintian
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Another package manager at work (unattended upgrades, a software centre) holds its locks:
# apt waits for dpkg's lock itself; a held lock of the package lists ends apt-get at once,
# so it is tried again. Ten minutes in all, then the last error stands.
apt_waiting() {
  local output
  for attempt in $(seq 60); do
    if output=$("${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 "$@" 2>&1); then
      return 0
    fi
    if ! grep -q 'Could not get lock\|Unable to lock' <<<"$output"; then
      echo "$output" >&2
      return 1
    fi
    [[ $attempt -eq 1 ]] && echo "Eine andere Paketverwaltung läuft gerade; Spulwerk wartet auf sie …"
    sleep 10
  done
  echo "$output" >&2
  return 1
}
apt_waiting update -qq
apt_waiting install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
