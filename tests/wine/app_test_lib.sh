# Shared by the scripts that drive tidewell.exe under Wine from Linux (sourced, not run).

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Ends the script with the verdict for CASE.
finish() { # CASE
  if ((failures > 0)); then
    echo "$1: $failures failure(s)"
    exit 1
  fi
  echo "$1: passed"
  exit 0
}

freePort() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# A fresh folder under WORK holding only the program PROGRAM, named as NAME.
freshFolder() { # WORK FOLDER-NAME PROGRAM NAME
  local dir=$1/$2
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$3" "$dir/$4"
  echo "$dir"
}

stamp='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'
logHead="APP: $stamp logger\.cpp:[0-9]+: INFO: "

# Checks that LOG holds exactly the messages given, in order, each as an INFO line.
expectLogMessages() { # LOG MESSAGE...
  matchLog exact "$@"
}

# The same, each message matched in full by an extended regular expression.
expectLogMatching() { # LOG REGEX...
  matchLog regex "$@"
}

matchLog() { # exact|regex LOG EXPECTED...
  local mode=$1 log=$2
  shift 2
  local expected=("$@") i=0 line message ok
  while IFS= read -r line || [[ -n $line ]]; do
    ok=0
    if ((i < ${#expected[@]})) && [[ $line =~ ^$logHead(.*)$ ]]; then
      message=${BASH_REMATCH[1]}
      if [[ $mode == exact ]]; then
        [[ $message == "${expected[i]}" ]] && ok=1
      else
        [[ $message =~ ^${expected[i]}$ ]] && ok=1
      fi
    fi
    if ((i >= ${#expected[@]})); then
      fail "$log: extra log line: $line"
    elif ((!ok)); then
      fail "$log: log line $((i + 1)): $(printf '%q' "$line"), expected the message ${expected[i]}"
    fi
    i=$((i + 1))
  done <"$log"
  ((i == ${#expected[@]})) || fail "$log has $i lines, expected ${#expected[@]}: $(cat "$log" 2>/dev/null)"
}

# deployment.yaml for DIR whose WebView2 bootstrapper link is URL: no test lets the program
# reach an address outside loopback.
writeDeployment() { # DIR URL
  printf 'webview2_bootstrapper_url: "%s"\n' "$2" >"$1/deployment.yaml"
}

# The Windows form of the folder DIR, as the program sees its own folder.
windowsPath() { # DIR
  winepath -w "$1" 2>/dev/null
}

# Waits up to 5 s for a server of loopback_http.py to write DIR/port.
waitPortFile() { # DIR
  for _ in $(seq 100); do
    [[ -s $1/port ]] && return 0
    sleep 0.05
  done
  return 1
}

# Waits until DIR/app.log has at least COUNT lines.
waitLogLines() { # DIR COUNT
  for _ in $(seq 100); do
    [[ $(grep -c '' "$1/app.log" 2>/dev/null) -ge $2 ]] && return 0
    sleep 0.1
  done
  return 1
}

# Waits up to 15 s for a line of DIR/app.log that holds TEXT.
waitLogText() { # DIR TEXT
  for _ in $(seq 150); do
    grep -qF "$2" "$1/app.log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Waits up to 30 s for URL to answer while process PID runs; leaves the body in $answer.
waitAnswer() { # URL PID
  answer=
  for _ in $(seq 300); do
    answer=$(curl -sf --max-time 2 "$1") && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Ends process PID and waits until nothing listens on PORT any more.
stopProgram() { # PID PORT
  kill "$1" 2>/dev/null
  wait "$1" 2>/dev/null
  for _ in $(seq 100); do
    curl -s --max-time 1 "http://127.0.0.1:$2/" >/dev/null || return 0
    sleep 0.1
  done
  fail "port $2 still answers after the program ended"
}
