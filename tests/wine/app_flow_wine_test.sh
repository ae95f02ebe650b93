#!/usr/bin/env bash
# tidewell.exe under Wine through a café's first day, beside the Linux build on the same
# MariaDB and back-office simulator: each is copied alone with a deployment.yaml into an empty
# folder, saved through its setup API, and then loads the waiting member's profile. Both must
# answer byte for byte alike, and each must read the encrypted configuration the other wrote.
# usage (inside a Wine session):
#   app_flow_wine_test.sh EXE LINUX-PROGRAM BACKOFFICE-SIM WORKDIR SANDBOX-DIR CASE
# CASE: save_and_check | config_interchange | database_tls
set -uo pipefail

exe=$1
linux_program=$2
backoffice_sim=$3
work=$4
sandbox_dir=$5
case_name=$6

account=wine-cafe
account_password=Wine-Flow-$RANDOM$RANDOM
passphrase=Wine-flow-passphrase-0123456789abcde
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

rm -rf "$work"
mkdir -p "$work"
# shellcheck source=tests/wine/app_test_lib.sh
source "$(dirname "$0")/app_test_lib.sh"
# shellcheck source=tests/wine/cafe_lib.sh
source "$(dirname "$0")/cafe_lib.sh"

# Two members of the café, the first one waiting at the counter with a card just read.
openCafe "7001, 7002" "(7001, '潮汐甲', '110101199001011234', '13900001111', '$account', 88.50, 1200),
  (7002, '潮汐乙', '110101199001015678', '13900002222', '$account', 1.00, 10)" 110101199001011234 潮汐甲

# The first check after the start loads the waiting member; both answers, with their content
# type, go to DIR/check.txt and DIR/profile.txt.
checkAndProfile() { # DIR
  local dir=$1 path
  for path in check profile; do
    curl -sS --max-time 30 -o "$dir/$path.body" -w '%{content_type}\n' "$url/api/$path" >"$dir/$path.type" ||
      fail "$dir: /api/$path did not answer"
    cat "$dir/$path.type" "$dir/$path.body" >"$dir/$path.txt"
  done
  [[ $(cat "$dir/check.body") == *'"hasProfile":true,"message":"已加载 潮汐甲 的画像"'* ]] ||
    fail "$dir: the check loaded no profile: $(cat "$dir/check.body")"
  [[ $(cat "$dir/profile.body") == '{"profile":{"user_info":{"id":7001,"username":"潮汐甲",'* ]] ||
    fail "$dir: /api/profile: $(head -c 300 "$dir/profile.body")"
}

expectSame() { # WHAT FILE-A FILE-B
  cmp -s "$2" "$3" || fail "$1 differ: $(diff "$2" "$3" | head -c 600)"
}

# The Run value for the executable at Unix path EXE-PATH, as the prefix's drive Z: shows it.
expectRunValue() { # EXE-PATH
  local windows_path="Z:${1//\//\\}"
  local windows_dir="${windows_path%\\*}"
  wine reg export "$run_key" "$work/run.reg" /y >/dev/null 2>&1 || fail "the Run key cannot be exported"
  python3 - "$work/run.reg" "cmd /c \"cd /d \"$windows_dir\" && start \"\" \"$windows_path\"\"" <<'PY' || fail "the Run value"
import re, sys
text = open(sys.argv[1], encoding="utf-16").read()
m = re.search(r'^"Tidewell"="((?:[^"\\]|\\.)*)"$', text, re.M)
if not m:
    sys.exit(f"no Tidewell value under the Run key:\n{text}")
value = re.sub(r'\\(.)', r'\1', m.group(1))
if value != sys.argv[2]:
    sys.exit(f"Run value {value!r}, expected {sys.argv[2]!r}")
PY
}

# Setup mode, a save, and the first check, in a fresh folder of KIND named NAME, left in
# $day_dir (not printed: a failure counted in a subshell would be lost). With LINE, the program
# is stopped only once its log holds that line (or 15 s have passed): the window's start, and
# with it the fallback's lines, may come after the flow's requests are done.
firstDay() { # KIND NAME [LINE]
  day_dir=$(prepareFolder "$1" "$2")
  startProgram "$1" "$day_dir"
  saveSetup "$day_dir"
  checkAndProfile "$day_dir"
  [[ -z ${3:-} ]] || waitLogText "$day_dir" "$3" || true
  stopRunning
}

