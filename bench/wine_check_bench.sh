#!/usr/bin/env bash
# The steady swipe check of the Linux program and of tidewell.exe under Wine, measured alike:
# each runs as its own process in a folder of its own, set up through its setup API against the
# MariaDB sandbox and the back-office simulator, and build/bench/check_bench times /api/check
# over one keep-alive connection beside the same five billing queries made directly. Wine is
# not Windows: the Windows figure is for comparison with the Linux one only.
#
#   scripts/mariadb-sandbox start build/mariadb-sandbox   (on a free port, which it writes to port there)
#   bench/wine_check_bench.sh "$(cat build/mariadb-sandbox/port)" [BUILD-DIR]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

db_port=${1:?usage: wine_check_bench.sh DB-PORT [BUILD-DIR]}
build_dir=$(realpath -m "${2:-$root/build}")
exe=$build_dir/windows/tidewell.exe
linux_program=$build_dir/tidewell
backoffice_sim=$build_dir/tools/backoffice_sim
check_bench=$build_dir/bench/check_bench
for f in "$exe" "$linux_program" "$backoffice_sim" "$check_bench"; do
  [[ -f $f ]] || { echo "wine_check_bench: $f is missing (build first)" >&2; exit 1; }
done

# check_bench seeds the waiting card holder and member 9001 of this store itself.
account=bench-store
account_password=Bench-$RANDOM$RANDOM
passphrase=Bench-config-passphrase-0123456789ab
work=$build_dir/wine-bench
session=$work/session

rm -rf "$work"
mkdir -p "$work"
# shellcheck source=tests/wine/app_test_lib.sh
source "$root/tests/wine/app_test_lib.sh"
# shellcheck source=tests/wine/cafe_lib.sh
source "$root/tests/wine/cafe_lib.sh"

bash "$root/tests/wine/wine_session.sh" start "$session" >"$work/session.log" || { cat "$work/session.log"; exit 1; }
export WINEPREFIX=$session/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
DISPLAY=":$(cat "$session/display")"
export DISPLAY
program_pid=
cleanup() {
  [[ -n $program_pid ]] && kill "$program_pid" 2>/dev/null
  [[ -n ${backoffice_pid:-} ]] && kill "$backoffice_pid" 2>/dev/null
  wait 2>/dev/null
  bash "$root/tests/wine/wine_session.sh" stop "$session"
}
trap cleanup EXIT

printf '9001\t基准\tBENCH-0001\t13900000000\t1.00\t0\n' >"$work/members.tsv"
startBackoffice "$work/members.tsv"

for kind in linux windows; do
  dir=$(prepareFolder $kind "$kind")
  startProgram $kind "$dir"
  saveSetup "$dir"
  ((failures == 0)) || exit 1
  echo "== $kind ($([[ $kind == windows ]] && echo "tidewell.exe under $(wine --version)" || echo "build/tidewell"))"
  "$check_bench" "$db_port" --server "$port" "$program_pid" || fail "check_bench against the $kind program"
  stopRunning
done
((failures == 0))
