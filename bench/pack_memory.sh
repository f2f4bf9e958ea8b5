#!/bin/sh
# Memory with three packs known: the resident set (VmRSS) of the window app under Xvfb with
# SDL's dummy audio driver, eight loops playing, switched by clicks through xdotool on PACK
# and a pack item round every pack of the built assets (packs.tsv) twice; sampled a second
# after each switch, with the largest resident set of the whole run (VmHWM). Target: at most
# 120 MB (only the pack playing stays decoded).
set -e
BUILD=${1:-build}
TARGET_MB=120
. "$(dirname "$0")/xvfb.sh"
orv_start_xvfb
command -v xdotool >/dev/null 2>&1 || { echo "pack memory: xdotool is not installed (scripts/setup.sh)"; exit 1; }
packs=$("$BUILD/orvane" --list-packs | wc -l)
[ "$packs" -ge 2 ] || { echo "pack memory: the built assets hold one pack"; exit 0; }
export SDL_AUDIODRIVER=dummy
"$BUILD/orvane" --ads none --size 1280x800 >/dev/null 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; orv_stop_xvfb' EXIT INT TERM
win=$(timeout 20 xdotool search --sync --name '^Orvane$' | head -1)
[ -n "$win" ] || { echo "pack memory: no window named Orvane appeared"; exit 1; }
sleep 5.6
rss() { awk '/^VmRSS:/{print $2}' "/proc/$pid/status"; }
# Eight pads of the top row, then the switches: PACK, then item i (two a row over the display).
for x in 51 135 219 303 387 471 555 639; do xdotool mousemove --window "$win" $x 140 click 1; done
sleep 1
samples="$(rss)"
for round in 1 2; do
  i=1
  while [ $i -le "$packs" ]; do
    n=$((i % packs + 1))
    col=$(((n - 1) % 2)); row=$(((n - 1) / 2))
    xdotool mousemove --window "$win" 948 505 click 1
    sleep 0.2
    xdotool mousemove --window "$win" $((548 + col * 184)) $((318 + row * 38)) click 1
    sleep 1
    kill -0 $pid 2>/dev/null || { echo "pack memory: the app ended early"; exit 1; }
    samples="$samples $(rss)"
    i=$((i + 1))
  done
done
hwm=$(awk '/^VmHWM:/{print $2}' "/proc/$pid/status")
echo "pack memory: $packs packs; VmRSS after each switch (kB): $samples"
echo "$samples" | tr ' ' '\n' | sort -n | tail -1 | awk -v t=$TARGET_MB -v h="$hwm" '{
  printf "%-52s %7.1f MB  target <= %d MB  %s\n", "resident set, three packs known, after switches", $1 / 1024, t, ($1 / 1024 <= t ? "ok" : "MISSED");
  printf "%-52s %7.1f MB  target <= %d MB  %s\n", "resident set, largest over the run (VmHWM)", h / 1024, t, (h / 1024 <= t ? "ok" : "MISSED") }'
