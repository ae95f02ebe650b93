#!/usr/bin/env bash
# tidewell.exe itself under Wine, driven from Linux: it starts in setup mode in a fresh folder
# (also one named in Chinese), writes its startup lines and answers its setup API on loopback;
# without WebView2Loader.dll beside it, it says so and falls back to the browser; with the DLL
# and no WebView2 runtime, it asks the bootstrapper link (a server of this test) for the
# installer, refuses the unsigned file it gets and falls back, serving all the while; a
# configuration it cannot decrypt, or a port another program holds, stops it with status 1,
# one line on standard error and the reason in app.log.
# usage (inside a Wine session): app_wine_test.sh EXE WORKDIR CASE
set -uo pipefail

exe=$1
work=$2
case_name=$3

# shellcheck source=tests/wine/app_test_lib.sh
source "$(dirname "$0")/app_test_lib.sh"

# Runs the program in DIR until it exits or LIMIT seconds pass; leaves its status in $status.
# Without a display: the message box of a stop at start, which would wait for a click, then
# cannot be shown and the stop goes on at once (the box itself is wine_start_failure's case).
runToExit() { # DIR LIMIT
  local dir=$1 limit=$2
  (cd "$dir" && exec env -u DISPLAY timeout "$limit" wine ./tidewell.exe >stdout.txt 2>stderr.txt </dev/null)
  status=$?
}

# Checks that DIR/app.log is one ERROR line whose message matches REGEX in full.
expectLoggedStop() { # DIR REGEX
  [[ $(grep -c '' "$1/app.log" 2>/dev/null) == 1 && $(cat "$1/app.log") =~ ^APP:\ $stamp\ logger\.cpp:[0-9]+:\ ERROR:\ $2$ ]] ||
    fail "app.log: $(cat "$1/app.log" 2>/dev/null)"
}

expectFatal() { # DIR LITERAL-AND-TEXT-REGEX LOG-MESSAGE-REGEX
  local dir=$1 expected=$2
  runToExit "$dir" 60
  [[ $status == 1 ]] || fail "exit status $status, expected 1"
  local err
  err=$(cat "$dir/stderr.txt")
  # One line ending in "\n" alone: standard error is in binary mode, as on Linux.
  [[ $(wc -l <"$dir/stderr.txt") == 1 && $(tail -c 1 "$dir/stderr.txt" | od -An -c) == *'\n' ]] &&
    ! grep -q $'\r' "$dir/stderr.txt" || fail "stderr is not one line: $(od -c "$dir/stderr.txt" | head -5)"
  [[ $err =~ ^$stamp\ $expected$ ]] || fail "stderr line: $err"
  expectLoggedStop "$dir" "$3"
}

setupMode() { # FOLDER-NAME
  local dir port pid answer
  dir=$(freshFolder "$work" "$1" "$exe" tidewell.exe)
  port=$(freePort)
  # An incomplete configuration is setup mode, as no configuration is; it moves the port off
  # 8080, which other tests use.
  printf 'server:\n  port: %s\n' "$port" >"$dir/config.yaml"
  writeDeployment "$dir" "http://127.0.0.1:$(freePort)/webview2"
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
    "WebView2 不可用，改用系统浏览器: 未找到 WebView2Loader.dll（应与 tidewell.exe 放在同一文件夹）: $(windowsPath "$dir")\\WebView2Loader.dll" \
    "浏览器访问地址: $url"
}

