#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the client and the tests need.
# Idempotent: when everything is present it does nothing and prints nothing.
set -euo pipefail

packages=(
  # toolchain
  cmake g++ make ninja-build pkg-config
  # rebuilds, and a fresh clone on a machine that built the project before, reuse what was compiled
  ccache
  # make fuzz: the fuzz targets are built with clang, whose libFuzzer and sanitizer run-times come in libclang-rt
  clang libclang-rt-14-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # platform layer
  libglib2.0-dev nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev libssl-dev
  libarchive-dev libarchive-tools unzip zip libwebp-dev uuid-dev libicu-dev
  # the desktop's default handler, through which the client opens other sites in the user's browser
  xdg-utils
  # tools the tests drive (openssl enc, curl against the local server)
  openssl curl ca-certificates
  # the desktop host: GTK4 windows, the WebKitGTK web view
  libgtk-4-dev libwebkitgtk-6.0-dev
  # GUI tests: a virtual X server, and fonts so rendered windows show their text
  xvfb xauth fonts-dejavu-core fonts-noto-cjk
  # GUI tests press keys and click through the X server's test extension
  libxtst-dev
  # GUI tests run under a real window manager, which decorates, places, resizes and closes windows as a user's does
  openbox
  # the client's own GUI test takes pictures of the whole virtual screen ("import -window root")
  imagemagick
  # the single-instance test runs the client twice on a private session bus of its own
  dbus-daemon
  # the install test checks the launcher entry and the software-centre metadata with the desktop's own validators
  desktop-file-utils appstream
  # the Debian package: dependencies derived from the executable (dpkg-shlibdeps), the manual page made from --help,
  # and the package checked as an archive would
  dpkg-dev help2man lintian
  # scripts/render-app-icons.sh draws the launcher icon's PNG sizes from its SVG
  librsvg2-bin
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$package")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup-deps: missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi

echo "setup-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
