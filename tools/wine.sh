# shellcheck shell=bash
# The one Wine set-up of the scripts that run KOVRIN's Windows build (tools/test.sh,
# tools/run.sh, tools/check_packages.sh, tools/wine_prefix.sh). Sourced; it defines:
#   wine_environment PREFIX   the environment of every Wine call: a throwaway prefix,
#                             64-bit, no installer prompts, no debug output
#   wine_prefix [MODE]        makes or updates $WINEPREFIX with Wine's fonts in it,
#                             and leaves its server stopped;
#                             MODE --unmanaged: Wine's windows do without a window
#                             manager (on Xvfb there is none, and Wine would wait two
#                             seconds for one each time a window is hidden); --managed:
#                             the desktop's window manager frames them again
#   wine_server_start         one persistent wineserver for the Wine calls that follow:
#                             a wine process then starts in a tenth of a second instead
#                             of several
#   wine_server_stop          ends it and every Wine process of the prefix
#   wait_for_window PATTERN TRIES   the id of the first visible window whose title
#                             matches, looking TRIES times a fifth of a second apart
#   kovrin_window_title       the pattern of the main window's title (xdotool's
#                             patterns ignore case)
#
# wineboot can fail on a busy machine ("ShellExecuteEx failed: Internal error") after
# making a prefix that serves, or before making one. So its exit status decides
# nothing: the prefix is judged by what it holds, and made again, a bounded number of
# times, until it holds it all.

wine_environment() {
  export WINEPREFIX=$1
  export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
  export WINEDEBUG=-all
  export WINEARCH=win64  # this machine runs no 32-bit Windows code
  mkdir -p "$WINEPREFIX" # the wineserver needs the folder before wineboot fills it
}

# The first program of a server's session starts Wine's services (services.exe,
# winedevice.exe, rpcss.exe, ...), which live as long as the server and keep open the
# outputs they were started with: started by a test program whose output CTest reads
# through a pipe, they keep CTest waiting for ever. A program with no output starts them.
wine_server_start() {
  wineserver -p
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

# Ends the prefix's server and every Wine process of it, and waits until it has
# written the registry files. Stopping a stopped server fails, which is fine. Its
# status tells whether a server was running.
wine_server_stop() {
  local status=0
  wineserver -k 2>/dev/null || status=$?
  wineserver -w 2>/dev/null || true
  return "$status"
}

# shellcheck disable=SC2034 # used by the scripts that source this file
kovrin_window_title='^KOVRIN - kernel\.vbs Remover'

wait_for_window() {
  local pattern=$1 tries=$2 found=""
  for _ in $(seq 1 "$tries"); do
    found=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -n 1 || true)
    [[ -n $found ]] && break
    sleep 0.2
  done
  echo "$found"
}

wine_fonts=/usr/share/wine/fonts # Debian's fonts-wine: MS Sans Serif, Marlett, ...
wine_boot_tries=3
wine_boot_seconds=300 # a wineboot that hangs is ended and counts as failed

# The DLLs a made prefix's system32 holds that KOVRIN's programs and Wine's own
# start-up load.
wine_prefix_dlls=(ntdll kernel32 kernelbase user32 gdi32 comctl32 advapi32 shell32 msvcrt)

# Whether the registry file $1 holds a key whose name begins with $2 (as the file
# writes it, with doubled backslashes) and, when $3 is given, that line in such a key.
wine_registry_has() {
  # Through the environment: awk -v would read the backslashes as escapes.
  [[ -f $1 ]] && key="[$2" line=${3:-} awk '
    BEGIN { key = ENVIRON["key"]; line = ENVIRON["line"] }
    index($0, "[") == 1 { inside = index($0, key) == 1; if (inside && line == "") found = 1; next }
    inside && $0 == line { found = 1 }
    END { exit !found }' "$1"
}

