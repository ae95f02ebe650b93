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
sim_pid=""

cleanup() {
  if [[ -n $cover_pid ]]; then kill -TERM "$cover_pid" 2>/dev/null || true; fi
  if [[ -n $sim_pid ]]; then kill -TERM "$sim_pid" 2>/dev/null || true; fi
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
  await_docked
}

await_docked() {
  wait_until 30 logged "WebView2 运行环境检测通过，使用内置窗口" || fail "the embedded window was never chosen"
  wait_until 1 find_window Tidewell || fail "no window titled Tidewell within a second of the decision"
  window=$(find_window Tidewell)
  # The docking starts 300 ms after the window and finds it within one more search interval.
  wait_until 8 geometry_is "$expanded" || fail "not docked: $("$probe" geometry "$window"), want $expanded"
  # The set-up places the window a second time 150 ms after the first.
  sleep 0.3
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable'; }

# region NAME X Y W H: that part of the screen into $work/NAME.png (kept like the shots).
region() {
  "$probe" region "$work/$1.png" "$2,$3,$4,$5" || fail "region $1 failed"
  if [[ -n ${TIDEWELL_DESKTOP_SHOTS:-} ]]; then
    mkdir -p "$TIDEWELL_DESKTOP_SHOTS"
    cp "$work/$1.png" "$TIDEWELL_DESKTOP_SHOTS/"
  fi
}
# differ A B: per mille of the pixels that differ between two regions.
differ() { "$probe" diff "$work/$1.png" "$work/$2.png" || fail "cannot compare $1 and $2"; }
stat_of() { "$probe" stats "$work/$1.png" | sed -n "s/.*$2=\([0-9]*\).*/\1/p"; }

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

  first_frame)
    # From the first frame the window shows the panel's colour and the starting text, never
    # the web engine's white, until the page has drawn; then the page (the setup page here).
    start_xvfb
    prepare_app
    start_app
    wait_until 30 find_window Tidewell || fail "no window titled Tidewell"
    window=$(find_window Tidewell)
    wait_until 5 viewable "$window" || fail "the window was never mapped"
    shots=0
    end=$(($(now_ms) + 2500))
    while (($(now_ms) < end)); do
      read -r gx gy gw gh < <("$probe" geometry "$window") || continue
      # The middle of the client area, below the header bar, wherever the window is yet.
      x=$((gx + gw / 2 - 100))
      y=$((gy + 80))
      ((x >= 0 && y >= 0 && x + 200 <= screen_w && y + 300 <= screen_h)) || continue
      region "frame_$shots" "$x" "$y" 200 300
      white=$(stat_of "frame_$shots" white)
      ((white < 50)) || fail "shot $shots after the map is white ($white per mille)"
      if ((shots == 0)); then
        shot first_frame
        panel=$(stat_of frame_0 panel)
        ((panel > 500)) || fail "the first shot after the map is not the panel's colour ($panel per mille)"
      fi
      shots=$((shots + 1))
    done
    ((shots >= 3)) || fail "only $shots shots of the window"
    # Then the page takes over from the cover: the setup page's own dark background.
    page_drawn() {
      region frame_page "$x" "$y" 200 300
      (($(stat_of frame_page panel) < 100))
    }
    wait_until 10 page_drawn || fail "the starting cover stayed over the page ($(stat_of frame_page panel) per mille)"
    ;;

  strip_shows_customer)
    # A café of our own (the sandbox's two accounts, the back-office simulator) with the
    # program set up for it: a card holder who arrives while the panel is collapsed shows on
    # the strip, and opening the panel clears it.
    : "${TIDEWELL_TEST_MYSQL_DIR:?run through ctest: it passes the sandbox folder}"
    : "${TIDEWELL_BACKOFFICE_SIM:?run through ctest: it passes the back-office simulator}"
    # shellcheck source=scripts/mariadb-sandbox.env
    source "$(dirname "$0")/../../scripts/mariadb-sandbox.env"
    db_port=${TIDEWELL_TEST_MYSQL_PORT:-$(cat "$TIDEWELL_TEST_MYSQL_DIR/port")}
    account=strip-store
    account_password=strip-pass
    member_sql() {
      MYSQL_PWD=$member_password mariadb --no-defaults -h 127.0.0.1 -P "$db_port" -u "$member_user" \
        "$member_schema" --batch --skip-column-names -e "$1"
    }
    billing_sql() {
      MYSQL_PWD=$billing_password mariadb --no-defaults -h 127.0.0.1 -P "$db_port" \
        -u "$billing_user" "$billing_schema" -e "$1"
    }
    member_sql "DELETE FROM users WHERE id = 8801 OR \`编号\` = '$account';
