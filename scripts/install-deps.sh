#!/usr/bin/env bash
# Installs every build, test and benchmark dependency from the system's
# package manager: apt on Debian/Ubuntu, Homebrew on macOS. Safe to re-run;
# it only installs what is missing.
set -euo pipefail

DEBIAN_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  clang clang-14 libclang-rt-14-dev
  libmd4c-dev libmd4c-html0 libutf8proc-dev libtomlplusplus-dev
  libcurl4-openssl-dev nlohmann-json3-dev libcpp-httplib-dev
  libvterm-dev libcli11-dev libfmt-dev libre2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-rich tmux ccache patch
)

BREW_PACKAGES=(
  cmake ninja pkg-config md4c utf8proc tomlplusplus curl nlohmann-json
  cpp-httplib libvterm cli11 fmt re2 googletest google-benchmark python tmux ccache llvm
)

sudo_if_needed() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

case "$(uname -s)" in
  Linux)
    missing=()
    for p in "${DEBIAN_PACKAGES[@]}"; do
      if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
      fi
    done
    if [ "${#missing[@]}" -gt 0 ]; then
      echo "Installing: ${missing[*]}"
      sudo_if_needed apt-get update -qq
      sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
    ;;
  Darwin)
    if ! command -v brew >/dev/null 2>&1; then
      echo "Homebrew is needed to install the build dependencies: https://brew.sh" >&2
      exit 1
    fi
    for p in "${BREW_PACKAGES[@]}"; do
      brew list --versions "$p" >/dev/null 2>&1 || brew install "$p"
    done
    python3 -c 'import rich' 2>/dev/null || python3 -m pip install --user rich || true
    ;;
  *)
    echo "Unsupported system: $(uname -s)" >&2
    exit 1
    ;;
esac
