# start_xvfb [LAYOUT]: starts a private Xvfb on a free display and exports
# DISPLAY. LAYOUT is one of: two (default: two 1024x768 monitors side by side),
# one, three, four, five (the walls' tests: one monitor for the player windows
# and one for each tile). The server is stopped when the calling shell exits (or by
# stop_xvfb).
# shellcheck shell=bash

# on_exit CMD...: runs CMD when the shell exits, after those registered before.
_zentara_exit_hooks=()
_zentara_run_exit_hooks() {
  local h
  for h in "${_zentara_exit_hooks[@]}"; do eval "$h"; done
}
on_exit() {
  _zentara_exit_hooks+=("$(printf '%q ' "$@")")
  trap _zentara_run_exit_hooks EXIT
}

# Monitors as RandR sees them: 1024x768 each, 270x203 mm (about 96 dpi).
_zentara_setmonitors() {
  local count=$1 i
  # The real output goes to the first monitor, so that RandR adds no third,
  # automatic one.
  xrandr --setmonitor M0 1024/270x768/203+0+0 screen || return 1
  for ((i = 1; i < count; i++)); do
    xrandr --setmonitor "M$i" "1024/270x768/203+$((i * 1024))+0" none || return 1
  done
}

start_xvfb() {
  local layout=${1:-two} count
  case $layout in
    one) count=1 ;;
    two) count=2 ;;
    three) count=3 ;;
    four) count=4 ;;
    five) count=5 ;;
    *) echo "unknown monitor layout: $layout" >&2; return 1 ;;
  esac
  ZENTARA_XVFB_LOG=$(mktemp /tmp/zentara-xvfb.XXXXXX)
  local fdfile
  fdfile=$(mktemp /tmp/zentara-xvfb-display.XXXXXX)
  # -displayfd: the server picks a free display number itself and writes it,
  # so that parallel runs never race for one. -noreset: without it the server
  # resets when xrandr disconnects, and the monitors vanish.
  Xvfb -displayfd 3 -screen 0 "$((count * 1024))x768x24" +extension RANDR -nolisten tcp -noreset \
    3>"$fdfile" >"$ZENTARA_XVFB_LOG" 2>&1 &
  ZENTARA_XVFB_PID=$!
  on_exit stop_xvfb
  local i n=
  for ((i = 0; i < 200; i++)); do
    n=$(tr -dc 0-9 <"$fdfile")
    [ -n "$n" ] && break
    kill -0 "$ZENTARA_XVFB_PID" 2>/dev/null || break
    sleep 0.05
  done
  rm -f "$fdfile"
  if [ -z "$n" ]; then
    echo "Xvfb did not start:" >&2; cat "$ZENTARA_XVFB_LOG" >&2
    return 1
  fi
  export DISPLAY=":$n"
  # No key auto-repeat: xdotool holds each key for half its delay, and on a
  # starved machine it can be kept from running past the server's repeat
  # delay, so that one press of Down would move two entries.
  xset r off || { echo "xset could not turn key repeat off" >&2; return 1; }
  if [ "$count" -gt 1 ]; then
    _zentara_setmonitors "$count" >/dev/null ||
      { echo "xrandr could not set up the monitors" >&2; return 1; }
  fi
}

# stop_xvfb: stops the server that start_xvfb started (and nothing else).
stop_xvfb() {
  if [ -n "${ZENTARA_XVFB_PID:-}" ]; then
    kill "$ZENTARA_XVFB_PID" 2>/dev/null
    wait "$ZENTARA_XVFB_PID" 2>/dev/null
    ZENTARA_XVFB_PID=
  fi
  [ -n "${ZENTARA_XVFB_LOG:-}" ] && rm -f "$ZENTARA_XVFB_LOG"
  return 0
}
