#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$top/tools/setup.sh"
cd "${KORVESSA_BUILD_DIR:-$top/build}"
exec ctest --output-on-failure -j "${KORVESSA_JOBS:-$(nproc)}" "$@"
