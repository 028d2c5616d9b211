#!/usr/bin/env bash
# Checks the release packages that tools/package.sh left in build/packages, as a user
# meets them:
#   the .deb   lintian finds no errors; dpkg installs it into a throwaway root whose
#              package database is a copy of this machine's (so that its dependencies
#              and files are checked against what is really installed here), the
#              installed kovrin-cli tells its version and passes its self-test, its
#              manual page names every command and option that --help lists (and no
#              option that it does not), its bash completion, sourced from where it
#              is installed, offers the commands, its zsh completion lies where zsh
#              looks, its systemd units pass systemd-analyze verify, and dpkg removes
#              it again without a trace.
#   the zips   one folder named as the zip, holding the two programs for the right
#              processor, importing nothing but Windows' own DLLs, and README.txt and
#              LICENSE.txt with CRLF line ends; the win64 one unpacked into a fresh
#              Wine prefix: kovrin-cli.exe passes its self-test, and kovrin.exe shows
#              its window, which then closes.
#              (This machine cannot run 32-bit Windows programs.)
#   the MSI    installed silently by Wine's msiexec into the same prefix: both programs
#              in Program Files\KOVRIN, kovrin-cli on the system PATH, the window on
#              the Start menu; the watch service installed from there; upgraded by a
#              newer build of the same files (one product left, the service kept);
#              removed: no file, shortcut, PATH entry, service, event source or
#              product entry left.
#   the collection  ansible-galaxy installs it offline into a fresh folder, and its
#              playbooks pass ansible-playbook --syntax-check there.
#   usage: tools/check_packages.sh [deb|zip|collection]...   (default: all three)
# Nothing outside a temporary folder changes. The window needs an X display: this
# script runs that part under xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/wine.sh
source tools/wine.sh
root=$PWD
packages="$root/build/packages"
version=$(sed -n 's/^project(kovrin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

fail() {
  echo "check_packages: $*" >&2
  exit 1
}

# The window part, on the virtual display: kovrin.exe from the unpacked zip starts,
# shows its window, and closes when told to, as Alt+F4 tells it.
if [[ ${1:-} == --window ]]; then
  program_dos=$2
  wine "$program_dos" &
  program=$!
  window=$(wait_for_window "$kovrin_window_title" 150)
  if [[ -z $window ]]; then
    kill "$program" 2>/dev/null || true
    fail "kovrin.exe showed no window named \"${kovrin_window_title#^}\""
  fi
  echo "ok    kovrin.exe shows its window \"$(xdotool getwindowname "$window")\""
  # A bare X server sends keys to the window under the pointer.
  xdotool mousemove --window "$window" 40 40
  sleep 0.5
  xdotool key alt+F4
  for _ in $(seq 1 100); do
    kill -0 "$program" 2>/dev/null || break
    sleep 0.2
  done
  if kill -0 "$program" 2>/dev/null; then
    kill "$program" 2>/dev/null || true
    fail "kovrin.exe did not end when its window was closed"
  fi
  status=0
  wait "$program" || status=$?
  ((status == 0)) || fail "kovrin.exe ended with exit code $status"
  echo "ok    kovrin.exe closes with its window (exit code 0)"
  wine_server_stop || true # Wine's own desktop process, before the X server goes away
  exit 0
fi

[[ -n $version ]] || fail "no version in CMakeLists.txt's project()"
kinds=" ${*:-deb zip collection} "
deb="$packages/kovrin-cli_${version}_$(dpkg --print-architecture).deb"
zips=("$packages/kovrin-$version-win64.zip" "$packages/kovrin-$version-win32.zip")
collection="$packages/kovrin-fleet-$version.tar.gz"
msi="$packages/kovrin-$version-win64.msi"
wanted=()
[[ $kinds == *" deb "* ]] && wanted+=("$deb")
[[ $kinds == *" zip "* ]] && wanted+=("${zips[@]}" "$msi")
[[ $kinds == *" collection "* ]] && wanted+=("$collection")
for package in "${wanted[@]}"; do
  [[ -f $package ]] || fail "$package is missing: run tools/package.sh"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kovrin-packages.XXXXXX")
wine_used=false
cleanup() {
  if $wine_used; then wine_server_stop || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Every line of a text file ends in CR LF, the last one too.
expect_crlf() {
  [[ -s $1 && $(tail -c 2 "$1" | od -An -c | tr -d ' ') == '\r\n' ]] || fail "$1 does not end in CR LF"
  if grep -q -v $'\r$' "$1"; then fail "$1 has lines without CR LF"; fi
}

check_deb() {
  echo "== $(basename "$deb") ($(stat -c %s "$deb") bytes)"
  lintian_log="$work/lintian.txt"
  if ! lintian --fail-on error "$deb" >"$lintian_log" 2>&1; then
    cat "$lintian_log" >&2
    fail "lintian reports errors on $(basename "$deb")"
  fi
  grep -v 'running with root privileges' "$lintian_log" | sed 's/^/lintian: /' || true
  echo "ok    lintian: no errors"

  [[ $(dpkg-deb -f "$deb" Package) == kovrin-cli ]] || fail "the package is not named kovrin-cli"
  [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "the package's version is not $version"
  depends=$(dpkg-deb -f "$deb" Depends)
  [[ $depends == *libc6* ]] || fail "the package's dependencies name no C library: '$depends'"
  recommends=$(dpkg-deb -f "$deb" Recommends)
  [[ $recommends == *bash-completion* ]] || fail "the package does not recommend bash-completion: '$recommends'"
  echo "ok    control: kovrin-cli $version, Depends: $depends; Recommends: $recommends"

  # The throwaway root: this machine's package database, none of its files.
  target="$work/root"
  admin="$target/var/lib/dpkg"
  mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
  cp /var/lib/dpkg/status "$admin/status"
  cp /var/lib/dpkg/info/*.list "$admin/info/"
  touch "$admin/available"
  dpkg_here() { dpkg --root="$target" --log=/dev/null "$@"; }
  dpkg_here -i "$deb" >"$work/dpkg.txt" 2>&1 || { cat "$work/dpkg.txt" >&2; fail "dpkg -i failed"; }
  dpkg_here -s kovrin-cli | grep -qx 'Status: install ok installed' || fail "dpkg does not list kovrin-cli as installed"
  echo "ok    dpkg -i into a throwaway root: installed"

  cli="$target/usr/bin/kovrin-cli"
  manual="$target/usr/share/man/man1/kovrin-cli.1.gz"
  bash_completion="$target/usr/share/bash-completion/completions/kovrin-cli"
  zsh_completion="$target/usr/share/zsh/vendor-completions/_kovrin-cli"
  units="$target/usr/lib/systemd/system"
  for file in "$cli" "$manual" "$target/usr/share/doc/kovrin-cli/copyright" \
    "$target/usr/share/doc/kovrin-cli/changelog.gz" "$target/usr/share/doc/kovrin-cli/README.md.gz" \
    "$bash_completion" "$zsh_completion" "$units/kovrin-watch@.service" "$units/kovrin-scan@.service" \
    "$units/kovrin-scan@.timer"; do
    [[ -f $file ]] || fail "${file#"$target"} is not installed"
  done
  # The watch's options, one file per instance, go there: the folder comes with the package.
  [[ -d $target/etc/kovrin/watch ]] || fail "/etc/kovrin/watch/ is not made"
  [[ $("$cli" --version) == "kovrin-cli $version" ]] || fail "kovrin-cli --version says '$("$cli" --version)'"
  grep -q "MIT License" "$target/usr/share/doc/kovrin-cli/copyright" || fail "the copyright file names no licence"
  changelog_version=$(zcat "$target/usr/share/doc/kovrin-cli/changelog.gz" | dpkg-parsechangelog -l - -S Version)
  [[ $changelog_version == "$version" ]] || fail "the changelog's newest entry is $changelog_version, not $version"
  "$cli" selftest >"$work/selftest.txt" 2>&1 || { cat "$work/selftest.txt" >&2; fail "the installed kovrin-cli selftest failed"; }
  echo "ok    installed /usr/bin/kovrin-cli: version $version; $(tail -n 1 "$work/selftest.txt")"

  # The options a help text lists: the first word of each line that begins with a
  # dash, split at commas (-j,--jobs N).
  help_options() { sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n'; }
  page=$(zcat "$manual" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g')
  help=$("$cli" --help)
  commands=$(sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p' <<<"$help")
  [[ -n $commands ]] || fail "kovrin-cli --help lists no commands"
  listed=$(help_options <<<"$help")
  for command in $commands; do
    grep -qx "\.B $command" <<<"$page" || fail "the manual page does not describe the command $command"
    command_help=$("$cli" "$command" --help)
    listed+=$'\n'$(help_options <<<"$command_help")
    # A command's own commands (journals show, service install) and their options.
    inners=$(sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p' <<<"$command_help")
    for inner in $inners; do
      grep -q "^\.BI\? \"\?$command $inner" <<<"$page" || fail "the manual page does not describe $command $inner"
      listed+=$'\n'$("$cli" "$command" "$inner" --help | help_options)
    done
  done
  listed=$(sort -u <<<"$listed")
  for option in $listed; do
    grep -q -e "\(^\|[^-a-z]\)$option\([^-a-z]\|$\)" <<<"$page" || fail "the manual page does not name $option"
  done
  while read -r option; do
    grep -qx -e "$option" <<<"$listed" || fail "the manual page names $option, which no --help lists"
  done < <(grep -o -e '--[a-z][-a-z]*' <<<"$page" | sort -u)
  echo "ok    manual page: the commands $(tr '\n' ' ' <<<"$commands")and the options $(tr '\n' ' ' <<<"$listed")"

  # The completion as bash-completion loads it: the commands for "kovrin-cli s".
  # shellcheck disable=SC2016  # expanded by the inner bash
  offered=$(bash -c 'source "$1"; COMP_WORDS=(kovrin-cli s); COMP_CWORD=1; _kovrin_cli; printf "%s " "${COMPREPLY[@]}"' \
    _ "$bash_completion")
  [[ $offered == "scan system selftest service " ]] || fail "the installed bash completion offers '$offered' for 'kovrin-cli s'"
  [[ $(head -n 1 "$zsh_completion") == "#compdef kovrin-cli" ]] || fail "the zsh completion is not for kovrin-cli"
  echo "ok    shell completion: bash offers '$offered' for 'kovrin-cli s'; zsh's lies in vendor-completions"

  # The units as systemd reads them, an instance of each template, run by the installed
  # program (systemd checks that it is there and can run).
  mkdir -p "$work/units"
  for unit in kovrin-watch@.service kovrin-scan@.service kovrin-scan@.timer; do
    sed "s|/usr/bin/kovrin-cli|$cli|" "$units/$unit" >"$work/units/${unit/@/@var-www}"
  done
  if ! systemd-analyze verify --man=no "$work/units"/* >"$work/verify.txt" 2>&1; then
    cat "$work/verify.txt" >&2
    fail "systemd-analyze verify finds fault with the units"
  fi
  grep -q '^OnCalendar=daily' "$units/kovrin-scan@.timer" || fail "kovrin-scan@.timer is not daily"
  echo "ok    systemd units: kovrin-watch@.service, kovrin-scan@.service and kovrin-scan@.timer pass systemd-analyze verify"

  dpkg_here -r kovrin-cli >"$work/dpkg.txt" 2>&1 || { cat "$work/dpkg.txt" >&2; fail "dpkg -r failed"; }
  left=$(find "$target" -path "$admin" -prune -o ! -type d -print)
  [[ -z $left ]] || fail "dpkg -r left files behind: $left"
  [[ ! -e $target/etc/kovrin ]] || fail "dpkg -r left /etc/kovrin/ behind, empty"
  echo "ok    dpkg -r: nothing left"
}

check_collection() {
  echo "== $(basename "$collection") ($(stat -c %s "$collection") bytes)"
  ansible-galaxy collection install --offline -p "$work/collections" "$collection" >"$work/galaxy.txt" 2>&1 ||
    { cat "$work/galaxy.txt" >&2; fail "ansible-galaxy cannot install $(basename "$collection") offline"; }
  local playbook
  for playbook in scan repair undo watch; do
    ANSIBLE_COLLECTIONS_PATH="$work/collections" ANSIBLE_HOME="$work/ansible-home" ANSIBLE_LOCAL_TEMP="$work/ansible-tmp" \
      ansible-playbook -i localhost, --syntax-check "kovrin.fleet.$playbook" >"$work/syntax.txt" 2>&1 ||
      { cat "$work/syntax.txt" >&2; fail "kovrin.fleet.$playbook does not pass ansible-playbook --syntax-check"; }
  done
  echo "ok    installed offline into a fresh folder; kovrin.fleet.scan, repair, undo and watch pass --syntax-check"
}

[[ $kinds != *" deb "* ]] || check_deb
[[ $kinds != *" collection "* ]] || check_collection
[[ $kinds == *" zip "* ]] || { echo "== packages checked"; exit 0; }

for zip in "${zips[@]}"; do
  echo "== $(basename "$zip") ($(stat -c %s "$zip") bytes)"
  # Everything in one folder named as the zip.
  top=$(basename "$zip" .zip)
  files=$(unzip -Z1 "$zip" | grep -v '/$' | sort | tr '\n' ' ')
  expected="$top/LICENSE.txt $top/README.txt $top/kovrin-cli.exe $top/kovrin.exe "
  [[ $files == "$expected" ]] || fail "$(basename "$zip") holds: $files"
  unzip -q "$zip" -d "$work"
  unpacked="$work/$top"
  expect_crlf "$unpacked/README.txt"
  expect_crlf "$unpacked/LICENSE.txt"
  grep -q "KOVRIN $version" "$unpacked/README.txt" || fail "README.txt does not name version $version"
  grep -q "LICENSE.txt" "$unpacked/README.txt" || fail "README.txt does not name LICENSE.txt"
  grep -q "MIT License" "$unpacked/LICENSE.txt" || fail "LICENSE.txt is not the MIT License"
  case $zip in
    *-win64.zip) objdump=x86_64-w64-mingw32-objdump format=pei-x86-64 ;;
    *) objdump=i686-w64-mingw32-objdump format=pei-i386 ;;
  esac
  for exe in kovrin.exe kovrin-cli.exe; do
    "$objdump" -f "$unpacked/$exe" | grep -q "file format $format" || fail "$exe is not $format"
    # Static links: only the DLLs every Windows has.
    while read -r dll; do
      case ${dll,,} in
        kernel32.dll | user32.dll | gdi32.dll | comctl32.dll | msvcrt.dll | advapi32.dll | shell32.dll | bcrypt.dll) ;;
        *) fail "$exe needs $dll, which Windows does not bring" ;;
      esac
    done < <("$objdump" -p "$unpacked/$exe" | sed -n 's/^\s*DLL Name: //p')
  done
  echo "ok    $files: $format, Windows' own DLLs only; README.txt and LICENSE.txt with CRLF"
done

echo "== kovrin-$version-win64.zip in a fresh Wine prefix"
wine_environment "$work/wineprefix"
wine_used=true
wine_prefix --unmanaged || fail "Wine could not make a prefix" # no window manager on Xvfb
wine_server_start
unzip -q "${zips[0]}" -d "$WINEPREFIX/drive_c"
folder="C:\\kovrin-$version-win64"
wine "$folder\\kovrin-cli.exe" selftest >"$work/selftest.txt" 2>&1 ||
  { cat "$work/selftest.txt" >&2; fail "kovrin-cli.exe selftest failed under Wine"; }
echo "ok    $folder\\kovrin-cli.exe: $(tail -n 1 "$work/selftest.txt" | tr -d '\r')"
# A desktop process started here has no display, and windows made while it lives
# would have none either: end it with its server before the window part.
wine_server_stop || true
xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" --window "$folder\\kovrin.exe"

echo "== $(basename "$msi") ($(stat -c %s "$msi") bytes) in the same prefix"
# The newer build: the same files, the next patch version.
newer=${version%.*}.$((${version##*.} + 1))
bash tools/build_msi.sh "$work/kovrin-$version-win64" "$newer" "$WINEPREFIX/drive_c/kovrin-newer.msi"
cp "$msi" "$WINEPREFIX/drive_c/kovrin.msi"
wine_server_start
program_files="$WINEPREFIX/drive_c/Program Files/KOVRIN"
# Per machine on Windows; Wine's msiexec puts it in the user's Start menu.
shortcuts=("$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/KOVRIN.lnk"
  "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/KOVRIN.lnk")
shortcut_made() { [[ -f ${shortcuts[0]} || -f ${shortcuts[1]} ]]; }
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# The product entries named KOVRIN, as "DisplayVersion" lines.
product_versions() { wine reg query "$uninstall" /s 2>/dev/null | tr -d '\r' | awk '
  /^HKEY/ { name = ""; shown = "" }
  $1 == "DisplayName" && $3 == "KOVRIN" { name = 1 }
  $1 == "DisplayVersion" { shown = $3 }
  name && shown != "" { print shown; name = "" }'; }
system_path() { wine reg query "$environment" /v PATH 2>/dev/null | tr -d '\r'; }
msiexec_quietly() {
  local status=0
  wine msiexec "$@" /qn >"$work/msiexec.txt" 2>&1 || status=$?
  ((status == 0)) || { cat "$work/msiexec.txt" >&2; fail "msiexec $* ended with exit code $status"; }
}
msiexec_quietly /i 'C:\kovrin.msi'
for file in kovrin.exe kovrin-cli.exe README.txt LICENSE.txt; do
  cmp -s "$program_files/$file" "$work/kovrin-$version-win64/$file" || fail "Program Files\\KOVRIN\\$file is not the zip's"
done
installed_cli='C:\Program Files\KOVRIN\kovrin-cli.exe'
said=$(wine "$installed_cli" --version | tr -d '\r')
[[ $said == "kovrin-cli $version" ]] || fail "the installed kovrin-cli.exe --version says '$said'"
grep -qi 'C:\\Program Files\\KOVRIN' <<<"$(system_path)" || fail "the system PATH does not hold Program Files\\KOVRIN: $(system_path)"
said=$(wine cmd /c kovrin-cli --version | tr -d '\r')
[[ $said == "kovrin-cli $version" ]] || fail "kovrin-cli on the PATH says '$said'"
shortcut_made || fail "no Start-menu shortcut KOVRIN.lnk"
[[ $(product_versions) == "$version" ]] || fail "the installed products: '$(product_versions)', not KOVRIN $version"
echo "ok    msiexec /i: Program Files\\KOVRIN holds the zip's files; kovrin-cli $version on the PATH; Start-menu shortcut"

mkdir -p "$WINEPREFIX/drive_c/site"
wine "$installed_cli" service install 'C:\site' >"$work/service.txt" 2>&1 ||
  { cat "$work/service.txt" >&2; fail "the installed kovrin-cli.exe could not install the service"; }
msiexec_quietly /i 'C:\kovrin-newer.msi'
# The programs are the same build: they still tell the zip's version.
said=$(wine "$installed_cli" --version | tr -d '\r')
[[ $said == "kovrin-cli $version" ]] || fail "after the upgrade kovrin-cli.exe --version says '$said'"
[[ $(product_versions) == "$newer" ]] || fail "after the upgrade the products are '$(product_versions)', not KOVRIN $newer alone"
# The older version's removal keeps the service when UPGRADINGPRODUCTCODE tells it that
# a newer one replaces it. Wine's msiexec does not set that property there (Windows
# does): under Wine the removal takes the service, which is set up again here.
kept="the watch service kept"
status=0
wine "$installed_cli" service status >"$work/service.txt" 2>&1 || status=$?
if ((status >= 2)); then
  sequence=$(msiinfo export "$msi" InstallExecuteSequence)
  grep -q $'^RemoveWatchService\t.*AND NOT UPGRADINGPRODUCTCODE\t' <<<"$sequence" ||
    fail "the upgrade removed the watch service, and the MSI removes it whatever UPGRADINGPRODUCTCODE says"
  kept="the watch service removed by Wine's msiexec, which removes the older version without UPGRADINGPRODUCTCODE (Windows keeps it)"
  wine "$installed_cli" service install 'C:\site' >"$work/service.txt" 2>&1 ||
    { cat "$work/service.txt" >&2; fail "the upgraded kovrin-cli.exe could not install the service"; }
fi
echo "ok    upgraded to $newer (a build of the same files): one product; $kept"

msiexec_quietly /x 'C:\kovrin-newer.msi'
[[ ! -e $program_files ]] || fail "msiexec /x left $(find "$program_files" | tr '\n' ' ')"
if shortcut_made; then fail "msiexec /x left the Start-menu shortcut"; fi
if grep -qi 'KOVRIN' <<<"$(system_path)"; then fail "msiexec /x left KOVRIN on the system PATH: $(system_path)"; fi
[[ -z $(product_versions) ]] || fail "msiexec /x left the product entry $(product_versions)"
for key in 'HKLM\System\CurrentControlSet\Services\kovrin-watch' \
  'HKLM\System\CurrentControlSet\Services\EventLog\Application\KOVRIN' 'HKLM\Software\KOVRIN'; do
  if wine reg query "$key" >/dev/null 2>&1; then fail "msiexec /x left $key"; fi
done
echo "ok    msiexec /x: no file, shortcut, PATH entry, service, event source or product left"
wine_server_stop || true
echo "== packages checked"
