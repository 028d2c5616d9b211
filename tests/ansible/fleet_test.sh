#!/usr/bin/env bash
# The fleet playbooks (ansible/) for real, over ssh, on a fleet made on this machine
# (tests/ansible/fleet_rig.sh): six hosts that reach an sshd of the test's own, each
# with its own infected site (make_site.py) and its own user, and the root host in a
# private mount namespace where the role installs the .deb from build/packages; a
# host on a closed port; a host whose kovrin-cli is of another version. Then:
#   scan         the report's counts and pages equal each site's truth; the closed
#                host is listed as unreachable, the old one as failed; nothing changes
#   repair       every page cut exactly as the rules say (byte for byte against the
#                expected trees); journals recorded, outside the sites, private, in
#                the journal folder the inventory names (passed as --journal-dir
#                to a kovrin-cli that lists it, as --journal FILE to one that does not)
#   undo         every site byte-identical to before
#   repair --check   a scan that changes nothing
#   watch --check    each folder's kovrin-watch@ unit named as systemd-escape names it
#                (this machine has no systemd to enable it: those hosts fail, saying so)
#   serial 3 with max_fail_percentage 0, and --limit: the run stops after the batch
#                with the closed host, and the report lists the hosts it never reached
#   kovrin_fail_on   a scan of infected hosts fails ansible-playbook (exit code 2) by
#                default, naming each host, and passes with kovrin_fail_on=never
# Two inventory names reach one machine as one user (web04 and web04-alias, each with
# a site of its own), in every run: their state, output and journals stay apart, and
# each undo puts back its own site.
# The runs above go through the collection kovrin.fleet, installed offline from its
# package into a fresh folder, as an admin who installed the release runs them; the
# serial and fail switch runs through the repository's ansible/.
# The reports are opened in headless Chromium; the screenshots stay in build/.
# Needs root, the .deb and the collection (tools/package.sh --only deb --only collection).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
here=$root/tests/ansible
version=$(sed -n 's/^project(kovrin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=$root/build/packages/kovrin-cli_${version}_$(dpkg --print-architecture).deb
collection=$root/build/packages/kovrin-fleet-$version.tar.gz

fail() {
  echo "fleet_test: $*" >&2
  exit 1
}
[[ $(id -u) == 0 ]] || fail "needs root (local users, sshd, a mount namespace)"
[[ -f $deb ]] || fail "$deb is missing: run tools/package.sh"
[[ -f $collection ]] || fail "$collection is missing: run tools/package.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/kovrin-fleet.XXXXXX")
# shellcheck source=tests/ansible/fleet_rig.sh
source "$here/fleet_rig.sh"
cleanup() {
  rig_stop
  # KOVRIN_FLEET_KEEP=1 keeps the folder (reports, logs, sites) to look at.
  if [[ ${KOVRIN_FLEET_KEEP:-} == 1 ]]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
started=$SECONDS
rig_start "$work"
# The collection, offline (no index to reach), into a folder of its own.
ANSIBLE_GALAXY_SERVER_LIST="" ansible-galaxy collection install --offline -p "$work/collections" "$collection" \
  >"$work/galaxy.log" 2>&1 || { cat "$work/galaxy.log" >&2; fail "ansible-galaxy could not install $collection"; }
export ANSIBLE_COLLECTIONS_PATH=$work/collections

# The user hosts run the package's own kovrin-cli, unpacked: "a kovrin-cli already on
# the host". web08's is an old one.
dpkg-deb -x "$deb" "$work/package"
cli=$work/package/usr/bin/kovrin-cli
mkdir -p "$work/old" "$work/truth" "$work/expected" "$work/original" "$work/expected/alias"
printf '#!/bin/sh\necho "kovrin-cli 0.9.0"\n' >"$work/old/kovrin-cli"
chmod 0755 "$work/old/kovrin-cli"
# web05's kovrin-cli takes a journal folder (--journal-dir DIR), as a later one may:
# the role must find the option in its help and pass kovrin_journal_dir with it.
mkdir -p "$work/later"
cat >"$work/later/kovrin-cli" <<EOF
#!/bin/sh
if [ "\$1 \$2" = "repair --help" ]; then
  "$cli" repair --help
  echo "  --journal-dir DIR     The folder the journal is written to"
  exit
fi
command=\$1
shift
count=\$#
while [ "\$count" -gt 0 ]; do
  if [ "\$1" = --journal-dir ]; then
    mkdir -p -m 0700 "\$2" || exit 2
    set -- "\$@" --journal "\$2/kovrin-from-journal-dir.journal"
    shift 2
    count=\$((count - 2))
  else
    set -- "\$@" "\$1"
    shift
    count=\$((count - 1))
  fi
done
exec "$cli" "\$command" "\$@"
EOF
chmod 0755 "$work/later/kovrin-cli"

declare -A site
user_hosts=(web01 web02 web03 web04 web05 web08)
for index in "${!user_hosts[@]}"; do
  host=${user_hosts[$index]}
  user=kovfleet$((index + 1))
  rig_user "$user"
  site[$host]=/home/$user/site
  options=(--end-tag $((index * 3 + 1)) --payload $((index % 3)))
  [[ $host == web02 ]] && options+=(--odd-names)
  [[ $host == web03 ]] && options+=(--unreadable)
  python3 "$here/make_site.py" "${site[$host]}" "$work/expected/$host" "$work/truth/$host.json" "${options[@]}"
  chown -R "$user:" "${site[$host]}"
  # A page the host's user cannot read: an error in the report, exit code 2, never a
  # failed task.
  if [[ $host == web03 ]]; then
    chown root:root "${site[$host]}/locked.htm"
    chmod 0600 "${site[$host]}/locked.htm"
  fi
done
# web04-alias: web04's machine and user under a second inventory name, another site.
site[web04-alias]=/home/kovfleet4/other-site
python3 "$here/make_site.py" "${site[web04-alias]}" "$work/expected/web04-alias" "$work/truth/web04-alias.json" \
  --end-tag 5 --payload 2
chown -R kovfleet4: "${site[web04-alias]}"
rig_user_sshd
site[web06]=$work/root/site
python3 "$here/make_site.py" "${site[web06]}" "$work/expected/web06" "$work/truth/web06.json" --end-tag 9 --payload 3 --odd-names
rig_namespace_sshd
rig_closed_port

# The inventory, in JSON (which YAML reads): the closed host second, so that a run in
# batches of three meets it in the first batch.
python3 - "$work/inventory.yml" <<EOF
import json, sys
key = "$work/ssh/client_key"
hosts = {}
def user_host(name, user, **extra):
    hosts[name] = dict(ansible_host="127.0.0.1", ansible_port=$rig_port, ansible_user=user,
                       ansible_ssh_private_key_file=key, kovrin_cli="$cli", **extra)
user_host("web01", "kovfleet1", kovrin_paths=["${site[web01]}"],
          kovrin_watch_paths=["/srv/www/my site", "/srv/www/shop-2/", "/srv/www/.café"])
hosts["web07"] = dict(ansible_host="127.0.0.1", ansible_port=$rig_closed, ansible_user="kovfleet1",
                      ansible_ssh_private_key_file=key, kovrin_paths=["/srv/www"])
user_host("web02", "kovfleet2", kovrin_paths=["${site[web02]}"], kovrin_masks=["*.ht*"], kovrin_jobs=2)
user_host("web03", "kovfleet3", kovrin_paths=["${site[web03]}"])
user_host("web04", "kovfleet4", kovrin_paths=["${site[web04]}"])
user_host("web05", "kovfleet5", kovrin_paths=["${site[web05]}"], kovrin_journal_dir="/home/kovfleet5/journals")
hosts["web05"]["kovrin_cli"] = "$work/later/kovrin-cli"
hosts["web06"] = dict(ansible_host="127.0.0.1", ansible_port=$rig_root_port, ansible_user="root",
                      ansible_ssh_private_key_file=key, ansible_remote_tmp="$work/root/ansible-tmp",
                      kovrin_install_become=False, kovrin_state_dir="$work/root/state",
                      kovrin_journal_dir="$work/root/journals", kovrin_paths=["${site[web06]}"])
user_host("web08", "kovfleet6", kovrin_paths=["${site[web08]}"])
hosts["web08"]["kovrin_cli"] = "$work/old/kovrin-cli"
user_host("web04-alias", "kovfleet4", kovrin_paths=["${site[web04-alias]}"])
json.dump({"all": {"hosts": hosts}}, open(sys.argv[1], "w"), indent=1)
EOF

ok_hosts=(web01 web02 web03 web04 web05 web06 web04-alias)
for host in "${ok_hosts[@]}" web08; do cp -a "${site[$host]}" "$work/original/$host"; done
results=$work/results
site_args=()
for host in "${ok_hosts[@]}"; do site_args+=(--site "$host=${site[$host]}"); done
others=(--unreachable web07 --failed "web08=is \"kovrin-cli 0.9.0\", not \"kovrin-cli $version\"")

# ansible-playbook exits 2 when a host failed: here web07 and web08 always do
# (expected=N for another exit code).
playbook() {
  local log=$work/$1.log status=0
  shift
  ansible-playbook -e "kovrin_results_dir=$results" "$@" >"$log" 2>&1 || status=$?
  if [[ $status != "${expected:-2}" ]]; then
    cat "$log" >&2
    fail "ansible-playbook $* exited $status, not ${expected:-2}"
  fi
  run=$(readlink -f "$results/latest")
}
same_sites() {  # same_sites TREE WHAT HOST...: each host's site as in TREE, after WHAT
  local tree=$1 what=$2 host
  shift 2
  for host in "$@"; do
    diff -r "$work/$tree/$host" "${site[$host]}" >/dev/null || fail "$what: ${site[$host]} is not as $work/$tree/$host"
  done
}
screenshot() {
  local png=$root/build/fleet-report-$1.png
  mkdir -p "$root/build"
  rm -f "$png"
  chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/chromium-$1" --hide-scrollbars --window-size=1200,1400 \
    --screenshot="$png" "file://$run/fleet-report.html" >"$work/chromium-$1.log" 2>&1 || true
  [[ -s $png ]] || { cat "$work/chromium-$1.log" >&2; fail "Chromium made no screenshot of $run/fleet-report.html"; }
  echo "ok    $png: Chromium's view of the $1 report"
}

echo "== fleet: $(( ${#ok_hosts[@]} + 2 )) hosts over ssh on 127.0.0.1 (set up in $((SECONDS - started)) s)"
playbook scan kovrin.fleet.scan -e "kovrin_deb=$deb"
python3 "$here/check_fleet.py" "$run" scan --truth "$work/truth" "${site_args[@]}" "${others[@]}"
same_sites original scan "${ok_hosts[@]}" web08
rig_in_namespace /usr/bin/kovrin-cli --version | grep -qx "kovrin-cli $version" || fail "web06: the package is not installed"
[[ ! -e /usr/bin/kovrin-cli ]] || cmp -s /usr/bin/kovrin-cli "$cli" ||
  echo "note: this machine has its own /usr/bin/kovrin-cli; the root host's namespace purged it first"
echo "ok    scan: nothing changed; web06 had the package installed in its namespace"
screenshot scan

playbook repair kovrin.fleet.repair -e "kovrin_deb=$deb"
python3 "$here/check_fleet.py" "$run" repair --truth "$work/truth" "${site_args[@]}" "${others[@]}" \
  --journal-dir "web06=$work/root/journals" --journal-dir "web05=/home/kovfleet5/journals"
grep -q '"--journal-dir",' "$run/fleet-report.json" || fail "repair: web05's kovrin-cli was not given --journal-dir"
repair_run=$(basename "$run")
same_sites expected repair "${ok_hosts[@]}"
same_sites original repair web08
echo "ok    repair: every page cut exactly as expected, byte for byte"
screenshot repair

playbook undo kovrin.fleet.undo
python3 "$here/check_fleet.py" "$run" undo --truth "$work/truth" "${site_args[@]}" "${others[@]}"
grep -q "\"undoes\": \"$repair_run\"" "$run/fleet-report.json" || fail "undo did not undo $repair_run"
same_sites original undo "${ok_hosts[@]}" web08
echo "ok    undo: every site byte-identical to before"

playbook check kovrin.fleet.repair --check
python3 "$here/check_fleet.py" "$run" check --truth "$work/truth" "${site_args[@]}" "${others[@]}"
same_sites original "repair --check" "${ok_hosts[@]}" web08
[[ $(readlink "$results/latest-repair") == "$repair_run" ]] || fail "repair --check became the latest repair"
echo "ok    repair --check: a scan; nothing changed"

playbook watch kovrin.fleet.watch --check
units=$(systemd-escape --path --template kovrin-watch@.service "/srv/www/my site" "/srv/www/shop-2/" "/srv/www/.café" | tr ' ' ,)
watch_failed=()
for host in web02 web03 web04 web05 web06 web04-alias; do watch_failed+=(--failed "$host=systemd does not run this host"); done
python3 "$here/check_fleet.py" "$run" watch --check-mode "${watch_failed[@]}" "${others[@]}" --units "web01=$units"
grep -q '"reason": "Check that systemd runs the host: systemd does not run this host' "$run/fleet-report.json" ||
  fail "watch: the hosts without systemd do not say so"
echo "ok    watch --check: units named as systemd-escape names them; hosts without systemd fail, saying so"

playbook serial ansible/scan.yml --limit '!web08' -e kovrin_serial=3 -e kovrin_max_fail_percentage=0
python3 "$here/check_fleet.py" "$run" scan --truth "$work/truth" --site "web01=${site[web01]}" \
  --site "web02=${site[web02]}" --unreachable web07 --not-run web03 --not-run web04 --not-run web05 \
  --not-run web06 --not-run web04-alias
echo "ok    serial batches: the run stopped after the closed host's batch; the report lists the hosts it never reached"
# The fail switch, on the infected hosts alone (no host that fails on its own).
playbook fail-on ansible/scan.yml --limit web01,web04-alias
grep -q "kovrin_fail_on=infected: the fleet found" "$work/fail-on.log" ||
  fail "kovrin_fail_on: the failed run does not say why"
grep -q "web04-alias: $(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["infected"])' \
  "$work/truth/web04-alias.json") pages infected" "$work/fail-on.log" || fail "kovrin_fail_on: web04-alias's finding is not named"
expected=0 playbook never ansible/scan.yml --limit web01,web04-alias -e kovrin_fail_on=never
echo "ok    kovrin_fail_on: infected hosts fail ansible-playbook (exit code 2) by default, naming them; never passes"
echo "== fleet: all checks passed in $((SECONDS - started)) s"
