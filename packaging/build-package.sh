#!/usr/bin/env bash
# Builds the installed program and its Debian package from a build tree of its own, configured
# with KORVESSA_FROZEN=ON (the development tree of run.sh and test.sh stays unfrozen), then checks
# that the staged program reports itself as installed.
#
#   packaging/build-package.sh            # the .deb in build-package/
#   packaging/build-package.sh --install /opt/korvessa    # cmake --install to a prefix instead
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KORVESSA_PACKAGE_BUILD_DIR:-$top/build-package}"
prefix=""
if [ "${1:-}" = "--install" ]; then
  prefix="${2:?--install needs a prefix}"
fi

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVESSA_FROZEN=ON \
  -DKORVESSA_TESTS=OFF -DKORVESSA_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr >&2
cmake --build "$build" -j "$(nproc)" >&2

# The staged installation must call itself installed. Staged through DESTDIR: the licence texts
# go to an absolute folder outside the prefix.
stage="$build/stage"
rm -rf "$stage"
DESTDIR="$stage" cmake --install "$build" >&2
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
info="$(KORVESSA_HOME="$home" "$stage/usr/bin/korvessa" --info)"
if ! grep -q "^bản cài đặt: True$" <<<"$info"; then
  echo "build-package: the staged program does not report an installed build:" >&2
  echo "$info" >&2
  exit 1
fi

if [ -n "$prefix" ]; then
  cmake --install "$build" --prefix "$prefix"
else
  (cd "$build" && cpack -G DEB)
fi
