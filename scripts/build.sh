#!/usr/bin/env bash
# Setup, then the build into build/: build/quorvane, build/qv-invoke and the
# back-end programs under build/resources/brevin/.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${QV_SKIP_SETUP:-}" = 1 ] || scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
