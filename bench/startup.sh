#!/bin/sh
# Start-up: from process start to the first presented frame with all thirty voices started,
# median of 10 runs of the window app under Xvfb with SDL's dummy audio driver. The app says
# (with --verbose) when it presented its first frame; the time before exec is taken here.
# Target: at most 250 ms.
set -e
BUILD=${1:-build}
RUNS=${RUNS:-10}
TARGET=250
. "$(dirname "$0")/xvfb.sh"
orv_start_xvfb
export SDL_AUDIODRIVER=dummy
log=$(mktemp)
shot=$(mktemp --suffix=.png)
all=""
inside=""
i=0
while [ $i -lt "$RUNS" ]; do
  t0=$(date +%s.%N)
  "$BUILD/orvane" --verbose --ads none --screenshot "$shot" --after-ms 300 2>"$log" || true
  line=$(grep "first frame presented" "$log" || true)
  if [ -z "$line" ]; then
    echo "start-up: the app presented no frame:"
    cat "$log"
    exit 1
  fi
  t1=$(echo "$line" | sed 's/.*unix time \([0-9.]*\).*/\1/')
  in=$(echo "$line" | sed 's/.*presented \([0-9.]*\) ms.*/\1/')
  all="$all $(echo "$t1 $t0" | awk '{printf "%.1f", ($1 - $2) * 1000}')"
  inside="$inside $in"
  i=$((i + 1))
done
rm -f "$log" "$shot"
median() { echo "$@" | tr ' ' '\n' | grep . | sort -n | awk '{v[NR]=$1} END{print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
m=$(median $all)
mi=$(median $inside)
echo "start-up runs (ms):$all"
echo "$m $mi $TARGET $RUNS" | awk '{
  printf "%-52s %7.1f ms  target <= %d ms  %s\n", "start-up to first frame, thirty voices, median of " $4, $1, $3, ($1 <= $3 ? "ok" : "MISSED");
  printf "%-52s %7.1f ms  (from the start of the window path, without exec and loading)\n", "  of which in the app", $2 }'
