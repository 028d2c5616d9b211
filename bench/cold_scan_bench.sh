#!/usr/bin/env bash
# kovrin-cli scan against ripgrep with the same rules and marker, at several job counts,
# on the same generated tree: warm (pages in the page cache) and cold (the page cache
# dropped before each run, which only root may do; otherwise warm only). Beside them, the
# floor of reading the same pages without searching them (the page list given: threads
# that open, read and close; io_uring where liburing is present) and, as root with fio,
# what the device itself does with direct I/O at queue depth 1, 16 and 64. Then the
# scan's footprint in the page cache: how much the cache grew during a cold scan, and
# how much of a 1 GiB file that was cached before the scan is still cached after it.
# Prints one table of the best and worst of the rounds; never fails on time.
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
# The reading floor needs liburing's headers to be built (tools/install.sh installs them).
reader=build/linux/bench/cold_read_bench
cmake --build --preset linux -j 2 --target cold_read_bench >/dev/null 2>&1 || reader=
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

# The reading floor's own figure (the reads, not the walk that lists the pages), in
# seconds; with "cold" first, the page cache is dropped before.
read_seconds() {
  if [[ $1 == cold ]]; then
    sync
    echo 3 >/proc/sys/vm/drop_caches
  else
    "$reader" "$tree" "${@:2}" >/dev/null
  fi
  "$reader" "$tree" "${@:2}" | awk '{ printf "%.2f", $NF }'
}

floor_range() {
  local mode=$1 lo="" hi="" t
  shift
  for ((r = 0; r < rounds; r++)); do
    t=$(read_seconds "$mode" "$@")
    if [[ -z $lo ]] || awk -v a="$t" -v b="$lo" 'BEGIN { exit !(a < b) }'; then lo=$t; fi
    if [[ -z $hi ]] || awk -v a="$t" -v b="$hi" 'BEGIN { exit !(a > b) }'; then hi=$t; fi
  done
  if [[ $lo == "$hi" ]]; then echo "$lo"; else echo "$lo-$hi"; fi
}

floor_row() {
  local name=$1 warm cold_s="-"
  shift
  warm=$(floor_range warm "$@")
  if ((cold)); then cold_s=$(floor_range cold "$@"); fi
  printf "| %-26s | %12s | %12s |\n" "$name" "$warm" "$cold_s"
}

# The device through fio: direct I/O (no page cache), 16 KiB random reads at a queue
# depth, or 1 MiB sequential ones, for a few seconds each over a 1 GiB file next to the
# tree. Prints MB/s and the seconds the scan's bytes would take at that pace.
device_row() {
  local name=$1 rw=$2 bs=$3 depth=$4 mbs
  mbs=$(fio --name=device --filename="$fio_file" --size=1G --rw="$rw" --bs="$bs" --direct=1 \
    --ioengine=io_uring --iodepth="$depth" --runtime=4 --time_based --output-format=terse \
    --terse-version=3 2>/dev/null | awk -F';' '{ printf "%.0f", $7 / 1024 }')
  [[ -n $mbs && $mbs != 0 ]] || return 0
  printf "| %-26s | %12s | %12s |\n" "$name" "$mbs MB/s" \
    "$(awk -v b="$scan_bytes" -v m="$mbs" 'BEGIN { printf "%.2f", b / 1e6 / m }')"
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
scan_bytes=$("$cli" scan --no-progress -q --json "$tree" | tail -n 1 |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["bytes"])' || true)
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
if [[ -n $reader ]]; then
  floor_row "read floor, 16 threads" threads 16
  floor_row "read floor, 128 threads" threads 128
  floor_row "read floor, io_uring 64" uring 64
fi
fio_file=$(dirname "$tree")/cold-bench-fio.bin
if ((cold)) && command -v fio >/dev/null; then
  echo
  echo "| the device (fio, direct I/O) | MB/s | s for the scan's $((scan_bytes / 1000000)) MB |"
  echo "|---|---|---|"
  device_row "random 16 KiB, depth 1" randread 16k 1
  device_row "random 16 KiB, depth 16" randread 16k 16
  device_row "random 16 KiB, depth 64" randread 16k 64
  device_row "sequential 1 MiB, depth 16" read 1M 16
elif ((cold)); then
  echo "fio is not installed (tools/install.sh): no device figures"
fi

# The scan's footprint in the page cache, from a cold start with one 1 GiB file hot.
if ((cold)) && command -v fincore >/dev/null; then
  hot=$(dirname "$tree")/cold-bench-hot.bin
  [[ -s $hot ]] || head -c 1G /dev/zero | tr '\0' 'h' >"$hot"
  sync
  echo 3 >/proc/sys/vm/drop_caches
  cat "$hot" >/dev/null
  cached_kb() { awk '/^Cached:/ { print $2 }' /proc/meminfo; }
  hot_before=$(fincore -nb -o RES "$hot")
  before=$(cached_kb)
  "$cli" scan --no-progress -q "$tree" >/dev/null || true
  after=$(cached_kb)
  hot_after=$(fincore -nb -o RES "$hot")
  echo
  awk -v grew="$(((after - before) * 1024))" -v read="$scan_bytes" -v hb="$hot_before" -v ha="$hot_after" 'BEGIN {
    printf "page cache: grew %d MB during a cold scan that read %d MB (%.1f %%, others on the machine included);",
      grew / 1e6, read / 1e6, 100 * grew / read
    printf " a file of %d MB cached before it: %d MB still cached after it\n", hb / 1048576, ha / 1048576 }'
fi
echo
echo "load after: $(uptime)"
