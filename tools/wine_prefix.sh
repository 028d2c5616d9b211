#!/usr/bin/env bash
# Makes or updates a Wine prefix (wineboot) and completes it, so that the program looks
# there as it was laid out: Wine's own fonts (MS Sans Serif, Marlett for the caption
# buttons), which Debian's Wine does not find by itself, go into the prefix's Fonts folder.
# With --unmanaged, Wine's windows do without a window manager (on Xvfb there is
# none, and Wine would wait two seconds for one each time a window is hidden);
# with --managed, the desktop's window manager frames them again.
# A step that fails is reported with its output; the prefix may still serve.
#   usage: tools/wine_prefix.sh PREFIX [--unmanaged|--managed]
set -euo pipefail
prefix=$1
mode=${2:-}
export WINEPREFIX=$prefix
mkdir -p "$prefix"  # the wineserver needs the folder before wineboot fills it

log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Runs a command with its output kept aside, and shows that output if it fails.
quietly() {
  local what=$1
  shift
  local status=0
  "$@" >"$log" 2>&1 || status=$?
  if ((status != 0)); then
    echo "wine_prefix: $what failed (exit $status):" >&2
    sed 's/^/  /' "$log" >&2
  fi
  return "$status"
}

quietly "wineboot -i in $prefix" wineboot -i || true  # a half-made prefix still runs most tests

fonts=/usr/share/wine/fonts
if [[ ! -d $fonts ]]; then
  echo "wine_prefix: no $fonts (package fonts-wine); the windows get another font" >&2
elif ! cp -n "$fonts"/* "$prefix/drive_c/windows/Fonts/"; then
  echo "wine_prefix: could not copy Wine's fonts into the prefix; the windows get another font" >&2
fi

key='HKCU\Software\Wine\X11 Driver'
case $mode in
  --unmanaged) quietly "setting Wine's windows unmanaged" wine reg add "$key" /v Managed /d N /f ;;
  --managed)
    if wine reg query "$key" /v Managed >/dev/null 2>&1; then  # absent: managed already
      quietly "setting Wine's windows managed" wine reg delete "$key" /v Managed /f
    fi
    ;;
esac
