#!/usr/bin/env bash
# The cost of the repair journal: kovrin-cli repair with its journal against repair
# without one on the console benchmark's web tree (52,000 pages, about 1.1 GB, a few
# hundred infected), warm cache, best of several runs; the journal's size beyond the
# bytes it keeps. Every run starts from the same tree: the infected pages are put back
# from a copy. Prints figures; never fails on time.
#
#   bash bench/journal_bench.sh [runs]       (3 by default; the tree goes to
#                                             $KOVRIN_BENCH_TREE or build/bench-tree)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
tree=${KOVRIN_BENCH_TREE:-$PWD/build/bench-tree}

cmake --preset linux >/dev/null
cmake --build --preset linux -j 2 --target kovrin-cli >/dev/null
cli=$PWD/build/linux/kovrin-cli
python3 bench/make_web_tree.py "$tree"
work=$(mktemp -d "$PWD/build/journal-bench.XXXXXX")  # on the disk the tree is on, not a RAM folder
trap 'rm -rf "$work"' EXIT
# The journal key and any default journal in a folder of the benchmark's own.
export KOVRIN_JOURNAL_DIR="$work/journals"

# The pages a repair cuts, kept aside.
"$cli" scan --json -j2 "$tree" >"$work/scan.jsonl" || true
python3 -c '
import json, sys
for line in open(sys.argv[1]):
    o = json.loads(line)
    if o.get("status") == "infected":
        print(o["path"]["text"])
' "$work/scan.jsonl" >"$work/infected.list"
tar -cPf "$work/infected.tar" -T "$work/infected.list"
restore() { tar -xPf "$work/infected.tar"; }

# Best wall time of $runs repairs with the given options, each from the same tree.
best() {
  local best_ns=0
  for ((i = 0; i < runs; i++)); do
    restore
    local start end
    start=$(date +%s%N)
    "$cli" repair -j2 -q --no-progress "$@" "$tree" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    if ((best_ns == 0 || end - start < best_ns)); then best_ns=$((end - start)); fi
    rm -f "$work"/run.journal
  done
  awk -v ns="$best_ns" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

echo "load before: $(uptime)"
restore
"$cli" scan -j2 -q "$tree" >/dev/null || true  # warms the cache
without=$(best --no-journal)
with=$(best --journal "$work/run.journal")

# One more run for the journal's figures, and its undo.
restore
"$cli" repair -j2 --no-progress --json --journal "$work/run.journal" "$tree" >"$work/repair.jsonl" || true
undo_start=$(date +%s%N)
"$cli" undo -q "$work/run.journal" >"$work/undo.txt" || true
undo_end=$(date +%s%N)
echo "load after:  $(uptime)"

read -r cuts removed names < <(python3 -c '
import json, sys
cuts = removed = names = 0
for line in open(sys.argv[1]):
    o = json.loads(line)
    if o.get("status") == "repaired":
        cuts += 1
        removed += o["removed_bytes"]
        names += len(o["path"]["text"].encode())
print(cuts, removed, names)
' "$work/repair.jsonl")
size=$(stat -c %s "$work/run.journal")
root_bytes=${#tree}
header=$((24 + 16 + ${#PWD} + 32 + 48))  # header with its nonce, the working folder and its seal, closing record
echo
echo "tree: $tree: $(wc -l <"$work/infected.list") infected pages cut by the repair"
tail -n 1 "$work/undo.txt"
echo
printf "%-38s %8s s\n" "repair -j2 --no-journal" "$without"
printf "%-38s %8s s\n" "repair -j2 with its journal" "$with"
awk -v a="$with" -v b="$without" -v n="$cuts" 'BEGIN {
  printf "%-38s %8.3f s   (%.2f ms a cut page: record written, flushed)\n", "journal costs", a - b, (a - b) * 1000 / n }'
printf "%-38s %8.3f s\n" "undo of all of them" "$(awk -v a="$undo_start" -v b="$undo_end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')"
echo
echo "journal: $size bytes for $cuts cuts that removed $removed bytes"
awk -v size="$size" -v removed="$removed" -v n="$cuts" -v names="$names" -v root="$root_bytes" -v header="$header" 'BEGIN {
  per = (size - removed - header) / n
  printf "beyond the removed bytes: %.1f bytes a cut page (104 fixed + root %d + path %.1f on average)\n", per, root, (names / n) }'
