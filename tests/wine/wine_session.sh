#!/usr/bin/env bash
# One Wine session per test run: a fresh prefix set to Windows 10 and an Xvfb display without
# a window manager, kept up by a persistent wineserver until `stop`.
# usage: wine_session.sh start DIR | run DIR PROGRAM GROUP | exec DIR COMMAND... | stop DIR
set -euo pipefail

command=$1
dir=$2

export WINEPREFIX=$dir/prefix
export WINEDLLOVERRIDES="mscoree=;mshtml="
export WINEDEBUG=-all
unset WAYLAND_DISPLAY

skip() {
  echo "SKIPPED: Wine cannot start on this machine: $*"
  exit 77
}

case $command in
start)
  # Whatever an earlier run left behind goes first.
  if [[ -f $dir/xvfb.pid ]]; then kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true; fi
  if [[ -d $WINEPREFIX ]]; then wineserver -k 2>/dev/null || true; fi
  rm -rf "$dir"
  mkdir -p "$dir"

  if ! command -v wine >/dev/null || ! command -v wineserver >/dev/null; then
    echo "wine is not installed" >"$dir/unusable"
    echo "wine is not installed: the Windows tests will be skipped (scripts/install-deps installs it)"
    exit 0
  fi

  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" </dev/null >"$dir/xvfb.log" 2>&1 &
  echo $! >"$dir/xvfb.pid"
  for _ in $(seq 100); do
    [[ -s $dir/display ]] && break
    sleep 0.05
  done
  [[ -s $dir/display ]] || { echo "Xvfb did not start"; cat "$dir/xvfb.log"; exit 1; }
  export DISPLAY=":$(cat "$dir/display")"

  start=$(date +%s)
  # The server stays up between the test programs, so each starts in well under a second.
  wineserver -p </dev/null >"$dir/wineserver.log" 2>&1 || true
  if ! wineboot -i </dev/null >"$dir/wineboot.log" 2>&1; then
    echo "wineboot failed ($(tail -n 3 "$dir/wineboot.log" | tr '\n' ' '))" >"$dir/unusable"
    cat "$dir/unusable"
    exit 0
  fi
  wine reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10 /f </dev/null >>"$dir/wineboot.log" 2>&1
  echo "Wine prefix ready in $(($(date +%s) - start)) s on display $DISPLAY"
  ;;
run)
  program=$3
  group=$4
  [[ -f $dir/unusable ]] && skip "$(cat "$dir/unusable")"
  [[ -s $dir/display ]] || { echo "no Wine session: run the whole wine label (its start step prepares it)"; exit 1; }
  export DISPLAY=":$(cat "$dir/display")"
  # Wine starts its helper processes (COM, the desktop, devices) on first use, and they inherit
  # the output of the program that needed them and outlive it: on CTest's pipe they would keep
  # the test open until its time-out. The program writes to a file, shown once it has ended.
  output=$dir/run-$group.out
  status=0
  wine "$program" "$group" </dev/null >"$output" 2>&1 || status=$?
  cat "$output"
  exit $status
  ;;
exec)
  # Any command, with the session's prefix and display: for tests that drive a Windows
  # program from Linux.
  shift 2
  [[ -f $dir/unusable ]] && skip "$(cat "$dir/unusable")"
  [[ -s $dir/display ]] || { echo "no Wine session: run the whole wine label (its start step prepares it)"; exit 1; }
  export DISPLAY=":$(cat "$dir/display")"
  exec "$@"
  ;;
stop)
  if [[ -d $WINEPREFIX ]]; then wineserver -k 2>/dev/null || true; fi
  if [[ -f $dir/xvfb.pid ]]; then
    kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true
    rm -f "$dir/xvfb.pid"
  fi
  ;;
*)
  echo "unknown command $command" >&2
  exit 2
  ;;
esac