# The exe with WebView2Loader.dll and no runtime in the prefix: the runtime check goes to the
# bootstrapper link, a server of this test that holds the download until the test has seen
# the setup API answer, then hands over a file nobody signed.
webview2Install() {
  local dir port pid url mirror=$work/mirror
  dir=$(freshFolder "$work" "潮汐-运行库" "$exe" tidewell.exe)
  cp "$(dirname "$exe")/WebView2Loader.dll" "$dir/"
  port=$(freePort)
  url=http://127.0.0.1:$port
  printf 'server:\n  port: %s\n' "$port" >"$dir/config.yaml"
  rm -rf "$mirror"
  mkdir -p "$mirror"
  PYTHONPATH=$(dirname "$0") python3 - "$mirror" <<'PY' &
import os, sys, time
from loopback_http import QuietHandler, serve
mirror = sys.argv[1]
class Mirror(QuietHandler):
    def do_GET(self):
        with open(os.path.join(mirror, "requests"), "a") as f:
            f.write(self.path + "\n")
        for _ in range(300):
            if os.path.exists(os.path.join(mirror, "release")):
                break
            time.sleep(0.1)
        self.answer(200, b"MZ" + bytes(8190), "application/octet-stream")
serve(Mirror, mirror)
PY
  local mirror_pid=$!
  waitPortFile "$mirror"
  writeDeployment "$dir" "http://127.0.0.1:$(cat "$mirror/port")/webview2?LinkId=2124703"

  (cd "$dir" && exec wine ./tidewell.exe >stdout.txt 2>stderr.txt </dev/null) &
  pid=$!
  waitAnswer "$url/api/setup/status" $pid || fail "no listener before the runtime check"
  for _ in $(seq 300); do
    [[ -s $mirror/requests ]] && break
    sleep 0.1
  done
  [[ $(cat "$mirror/requests" 2>/dev/null) == "/webview2?LinkId=2124703" ]] ||
    fail "the bootstrapper link was asked for: $(cat "$mirror/requests" 2>/dev/null)"
  # The download is in flight: the setup API answers meanwhile.
  waitAnswer "$url/api/setup/status" $pid || fail "no answer while the bootstrapper downloads"
  [[ $answer == *'"needs_setup":true'* ]] || fail "status during the download: $answer"
  touch "$mirror/release"

  waitLogLines "$dir" 7 || fail "the fallback did not come: $(cat "$dir/app.log")"
  waitAnswer "$url/api/setup/status" $pid || fail "no answer after the fallback"
  stopProgram $pid "$port"
  kill $mirror_pid 2>/dev/null
  wait $mirror_pid 2>/dev/null

  expectLogMatching "$dir/app.log" \
    "⚙️ 首次运行，内置窗口将打开配置向导: $url" \
    "Web 服务监听: :$port" \
    "系统支持 WebView2 但未安装，将自动静默安装" \
    "未检测到 WebView2，开始静默下载并安装（Windows 10 \(Build [0-9]+\)）\.\.\." \
    "WebView2 安装包下载完成（8192 字节），正在静默安装\.\.\." \
    "WebView2 不可用，改用系统浏览器: WebView2 未安装，静默自动安装失败：安装包未通过 Microsoft 数字签名校验，已删除: .+" \
    "浏览器访问地址: $url"
  # The refused file is gone and nothing was started.
  [[ -z $(find "$WINEPREFIX/drive_c" -name MicrosoftEdgeWebView2RuntimeInstaller.exe 2>/dev/null) ]] ||
    fail "the downloaded bootstrapper was left behind"
}

case $case_name in
webview2_install)
  webview2Install
  ;;
setup_mode)
  setupMode "tidewell-app"
  setupMode "潮汐 收银台"
  ;;
fatal_stops)
  dir=$(freshFolder "$work" "潮汐-损坏配置" "$exe" tidewell.exe)
  writeDeployment "$dir" "http://127.0.0.1:$(freePort)/webview2"
  echo 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' >"$dir/config.yaml.enc"
  expectFatal "$dir" '加载配置失败:解密配置文件失败: 解密失败: .+' '加载配置失败: 解密配置文件失败: 解密失败: .+'

  dir=$(freshFolder "$work" "潮汐-端口占用" "$exe" tidewell.exe)
  writeDeployment "$dir" "http://127.0.0.1:$(freePort)/webview2"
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
  # Bound before the startup lines: nothing said the program was listening.
  expectLoggedStop "$dir" "Web服务器启动失败: listen tcp 127\.0\.0\.1:$port: bind: .+"
  ;;
*)
  echo "unknown case $case_name" >&2
  exit 2
  ;;
esac

finish "$case_name"
