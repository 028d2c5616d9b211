#!/usr/bin/env bash
# Makes or updates a Wine prefix and completes it, so that the program looks there as
# it was laid out: Wine's own fonts (MS Sans Serif, Marlett for the caption buttons),
# which Debian's Wine does not find by itself, go into the prefix's Fonts folder.
# With --unmanaged, Wine's windows do without a window manager (on Xvfb there is
# none); with --managed, the desktop's window manager frames them again. The set-up
# is tools/wine.sh's, which the other scripts share; this is it for a person's shell.
# A persistent server that ran for the prefix runs again afterwards.
#   usage: tools/wine_prefix.sh PREFIX [--unmanaged|--managed]
set -euo pipefail
# shellcheck source=tools/wine.sh
source "$(dirname "$0")/wine.sh"
wine_environment "$1"
running=false
if wine_server_stop; then running=true; fi
wine_prefix "${2:-}"
if $running; then wine_server_start; fi
