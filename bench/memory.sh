#!/bin/sh
# Memory: the resident set (VmRSS) of the window app under Xvfb with SDL's dummy audio
# driver, sampled every 10 s over a song-generator run (ten minutes unless MEMORY_SECONDS
# says otherwise). The generator is started with a click, through xdotool, once the intro has
# gone. Target: at most 80 MB, and flat: the last sample within 2 MB of the first one taken
# with the generator running.
set -e
BUILD=${1:-build}
SECS=${MEMORY_SECONDS:-600}
TARGET_MB=80
. "$(dirname "$0")/xvfb.sh"
orv_start_xvfb
command -v xdotool >/dev/null 2>&1 || { echo "memory: xdotool is not installed (scripts/setup.sh)"; exit 1; }
export SDL_AUDIODRIVER=dummy
"$BUILD/orvane" --ads none >/dev/null 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; orv_stop_xvfb' EXIT INT TERM
win=$(timeout 20 xdotool search --sync --name '^Orvane$' | head -1)
[ -n "$win" ] || { echo "memory: no window named Orvane appeared"; exit 1; }
sleep 5.6
# SONG GEN, in window points (the window is 1280x800, a point per stage unit).
xdotool mousemove --window "$win" 332 361 click 1
sleep 2
rss() { awk '/^VmRSS:/{print $2}' "/proc/$pid/status"; }
first=$(rss)
samples="$first"
max=$first
left=$SECS
while [ "$left" -gt 0 ]; do
  step=10
  [ "$left" -lt 10 ] && step=$left
  sleep "$step"
  left=$((left - step))
  kill -0 $pid 2>/dev/null || { echo "memory: the app ended early"; exit 1; }
  now=$(rss)
  samples="$samples $now"
  [ "$now" -gt "$max" ] && max=$now
done
last=$now
grep -E '^(VmHWM|RssAnon|RssFile|RssShmem)' "/proc/$pid/status" | tr -s ' \t' ' ' | tr '\n' ';' | sed 's/;$/\n/' | sed 's/^/memory: /'
echo "memory: VmRSS every 10 s (kB): $samples" | cut -c1-400
echo "$first $max $last $TARGET_MB $SECS" | awk '{
  printf "%-52s %7.1f MB  target <= %d MB  %s\n", "resident set, window app, largest over " $5 " s", $2 / 1024, $4, ($2 / 1024 <= $4 ? "ok" : "MISSED");
  d = ($3 - $1) / 1024;
  printf "%-52s %+7.1f MB  target within 2 MB  %s\n", "resident set, growth over the run", d, (d <= 2 && d >= -2 ? "ok" : "MISSED") }'
