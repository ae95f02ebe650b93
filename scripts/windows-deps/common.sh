# Helpers shared by the Windows dependency recipes; sourced, never run.
# The libraries are cross-built with mingw-w64 (posix threads) from Debian's own source packages,
# as static libraries, so the Windows program is built from the same code as the Linux one.

set -euo pipefail
shopt -s inherit_errexit

WINDEPS_RECIPES=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WINDEPS_TOOLCHAIN=$(cd "$WINDEPS_RECIPES/../../cmake" && pwd)/mingw-w64-posix.cmake
WINDEPS_JOBS=${WINDEPS_JOBS:-2}

log() { printf '[%(%H:%M:%S)T] %s\n' -1 "$*" >&2; }

# Runs a long step quietly, its output in LOGFILE; on failure shows the end of it.
quietly() { # LOGFILE COMMAND...
  local logfile=$1
  shift
  if ! nice -n 10 "$@" >"$logfile" 2>&1; then
    log "failed: $* (last lines of $logfile follow)"
    tail -n 40 "$logfile" >&2
    return 1
  fi
}

# The name of the file of a .dsc's file list that matches the extended regular expression.
dsc_file() { # DSC REGEX
  awk '/^Files:/ { files = 1; next } /^[^ ]/ { files = 0 } files { print $3 }' "$1" | grep -E -m1 "$2"
}

# Applies the quilt series of an unpacked source tree with plain `patch`, leaving out the
# patches named in SKIP (space-separated). Series syntax: one patch a line, optionally
# followed by its -p level; "#" starts a comment.
apply_series() { # TREE [SKIP]
  local tree=$1 skip=" ${2:-} " name level
  [[ -f $tree/debian/patches/series ]] || return 0
  while read -r name level _; do
    [[ -z $name || $name == \#* ]] && continue
    if [[ $skip == *" $name "* ]]; then
      log "  leaving out $name"
      continue
    fi
    patch -d "$tree" "${level:--p1}" --forward --batch --quiet <"$tree/debian/patches/$name" ||
      { log "patch $name does not apply"; return 1; }
  done <"$tree/debian/patches/series"
}

# Unpacks a fetched source package (orig tarball + debian/) without applying its patches.
# apt-get source checked the files against the signed index already, and dpkg-source checks
# them against the .dsc, so the .dsc's own signature is not checked again.
unpack_source() { # DSC TREE
  quietly "$2.unpack.log" dpkg-source --no-check --skip-patches -x "$1" "$2"
}

# Configures a CMake project for Windows with the options every recipe shares (static,
# Release, Ninja) and builds TARGET; EXTRA are the recipe's own -D options. The logs stay in
# BUILD.
cross_cmake() { # SOURCE BUILD PREFIX TARGET EXTRA...
  local source=$1 build=$2 prefix=$3 target=$4
  shift 4
  mkdir -p "$build"
  quietly "$build/configure.log" cmake -S "$source" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$WINDEPS_TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@"
  quietly "$build/build.log" cmake --build "$build" --target "$target" -j "$WINDEPS_JOBS"
}
