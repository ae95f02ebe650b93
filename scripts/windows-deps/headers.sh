# The header-only libraries, in a folder that holds nothing else (the host's /usr/include must
# never be on the Windows include path):
#  - cpp-httplib from Debian's source package with its patches: the -dev package ships a header
#    whose implementation lives in a Linux shared library, the source has the full header;
#  - nlohmann-json and fmt (used with FMT_HEADER_ONLY) as the installed Debian -dev packages
#    have them, so both builds compile the same versions.
source_package=cpp-httplib
upstream_version=0.11.4+ds
header_packages=(nlohmann-json3-dev libfmt-dev)

# The installed header packages' versions count in the cache key.
key_inputs() { dpkg-query -W -f='${Package}=${Version}\n' "${header_packages[@]}"; }

build_library() { # DSC WORK PREFIX
  local dsc=$1 work=$2 prefix=$3
  unpack_source "$dsc" "$work/src"
  apply_series "$work/src"
  mkdir -p "$prefix/include"
  cp "$work/src/httplib.h" "$prefix/include/"
  cp -r /usr/include/nlohmann /usr/include/fmt "$prefix/include/"
  key_inputs >"$prefix/debian-source"
}
