#!/usr/bin/env bash
# Drives the real binary under Xvfb (no window manager, so placement is exact).
# usage: desktop_test.sh SCENARIO TIDEWELL_BINARY PROBE_BINARY
# Set TIDEWELL_DESKTOP_SHOTS to a directory to keep the screenshots.
set -euo pipefail

scenario=$1
binary=$2
probe=$3

screen_w=1920
screen_h=1080
width=520      # the configured client width
strip=28

work=$(mktemp -d)
app_pid=""
xvfb_pid=""
cover_pid=""

cleanup() {
  if [[ -n $cover_pid ]]; then kill -TERM "$cover_pid" 2>/dev/null || true; fi
  # The app leads its own process group, which also holds the web engine's helpers.
  if [[ -n $app_pid ]]; then kill -TERM -- "-$app_pid" 2>/dev/null || true; fi
  if [[ -n $xvfb_pid ]]; then kill -TERM "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($scenario): $*" >&2
  echo "--- app.log" >&2
  cat "$work/app/app.log" >&2 2>/dev/null || true
  echo "--- stderr (tail)" >&2
  tail -n 20 "$work/app/stderr.txt" >&2 2>/dev/null || true
  exit 1
}

# wait_until SECONDS COMMAND...: retries COMMAND every 50 ms until it succeeds or time is up.
wait_until() {
  local limit=$1
  shift
  local end
  end=$(($(date +%s%N) / 1000000 + $(awk "BEGIN{print int($limit*1000)}")))
  while (($(date +%s%N) / 1000000 < end)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.05
  done
  "$@" >/dev/null 2>&1
}

start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "${screen_w}x${screen_h}x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  wait_until 10 test -s "$work/display" || fail "Xvfb did not start"
  export DISPLAY=":$(cat "$work/display")"
  unset WAYLAND_DISPLAY
}

