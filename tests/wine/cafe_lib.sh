# A café for Tidewell to serve, shared by the scripts that run the Linux program and tidewell.exe
# side by side (sourced, not run; app_test_lib.sh first): the sandbox's accounts, a back-office
# simulator, and each program in a folder of its own, set up through its setup API.
#
# The sourcing script sets: work (a scratch folder), exe (tidewell.exe), linux_program,
# backoffice_sim, sandbox_dir (the MariaDB sandbox's folder) or db_port (its port), account,
# account_password, passphrase.

# The sandbox's accounts, and its port as it wrote it to its folder.
# shellcheck source=scripts/mariadb-sandbox.env
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/mariadb-sandbox.env"
if [[ -z ${db_port:-} ]]; then
  db_port=$(cat "$sandbox_dir/port") || { fail "no port in $sandbox_dir/port: is the MariaDB sandbox running?"; exit 1; }
fi


memberSql() { MYSQL_PWD=$member_password mariadb --no-defaults -h 127.0.0.1 -P "$db_port" -u $member_user $member_schema "$@"; }
billingSql() { MYSQL_PWD=$billing_password mariadb --no-defaults -h 127.0.0.1 -P "$db_port" -u $billing_user $billing_schema "$@"; }

# Starts the back-office simulator for the account with the members in MEMBERS (the rows id,
# username, ukey, number, 余额, integral, tab-separated); sets backoffice_port and backoffice_pid.
startBackoffice() { # MEMBERS
  backoffice_port=$(freePort)
  BACKOFFICE_SIM_PASSWORD=$account_password "$backoffice_sim" --port "$backoffice_port" --account "$account" \
    --members "$1" >"$work/backoffice_sim.log" 2>&1 &
  backoffice_pid=$!
  for _ in $(seq 100); do
    curl -s --max-time 1 "http://127.0.0.1:$backoffice_port/" >/dev/null && return 0
    sleep 0.1
  done
  fail "the back-office simulator did not start: $(cat "$work/backoffice_sim.log")"
}

# Opens the café for a script: the members ROWS of the account (an SQL VALUES list of id,
# username, ukey, number, `编号`, `余额`, integral; their ids are IDS), the card holder PAPER /
# NAME waiting at the counter, and the back-office simulator serving them. When the script
# exits, a running program and the simulator are stopped and the rows and the Run value go.
openCafe() { # IDS ROWS PAPER NAME
  cafe_member_ids=$1
  memberSql -e "DELETE FROM users WHERE id IN ($1) OR \`编号\` = '$account';
INSERT INTO users (id, username, ukey, number, \`编号\`, \`余额\`, integral) VALUES $2;" || exit 1
  memberSql --batch --skip-column-names -e "SELECT id, username, ukey, number, \`余额\`, integral FROM users
  WHERE \`编号\` = '$account' ORDER BY id" >"$work/members.tsv" || exit 1
  billingSql -e "DELETE FROM t_sys_online_user;
INSERT INTO t_sys_online_user (paper_id, real_name, client_name) VALUES ('$3', '$4', NULL);" || exit 1
  program_pid=
  backoffice_pid=
  trap closeCafe EXIT
  startBackoffice "$work/members.tsv"
}

closeCafe() {
  [[ -n $program_pid ]] && kill "$program_pid" 2>/dev/null
  [[ -n $backoffice_pid ]] && kill "$backoffice_pid" 2>/dev/null
  wait 2>/dev/null
  billingSql -e "DELETE FROM t_sys_online_user" 2>/dev/null
  memberSql -e "DELETE FROM users WHERE id IN ($cafe_member_ids)" 2>/dev/null
  wine reg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v Tidewell /f >/dev/null 2>&1
}

# Both programs listen on this one port, one at a time.
port=$(freePort)
url=http://127.0.0.1:$port

# The Linux build opens the browser through xdg-open: a recorder in its place.
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "$@" >>"%s/xdg-open.txt"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

# An empty folder with the program of KIND (windows or linux), the deployment settings the
# installer writes and, when a third argument says so, no configuration at all; else a
# configuration holding only the port, which is setup mode.
prepareFolder() { # KIND NAME [no-config]
  local dir
  if [[ $1 == windows ]]; then
    dir=$(freshFolder "$work" "$2" "$exe" tidewell.exe)
  else
    dir=$(freshFolder "$work" "$2" "$linux_program" tidewell)
  fi
  cat >"$dir/deployment.yaml" <<YAML
member_database: {host: 127.0.0.1, port: $db_port, username: $member_user, password: "$member_password", database: $member_schema}
backend_base_url: "http://127.0.0.1:$backoffice_port/"
config_passphrase: "$passphrase"
webview2_bootstrapper_url: "http://127.0.0.1:$(freePort)/webview2"
YAML
  [[ ${3:-} == no-config ]] || printf 'server:\n  port: %s\n' "$port" >"$dir/config.yaml"
  echo "$dir"
}

# Starts the program of KIND in DIR, with VAR=VALUE settings on top of the environment, and
# waits for its listener.
startProgram() { # KIND DIR [VAR=VALUE...]
  local kind=$1 dir=$2
  shift 2
  if [[ $kind == windows ]]; then
    (cd "$dir" && exec env "$@" wine ./tidewell.exe >stdout.txt 2>stderr.txt </dev/null) &
  else
    (cd "$dir" && exec env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$work/xdg" PATH="$work/bin:$PATH" "$@" \
      ./tidewell >stdout.txt 2>stderr.txt </dev/null) &
  fi
  program_pid=$!
  waitAnswer "$url/api/setup/status" $program_pid ||
    fail "$kind in $dir: no listener on $url; stderr: $(cat "$dir/stderr.txt")"
}

stopRunning() {
  stopProgram "$program_pid" "$port"
  program_pid=
}

# What the setup page sends for the sandbox and the simulator's account.
setupBody() {
  cat <<JSON
{"external":{"host":"127.0.0.1","port":$db_port,"username":"$billing_user","password":"$billing_password","database":"$billing_schema"},
 "store_id":"","backend":{"base_url":"","username":"$account","password":"$account_password"},
 "server_port":$port,"check_interval":3}
JSON
}

# Saves the setup in DIR's running program; its answer goes to DIR/save.json.
saveSetup() { # DIR
  curl -sS --max-time 60 -H 'Content-Type: application/json' --data-binary "$(setupBody)" \
    "$url/api/setup/save" >"$1/save.json" || fail "$1: the setup save did not answer"
  [[ $(cat "$1/save.json") == *'"ok":true'* ]] || fail "$1: the setup save failed: $(cat "$1/save.json")"
  [[ -s $1/config.yaml.enc ]] || fail "$1: no config.yaml.enc after the save"
  [[ ! -e $1/config.yaml ]] || fail "$1: the plain config.yaml is still there after the save"
}

