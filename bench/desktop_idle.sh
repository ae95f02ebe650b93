#!/usr/bin/env bash
# Idle cost of the desktop window: CPU use over a quiet period with the window expanded and
# with it collapsed to the peek strip (goal while collapsed: under 0.5 % of one core), and
# memory with the window open. Runs the real binary under Xvfb without a window manager.
# usage: bench/desktop_idle.sh [BUILD_DIR]   (IDLE_SECONDS=60 by default)
set -euo pipefail

build=${1:-build}
binary=$build/tidewell
probe=$build/tests/desktop/desktop_probe
seconds=${IDLE_SECONDS:-60}
[[ -x $binary && -x $probe ]] || { echo "build tidewell and desktop_probe first" >&2; exit 2; }

work=$(mktemp -d)
app_pid=""
xvfb_pid=""
cleanup() {
  if [[ -n $app_pid ]]; then kill -TERM -- "-$app_pid" 2>/dev/null || true; fi
  if [[ -n $xvfb_pid ]]; then kill -TERM "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

port=$((20000 + RANDOM % 40000))
while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((20000 + RANDOM % 40000)); done
mkdir "$work/app"
cp "$binary" "$work/app/tidewell"
printf 'server:\n  port: %s\n' "$port" >"$work/app/config.yaml"
(cd "$work/app" && exec setsid ./tidewell >/dev/null 2>&1) &
app_pid=$!

window=""
for _ in $(seq 300); do
  window=$("$probe" find Tidewell 2>/dev/null) && break
  sleep 0.1
done
[[ -n $window ]] || { echo "no window" >&2; exit 1; }
sleep 3  # docked, page loaded

# CPU time of one process in nanoseconds: the scheduler's own account of every thread, finer
# than the clock ticks of /proc/PID/stat.
cpu_of() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{sum += $1} END {printf "%d\n", sum}'; }
group_pids() { pgrep -g "$app_pid" | tr '\n' ' '; }
cpu_of_group() {
  local sum=0
  for p in $(group_pids); do sum=$((sum + $(cpu_of "$p"))); done
  echo "$sum"
}

measure() {
  local label=$1
  local own0 all0 own1 all1
  own0=$(cpu_of "$app_pid")
  all0=$(cpu_of_group)
  sleep "$seconds"
  own1=$(cpu_of "$app_pid")
  all1=$(cpu_of_group)
  awk -v l="$label" -v o=$((own1 - own0)) -v a=$((all1 - all0)) -v s="$seconds" 'BEGIN {
    printf "%-10s tidewell %.3f %% of one core, with web engine helpers %.3f %% (over %d s)\n",
           l, 100 * o / 1e9 / s, 100 * a / 1e9 / s, s }'
}

memory() {
  for p in $(group_pids); do
    local name pss rss
    name=$(cat "/proc/$p/comm")
    pss=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup")
    rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$p/status")
    awk -v n="$name" -v p="$pss" -v r="$rss" 'BEGIN { printf "  %-22s PSS %7.1f MB  RSS %7.1f MB\n", n, p / 1024, r / 1024 }'
  done
}

echo "memory with the window open:"
memory
measure expanded
"$probe" close "$window"
sleep 1
echo "collapsed to $("$probe" geometry "$window")"
measure collapsed
