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
root=$PWD
exe="$root/build/win64/kovrin.exe"
export WINEPREFIX="$root/build/win64/demo-prefix"
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
export WINEDEBUG=-all
export WINEARCH=win64

site_dos='C:\kovrin-demo'

# What the form tables say, so that the script follows the windows as they are built:
# the main form's caption and client size, a component's left, top, width and height.
# The About window takes the size of its picture, which fills it.
form_layout() {
  sed -n 's/^const wingui::FormLayout kForm = {"[^"]*", "\([^"]*\)", *\([0-9]*\), *\([0-9]*\),.*/\1|\2|\3/p' "$1"
}
component_bounds() {
  sed -n "s/.*COMPONENT($2),[^{]*{ *\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\)}.*/\1 \2 \3 \4/p" "$1"
}
IFS='|' read -r window_title main_width main_height < <(form_layout ui/Unit1.cpp) || true
read -r help_left help_top help_width help_height < <(component_bounds ui/Unit1.cpp SpeedButton1) || true
read -r _ _ about_width about_height < <(component_bounds ui/Unit2.cpp Image1) || true
if [[ -z ${main_height:-} || -z ${help_height:-} || -z ${about_height:-} ]]; then
  echo "run: cannot read the windows' layout from ui/Unit1.cpp and ui/Unit2.cpp" >&2
  exit 1
fi

# Prints the id of the first window whose title matches the pattern, looking the
# given number of times, a fifth of a second apart; prints nothing if none shows.
wait_for_window() {
  local pattern=$1 tries=$2 found=""
  for _ in $(seq 1 "$tries"); do
    found=$(xdotool search --name "$pattern" 2>/dev/null | head -n 1 || true)
    [[ -n $found ]] && break
    sleep 0.2
  done
  echo "$found"
}

# Runs on the virtual display: the demo as a user would press through it.
drive_demo() {
  local shots="$root/build"
  wine "$exe" &
  local program=$!
  local window
  window=$(wait_for_window "^$window_title" 150)
  if [[ -z $window ]]; then
    echo "run: the window did not appear" >&2
    kill "$program" 2>/dev/null || true
    return 1
  fi
  # A bare X server sends the keys to the window under the pointer.
  xdotool mousemove --window "$window" 40 40
  sleep 1
  shot() { import -window "$window" "$shots/$1"; echo "  $shots/$1"; }
  # A click at a point of a window's client area, whose size is given. Wine draws the
  # frame itself: the borders are equal and the caption bar adds to the top one.
  press_in() {
    local key value X=0 Y=0 WIDTH=0 HEIGHT=0
    while IFS='=' read -r key value; do
      case $key in
        X) X=$value ;;
        Y) Y=$value ;;
        WIDTH) WIDTH=$value ;;
        HEIGHT) HEIGHT=$value ;;
      esac
    done < <(xdotool getwindowgeometry --shell "$1")
    local client_width=$2 client_height=$3
    local border=$(((WIDTH - client_width) / 2))
    xdotool mousemove $((X + border + $4)) $((Y + HEIGHT - border - client_height + $5)) click 1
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
  # "?" opens the About window over the main window; a click on its picture closes it.
  press_in "$window" "$main_width" "$main_height" \
    $((help_left + help_width / 2)) $((help_top + help_height / 2))  # the middle of "?"
  local about
  about=$(wait_for_window "^About$" 25)
  if [[ -n $about ]]; then
    sleep 1
    import -window root "$shots/kovrin-5-about.png"
    echo "  $shots/kovrin-5-about.png (the whole screen: the About window over the main window)"
    press_in "$about" "$about_width" "$about_height" \
      $((about_width / 2)) $((about_height / 2))  # the middle of the picture
    sleep 1
  else
    echo "run: the About window did not appear" >&2
  fi
  keys alt+F4
  wait "$program" || true
}

if [[ ${1:-} == --drive-demo ]]; then
  trap 'wineserver -k 2>/dev/null || true' EXIT  # stopping a stopped server fails: fine
  wineserver -p
  bash tools/wine_prefix.sh "$WINEPREFIX" --unmanaged
  bash tools/demo_site.sh "$WINEPREFIX/drive_c/kovrin-demo"
  drive_demo
  exit
fi

bash tools/install.sh
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$(nproc)" --target kovrin
mkdir -p "$WINEPREFIX"

if [[ -z ${KOVRIN_HEADLESS:-} && -n ${DISPLAY:-} ]] && xdpyinfo >/dev/null 2>&1; then
  bash tools/wine_prefix.sh "$WINEPREFIX" --managed
  bash tools/demo_site.sh "$WINEPREFIX/drive_c/kovrin-demo"
  echo "run: starting kovrin.exe on $DISPLAY. Type $site_dos into the Drive box, press"
  echo "     \"Find Files\", then \"Repare Infected Files\"."
  wine "$exe"
else
  echo "run: no display; running the demo on a virtual one"
  xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --drive-demo
fi
