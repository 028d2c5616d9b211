#!/usr/bin/env bash
# Builds the Ansible collection kovrin.fleet from ansible/ into OUT as
# kovrin-fleet-VERSION.tar.gz, which `ansible-galaxy collection install FILE` installs
# without a network. STAGE is the folder it is laid out in first (made afresh):
#   roles/kovrin/      the role, set for a release: the wanted kovrin-cli version is the
#                      collection's, the .deb and the results folder are in the folder
#                      ansible-playbook is run from (both can be named with -e)
#   playbooks/         scan, repair, undo and watch (ansible-playbook kovrin.fleet.scan)
#   README.md, inventory.example.yml, meta/runtime.yml, galaxy.yml, LICENSE
#   usage: tools/collection.sh STAGE OUT
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
[[ $# == 2 ]] || { echo "usage: tools/collection.sh STAGE OUT" >&2; exit 2; }
stage=$1
out=$2
version=$(sed -n 's/^project(kovrin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "collection: no version in CMakeLists.txt's project()" >&2; exit 2; }

rm -rf "$stage"
mkdir -p "$stage/playbooks" "$stage/meta" "$out"
cp -r ansible/roles "$stage/roles"
cp ansible/README.md ansible/inventory.example.yml "$stage/"
cp LICENSE "$stage/LICENSE"
find "$stage/roles" -name '__pycache__' -prune -exec rm -rf {} +

# The playbooks name the role by its collection's name; what the repository finds
# beside them, the release finds where the admin works.
python3 - "$stage" "$version" ansible/*.yml <<'PYTHON'
import os, re, sys
stage, version, playbooks = sys.argv[1], sys.argv[2], sys.argv[3:]

def replace(path, old, new):
    with open(path, encoding="utf-8") as stream:
        text = stream.read()
    if old not in text:
        sys.exit("collection: %s no longer holds %r" % (path, old))
    with open(path, "w", encoding="utf-8") as stream:
        stream.write(text.replace(old, new))

for playbook in playbooks:
    name = os.path.basename(playbook)
    if name == "inventory.example.yml":
        continue
    target = os.path.join(stage, "playbooks", name)
    with open(playbook, encoding="utf-8") as stream:
        text = stream.read()
    text, count = re.subn(r"(\brole: |\bname: )kovrin$", r"\1kovrin.fleet.kovrin", text, flags=re.M)
    if count == 0:
        sys.exit("collection: %s names no role kovrin" % playbook)
    with open(target, "w", encoding="utf-8") as stream:
        stream.write(text)

defaults = os.path.join(stage, "roles/kovrin/defaults/main.yml")
replace(defaults, '''kovrin_deb: "{{ playbook_dir }}/../build/packages/''',
        '''kovrin_deb: "{{ lookup('ansible.builtin.env', 'PWD') }}/''')
replace(defaults, '''kovrin_results_dir: "{{ playbook_dir }}/results"''',
        '''kovrin_results_dir: "{{ lookup('ansible.builtin.env', 'PWD') }}/kovrin-results"''')
variables = os.path.join(stage, "roles/kovrin/vars/main.yml")
with open(variables, encoding="utf-8") as stream:
    text = stream.read()
# The variable's lines: its name, then the indented lines of its value.
start = text.index("kovrin_wanted_version: >-")
end = text.index("\n", start)
while text.startswith("\n ", end):
    end = text.index("\n", end + 1)
text = text[:start] + 'kovrin_wanted_version: "{{ kovrin_version | default(\'%s\') }}"' % version + text[end:]
with open(variables, "w", encoding="utf-8") as stream:
    stream.write(text)

# What was set for a release changed values, never which variables there are.
import yaml
for part in ("defaults", "vars"):
    with open("ansible/roles/kovrin/%s/main.yml" % part, encoding="utf-8") as stream:
        ours = set(yaml.safe_load(stream))
    with open(os.path.join(stage, "roles/kovrin/%s/main.yml" % part), encoding="utf-8") as stream:
        packed = set(yaml.safe_load(stream))
    if ours != packed:
        sys.exit("collection: the role's %s lost or gained %s" % (part, sorted(ours ^ packed)))
PYTHON

cat >"$stage/meta/runtime.yml" <<'EOF2'
---
requires_ansible: ">=2.14"
EOF2
cat >"$stage/galaxy.yml" <<EOF2
namespace: kovrin
name: fleet
version: $version
readme: README.md
authors:
  - KOVRIN developers <kovrin@example.org>
description: >-
  Runs kovrin-cli (scan, repair, undo, watch) across a fleet of web servers over ssh
  and gathers one JSON and one self-contained HTML report on the controller.
license_file: LICENSE
tags: [security, web, linux]
dependencies: {}
repository: https://example.org/kovrin
build_ignore: ["*.pyc", "results", "ansible.cfg"]
EOF2
rm -f "$out/kovrin-fleet-$version.tar.gz"
ANSIBLE_NOCOLOR=1 ansible-galaxy collection build --force --output-path "$out" "$stage" >/dev/null
[[ -f $out/kovrin-fleet-$version.tar.gz ]] || { echo "collection: ansible-galaxy made no $out/kovrin-fleet-$version.tar.gz" >&2; exit 1; }
echo "collection: ${out#"$root"/}/kovrin-fleet-$version.tar.gz"
