#!/usr/bin/env bash
# scripts/package-windows: the zip holds the folder Tidewell/ with the program, the WebView2
# loader with its licence, the deployment template and the staff's instructions, and the
# unpacked program starts with the template beside it as shipped.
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
"$root/scripts/package-windows" --no-build --build-dir "$build_dir" --output "$zip" || fail "package-windows failed"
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

finish package