INSERT INTO users (id, username, ukey, number, \`编号\`, \`余额\`, integral)
VALUES (8801, '周海澜', '330102199404044444', '13700008801', '$account', 10.00, 5);" || fail "cannot seed members"
    billing_sql "DELETE FROM t_sys_online_user" || fail "cannot empty the billing table"
    member_sql "SELECT id, username, ukey, number, \`余额\`, integral FROM users WHERE \`编号\` = '$account'" \
      >"$work/members.tsv"
    sim_port=$(free_port)
    BACKOFFICE_SIM_PASSWORD=$account_password "$TIDEWELL_BACKOFFICE_SIM" --port "$sim_port" --account "$account" \
      --members "$work/members.tsv" >"$work/backoffice_sim.log" 2>&1 &
    sim_pid=$!
    wait_until 10 curl -s --max-time 1 "http://127.0.0.1:$sim_port/" || fail "no back-office simulator"

    start_xvfb
    prepare_app
    cat >"$work/app/deployment.yaml" <<YAML
member_database: {host: 127.0.0.1, port: $db_port, username: $member_user, password: "$member_password", database: $member_schema}
backend_base_url: http://127.0.0.1:$sim_port/
billing_default_password: abcd
config_passphrase: "strip-passphrase-0000000000000000000"
YAML
    cat >"$work/app/config.yaml" <<YAML
setup_completed: true
database:
  external:
    host: 127.0.0.1
    port: $db_port
    username: $billing_user
    password: "$billing_password"
    database: $billing_schema
backend:
  base_url: http://127.0.0.1:$sim_port/
  auth:
    username: $account
    password: $account_password
store_id: $account
server:
  port: $port
ui:
  window_width: $width
YAML
    start_app
    await_docked
    sleep 2  # the display page draws
    region open_left "$((screen_w - width))" 0 "$strip" "$screen_h"
    collapse
    sleep 1
    region strip_empty "$((screen_w - strip))" 0 "$strip" "$screen_h"
    # The page draws its handle over what was its left edge.
    (($(differ open_left strip_empty) > 5)) || fail "the collapsed strip shows no handle"

    billing_sql "INSERT INTO t_sys_online_user (paper_id, real_name, client_name)
VALUES ('330102199404044444', '周海澜', NULL)" || fail "cannot seat the card holder"
    strip_changed() {
      region strip_customer "$((screen_w - strip))" 0 "$strip" "$screen_h"
      (($(differ strip_empty strip_customer) > 5))
    }
    wait_until 15 strip_changed || fail "the strip did not change when a card holder arrived while collapsed"
    geometry_is "$collapsed" || fail "the arrival opened the panel"

    xdotool mousemove $((screen_w - 10)) 500 mousedown 1
    sleep 0.08
    xdotool mouseup 1
    wait_until 2 geometry_is "$expanded" || fail "a press in the strip did not expand"
    sleep 1
    collapse
    sleep 1
    region strip_again "$((screen_w - strip))" 0 "$strip" "$screen_h"
    (($(differ strip_empty strip_again) <= 5)) ||
      fail "opening did not clear the strip: $(differ strip_empty strip_again) per mille still differ"
    alive || fail "process ended"
    billing_sql "DELETE FROM t_sys_online_user" || true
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
