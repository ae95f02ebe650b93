# MariaDB Connector/C: the libmariadb/ folder of Debian's mariadb source (self-contained, with
# its own zlib), static, TLS through Schannel, every authentication plugin built in.
source_package=mariadb
upstream_version='10.11.*'

# Keeps only the parts of a patch that change files under libmariadb/: the rest of the
# 115 MB tree is never unpacked. Hunk lengths are counted, so a changed line that starts
# with "--" or "++" is never taken for a file header.
connector_part_of_patch() {
  awk 'function emit(line) { if (keep) print line }
       function count(range) { return index(range, ",") ? substr(range, index(range, ",") + 1) + 0 : 1 }
       old > 0 || new > 0 {
         c = substr($0, 1, 1)
         if (c == "-") old--; else if (c == "+") new--; else if (c != "\\") { old--; new-- }
         emit($0); next
       }
       /^(diff|Index:) / { keep = 0; next }
       /^--- / { held = $0; next }
       /^\+\+\+ / { keep = ($2 ~ /^[^\/]+\/libmariadb\//); emit(held); emit($0); next }
       /^@@ / { old = count($2); new = count($3); emit($0); next }
       { emit($0) }' "$1"
}

build_library() { # DSC WORK PREFIX
  local dsc=$1 work=$2 prefix=$3 dir name part
  dir=$(dirname "$dsc")
  mkdir -p "$work/src" "$work/debian"
  quietly "$work/unpack.log" tar -xf "$dir/$(dsc_file "$dsc" '\.orig\.tar\.')" -C "$work/src" \
    --strip-components=1 --wildcards '*/libmariadb/*'
  tar -xf "$dir/$(dsc_file "$dsc" '\.debian\.tar\.')" -C "$work" debian/patches
  while read -r name _; do
    [[ -z $name || $name == \#* ]] && continue
    part=$(connector_part_of_patch "$work/debian/patches/$name")
    [[ -n $part ]] || continue
    log "  applying the Connector/C part of $name"
    patch -d "$work/src" -p1 --forward --batch --quiet <<<"$part"
  done <"$work/debian/patches/series"

  cross_cmake "$work/src/libmariadb" "$work/build" "$prefix" mariadbclient \
    -DINSTALL_LIBDIR=lib -DINSTALL_INCLUDEDIR=include/mariadb \
    -DWITH_SSL=SCHANNEL -DWITH_UNIT_TESTS=OFF -DWITH_CURL=OFF -DWITH_EXTERNAL_ZLIB=OFF \
    -DWITH_ICONV=OFF -DWITH_MSI=OFF -DWITH_SIGNCODE=OFF \
    -DCLIENT_PLUGIN_DIALOG=OFF -DCLIENT_PLUGIN_REMOTE_IO=OFF -DCLIENT_PLUGIN_AUTH_GSSAPI_CLIENT=OFF \
    -DCLIENT_PLUGIN_CLIENT_ED25519=STATIC -DCLIENT_PLUGIN_CACHING_SHA2_PASSWORD=STATIC \
    -DCLIENT_PLUGIN_SHA256_PASSWORD=STATIC -DCLIENT_PLUGIN_MYSQL_CLEAR_PASSWORD=STATIC \
    -DCLIENT_PLUGIN_PVIO_NPIPE=STATIC -DCLIENT_PLUGIN_PVIO_SHMEM=STATIC
  # Only the static library was built, so only its component is installed.
  quietly "$work/build/install.log" cmake --install "$work/build" --component Development
}
