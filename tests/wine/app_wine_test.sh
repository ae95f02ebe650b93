#!/usr/bin/env bash
# tidewell.exe itself under Wine, driven from Linux: it starts in setup mode in a fresh folder
# (also one named in Chinese), writes its startup lines and answers its setup API on loopback;
# a configuration it cannot decrypt, or a port another program holds, stops it with status 1
# and one line on standard error.
# usage (inside a Wine session): app_wine_test.sh EXE WORKDIR CASE
set -uo pipefail

exe=$1
work=$2
case_name=$3

# shellcheck source=tests/wine/app_test_lib.sh
source "$(dirname "$0")/app_test_lib.sh"

# Runs the program in DIR until it exits or LIMIT seconds pass; leaves its status in $status.
runToExit() { # DIR LIMIT
  local dir=$1 limit=$2
  (cd "$dir" && exec timeout "$limit" wine ./tidewell.exe >stdout.txt 2>stderr.txt </dev/null)
  status=$?
}

expectFatal() { # DIR LITERAL-AND-TEXT-REGEX
  local dir=$1 expected=$2
  runToExit "$dir" 60
  [[ $status == 1 ]] || fail "exit status $status, expected 1"
  local err
  err=$(cat "$dir/stderr.txt")
  # One line ending in "\n" alone: standard error is in binary mode, as on Linux.
  [[ $(wc -l <"$dir/stderr.txt") == 1 && $(tail -c 1 "$dir/stderr.txt" | od -An -c) == *'\n' ]] &&
    ! grep -q $'\r' "$dir/stderr.txt" || fail "stderr is not one line: $(od -c "$dir/stderr.txt" | head -5)"
  [[ $err =~ ^$stamp\ $expected$ ]] || fail "stderr line: $err"
  # Nothing goes to app.log for a stop at startup.
  [[ ! -s $dir/app.log ]] || fail "app.log has lines: $(cat "$dir/app.log")"
}

setupMode() { # FOLDER-NAME
  local dir port pid answer
  dir=$(freshFolder "$work" "$1" "$exe" tidewell.exe)
  port=$(freePort)
  # An incomplete configuration is setup mode, as no configuration is; it moves the port off
  # 8080, which other tests use.
  printf 'server:\n  port: %s\n' "$port" >"$dir/config.yaml"
  (cd "$dir" && exec wine ./tidewell.exe >stdout.txt 2>stderr.txt </dev/null) &
  pid=$!

  local url=http://127.0.0.1:$port
  waitAnswer "$url/api/setup/status" $pid
  # The fallback's lines come right after the listener starts; the message box then waits.
  waitLogLines "$dir" 4
  stopProgram $pid "$port"

  [[ -n $answer ]] || fail "no answer from $url/api/setup/status; stderr: $(cat "$dir/stderr.txt")"
  echo "$answer" | python3 -c '
import json, sys
a = json.load(sys.stdin)
port = sys.argv[1]
checks = [
    (a.get("needs_setup"), True, "needs_setup"),
    (a.get("ready"), False, "ready"),
    (a.get("server_port"), port, "server_port"),
    (a["setup_defaults"]["external"]["host"], a["setup_defaults"]["local_ip"], "external host"),
]
bad = [f"{name}: {got!r} != {want!r}" for got, want, name in checks if got != want]
if bad:
    print("\n".join(bad))
sys.exit(1 if bad else 0)
' "$port" || fail "status answer: $answer"

  expectLogMessages "$dir/app.log" \
    "⚙️ 首次运行，内置窗口将打开配置向导: $url" \
    "Web 服务监听: :$port" \
    "WebView2 不可用，改用系统浏览器: 此版本未包含内置窗口组件" \
    "浏览器访问地址: $url"
}

case $case_name in
setup_mode)
  setupMode "tidewell-app"
  setupMode "潮汐 收银台"
  ;;
fatal_stops)
  dir=$(freshFolder "$work" "潮汐-损坏配置" "$exe" tidewell.exe)
  echo 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' >"$dir/config.yaml.enc"
  expectFatal "$dir" '加载配置失败:解密配置文件失败: 解密失败: .+'

  dir=$(freshFolder "$work" "潮汐-端口占用" "$exe" tidewell.exe)
  port=$(freePort)
  printf 'server:\n  port: %s\n' "$port" >"$dir/config.yaml"
  python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen()
time.sleep(60)' "$port" &
  holder=$!
  sleep 0.5
  runToExit "$dir" 60
  kill $holder 2>/dev/null
  wait $holder 2>/dev/null
  [[ $status == 1 ]] || fail "port in use: exit status $status, expected 1"
  err=$(cat "$dir/stderr.txt")
  [[ $err =~ ^$stamp\ Web服务器启动失败:listen\ tcp\ 127\.0\.0\.1:$port:\ bind:\ .+$ ]] || fail "port in use: stderr line: $err"
  ;;
*)
  echo "unknown case $case_name" >&2
  exit 2
  ;;
esac

finish "$case_name"
