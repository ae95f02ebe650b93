#!/usr/bin/env bash
# scripts/package-windows: without a certificate it builds unsigned and says so; with a
# throwaway one made here it signs tidewell.exe, tidewell-stop.exe, the uninstaller and the
# setup program, each verifiable, with the password on no command line. The zip holds the
# folder Tidewell/ with the program, the WebView2 loader with its licence, the deployment
# template and the staff's instructions, and the unpacked program starts with the template
# beside it as shipped. The program imports the restart registration and the minidump writer
# and registers itself; with the bootstrapper link at a closed port its fallback reason says
# in words what failed; a dump left in %LOCALAPPDATA%\Tidewell\crashes is named once at the
# next start; a restart by Windows works in the folder the crashed run worked in.
# usage (inside a Wine session): package_wine_test.sh SOURCE-DIR BUILD-DIR WORKDIR
set -uo pipefail

root=$1
build_dir=$2
work=$3

# shellcheck source=tests/wine/app_test_lib.sh
source "$(dirname "$0")/app_test_lib.sh"

rm -rf "$work"
mkdir -p "$work"
zip=$work/tidewell-windows-x64.zip
setup=$work/tidewell-windows-x64-setup.exe

# Without a certificate: unsigned, and said so.
env -u TIDEWELL_SIGN_PFX -u TIDEWELL_SIGN_PASSWORD -u TIDEWELL_SIGN_TIMESTAMP_URL \
  "$root/scripts/package-windows" --no-build --build-dir "$build_dir" --output "$work/unsigned/tidewell-windows-x64.zip" \
  >"$work/unsigned.out" 2>&1 || fail "package-windows without a certificate failed: $(cat "$work/unsigned.out")"
grep -q '^package-windows: not signed (TIDEWELL_SIGN_PFX and TIDEWELL_SIGN_PASSWORD are not set)' "$work/unsigned.out" ||
  fail "the unsigned build does not say so: $(cat "$work/unsigned.out")"
osslsigncode verify -in "$work/unsigned/tidewell-windows-x64-setup.exe" >/dev/null 2>&1 &&
  fail "the setup program built without a certificate carries a signature"

# With a throwaway certificate. osslsigncode is wrapped: it records its arguments and keeps a
# copy of what it signed, so the files packed into the setup program are verified too.
signing=$work/signing
mkdir -p "$signing/bin" "$signing/signed"
export SIGN_TEST_PASSWORD="throwaway-$RANDOM-$RANDOM-$RANDOM"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$signing/key.pem" -out "$signing/cert.pem" -days 2 \
  -subj "/CN=Tidewell throwaway signing" -addext extendedKeyUsage=codeSigning \
  -addext keyUsage=digitalSignature >/dev/null 2>&1 || fail "no throwaway certificate"
openssl pkcs12 -export -inkey "$signing/key.pem" -in "$signing/cert.pem" -out "$signing/test.pfx" \
  -passout env:SIGN_TEST_PASSWORD || fail "no PKCS#12 file"
cat >"$signing/bin/osslsigncode" <<WRAPPER
#!/usr/bin/env bash
printf '%s\\n' "\$*" >>"$signing/calls"
"$(command -v osslsigncode)" "\$@" || exit
in= out=
while ((\$#)); do
  case \$1 in
    -in) in=\$2; shift ;;
    -out) out=\$2; shift ;;
  esac
  shift
done
[[ -n \$out ]] && cp "\$out" "$signing/signed/\$(basename "\$in")"
exit 0
WRAPPER
chmod +x "$signing/bin/osslsigncode"
PATH="$signing/bin:$PATH" TIDEWELL_SIGN_PFX=$signing/test.pfx TIDEWELL_SIGN_PASSWORD=$SIGN_TEST_PASSWORD \
  "$root/scripts/package-windows" --no-build --build-dir "$build_dir" --output "$zip" >"$work/signed.out" 2>&1 ||
  fail "package-windows with a certificate failed: $(cat "$work/signed.out")"
grep -q "^package-windows: signed tidewell.exe, tidewell-stop.exe, the uninstaller and the setup program" \
  "$work/signed.out" || fail "the signed build does not say so: $(cat "$work/signed.out")"