# What wineboot makes, as far as the programs and their tests need it: one line for
# each part the prefix lacks, nothing when it holds all of them. The registry files
# are written when the server ends.
wine_prefix_boot_lacks() {
  local dll missing=()
  for dll in "${wine_prefix_dlls[@]}"; do
    [[ -s $WINEPREFIX/drive_c/windows/system32/$dll.dll ]] || missing+=("$dll.dll")
  done
  if ((${#missing[@]} > 0)); then echo "drive_c/windows/system32 with ${missing[*]}"; fi
  [[ -s $WINEPREFIX/.update-timestamp ]] || echo ".update-timestamp (without it, Wine's next start updates the prefix again)"
  wine_registry_has "$WINEPREFIX/system.reg" 'Software\\Microsoft\\Windows NT\\CurrentVersion' ||
    echo "system.reg with the system's settings"
  # The user's profile is the last part of a new prefix that wineboot writes.
  wine_registry_has "$WINEPREFIX/system.reg" 'Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-' ||
    echo "system.reg with the user's profile"
  wine_registry_has "$WINEPREFIX/user.reg" 'Control Panel\\Desktop' || echo "user.reg with the desktop settings"
}

# What this set-up adds to a made prefix ($1: the mode), in the same way.
wine_prefix_completion_lacks() {
  local font
  if [[ -d $wine_fonts ]]; then
    for font in "$wine_fonts"/*; do
      cmp -s "$font" "$WINEPREFIX/drive_c/windows/Fonts/${font##*/}" || echo "drive_c/windows/Fonts/${font##*/}"
    done
  fi
  local key='Software\\Wine\\X11 Driver' unmanaged='"Managed"="N"'
  case ${1:-} in
    --unmanaged) wine_registry_has "$WINEPREFIX/user.reg" "$key" "$unmanaged" || echo "user.reg with Wine's windows unmanaged" ;;
    --managed) if wine_registry_has "$WINEPREFIX/user.reg" "$key" "$unmanaged"; then echo "user.reg with Wine's windows managed"; fi ;;
  esac
}

# Runs a Wine command with its output kept in $wine_log; its status decides nothing,
# and is left in $wine_status.
wine_log=""
wine_status=0
wine_quietly() {
  wine_status=0
  "$@" >>"$wine_log" 2>&1 || wine_status=$?
  ((wine_status == 0)) || echo "($* ended with exit code $wine_status)" >>"$wine_log"
}

# The prefix's server is ended to have the registry written, and left so: start the
# persistent one after this. A try that leaves a prefix half made can leave one that
# Wine no longer starts in ("could not load kernel32.dll"), which wineboot cannot
# mend: unless the prefix was whole before, the next try makes it anew.
wine_prefix() {
  local mode=${1:-} try lacks="" status=1 whole_before=false
  if [[ ! -d $wine_fonts ]]; then
    echo "wine: no $wine_fonts (package fonts-wine); the windows get another font" >&2
  fi
  wine_server_stop || true
  if [[ -z $(wine_prefix_boot_lacks) ]]; then whole_before=true; fi
  wine_log=$(mktemp)
  for ((try = 1; try <= wine_boot_tries; ++try)); do
    : >"$wine_log"
    wine_quietly timeout --kill-after=10 "$wine_boot_seconds" wineboot -i
    local booted=$wine_status
    wine_server_stop || true
    lacks=$(wine_prefix_boot_lacks)
    if [[ -z $lacks ]]; then
      if [[ -d $wine_fonts ]]; then
        wine_quietly cp "$wine_fonts"/* "$WINEPREFIX/drive_c/windows/Fonts/"
      fi
      local key='HKCU\Software\Wine\X11 Driver'
      case $mode in
        --unmanaged) wine_quietly wine reg add "$key" /v Managed /d N /f ;;
        --managed) wine_quietly wine reg delete "$key" /v Managed /f ;; # absent: managed already
      esac
      wine_server_stop || true
      lacks=$(wine_prefix_completion_lacks "$mode")
    fi
    if [[ -z $lacks ]]; then
      if ((booted != 0)); then
        echo "wine: wineboot ended with exit code $booted, but the prefix $WINEPREFIX holds what it needs" >&2
      fi
      status=0
      break
    fi
    local lacks_lines
    mapfile -t lacks_lines <<<"$lacks"
    {
      echo "wine: the prefix $WINEPREFIX is not complete after try $try of $wine_boot_tries; it lacks:"
      printf '  %s\n' "${lacks_lines[@]}"
      echo "  Wine said:"
      sed 's/^/    /' "$wine_log"
    } >&2
    if ((try < wine_boot_tries)); then
      if ! $whole_before && [[ -n $(wine_prefix_boot_lacks) ]]; then
        rm -rf -- "${WINEPREFIX:?}"
        mkdir -p "$WINEPREFIX"
      fi
      sleep $((try * 2)) # a busy moment may pass
    fi
  done
  rm -f "$wine_log"
  if ((status != 0)); then echo "wine: could not make the prefix $WINEPREFIX" >&2; fi
  return "$status"
}
