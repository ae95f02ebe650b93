#!/usr/bin/env bash
# The setup program under Wine on a café (the MariaDB sandbox and the back-office simulator):
# a silent install with the chain's deployment.yaml beside the setup program, the first start
# from the install folder and the setup save, an upgrade while the program runs, and a silent
# uninstall while it runs. The program is started by its Windows path, as the shortcut and the
# Run value start it. With the certificate the setup program was signed with, the installed
# program and uninstaller must verify against it.
# usage (inside a Wine session): installer_wine_test.sh SETUP BACKOFFICE-SIM WORKDIR SANDBOX-DIR VERSION [CA-FILE]
set -uo pipefail

setup=$1
backoffice_sim=$2
work=$3
sandbox_dir=$4
version=$5
ca_file=${6:-}
account=wine-setup
account_password=Wine-Setup-$RANDOM$RANDOM
passphrase=Wine-setup-passphrase-0123456789abcd
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tidewell'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

rm -rf "$work"
mkdir -p "$work"
# shellcheck source=tests/wine/app_test_lib.sh
source "$(dirname "$0")/app_test_lib.sh"
# shellcheck source=tests/wine/cafe_lib.sh
source "$(dirname "$0")/cafe_lib.sh"

openCafe 7101 "(7101, '潮汐丙', '110101199002021234', '13900003333', '$account', 20.00, 300)" 110101199002021234 潮汐丙

windowsVariable() { wine cmd /c "echo %$1%" 2>/dev/null | tr -d '\r'; }
install_dir_win="$(windowsVariable LOCALAPPDATA)\\Programs\\Tidewell"
install_dir=$(winepath -u "$install_dir_win" 2>/dev/null)
shortcut=$(winepath -u "$(windowsVariable APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs\\Tidewell.lnk" 2>/dev/null)
[[ -n $install_dir && -n $shortcut ]] || { fail "the prefix's folders are unknown"; finish installer; }
[[ ! -e $install_dir ]] || fail "$install_dir exists before the install"

# The setup program as a café chain hands it out, with its deployment.yaml beside it.
media=$work/media
mkdir -p "$media"
cp "$setup" "$media/tidewell-setup.exe"
cat >"$media/deployment.yaml" <<YAML
member_database: {host: 127.0.0.1, port: $db_port, username: $member_user, password: "$member_password", database: $member_schema}
backend_base_url: "http://127.0.0.1:$backoffice_port/"
config_passphrase: "$passphrase"
webview2_bootstrapper_url: "http://127.0.0.1:$(freePort)/webview2"
YAML

runSetup() { # WHAT
  (cd "$media" && exec timeout 120 wine ./tidewell-setup.exe /S </dev/null >"$work/setup.out" 2>&1)
  local status=$?
  [[ $status == 0 ]] || fail "$1: the setup program ended with $status: $(cat "$work/setup.out")"
}

startInstalled() {
  (cd "$install_dir" && exec wine "$install_dir_win\\tidewell.exe" >"$work/stdout.txt" 2>"$work/stderr.txt" </dev/null) &
  program_pid=$!
  waitAnswer "$url/api/setup/status" $program_pid || fail "the installed program does not answer: $(cat "$work/stderr.txt")"
}

# Values of a registry key as JSON, read from `wine reg export` (UTF-16).
keyValues() { # KEY
  rm -f "$work/key.reg"
  wine reg export "$1" "$work/key.reg" /y >/dev/null 2>&1 || { echo '{}'; return; }
  python3 - "$work/key.reg" <<'PY'
import json, re, sys
text = open(sys.argv[1], encoding="utf-16").read()
values = {}
for name, data in re.findall(r'^"([^"]+)"=(.*)$', text, re.M):
    if data.startswith('"'):
        values[name] = data[1:-1].replace('\\"', '"').replace("\\\\", "\\")
    elif data.startswith("dword:"):
        values[name] = int(data[6:], 16)
print(json.dumps(values))
PY
}

expectInstalledEntry() {
  keyValues "$uninstall_key" | python3 -c '
import json, sys
v = json.load(sys.stdin)
folder, version = sys.argv[1], sys.argv[2]
want = {
    "DisplayName": "Tidewell",
    "DisplayVersion": version,
    "Publisher": "Tidewell",
    "DisplayIcon": folder + "\\tidewell.exe,0",
    "UninstallString": "\"" + folder + "\\uninstall.exe\"",
    "QuietUninstallString": "\"" + folder + "\\uninstall.exe\" /S",
    "InstallLocation": folder,
}
bad = [f"{k}: {v.get(k)!r}, expected {w!r}" for k, w in want.items() if v.get(k) != w]
size = v.get("EstimatedSize")
if not isinstance(size, int) or size < 1000:
    bad.append(f"EstimatedSize: {size!r}")
print("\n".join(bad))
sys.exit(1 if bad else 0)' "$install_dir_win" "$version" || fail "the uninstall entry"
}

