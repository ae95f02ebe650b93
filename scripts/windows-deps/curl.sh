# libcurl: Debian's curl source with its patch series, static, TLS through Schannel and the
# Windows SSPI, no optional third-party library. Consumers define CURL_STATICLIB.
source_package=curl
upstream_version=7.88.1

build_library() { # DSC WORK PREFIX
  local dsc=$1 work=$2 prefix=$3
  unpack_source "$dsc" "$work/src"
  # The last two patches turn the tree into Debian's GnuTLS and NSS flavours; the series
  # without them is the plain (OpenSSL) flavour, whose TLS code Schannel replaces here.
  apply_series "$work/src" "90_gnutls.patch 99_nss.patch"
  # Most of the time goes into the configure checks: options that are off skip theirs.
  cross_cmake "$work/src" "$work/build" "$prefix" libcurl \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
    -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
    -DUSE_NGHTTP2=OFF -DENABLE_ARES=OFF \
    -DENABLE_THREADED_RESOLVER=ON -DENABLE_UNICODE=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON
  grep -E '^-- Enabled (features|SSL backends)' "$work/build/configure.log" >&2 || true
  quietly "$work/build/install.log" cmake --install "$work/build"
}
