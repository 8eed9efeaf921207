#!/usr/bin/env bash
# Installs every system and npm dependency. Idempotent; uses sudo when not root.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git python3 locales
  libgtk-3-dev librsvg2-common libwebkit2gtk-4.1-dev libsecret-1-dev nlohmann-json3-dev libcurl4-openssl-dev
  libsodium-dev libbrotli-dev libicu-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev portaudio19-dev libpulse-dev libgomp1 libssl-dev openssl libfontconfig-dev libfreetype-dev
  clang-14 libclang-rt-14-dev
  ffmpeg yt-dlp espeak-ng sox apertium apertium-eng-spa pulseaudio pulseaudio-utils
  libswresample-dev
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav gstreamer1.0-gl
  xvfb xauth openbox dbus-x11 dbus-daemon gnome-keyring libsecret-tools webkit2gtk-driver chromium
  fonts-droid-fallback fonts-lohit-deva
  xdg-utils desktop-file-utils x11-utils xdotool xclip wmctrl imagemagick poppler-utils unzip libreoffice-writer-nogui
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# node and npm may come from outside Debian; only ask apt for them when absent.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
read -r -a missing <<<"${missing[*]:-}"
if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Tests read numbers under a locale with a decimal comma, as GTK applies it from LANG.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "setup: could not generate de_DE.UTF-8" >&2
fi

npm_install() {
  local dir=$1
  # npm ci only when the lock file changed since the last install.
  local stamp="$dir/node_modules/.qv-lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    mkdir -p "$dir/node_modules"  # a package without dependencies gets none
    cp "$dir/package-lock.json" "$stamp"
  fi
}
for dir in web programs/engines tools/account-standin tests/e2e; do
  [ -f "$dir/package-lock.json" ] && npm_install "$dir"
done
exit 0
