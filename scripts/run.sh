#!/usr/bin/env bash
# Installs what is missing, builds Schemora and starts it. Arguments go to Schemora
# (for example an x-schemora://mailto URL).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
build="$top/build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target schemora
exec "$build/app/schemora" "$@"
