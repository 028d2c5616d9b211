#!/usr/bin/env bash
# Installs what is missing, builds kovrin.exe (the 64-bit Windows build) and runs it
# under Wine, with a small web site of infected pages at C:\kovrin-demo in the Wine
# prefix's drive C (build/win64/demo-prefix), made afresh on every run.
#
# On a desktop the window opens on your display: type C:\kovrin-demo into the Drive
# box, press "Find Files", then "Repare Infected Files".
# Without a display (or with KOVRIN_HEADLESS=1) it runs on a virtual display, presses
# through the demo by keyboard, opens the About window and saves screenshots in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/wine.sh
source tools/wine.sh
root=$PWD
exe="$root/build/win64/kovrin.exe"
wine_environment "$root/build/win64/demo-prefix"

site_dos='C:\kovrin-demo'

# Runs on the virtual display: the demo as a user would press through it. Where
# to click is read from the windows as they show.
drive_demo() {
  local shots="$root/build"
  wine "$exe" &
  local program=$!
  local window
  window=$(wait_for_window "$kovrin_window_title" 150)
  if [[ -z $window ]]; then
    echo "run: the window did not appear" >&2
    kill "$program" 2>/dev/null || true
    return 1
  fi
  # A bare X server sends the keys to the window under the pointer.
  xdotool mousemove --window "$window" 40 40
  sleep 1
  shot() { import -window "$window" "$shots/$1"; echo "  $shots/$1"; }
  # Clicks the middle of what the window shows in the colour given, if it shows any.
  press_colour() {
    local box width height x y
    box=$(import -window "$1" png:- | convert - -fill black +opaque "$2" -fill white -opaque "$2" -format '%@' info:)
    IFS='x+' read -r width height x y <<<"$box"
    ((width > 0 && height > 0)) || return 1
    xdotool mousemove --window "$1" $((x + width / 2)) $((y + height / 2)) click 1
  }
  # Clicks the middle of a window.
  press_middle() {
    local key value WIDTH=0 HEIGHT=0
    while IFS='=' read -r key value; do
      case $key in
        WIDTH) WIDTH=$value ;;
        HEIGHT) HEIGHT=$value ;;
      esac
    done < <(xdotool getwindowgeometry --shell "$1")
    xdotool mousemove --window "$1" $((WIDTH / 2)) $((HEIGHT / 2)) click 1
  }
  keys() { xdotool key --delay 120 "$@"; }

  echo "run: screenshots of the window:"
  shot kovrin-1-start.png
  # The focus starts on "Repare Infected Files"; four Tabs reach the Drive box.
  keys Tab Tab Tab Tab
  xdotool type --delay 80 "$site_dos"
  keys Tab Tab Return  # on to "Find Files", and press it
  sleep 2
  shot kovrin-2-found.png
  keys shift+Tab Return  # back to "Repare Infected Files", and press it
  sleep 2
  import -window root "$shots/kovrin-3-message.png"
  echo "  $shots/kovrin-3-message.png (the whole screen: the closing message over the window)"
  keys Return  # closes the message
  sleep 1
  shot kovrin-4-repaired.png
  # "?", the window's only pure blue, opens the About window over the main window; a
  # click on its picture, which fills it, closes it.
  local about=""
  if press_colour "$window" '#0000FF'; then
    about=$(wait_for_window "^About$" 25)
  fi
  if [[ -n $about ]]; then
    sleep 1
    import -window root "$shots/kovrin-5-about.png"
    echo "  $shots/kovrin-5-about.png (the whole screen: the About window over the main window)"
    press_middle "$about"
    sleep 1
  else
    echo "run: the About window did not appear" >&2
  fi
  keys alt+F4
  wait "$program" || true
}

if [[ ${1:-} == --drive-demo ]]; then
  trap wine_server_stop EXIT
  wine_prefix --unmanaged # no window manager on Xvfb
  wine_server_start
  bash tools/demo_site.sh "$WINEPREFIX/drive_c/kovrin-demo"
  drive_demo
  exit
fi

bash tools/install.sh
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$(nproc)" --target kovrin

if [[ -z ${KOVRIN_HEADLESS:-} && -n ${DISPLAY:-} ]] && xdpyinfo >/dev/null 2>&1; then
  wine_prefix --managed
  bash tools/demo_site.sh "$WINEPREFIX/drive_c/kovrin-demo"
  echo "run: starting kovrin.exe on $DISPLAY. Type $site_dos into the Drive box, press"
  echo "     \"Find Files\", then \"Repare Infected Files\"."
  wine "$exe"
else
  echo "run: no display; running the demo on a virtual one"
  xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --drive-demo
fi
