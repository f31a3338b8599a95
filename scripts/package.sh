#!/bin/sh
# Builds the Debian package build-package/zilclient_<version>_<arch>.deb
# (installed under /usr; dependencies found by dpkg-shlibdeps) and, when
# lintian is installed, checks it. Install it with
#   sudo apt install ./build-package/zilclient_*.deb
set -eu
cd "$(dirname "$0")/.."
cmake --preset package >/dev/null
cmake --build --preset package
(cd build-package && cpack -G DEB)
deb=$(ls build-package/zilclient_*.deb)
if command -v lintian >/dev/null; then
    lintian --fail-on error "$deb"
fi
echo "$deb"
