# Sourced by the benchmark scripts: gives them a display. Under an existing $DISPLAY nothing
# is started; otherwise an Xvfb of our own runs until the script exits.
orv_xvfb_pid=""
orv_start_xvfb() {
  [ -n "$DISPLAY" ] && return 0
  command -v Xvfb >/dev/null 2>&1 || { echo "Xvfb is not installed (scripts/setup.sh installs it)"; return 1; }
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  orv_xvfb_pid=$!
  read -r n <"$fifo"
  rm -f "$fifo"
  [ -n "$n" ] || { echo "Xvfb did not start"; return 1; }
  export DISPLAY=":$n"
  trap orv_stop_xvfb EXIT INT TERM
}
orv_stop_xvfb() {
  [ -n "$orv_xvfb_pid" ] && kill "$orv_xvfb_pid" 2>/dev/null
  orv_xvfb_pid=""
}
