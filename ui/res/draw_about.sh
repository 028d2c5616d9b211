#!/usr/bin/env bash
# Draws the About window's banner: 500 x 150, 24-bit, on a white ground a large dark-blue
# cross painted in two brush strokes, with dark-blue and red lettering. Where the window's
# labels stand stays white: the top-left corner (above the lettering, and left of it down to
# y 38), the bottom-left corner from y 126, and the lower right part from x 350 and y 94.
# The strokes' noise is seeded, so the same ImageMagick draws the same picture. Needs
# ImageMagick and the DejaVu fonts.
#   usage: ui/res/draw_about.sh [output.bmp]
set -euo pipefail
out=${1:-"$(dirname "$0")/about.bmp"}
navy='#1a237e'
red='#d50000'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One brush stroke: a bar with ragged edges (its mask) and streaks of navy along its
# length (its paint).   stroke NAME "LEFT,TOP RIGHT,BOTTOM" STREAK-ANGLE SEED
stroke() {
  convert -size 500x150 xc:black -fill white -draw "roundrectangle $2 6,6" \
    -seed "$4" -spread 2 -blur 0x0.8 -level 35%,65% "$work/$1-mask.png"
  convert -size 500x150 xc:"$navy" \
    \( -size 500x150 xc: -seed "$4" +noise Random -colorspace gray -motion-blur "0x14+$3" -level 25%,75% \) \
    -compose softlight -composite "$work/$1-paint.png"
}
stroke down "56,41 84,121" 90 7
stroke across "27,67 113,95" 0 11

convert -size 500x150 xc:white \
  "$work/down-paint.png" "$work/down-mask.png" -compose over -composite \
  "$work/across-paint.png" "$work/across-mask.png" -compose over -composite \
  -font DejaVu-Sans-Bold -pointsize 46 -fill "$navy" -annotate +140+66 'KOVRIN' \
  -font DejaVu-Sans-Bold -pointsize 17 -fill "$red" -annotate +143+92 'kernel.vbs Remover' \
  -stroke "$red" -strokewidth 2 -draw "line 143,100 330,100" \
  -type TrueColor -define bmp:format=bmp3 -compress none "BMP3:$out"
