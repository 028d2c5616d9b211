#!/usr/bin/env bash
# kovrin-cli scan against the floor (reading the same pages without searching) and
# against ripgrep with the same rules, on a generated web tree of 52,000 pages and about
# 1.1 GB, warm cache, best of several runs. Prints figures; never fails on time.
#
#   bash bench/cli_scan_bench.sh [runs]       (5 by default; the tree goes to
#                                              $KOVRIN_BENCH_TREE or build/bench-tree)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
tree=${KOVRIN_BENCH_TREE:-$PWD/build/bench-tree}

if ! command -v rg >/dev/null; then
  SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get install -y --no-install-recommends ripgrep
fi
cmake --preset linux >/dev/null
cmake --build --preset linux -j 2 --target kovrin-cli read_floor_bench >/dev/null
cli=build/linux/kovrin-cli
floor=build/linux/bench/read_floor_bench
python3 bench/make_web_tree.py "$tree"

marker='s.open (sys & "\Kernel.vbs")'
rg_rules=(-i -F -l -uu -E none --binary --iglob '*.ht*' --iglob '!.*/')

# Best wall time of $runs runs of a command, in seconds.
best() {
  local best_ns=0
  for ((i = 0; i < runs; i++)); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    if ((best_ns == 0 || end - start < best_ns)); then best_ns=$((end - start)); fi
  done
  awk -v ns="$best_ns" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

echo "load before: $(uptime)"
"$floor" "$tree" 1 >/dev/null  # warms the cache
floor_line=$("$floor" "$tree" "$runs")
read -r _ pages _ bytes _ walk_s _ floor_s <<<"$floor_line"
j1=$(best "$cli" scan -j1 --no-progress -q "$tree")
j2=$(best "$cli" scan -j2 --no-progress -q "$tree")
rg1=$(best rg -j1 "${rg_rules[@]}" "$marker" "$tree")
rg2=$(best rg -j2 "${rg_rules[@]}" "$marker" "$tree")
# The scan's exit code is 1 (the tree holds infected pages): not a failure here.
peak_kb=$({ /usr/bin/time -v "$cli" scan -j2 --no-progress -q "$tree" 2>&1 >/dev/null || true; } |
  awk -F': ' '/Maximum resident set size/ { print $2 }')
summary=$("$cli" scan -j2 --no-progress -q "$tree" || true)
rg_found=$(rg -j2 "${rg_rules[@]}" "$marker" "$tree" | wc -l)
echo "load after:  $(uptime)"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo
echo "tree: $tree: $pages pages, $(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1e6 }') MB walked by the mask"
echo "kovrin-cli: $summary"
echo "rg -l: $rg_found pages hold the marker"
echo
printf "%-34s %8s s\n" "walk alone (CollectFiles)" "$walk_s"
printf "%-34s %8s s\n" "floor: read pass, 128 KiB chunks" "$floor_s"
printf "%-34s %8s s   %s x floor\n" "kovrin-cli scan -j1" "$j1" "$(ratio "$j1" "$floor_s")"
printf "%-34s %8s s   %s x floor\n" "kovrin-cli scan -j2" "$j2" "$(ratio "$j2" "$floor_s")"
printf "%-34s %8s s   %s x floor\n" "rg -j1" "$rg1" "$(ratio "$rg1" "$floor_s")"
printf "%-34s %8s s   %s x floor\n" "rg -j2" "$rg2" "$(ratio "$rg2" "$floor_s")"
echo
echo "kovrin-cli -j1 / floor:  $(ratio "$j1" "$floor_s")   (target: at most 1.2)"
echo "kovrin-cli -j2 / rg -j2: $(ratio "$j2" "$rg2")   (target: at most 1.0)"
echo "kovrin-cli -j2 peak memory: $((peak_kb / 1024)) MB ($peak_kb KB; target: under 32 MB)"
