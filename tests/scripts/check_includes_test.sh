#!/usr/bin/env bash
# scripts/check-includes on small trees: the real table passes the real src/, and each kind of
# break is refused with the file and line that broke it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
check=$root/scripts/check-includes
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

"$check" "$root/src" || { echo "FAIL: the tree's own src/ breaks its table"; failures=1; }

# A tree of three folders under the table: common at the bottom, http and display above it.
make_tree() { # DIR
  mkdir -p "$1"/{common,http,display}/platform/{linux,windows}
  printf 'common:\nhttp: common\ndisplay: common\n' >"$1/include_rules.txt"
  printf '#pragma once\n' >"$1/common/text.h"
  printf '#pragma once\n' >"$1/common/platform/linux/posix_file.h"
  printf '#pragma once\n' >"$1/common/platform/windows/win_file.h"
  printf '#include "common/text.h"\n#include <vector>\n' >"$1/http/listener.cpp"
  printf '#include "common/platform/linux/posix_file.h"\n' >"$1/http/platform/linux/socket_linux.cpp"
}

# name | file written | its text | what the message must say
cases=(
  "clean|||"
  "another subsystem|display/routes.cpp|#include \"http/listener.h\"|display/routes.cpp:2: display/ may not include \"http/listener.h\""
  "an upward include|common/text.cpp|#include \"display/routes.h\"|common/text.cpp:2: common/ may not include"
  "a folder the table does not list|http/answer.cpp|#include \"support/temp_dir.h\"|\"support/temp_dir.h\" is in support/"
  "no folder|http/answer.cpp|#include \"answer.h\"|names no folder"
  "platform code from portable code|http/connection.cpp|#include \"common/platform/linux/posix_file.h\"|is linux platform code, included from portable code"
  "another system's platform code|http/platform/windows/socket_windows.cpp|#include \"common/platform/linux/posix_file.h\"|is linux platform code, included from windows platform code"
  "a folder the table lacks|tools/x.cpp|#include \"common/text.h\"|its folder tools/ is not in include_rules.txt"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name file text expected <<<"$entry"
  tree=$work/${name// /_}
  make_tree "$tree"
  if [[ -n $file ]]; then
    mkdir -p "$(dirname "$tree/$file")"
    printf '// first line\n%s\n' "$text" >"$tree/$file"
  fi
  status=0
  output=$("$check" "$tree" 2>&1) || status=$?
  if [[ -z $expected ]]; then
    ((status == 0)) || { echo "FAIL [$name]: refused a clean tree: $output"; failures=1; }
  elif ((status != 1)) || [[ $output != *"$expected"* ]]; then
    echo "FAIL [$name]: status $status, expected 1 and '$expected' in: $output"
    failures=1
  fi
done
exit "$failures"