grep -qF -- "$SIGN_TEST_PASSWORD" "$work/signed.out" "$signing/calls" && fail "the password shows in the output or on a command line"
[[ $(grep -c '^sign ' "$signing/calls") == 4 ]] || fail "osslsigncode signed $(grep -c '^sign ' "$signing/calls") files, expected 4"
grep '^sign ' "$signing/calls" | grep -qv -- '-h sha256' && fail "a file was not signed with SHA-256"
verifySigned() { # FILE WHAT
  local out
  out=$(osslsigncode verify -CAfile "$signing/cert.pem" -in "$1" 2>&1) || fail "$2 does not verify: $out"
  [[ $out == *"Message digest algorithm  : SHA256"* && $out == *"Subject: /CN=Tidewell throwaway signing"* ]] ||
    fail "$2: not signed with SHA-256 by the throwaway certificate: $out"
}
signed_files=("$signing"/signed/*)
[[ ${#signed_files[@]} == 4 ]] || fail "kept ${#signed_files[@]} signed files, expected 4"
for f in tidewell.exe tidewell-stop.exe tidewell-windows-x64-setup.exe; do
  [[ -f $signing/signed/$f ]] || fail "$f was not signed"
done
for f in "${signed_files[@]}"; do verifySigned "$f" "signed $(basename "$f")"; done
verifySigned "$setup" "the setup program"
cmp -s "$setup" "$signing/signed/tidewell-windows-x64-setup.exe" || fail "the setup program was changed after signing"

# A timestamp from a timestamp server of this test on loopback (openssl ts with a throwaway
# certificate of its own); one that does not answer fails the signing and leaves the file as
# it was.
tsa=$signing/tsa
mkdir -p "$tsa"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tsa/key.pem" -out "$tsa/cert.pem" -days 2 \
  -subj "/CN=Tidewell throwaway timestamps" -addext extendedKeyUsage=critical,timeStamping \
  -addext keyUsage=digitalSignature >/dev/null 2>&1 || fail "no timestamp certificate"
echo 01 >"$tsa/serial"
printf '%s\n' '[tsa]' 'default_tsa = test' '[test]' "serial = $tsa/serial" 'signer_digest = sha256' \
  'default_policy = 1.2.3.4.1' 'digests = sha256' 'ess_cert_id_alg = sha256' >"$tsa/tsa.cnf"
PYTHONPATH=$(dirname "$0") python3 - "$tsa" <<'PY' &
import os, subprocess, sys
from loopback_http import QuietHandler, serve
tsa = sys.argv[1]
class Timestamps(QuietHandler):
    def do_POST(self):
        with open(os.path.join(tsa, "query"), "wb") as f:
            f.write(self.rfile.read(int(self.headers["Content-Length"])))
        made = subprocess.run(["openssl", "ts", "-reply", "-config", os.path.join(tsa, "tsa.cnf"),
                               "-queryfile", os.path.join(tsa, "query"), "-inkey", os.path.join(tsa, "key.pem"),
                               "-signer", os.path.join(tsa, "cert.pem"), "-out", os.path.join(tsa, "reply")],
                              capture_output=True).returncode == 0
        body = open(os.path.join(tsa, "reply"), "rb").read() if made else b""
        self.answer(200 if made else 500, body, "application/timestamp-reply")
serve(Timestamps, tsa)
PY
tsa_pid=$!
waitPortFile "$tsa"
cp "$build_dir/windows/tidewell-stop.exe" "$tsa/stamped.exe"
cp "$build_dir/windows/tidewell-stop.exe" "$tsa/unstamped.exe"
TIDEWELL_SIGN_PFX=$signing/test.pfx TIDEWELL_SIGN_PASSWORD=$SIGN_TEST_PASSWORD \
  TIDEWELL_SIGN_TIMESTAMP_URL=http://127.0.0.1:$(cat "$tsa/port")/ "$root/scripts/sign-windows" "$tsa/stamped.exe" \
  >"$tsa/sign.out" 2>&1 || fail "signing with a timestamp failed: $(cat "$tsa/sign.out")"
stamped=$(osslsigncode verify -CAfile "$signing/cert.pem" -TSA-CAfile "$tsa/cert.pem" -in "$tsa/stamped.exe" 2>&1) ||
  fail "the timestamped file does not verify: $stamped"
[[ $stamped == *"Timestamp Server Signature verification: ok"* && $stamped == *"Issuer: /CN=Tidewell throwaway timestamps"* ]] ||
  fail "no timestamp of the test's server: $stamped"
TIDEWELL_SIGN_PFX=$signing/test.pfx TIDEWELL_SIGN_PASSWORD=$SIGN_TEST_PASSWORD \
  TIDEWELL_SIGN_TIMESTAMP_URL=http://127.0.0.1:$(freePort)/ "$root/scripts/sign-windows" "$tsa/unstamped.exe" \
  >"$tsa/refused.out" 2>&1 && fail "signing succeeded without its timestamp server"
cmp -s "$build_dir/windows/tidewell-stop.exe" "$tsa/unstamped.exe" || fail "a failed signing changed the file"
kill $tsa_pid 2>/dev/null
wait $tsa_pid 2>/dev/null
# The setup program beside the zip (installed, upgraded and uninstalled by installer_wine_test.sh).
[[ $(head -c 2 "$work/tidewell-windows-x64-setup.exe" 2>/dev/null) == MZ ]] || fail "no setup program beside the zip"

sdk=$("$root/scripts/windows-deps/webview2-sdk") || fail "no WebView2 SDK"
loader=$sdk/build/native/x64/WebView2Loader.dll
python3 - "$zip" "$work/unpacked" "$loader" "$sdk/LICENSE.txt" <<'PY' || fail "the zip's entries"
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = sorted(z.namelist())
want = sorted(["Tidewell/tidewell.exe", "Tidewell/WebView2Loader.dll", "Tidewell/WebView2Loader-LICENSE.txt",
               "Tidewell/deployment.yaml", "Tidewell/使用说明.txt"])
if names != want:
    sys.exit(f"entries {names}, expected {want}")
if z.testzip() is not None:
    sys.exit("a damaged entry")
z.extractall(sys.argv[2])
readme = z.read("Tidewell/使用说明.txt")
if not readme.startswith(b"\xef\xbb\xbf") or b"\n" in readme.replace(b"\r\n", b""):
    sys.exit("使用说明.txt is not UTF-8 with a byte order mark and CRLF line ends")
if not z.read("Tidewell/tidewell.exe").startswith(b"MZ"):
    sys.exit("tidewell.exe is not a Windows program")
if z.read("Tidewell/WebView2Loader.dll") != open(sys.argv[3], "rb").read():
    sys.exit("WebView2Loader.dll is not the SDK's x64 loader")
if z.read("Tidewell/WebView2Loader-LICENSE.txt") != open(sys.argv[4], "rb").read():
    sys.exit("the licence text is not the SDK's")
template = z.read("Tidewell/deployment.yaml").decode()
if "# webview2_bootstrapper_url:" not in template:
    sys.exit("the template does not name webview2_bootstrapper_url")
PY

verifySigned "$work/unpacked/Tidewell/tidewell.exe" "the zip's tidewell.exe"
# The restart registration is imported, so Windows can be asked. The minidump writer's dbghelp is
# delay-loaded from System32 (cmake/delay-load.cmake), which wine_dll_search checks.
imports=$(x86_64-w64-mingw32-objdump -p "$work/unpacked/Tidewell/tidewell.exe")
for f in RegisterApplicationRestart SetUnhandledExceptionFilter; do
  [[ $imports == *" $f"* ]] || fail "tidewell.exe does not import $f"
done

dir=$work/unpacked/Tidewell
port=$(freePort)
# Only the port, off the default 8080 that other tests use; the template stays as shipped, so
# the browser is forced: the runtime check would go to Microsoft's bootstrapper link.
printf 'server:\n  port: %s\n' "$port" >"$dir/config.yaml"
(cd "$dir" && exec env TIDEWELL_BROWSER=1 wine ./tidewell.exe >stdout.txt 2>stderr.txt </dev/null) &
pid=$!
waitAnswer "http://127.0.0.1:$port/api/setup/status" $pid ||
  fail "the unpacked program does not answer; stderr: $(cat "$dir/stderr.txt" 2>/dev/null)"
[[ $answer == *'"needs_setup":true'* ]] || fail "status: $answer"
stopProgram $pid "$port"

# A dump of an earlier crash where the program keeps them, and the bootstrapper link at a
# closed loopback port: the start names the dump, registers for a restart in this folder,
# and the fallback reason says in words that nothing answered.
windowsVariable() { wine cmd /c "echo %$1%" 2>/dev/null | tr -d '\r'; }
crashes_win="$(windowsVariable LOCALAPPDATA)\\Tidewell\\crashes"
crashes=$(winepath -u "$crashes_win" 2>/dev/null)
dump=tidewell-20261201-101500-123-4242.dmp
mkdir -p "$crashes"
printf 'MDMP' >"$crashes/$dump"
: >"$dir/app.log"
writeDeployment "$dir" "http://127.0.0.1:$(freePort)/webview2"
(cd "$dir" && exec env WINEDEBUG=-all,fixme+all wine ./tidewell.exe >stdout.txt 2>stderr.txt </dev/null) &
pid=$!
waitAnswer "http://127.0.0.1:$port/api/setup/status" $pid || fail "no answer with the closed bootstrapper link"
waitLogLines "$dir" 7 || fail "the fallback did not come: $(cat "$dir/app.log")"
stopProgram $pid "$port"
url=http://127.0.0.1:$port
line1=$(head -n 1 "$dir/app.log")
[[ $line1 =~ ^APP:\ $stamp\ [a-z_]+\.cpp:[0-9]+:\ ERROR:\ ⚠️\ 上次运行异常退出，诊断文件已保存:\ (.*)$ ]] ||
  fail "the first line does not name the dump: $line1"
[[ ${BASH_REMATCH[1]:-} == "$crashes_win\\$dump" ]] || fail "the dump named: ${BASH_REMATCH[1]:-}, expected $crashes_win\\$dump"
tail -n +2 "$dir/app.log" >"$work/rest.log"
expectLogMatching "$work/rest.log" \
  "⚙️ 首次运行，内置窗口将打开配置向导: $url" \
  "Web 服务监听: :$port" \
  "系统支持 WebView2 但未安装，将自动静默安装" \
  "未检测到 WebView2，开始静默下载并安装（Windows 10 \(Build [0-9]+\)）\.\.\." \
  "WebView2 不可用，改用系统浏览器: WebView2 未安装，静默自动安装失败：下载 WebView2 安装包失败: 无法连接到服务器 \(12029\)" \
  "浏览器访问地址: $url"
grep -q "Windows error" "$dir/app.log" && fail "app.log has a bare Windows error number"
# Wine keeps the registration as a stub that says what it was given: the folder to restart
# in, and no restart after an update or a reboot (RESTART_NO_PATCH | RESTART_NO_REBOOT).
grep -q 'RegisterApplicationRestart (L"/restart-in .*",12)' "$dir/stderr.txt" ||
  fail "no restart registration: $(grep -i restart "$dir/stderr.txt")"

# Started again as Windows restarts it, from another folder: app.log goes where the crashed
# run kept it, and the dump already named is not named again.
: >"$dir/app.log"
mkdir -p "$work/elsewhere"
(cd "$work/elsewhere" && exec env TIDEWELL_BROWSER=1 wine "$(windowsPath "$dir")\\tidewell.exe" /restart-in "$(windowsPath "$dir")" \
  >"$dir/stdout.txt" 2>"$dir/stderr.txt" </dev/null) &
pid=$!
waitAnswer "http://127.0.0.1:$port/api/setup/status" $pid || fail "no answer after a restart"
waitLogLines "$dir" 4 || fail "the restarted program wrote no log in its folder"
stopProgram $pid "$port"
[[ ! -e $work/elsewhere/app.log ]] || fail "the restarted program wrote app.log where Windows started it"
grep -q "上次运行异常退出" "$dir/app.log" && fail "the dump was named a second time: $(cat "$dir/app.log")"
rm -rf "$crashes"

finish package