case $case_name in
save_and_check)
  # Copied alone, without WebView2Loader.dll: the browser fallback says why.
  fallback="WebView2 不可用，改用系统浏览器: 未找到 WebView2Loader.dll"
  firstDay windows "潮汐 收银台" "$fallback"
  windows_dir=$day_dir
  grep -qF "$fallback" "$windows_dir/app.log" ||
    fail "no fallback line in $windows_dir/app.log: $(cat "$windows_dir/app.log")"
  expectRunValue "$windows_dir/tidewell.exe"

  firstDay linux linux-app
  linux_dir=$day_dir
  expectSame "the save answers" "$windows_dir/save.json" "$linux_dir/save.json"
  expectSame "the /api/check answers" "$windows_dir/check.txt" "$linux_dir/check.txt"
  expectSame "the /api/profile answers" "$windows_dir/profile.txt" "$linux_dir/profile.txt"
  ;;
config_interchange)
  # The Linux build's file, read by the Windows build asked for the browser.
  firstDay linux linux-saved
  linux_dir=$day_dir
  windows_dir=$(prepareFolder windows "潮汐-读取" no-config)
  cp "$linux_dir/config.yaml.enc" "$windows_dir/"
  startProgram windows "$windows_dir" TIDEWELL_BROWSER=1
  waitLogLines "$windows_dir" 6
  head -n 6 "$windows_dir/app.log" >"$windows_dir/startup.log"
  expectLogMessages "$windows_dir/startup.log" \
    "🚀 Tidewell启动成功！内置窗口: $url" \
    "🔄 正在监控刷卡记录..." \
    "Web 服务监听: :$port" \
    "已启用 TIDEWELL_BROWSER=1，使用外部浏览器" \
    "WebView2 不可用，改用系统浏览器: 已设置 TIDEWELL_BROWSER=1" \
    "浏览器访问地址: $url"
  checkAndProfile "$windows_dir"
  stopRunning
  expectSame "/api/check after reading the Linux file" "$linux_dir/check.txt" "$windows_dir/check.txt"
  expectSame "/api/profile after reading the Linux file" "$linux_dir/profile.txt" "$windows_dir/profile.txt"

  # And the Windows build's file, read by the Linux build.
  firstDay windows "潮汐-保存"
  windows_dir=$day_dir
  linux_dir=$(prepareFolder linux linux-reads no-config)
  cp "$windows_dir/config.yaml.enc" "$linux_dir/"
  startProgram linux "$linux_dir" TIDEWELL_BROWSER=1
  checkAndProfile "$linux_dir"
  stopRunning
  expectSame "/api/check after reading the Windows file" "$windows_dir/check.txt" "$linux_dir/check.txt"
  expectSame "/api/profile after reading the Windows file" "$windows_dir/profile.txt" "$linux_dir/profile.txt"
  ;;
database_tls)
  # What the member database's TLS shows under Wine. The server counts the TLS sessions it took.
  ca=$(memberSql --batch --skip-column-names -e 'SELECT @@global.ssl_ca') || fail "the sandbox names no CA"
  other_ca=${ca%/*}/other-ca.pem
  accepted() { memberSql --batch --skip-column-names -e "SHOW GLOBAL STATUS LIKE 'Ssl_accepts'" | cut -f2; }
  withTls() { # DIR TLS-YAML
    sed -i "s|database: $member_schema}|database: $member_schema, $2}|" "$1/deployment.yaml"
  }

  # Databases on loopback take the TLS they are offered: the Windows build's connections (the
  # billing and the member database, on the one sandbox server) run over Schannel's TLS as the
  # Linux build's run over OpenSSL's, and the Linux build verifies the member database's
  # certificate against the named CA.
  for kind in windows linux; do
    before=$(accepted)
    dir=$(prepareFolder $kind "$kind-tls")
    [[ $kind == linux ]] && withTls "$dir" "tls: verify, tls_ca: \"$ca\""
    startProgram $kind "$dir" TIDEWELL_BROWSER=1
    saveSetup "$dir"
    checkAndProfile "$dir"
    stopRunning
    (($(accepted) > before)) || fail "$kind: no TLS session reached the member database"
  done

  # Refused in words, never loaded: the Linux build for a CA that did not sign the certificate,
  # the Windows build for verified TLS at all, since Wine's Schannel does not verify a
  # certificate for an IP address (it fails closed; the check that succeeds is the Linux one).
  for kind in linux windows; do
    dir=$(prepareFolder $kind "$kind-refused")
    withTls "$dir" "tls: verify, tls_ca: \"$other_ca\""
    startProgram $kind "$dir" TIDEWELL_BROWSER=1
    saveSetup "$dir"
    answer=$(curl -sS --max-time 30 "$url/api/check")
    stopRunning
    expected='会员数据库 TLS 证书校验失败: 服务器证书不受信任，无法确认服务器的身份 (2026)'
    [[ $kind == windows ]] && expected='会员数据库 TLS '
    [[ $answer == *'"hasProfile":false'*"$expected"* ]] || fail "$kind: an untrusted member database: $answer"
  done
  ;;
*)
  echo "unknown case $case_name" >&2
  exit 2
  ;;
esac

finish "$case_name"
