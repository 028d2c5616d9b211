#!/usr/bin/env bash
# Builds the Windows installer from packaging/kovrin.wxs with wixl (Debian's msitools):
#   usage: tools/build_msi.sh FILES VERSION OUTPUT
# FILES is the folder of the win64 zip (kovrin.exe, kovrin-cli.exe, README.txt,
# LICENSE.txt). wixl has no element for the Environment table, which puts kovrin-cli on
# the system PATH (and takes it off again on removal): msibuild adds it, and the two
# standard actions that apply it, by SQL.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[[ $# == 3 ]] || { echo "usage: tools/build_msi.sh FILES VERSION OUTPUT" >&2; exit 2; }
files=$(cd "$1" && pwd)
version=$2
output=$(realpath -m "$3")
for file in kovrin.exe kovrin-cli.exe README.txt LICENSE.txt; do
  [[ -f $files/$file ]] || { echo "build_msi: $files/$file is missing" >&2; exit 2; }
done
rm -f "$output"
# wixl takes the files' Source relative to where it runs.
(cd "$files" && wixl -a x64 -D Version="$version" -D Files=. -o "$output" "$root/packaging/kovrin.wxs")
# shellcheck disable=SC2016 # the backquotes are SQL's, not the shell's
msibuild "$output" \
  -q 'CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)' \
  -q "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`) VALUES ('SystemPath', '=-*PATH', '[~];[INSTALLDIR]', 'Console')" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"
