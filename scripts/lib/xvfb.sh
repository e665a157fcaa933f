# start_xvfb [LAYOUT]: starts a private Xvfb on a free display and exports
# DISPLAY. LAYOUT is one of: two (default: two 1024x768 monitors side by side),
# one, three. The server is stopped when the calling shell exits.
# shellcheck shell=bash
start_xvfb() {
  local layout=${1:-two} n width
  case $layout in
    one) width=1024 ;;
    two) width=2048 ;;
    three) width=3072 ;;
    *) echo "unknown monitor layout: $layout" >&2; return 1 ;;
  esac
  for n in $(seq 90 190); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  ZENTARA_XVFB_LOG=$(mktemp /tmp/zentara-xvfb.XXXXXX)
  Xvfb ":$n" -screen 0 "${width}x768x24" +extension RANDR -nolisten tcp -noreset >"$ZENTARA_XVFB_LOG" 2>&1 &
  ZENTARA_XVFB_PID=$!
  trap 'kill "$ZENTARA_XVFB_PID" 2>/dev/null; wait "$ZENTARA_XVFB_PID" 2>/dev/null' EXIT
  export DISPLAY=":$n"
  local i
  for i in $(seq 1 100); do
    xdpyinfo >/dev/null 2>&1 && break
    kill -0 "$ZENTARA_XVFB_PID" 2>/dev/null || { cat "$ZENTARA_XVFB_LOG" >&2; return 1; }
    sleep 0.05
  done
  case $layout in
    two)
      xrandr --setmonitor M0 1024/270x768/203+0+0 screen
      xrandr --setmonitor M1 1024/270x768/203+1024+0 none ;;
    three)
      xrandr --setmonitor M0 1024/270x768/203+0+0 screen
      xrandr --setmonitor M1 1024/270x768/203+1024+0 none
      xrandr --setmonitor M2 1024/270x768/203+2048+0 none ;;
  esac
}