settings=(config.yaml.enc deployment.yaml app.log)
program_files=(tidewell.exe WebView2Loader.dll WebView2Loader-LICENSE.txt 使用说明.txt uninstall.exe)

# 1. A silent install: the files, the shortcut, the uninstall entry, the chain's settings.
runSetup "install"
for f in "${program_files[@]}"; do [[ -f $install_dir/$f ]] || fail "install: $f is missing"; done
cmp -s "$media/deployment.yaml" "$install_dir/deployment.yaml" || fail "install: deployment.yaml is not the chain's"
[[ -f $shortcut ]] || fail "install: no Start-menu shortcut at $shortcut"
expectInstalledEntry
if [[ -n $ca_file ]]; then
  for f in tidewell.exe uninstall.exe; do
    osslsigncode verify -CAfile "$ca_file" -in "$install_dir/$f" >"$work/verify.out" 2>&1 ||
      fail "install: the installed $f does not verify: $(cat "$work/verify.out")"
  done
fi

# 2. The first start: setup mode, with the chain's deployment settings in force.
printf 'server:\n  port: %s\n' "$port" >"$install_dir/config.yaml"
startInstalled
[[ $answer == *'"needs_setup":true'* ]] || fail "first start: $answer"
page=$(curl -sS --max-time 10 "$url/")
[[ $page == *"http://127.0.0.1:$backoffice_port/"* ]] ||
  fail "first start: the setup page does not offer the chain's back office"
saveSetup "$install_dir"
check=$(curl -sS --max-time 30 "$url/api/check")
[[ $check == *'"hasProfile":true,"message":"已加载 潮汐丙 的画像"'* ]] || fail "after the save: $check"
[[ $(keyValues "$run_key") == *"$(printf '%s' "$install_dir_win" | sed 's/\\/\\\\/g')\\\\tidewell.exe"* ]] ||
  fail "the Run value does not name the installed program: $(keyValues "$run_key")"
waitLogLines "$install_dir" 1
mkdir -p "$work/before"
for f in "${settings[@]}"; do cp "$install_dir/$f" "$work/before/$f" || fail "no $f after the save"; done

# 3. An upgrade while the program runs: it is ended, the settings stay byte for byte, the new
# program starts configured.
old_pid=$program_pid
runSetup "upgrade"
for _ in $(seq 50); do kill -0 "$old_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$old_pid" 2>/dev/null && fail "upgrade: the running program was not ended"
wait "$old_pid" 2>/dev/null
program_pid=
for f in "${settings[@]}"; do cmp -s "$work/before/$f" "$install_dir/$f" || fail "upgrade: $f changed"; done
[[ ! -e $install_dir/config.yaml ]] || fail "upgrade: a plain config.yaml came back"
expectInstalledEntry
startInstalled
[[ $answer == *'"needs_setup":false'* ]] || fail "after the upgrade: $answer"
check=$(curl -sS --max-time 30 "$url/api/check")
[[ $check == *'"hasProfile":true'* ]] || fail "after the upgrade: $check"

# 4. A silent uninstall while the program runs: the program, its shortcut, its entry and its
# Run value go; the settings and the log stay.
wine "$install_dir_win\\uninstall.exe" /S </dev/null >"$work/uninstall.out" 2>&1
# The uninstaller hands over to a copy of itself in %TEMP% and returns at once.
for _ in $(seq 300); do
  [[ ! -e $install_dir/uninstall.exe && $(keyValues "$uninstall_key") == '{}' ]] && break
  sleep 0.2
done
for _ in $(seq 50); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$program_pid" 2>/dev/null && fail "uninstall: the running program was not ended"
wait "$program_pid" 2>/dev/null
program_pid=
for f in "${program_files[@]}"; do [[ ! -e $install_dir/$f ]] || fail "uninstall: $f is still there"; done
[[ ! -e $shortcut ]] || fail "uninstall: the shortcut is still there"
[[ $(keyValues "$uninstall_key") == '{}' ]] || fail "uninstall: the uninstall entry is still there"
[[ $(keyValues "$run_key") != *'"Tidewell"'* ]] || fail "uninstall: the Run value is still there"
for f in "${settings[@]}"; do [[ -f $install_dir/$f ]] || fail "uninstall: $f was removed"; done
cmp -s "$work/before/config.yaml.enc" "$install_dir/config.yaml.enc" || fail "uninstall: config.yaml.enc changed"

finish installer