# A port nobody answers on.
free_port() {
  local p
  while :; do
    # Below the kernel's ephemeral range, so no test's outgoing connection or kernel-picked
    # port can take it between the choice and the program's bind.
    p=$((20000 + RANDOM % 12000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      echo "$p"
      return
    fi
  done
}

# A folder holding the binary and a configuration that leaves it in setup mode but fixes the
# port (8080 may be taken on a shared machine) and the window width.
prepare_app() {
  port=$(free_port)
  mkdir -p "$work/app" "$work/bin"
  cp "$binary" "$work/app/tidewell"
  printf 'server:\n  port: %s\nui:\n  window_width: %s\n' "$port" "$width" >"$work/app/config.yaml"
  # xdg-open that only records what it was asked to open.
  printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s"\n' "$work/opened" >"$work/bin/xdg-open"
  chmod +x "$work/bin/xdg-open"
}

start_app() {
  (cd "$work/app" && exec setsid env PATH="$work/bin:$PATH" "$@" ./tidewell >"$work/app/stdout.txt" 2>"$work/app/stderr.txt") &
  app_pid=$!
}

alive() { kill -0 "$app_pid" 2>/dev/null; }
logged() { grep -qF -- "$1" "$work/app/app.log" 2>/dev/null; }
geometry_is() { [[ $("$probe" geometry "$window") == "$1" ]]; }
find_window() { "$probe" find "$1"; }

shot() {
  "$probe" screenshot "$work/$1.png" || fail "screenshot failed"
  if [[ -n ${TIDEWELL_DESKTOP_SHOTS:-} ]]; then
    mkdir -p "$TIDEWELL_DESKTOP_SHOTS"
    cp "$work/$1.png" "$TIDEWELL_DESKTOP_SHOTS/"
  fi
}

expanded="$((screen_w - width)) 0 $width $screen_h"
collapsed="$((screen_w - strip)) 0 $width $screen_h"

# Starts the app and waits until its window is docked, expanded, at the right edge.
open_docked() {
  start_xvfb
  prepare_app
  start_app
  wait_until 30 logged "WebView2 运行环境检测通过，使用内置窗口" || fail "the embedded window was never chosen"
  wait_until 1 find_window Tidewell || fail "no window titled Tidewell within a second of the decision"
  window=$(find_window Tidewell)
  # The docking starts 300 ms after the window and finds it within one more search interval.
  wait_until 8 geometry_is "$expanded" || fail "not docked: $("$probe" geometry "$window"), want $expanded"
  # The set-up places the window a second time 150 ms after the first.
  sleep 0.3
}

collapse() {
  "$probe" close "$window"
  wait_until 3 geometry_is "$collapsed" || fail "close did not collapse: $("$probe" geometry "$window"), want $collapsed"
}

case $scenario in
  docked)
    open_docked
    xwininfo -id "$window" | grep -q 'IsViewable' || fail "docked window not viewable"
    sleep 1  # let the page draw before the picture
    shot docked
    alive || fail "process ended"
    ;;

  close_collapses)
    open_docked
    collapse
    sleep 1
    alive || fail "process ended after the close request"
    geometry_is "$collapsed" || fail "did not stay collapsed: $("$probe" geometry "$window")"
    xwininfo -id "$window" | grep -q 'IsViewable' || fail "collapsed window was hidden"
    shot collapsed
    ;;

  press_expands)
    open_docked
    collapse
    # A press that began outside the strip does not count when the held button moves in.
    # (The watcher looks every 30 ms; the pause lets it see the press before the move.)
    xdotool mousemove 200 500 mousedown 1
    sleep 0.3
    xdotool mousemove $((screen_w - 10)) 500
    sleep 0.4
    geometry_is "$collapsed" || fail "a held button entering the strip expanded the window"
    xdotool mouseup 1
    sleep 0.2
    geometry_is "$collapsed" || fail "releasing the button expanded the window"
    # A new press inside the strip does.
    xdotool mousedown 1
    sleep 0.08
    xdotool mouseup 1
    wait_until 2 geometry_is "$expanded" || fail "a press in the strip did not expand: $("$probe" geometry "$window")"
    # Another client's window over part of the strip keeps the press from our window: only
    # the watcher sees it, and a short click (no hold) is enough.
    collapse
    "$probe" cover "$((screen_w - 20)),300,20,200" >"$work/cover" &
    cover_pid=$!
    wait_until 3 test -s "$work/cover" || fail "no cover window"
    xdotool mousemove $((screen_w - 10)) 400 click 1
    wait_until 2 geometry_is "$expanded" || fail "a click on the strip under another window did not expand"
    alive || fail "process ended"
    ;;

  frame_extents)
    # What a window manager would announce for its frame: the client keeps its size, the
    # frame is placed against the edge.
    open_docked
    xprop -id "$window" -f _NET_FRAME_EXTENTS 32c -set _NET_FRAME_EXTENTS "4, 6, 30, 2"
    collapse
    xdotool mousemove $((screen_w - 5)) 300 mousedown 1
    sleep 0.08
    xdotool mouseup 1
    framed="$((screen_w - width - 10)) 0 $width $screen_h"
    wait_until 2 geometry_is "$framed" || fail "framed window placed at $("$probe" geometry "$window"), want $framed"
    ;;

  browser_forced)
    start_xvfb
    prepare_app
    start_app TIDEWELL_BROWSER=1
    wait_until 30 find_window "WebView2 提示" || fail "no message box"
    box=$(find_window "WebView2 提示")
    shot message_box
    find_window Tidewell && fail "a Tidewell window was opened"
    [[ ! -e $work/opened ]] || fail "the browser was opened before the box was dismissed"
    logged "WebView2 不可用，改用系统浏览器: 已设置 TIDEWELL_BROWSER=1" || fail "reason not logged"
    logged "浏览器访问地址: http://127.0.0.1:$port" || fail "address not logged"
    xdotool windowfocus "$box"
    xdotool key Return
    wait_until 5 test -s "$work/opened" || fail "the browser was not opened after the box was dismissed"
    [[ $(cat "$work/opened") == "http://127.0.0.1:$port" ]] || fail "opened $(cat "$work/opened")"
    sleep 0.5
    alive || fail "process ended in the browser fallback"
    find_window Tidewell && fail "a Tidewell window was opened"
    ;;

  second_start_brings_forward)
    # The icon double-clicked again while the panel sits collapsed behind another window: the
    # second start hands over to the running panel, which expands and takes the focus.
    open_docked
    collapse
    "$probe" cover "100,100,200,200" >"$work/cover" &
    cover_pid=$!
    wait_until 3 test -s "$work/cover" || fail "no cover window"
    xdotool windowfocus "$(cat "$work/cover")"
    status=0
    (cd "$work/app" && exec env PATH="$work/bin:$PATH" timeout 10 ./tidewell >"$work/stdout2.txt" 2>"$work/stderr2.txt") ||
      status=$?
    [[ $status == 0 ]] || fail "second start: status $status"
    wait_until 2 geometry_is "$expanded" || fail "not expanded: $("$probe" geometry "$window")"
    [[ $(xdotool getwindowfocus) == "$window" ]] || fail "focus on $(xdotool getwindowfocus), want $window"
    logged "已将其窗口切换到前台" || fail "hand-over not logged"
    alive || fail "the first copy ended"
    ;;

  display_unreachable)
    prepare_app
    export DISPLAY=":$((RANDOM + 30000))"
    start_app
    wait_until 30 test -s "$work/opened" || fail "the browser was not opened"
    logged "WebView2 不可用，改用系统浏览器: 无法连接图形桌面" || fail "reason not logged"
    sleep 1
    alive || fail "process ended with an unreachable display"
    ;;

  no_display)
    prepare_app
    unset DISPLAY WAYLAND_DISPLAY
    start_app
    wait_until 30 test -s "$work/opened" || fail "the browser was not opened"
    [[ $(cat "$work/opened") == "http://127.0.0.1:$port" ]] || fail "opened $(cat "$work/opened")"
    logged "WebView2 不可用，改用系统浏览器: 未检测到图形桌面环境" || fail "reason not logged"
    sleep 1
    alive || fail "process ended without a display"
    ;;

  *)
    echo "unknown scenario $scenario" >&2
    exit 2
    ;;
esac
echo "ok ($scenario)"
