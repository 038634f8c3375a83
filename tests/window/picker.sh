#!/usr/bin/env bash
# The point picker in a real window: ROOT on a virtual X screen runs PickOn
# (picker.C), the real mouse is moved over one pixel of the map with xdotool,
# and the single-pixel canvas must then show that pixel's curve with its fit.
# Both windows must fit a 1600 x 1000 screen side by side. Screenshots of the
# single-pixel canvas and of the map are kept in window-picker/.
set -uo pipefail

for tool in Xvfb xdotool xdpyinfo import convert; do
   command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
if ! ls "$ROOT_BIN"/../lib/libGX11.so >/dev/null 2>&1; then
   echo "skipped: this ROOT has no X11 graphics (no libGX11)"
   exit 77
fi

work=$PWD/window-picker
rm -rf "$work"
mkdir -p "$work"

xvfb=
rootpid=
cleanup() {
   exec 3>&- 2>/dev/null # end of input: ROOT leaves its prompt
   if [ -n "$rootpid" ]; then
      for _ in $(seq 50); do kill -0 "$rootpid" 2>/dev/null || break; sleep 0.1; done
      kill "$rootpid" 2>/dev/null
   fi
   [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
   wait 2>/dev/null
}
trap cleanup EXIT

# Xvfb picks a display number nobody uses and tells it on descriptor 5.
Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp 5>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
display=
for _ in $(seq 300); do
   [ -s "$work/display" ] && display=:$(head -1 "$work/display") && break
   sleep 0.1
done
[ -n "$display" ] && DISPLAY=$display xdpyinfo >/dev/null 2>&1 || {
   echo "FAIL: Xvfb did not start"
   cat "$work/xvfb.log"
   exit 1
}

# ROOT stays at its prompt while its input is open.
mkfifo "$work/input"
DISPLAY=$display "$ROOT_BIN/root" -l -n "$MIROVAN_SOURCE/tests/window/picker.C(\"$work\")" \
   <"$work/input" >"$work/root.log" 2>&1 &
rootpid=$!
exec 3>"$work/input"

fail() {
   echo "FAIL: $*"
   echo "--- ROOT said:"
   cat "$work/root.log"
   exit 1
}

for _ in $(seq 600); do
   [ -s "$work/target.txt" ] && break
   kill -0 "$rootpid" 2>/dev/null || fail "ROOT ended before picking started"
   sleep 0.1
done
[ -s "$work/target.txt" ] || fail "picking did not start"
read -r x y expected <"$work/target.txt"
grep -q "rcPointPicker initialized - move the cursor over the image" "$work/root.log" ||
   fail "no start notice"

places=$(cat "$work/places.txt" 2>/dev/null)
# The 5 x 4 map's drawing area is 690 wide at x = 50, its window 2 more with
# the border, so the single-pixel one opens right of it instead of at 700.
[ "$places" = "50 10 752 10" ] ||
   fail "windows opened at \"$places\", expected the map at (50, 10) and the single-pixel canvas at (752, 10)"

export DISPLAY=$display
pixel=$(xdotool search --name "single-pixel rocking curve" | head -1)
[ -n "$pixel" ] || fail "no window titled \"single-pixel rocking curve\""
map=$(xdotool search --name "rocking curve display" | head -1)
[ -n "$map" ] || fail "no window titled \"rocking curve display\""

# On the screen and side by side: x, y, width, height of each window.
geometry() {
   eval "$(xdotool getwindowgeometry --shell "$1")"
   echo "$X $Y $WIDTH $HEIGHT"
}
read -r mx my mw mh < <(geometry "$map")
read -r qx qy qw qh < <(geometry "$pixel")
[ $((mx + mw)) -le 1600 ] && [ $((my + mh)) -le 1000 ] && [ $((qx + qw)) -le 1600 ] && [ $((qy + qh)) -le 1000 ] ||
   fail "a window leaves the 1600 x 1000 screen: map $mx $my $mw $mh, single pixel $qx $qy $qw $qh"
[ $((mx + mw)) -le "$qx" ] || fail "the windows overlap: map $mx $my $mw $mh, single pixel $qx $qy $qw $qh"

# Onto the pixel from outside the map, then a step within the same bin.
xdotool mousemove 5 850
sleep 0.3
xdotool mousemove "$x" "$y"
sleep 0.3
xdotool mousemove "$((x + 2))" "$((y + 1))"

shown=
for _ in $(seq 100); do
   shown=$(cat "$work/shown.txt" 2>/dev/null)
   [ "$shown" = "hshow $expected 1" ] && break
   sleep 0.1
done
[ "$shown" = "hshow $expected 1" ] ||
   fail "the single-pixel canvas shows \"$shown\", expected the curve of the pixel under the mouse (\"hshow $expected 1\")"

# The pixel's title and the box beside its curve: the map's value there and the fit.
box=$(cat "$work/box.txt" 2>/dev/null)
grep -q "^rocking curve of pixel (4, 3) at (0.032, 0.024) mm$" <<<"$box" ||
   fail "the curve is titled \"$(head -1 <<<"$box")\", expected its pixel and place"
grep -q "^hmu  .* #mu^{}rad$" <<<"$box" || fail "the box does not give the map's value: $box"
grep -q "^sigma  .* #pm " <<<"$box" || fail "the box does not give the fit: $box"

sleep 0.5 # let the window finish painting
import -window "$pixel" "$work/rcpixel.png" || fail "no screenshot"
import -window "$map" "$work/mirovan.png" || fail "no screenshot of the map"
colours=$(convert "$work/rcpixel.png" -format %k info:)
[ "${colours:-0}" -gt 8 ] || fail "the screenshot of the single-pixel canvas is blank ($colours colours)"

# The box's lines as the picker paints them, against ROOT's own painting of
# the same lines (TLatex, by a plain TPaveText put in the box's place): each
# line's ink must lie where ROOT puts it, to 2 pixels (rounding, and a ² or
# ± drawn a little otherwise), the Greek letters of the chi2 and FWHM lines
# too.
echo 'pickerReference();' >&3
for _ in $(seq 100); do
   [ -s "$work/lines.txt" ] && break
   sleep 0.1
done
[ -s "$work/lines.txt" ] || fail "no reference box"
sleep 0.5
import -window "$pixel" "$work/rcpixel-root.png" || fail "no screenshot of the reference box"
# The ink's bounding box within a part of the screen, as left top right bottom.
ink() {
   convert "$1" -crop "$(($4 - $2))x$(($5 - $3))+$(($2 - qx))+$(($3 - qy))" +repage -fuzz 30% -format "%@" info: |
      awk -F'[x+]' '{ print $3, $4, $3 + $1, $4 + $2 }'
}
while read -r x0 y0 x1 y1 line; do
   read -r l t r b < <(ink "$work/rcpixel.png" "$x0" "$y0" "$x1" "$y1")
   read -r L T R B < <(ink "$work/rcpixel-root.png" "$x0" "$y0" "$x1" "$y1")
   [ -n "$l" ] && [ -n "$L" ] || fail "no ink on the line \"$line\" of the box"
   for d in $((l - L)) $((t - T)) $((r - R)) $((b - B)); do
      [ "${d#-}" -le 2 ] ||
         fail "the box's line \"$line\" has its ink at $l $t $r $b (left top right bottom), ROOT's own at $L $T $R $B"
   done
done <"$work/lines.txt"

echo "window picker: the single-pixel canvas shows pixel (4, 3) with its fit, its box's lines where ROOT puts them; screenshots $work/rcpixel.png, $work/rcpixel-root.png, $work/mirovan.png"
