#!/usr/bin/env bash
# The wall time of a fleet scan (ansible/scan.yml) over 6, 12 and 24 hosts with forks
# 6 and 12, on a fleet made on this machine by tests/ansible/fleet_rig.sh (one user and
# one infected site per host, an sshd of its own on 127.0.0.1), and what bounds it.
# For each run it prints the wall time and the time of the tasks that make it up:
#   contact   the first task: ssh set-up (a new connection to each host) and a module
#   scan      the task that runs kovrin-cli scan (and "cli", kovrin-cli's own time,
#             the most any one host took)
#   fetch     the fetch of each host's JSON Lines to the controller
#   report    the fleet report, made once on the controller
#   rest      the other tasks (the controller's work per task and host) and start-up
# Each run starts without ssh connections (the persistent ones are closed first).
# Needs root and the .deb that tools/package.sh builds.
#   usage: bench/fleet_scan_bench.sh [HOSTS...]      (default: 6 12 24)
#   KOVRIN_BENCH_PAGES=N  infected pages per site (default 200, and 4 times as many clean)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
counts=("$@")
((${#counts[@]})) || counts=(6 12 24)
pages=${KOVRIN_BENCH_PAGES:-200}
version=$(sed -n 's/^project(kovrin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=$root/build/packages/kovrin-cli_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || { echo "fleet_scan_bench: $deb is missing: run tools/package.sh" >&2; exit 1; }

most=0
for n in "${counts[@]}"; do ((n > most)) && most=$n; done
work=$(mktemp -d "${TMPDIR:-/tmp}/kovrin-fleet-bench.XXXXXX")
# shellcheck source=tests/ansible/fleet_rig.sh
source tests/ansible/fleet_rig.sh
trap 'rig_stop; rm -rf "$work"' EXIT
rig_start "$work"
dpkg-deb -x "$deb" "$work/package"

echo "== setting up $most hosts, each a site of $pages infected and $((pages * 4)) clean pages"
for i in $(seq 1 "$most"); do
  rig_user "kovbench$i"
  python3 tests/ansible/make_site.py "/home/kovbench$i/site" "$work/expected-$i" "$work/truth-$i.json" \
    --end-tag "$pages" --payload $((pages / 10)) --clean $((pages * 4)) --paragraphs 12
  chown -R "kovbench$i:" "/home/kovbench$i/site"
  rm -rf "$work/expected-$i"
done
rig_user_sshd
python3 - "$work/inventory.yml" "$most" <<EOF
import json, sys
hosts = {"bench%02d" % i: dict(ansible_host="127.0.0.1", ansible_port=$rig_port, ansible_user="kovbench%d" % i,
                               ansible_ssh_private_key_file="$work/ssh/client_key",
                               kovrin_cli="$work/package/usr/bin/kovrin-cli", kovrin_paths=["/home/kovbench%d/site" % i])
         for i in range(1, int(sys.argv[2]) + 1)}
json.dump({"all": {"hosts": hosts}}, open(sys.argv[1], "w"), indent=1)
EOF
du -sh /home/kovbench1/site | sed 's/^/site size: /'

# One ssh connection from scratch, for scale: the key exchange and the login.
ssh_once() {
  ssh -o ControlMaster=no -o ControlPath=none -o UserKnownHostsFile="$work/ssh/known_hosts" -o BatchMode=yes \
    -i "$work/ssh/client_key" -p "$rig_port" kovbench1@127.0.0.1 true
}
ssh_once
start=$(date +%s.%N)
for _ in 1 2 3 4 5; do ssh_once; done
echo "one ssh connection (set-up and login, a command, close): $(python3 -c "print('%.2f' % ((float('$(date +%s.%N)') - $start) / 5))") s"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

export ANSIBLE_CALLBACK_PLUGINS=$root/bench/fleet_timing ANSIBLE_CALLBACKS_ENABLED=task_times
printf '%-6s %-6s %8s %8s %8s %8s %8s %8s %8s\n' hosts forks wall contact scan cli fetch report rest
for n in "${counts[@]}"; do
  for forks in 6 12; do
    for socket in "$work"/cp/*; do
      if [[ -S $socket ]]; then ssh -o ControlPath="$socket" -O exit x >/dev/null 2>&1 || true; fi
    done
    export KOVRIN_TASK_TIMES=$work/times-$n-$forks.json
    start=$(date +%s.%N)
    ansible-playbook -f "$forks" --limit "all[0:$((n - 1))]" -e "kovrin_results_dir=$work/results" \
      ansible/scan.yml >"$work/scan-$n-$forks.log" 2>&1 || { tail -n 30 "$work/scan-$n-$forks.log" >&2; exit 1; }
    end=$(date +%s.%N)
    python3 - "$KOVRIN_TASK_TIMES" "$(readlink -f "$work/results/latest")/fleet-report.json" "$n" "$forks" "$start" "$end" <<'EOF'
import json, sys
times = json.load(open(sys.argv[1]))
report = json.load(open(sys.argv[2]))
n, forks, wall = int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[6]) - float(sys.argv[5])
ok = [h for h in report["hosts"] if h["state"] == "ok"]
assert len(ok) == n, "%d of %d hosts scanned" % (len(ok), n)
def task(prefix):
    return sum(t["seconds"] or 0 for t in times["tasks"] if t["name"].startswith("kovrin : " + prefix))
contact, scan, fetch = task("Reach the host"), task("Run kovrin-cli"), task("Fetch")
report_time = task("Write the fleet report")
cli = max(run["summary"].get("seconds", 0) for h in ok for run in h["runs"])
rest = wall - contact - scan - fetch - report_time
print("%-6d %-6d %8.1f %8.1f %8.1f %8.2f %8.1f %8.1f %8.1f" % (n, forks, wall, contact, scan, cli, fetch, report_time, rest))
EOF
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
