#!/usr/bin/env bash
# kovrin-cli scan against ripgrep with the same rules and marker, at several job counts,
# on the same generated tree: warm (pages in the page cache) and cold (the page cache
# dropped before each run, which only root may do; otherwise warm only). Prints one
# table of the best and worst of the rounds; never fails on time.
#
#   bash bench/cold_scan_bench.sh [pages] [megabytes] [rounds]
#       (56,000 pages among 100,000 files, 1,000 MB, 2 rounds by default; the tree is
#        kept in build/cold-tree-PAGES-MEGABYTES, or $KOVRIN_BENCH_TREE)
#   KOVRIN_BENCH_JOBS="1 2 8 32"  the job counts to try (the default -j is tried too)
set -euo pipefail
cd "$(dirname "$0")/.."
pages=${1:-56000}
megabytes=${2:-1000}
rounds=${3:-2}
tree=${KOVRIN_BENCH_TREE:-$PWD/build/cold-tree-$pages-$megabytes}
read -r -a jobs <<<"${KOVRIN_BENCH_JOBS:-1 2 8 32}"

if ! command -v rg >/dev/null; then
  SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get install -y --no-install-recommends ripgrep
fi
cmake --preset linux >/dev/null
cmake --build --preset linux -j 2 --target kovrin-cli >/dev/null
cli=build/linux/kovrin-cli
# 40 pages and 31 other files a folder: 100,000 files for 56,000 pages.
python3 bench/make_web_tree.py "$tree" "$pages" "$megabytes" 31

marker='s.open (sys & "\Kernel.vbs")'
rg_rules=(-i -F -l -uu -E none --binary --iglob '*.ht*' --iglob '!.*/')

cold=0
if [[ -w /proc/sys/vm/drop_caches ]] && sync && echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; then
  cold=1
else
  echo "the page cache cannot be dropped here (not root?): warm runs only"
fi

# Wall time of one run, in seconds; with "cold" first, the page cache is dropped before.
seconds() {
  if [[ $1 == cold ]]; then
    sync
    echo 3 >/proc/sys/vm/drop_caches
  else
    "${@:2}" >/dev/null 2>&1 || true # warms the cache
  fi
  local start end
  start=$(date +%s%N)
  # The scan's exit code is 1 (the tree holds infected pages): not a failure here.
  "${@:2}" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  awk -v ns="$((end - start))" 'BEGIN { printf "%.2f", ns / 1e9 }'
}

# "best-worst" of the rounds.
range() {
  local mode=$1 lo="" hi="" t
  shift
  for ((r = 0; r < rounds; r++)); do
    t=$(seconds "$mode" "$@")
    if [[ -z $lo ]] || awk -v a="$t" -v b="$lo" 'BEGIN { exit !(a < b) }'; then lo=$t; fi
    if [[ -z $hi ]] || awk -v a="$t" -v b="$hi" 'BEGIN { exit !(a > b) }'; then hi=$t; fi
  done
  if [[ $lo == "$hi" ]]; then echo "$lo"; else echo "$lo-$hi"; fi
}

row() {
  local name=$1 warm cold_s="-"
  shift
  warm=$(range warm "$@")
  if ((cold)); then cold_s=$(range cold "$@"); fi
  printf "| %-26s | %12s | %12s |\n" "$name" "$warm" "$cold_s"
}

files=$(find "$tree" -type f | wc -l)
walked=$(find "$tree" -name '.*' -prune -o -type f -name '*.ht*' -print | wc -l)
echo "tree: $tree: $files files, $walked pages the mask takes"
echo "kovrin-cli: $("$cli" scan --no-progress -q "$tree" || true)"
echo "rg -l: $(rg -j2 "${rg_rules[@]}" "$marker" "$tree" | wc -l) pages hold the marker"
echo "load before: $(uptime)"
echo
echo "| command (s, best-worst of $rounds) | warm | cold |"
echo "|---|---|---|"
row "kovrin-cli scan (default)" "$cli" scan --no-progress -q "$tree"
for j in "${jobs[@]}"; do
  row "kovrin-cli scan -j$j" "$cli" scan "-j$j" --no-progress -q "$tree"
done
for j in "${jobs[@]}"; do
  row "rg -j$j" rg "-j$j" "${rg_rules[@]}" "$marker" "$tree"
done
echo
echo "load after: $(uptime)"
