#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine.
# Idempotent: apt runs only when a package is missing, npm only when a lock file changed.
set -euo pipefail
cd "$(dirname "$0")/.."

# clang 19 compiles everything (with g++ 12's libstdc++, from build-essential); its runtime
# library holds the sanitizers and libFuzzer.
APT_PACKAGES=(
  build-essential clang-19 libclang-rt-19-dev cmake ninja-build ccache pkg-config git
  libboost1.81-dev libboost-url1.81-dev
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libsodium-dev
  libpcre2-dev libspdlog-dev libsecret-1-dev libglib2.0-dev libbrotli-dev libnghttp2-dev libicu-dev
  libwebkit2gtk-4.1-dev webkit2gtk-driver xvfb xauth
  libmimalloc-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  openssl ca-certificates curl
  chromium
  nodejs npm
)

missing=()
for pkg in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
# node and npm may come from elsewhere than apt; only ask apt for them when absent.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for pkg in "${missing[@]}"; do
    [[ "$pkg" == nodejs || "$pkg" == npm ]] || filtered+=("$pkg")
  done
  missing=("${filtered[@]}")
fi
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""; [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci wherever a lock file exists; skipped when node_modules matches the lock.
while IFS= read -r lock; do
  dir=$(dirname "$lock")
  stamp="$dir/node_modules/.korvane-lock-stamp"
  sum=$(sha256sum "$lock" | cut -d' ' -f1)
  if [[ -f "$stamp" && "$(cat "$stamp")" == "$sum" ]]; then continue; fi
  echo "npm ci in $dir"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  echo "$sum" >"$stamp"
done < <(find . -name package-lock.json -not -path '*/node_modules/*' -not -path './build*' | sort)
