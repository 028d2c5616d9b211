#!/usr/bin/env bash
# Completes a Wine prefix that wineboot has created, so that the program looks there as
# it was laid out: Wine's own fonts (MS Sans Serif, Marlett for the caption buttons),
# which Debian's Wine does not find by itself, go into the prefix's Fonts folder.
# With --unmanaged, Wine's windows do without a window manager (on Xvfb there is
# none, and Wine would wait two seconds for one each time a window is hidden);
# with --managed, the desktop's window manager frames them again.
#   usage: tools/wine_prefix.sh PREFIX [--unmanaged|--managed]
set -euo pipefail
prefix=$1
mode=${2:-}
export WINEPREFIX=$prefix

fonts=/usr/share/wine/fonts
if [[ -d $fonts && -d $prefix/drive_c/windows/Fonts ]]; then
  cp -n "$fonts"/* "$prefix/drive_c/windows/Fonts/" 2>/dev/null || true
fi

key='HKCU\Software\Wine\X11 Driver'
case $mode in
  --unmanaged) wine reg add "$key" /v Managed /d N /f >/dev/null 2>&1 ;;
  --managed) wine reg delete "$key" /v Managed /f >/dev/null 2>&1 || true ;;
esac
