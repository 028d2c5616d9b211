#!/usr/bin/env bash
# Installs what is missing and builds. The KOVRIN window is not built yet: for now
# this builds the portable core and runs its marker-search benchmark, which shows
# FindInFile working on a real 512 MiB file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)"
echo "The window is not built yet; running the marker-search benchmark instead."
./build/linux/bench/find_in_file_bench "$@"
