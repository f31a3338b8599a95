#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, then configures and
# builds. Usage: scripts/setup.sh [preset]   (default: "default")
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  zlib1g-dev libdeflate-dev libssl-dev
  python3 openssl tinyproxy-bin curl
  qt6-base-dev fonts-dejavu-core
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  mariadb-server socat
  qpdf poppler-utils cups-daemon cups-client
  libx11-dev xdg-utils xvfb xauth x11-utils x11-xserver-utils
  python3-pymysql python3-mysqldb
  man-db systemd desktop-file-utils
  weston qt6-wayland
)
# node and npm (the gateway tests' MySQL client): Debian's packages unless the
# machine already has both commands (a node from elsewhere brings its own npm).
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  PACKAGES+=(nodejs npm)
fi
# The benchmarks' peers, only for the "bench" preset (never linked into the program).
BENCH_PACKAGES=(
  libbenchmark-dev libxml2-dev libpugixml-dev libsqlite3-dev libhpdf-dev
)

preset="${1:-default}"
[ "$preset" = bench ] && PACKAGES+=("${BENCH_PACKAGES[@]}")

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi

# The npm packages the gateway tests drive (kept in the tree's lock file).
if [ ! -d tests/gateway/node/node_modules/mysql ] || [ ! -d tests/gateway/node/node_modules/mysql2 ]; then
  npm install --prefix tests/gateway/node --no-audit --no-fund >/dev/null
fi

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"$(nproc)"
