#!/usr/bin/env bash
# Builds the static Windows libraries the executable links (RE2, libcurl, ICU, expat, and the
# cpp-httplib header) from Debian's own source packages with the mingw-w64 cross compiler.
#
# The result is one prefix in a cache folder outside the clone, keyed on the Debian source
# versions, this script, the toolchain file and the compiler version; while the key holds the
# prefix is reused as it is. Prints the prefix on the last line of standard output.
#
#   VNL_WINDOWS_CACHE  the cache folder (default: ~/.cache/varnolist-windows)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
triple=x86_64-w64-mingw32
cc=$triple-gcc-posix
cxx=$triple-g++-posix
sysroot=/usr/$triple
jobs=$(nproc)

cache=${VNL_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/varnolist-windows}
sources=(re2 curl icu cpp-httplib expat/bookworm)

# The key: which source files apt would fetch (names carry the versions), how they are built.
uris=$(cd /tmp && apt-get source --print-uris -qq "${sources[@]}" 2>/dev/null | awk '{print $2}' | sort)
[[ -n "$uris" ]] || { echo "build-libs: apt-get source finds no sources (is a deb-src entry there?)" >&2; exit 1; }
key=$({ echo "$uris"; cat "$0" "$root/cmake/mingw-w64.cmake"; "$cxx" --version | head -1; } |
      sha256sum | cut -c1-16)
prefix=$cache/$key/prefix
if [[ -f "$cache/$key/complete" ]]; then
  echo "$prefix"
  exit 0
fi

# Only one key is kept: an older one is of no further use.
mkdir -p "$cache"
find "$cache" -mindepth 1 -maxdepth 1 -type d ! -name "$key" -exec rm -rf {} +
rm -rf "$cache/$key"
work=$cache/$key/work
mkdir -p "$work" "$prefix/include" "$prefix/lib"
log=$cache/$key/build.log
: >"$log"
step() { echo "build-libs: $*" >&2; }
run() {
  "$@" >>"$log" 2>&1 && return
  echo "build-libs: failed: $* (whole log: $log)" >&2
  tail -20 "$log" | cut -c1-400 >&2
  exit 1
}

step "fetching sources"
(cd "$work" && run apt-get source -qq "${sources[@]}")
srcdir() { find "$work" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -1; }

cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF)
export VNL_WINDOWS_PREFIX=$prefix

# --- RE2: Debian's source leaves out the generated Unicode tables; make them from unicode-data.
step "RE2"
re2=$(srcdir re2)
(cd "$re2" &&
  perl re2/make_perl_groups.pl >re2/perl_groups.cc 2>>"$log" &&
  python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc 2>>"$log" &&
  python3 re2/make_unicode_groups.py >re2/unicode_groups.cc 2>>"$log") ||
  { echo "build-libs: generating RE2's tables failed (log: $log)" >&2; exit 1; }
for t in perl_groups unicode_casefold unicode_groups; do
  [[ -s "$re2/re2/$t.cc" ]] || { echo "build-libs: RE2's $t.cc is empty" >&2; exit 1; }
done
run cmake -S "$re2" -B "$work/re2-build" "${cmake_cross[@]}" -DRE2_BUILD_TESTING=OFF
run cmake --build "$work/re2-build" -j "$jobs"
run cmake --install "$work/re2-build"

# --- expat: Debian's patches test XML_DTD for a value, which the generated configuration header
# defines empty.
step "expat"
expat=$(srcdir expat)
[[ -d "$expat/expat" ]] && expat=$expat/expat
run cmake -S "$expat" -B "$work/expat-build" "${cmake_cross[@]}" -DEXPAT_SHARED_LIBS=OFF \
  -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF \
  -DEXPAT_BUILD_PKGCONFIG=OFF
sed -i 's/^#define XML_DTD$/#define XML_DTD 1/' "$work/expat-build/expat_config.h"
run cmake --build "$work/expat-build" -j "$jobs"
run cmake --install "$work/expat-build"

# --- libcurl: HTTP(S) only, Schannel for TLS, zlib for compressed bodies, threaded resolver.
step "libcurl"
curl=$(srcdir curl)
run cmake -S "$curl" -B "$work/curl-build" "${cmake_cross[@]}" \
  -DBUILD_CURL_EXE=OFF -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
  -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
  -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
  -DENABLE_THREADED_RESOLVER=ON -DENABLE_UNIX_SOCKETS=OFF -DCURL_ZLIB=ON \
  -DZLIB_LIBRARY="$sysroot/lib/libz.a" -DZLIB_INCLUDE_DIR="$sysroot/include" \
  -DCMAKE_C_FLAGS="-DCURL_STATICLIB"
run cmake --build "$work/curl-build" -j "$jobs"
run cmake --install "$work/curl-build"

# --- ICU: only the common library, cross-built with Debian's icu-devtools standing in for a
# native ICU build's tools, plus a data library trimmed to what the common library reads.
step "ICU"
icu=$(srcdir icu)/source
icu_version=$(sed -n 's/^#define U_ICU_VERSION "\(.*\)"/\1/p' "$icu/common/unicode/uvernum.h")
icu_major=${icu_version%%.*}
host=$work/icu-host
mkdir -p "$host/config" "$host/bin" "$host/lib"
for t in icupkg genccode gencmn pkgdata; do ln -sf "$(command -v $t)" "$host/bin/$t"; done
cat >"$host/config/icucross.mk" <<MK
CROSS_ICU_VERSION=$icu_version
TOOLEXEEXT=
TOOLBINDIR=$host/bin
TOOLLIBDIR=$host/lib
INVOKE=
PKGDATA_INVOKE=
MK
cat >"$host/config/icucross.inc" <<MK
CROSS_ICU_VERSION=$icu_version
MK
mkdir -p "$work/icu-build/lib" "$work/icu-build/bin"
(cd "$work/icu-build" &&
  run env CC="$cc" CXX="$cxx" CPPFLAGS="-DU_STATIC_IMPLEMENTATION -DUCONFIG_NO_LEGACY_CONVERSION=1" \
    CFLAGS="-O2" CXXFLAGS="-O2 -std=c++17" "$icu/configure" --host=$triple --with-cross-build="$host" \
    --enable-static --disable-shared --disable-tools --disable-tests --disable-samples \
    --disable-extras --disable-icuio --disable-layoutex --with-data-packaging=static \
    --prefix="$prefix" &&
  run make -j "$jobs" -C common)
cp "$work/icu-build/lib/"libsicuuc.a "$prefix/lib/"
mkdir -p "$prefix/include/unicode"
cp "$icu"/common/unicode/*.h "$prefix/include/unicode/"
cp "$work/icu-build/common/unicode/"*.h "$prefix/include/unicode/" 2>/dev/null || true
# The data library. Case mapping, character properties and NFC are compiled into the common
# library; of the data package only the other normalisation forms and the layout properties are
# kept (no locale, collation or converter data: nothing of ours reads them).
dat=$work/icu-data
mkdir -p "$dat"
full="$icu/data/in/icudt${icu_major}l.dat"
run icupkg -l "$full" -o "$dat/all.txt"
grep -E '^(nfkc\.nrm|nfkc_cf\.nrm|uts46\.nrm|ulayout\.icu)$' "$dat/all.txt" >"$dat/keep.txt"
grep -vxF -f "$dat/keep.txt" "$dat/all.txt" >"$dat/remove.txt"
run icupkg -r "$dat/remove.txt" "$full" "$dat/icudt${icu_major}l.dat"
# The symbol genccode writes is named after the file; the common library looks for icudtNN_dat.
cp "$dat/icudt${icu_major}l.dat" "$dat/icudt${icu_major}.dat"
run genccode --skip-dll-export -d "$dat" "$dat/icudt${icu_major}.dat"
run "$cc" -O2 -I"$icu/common" -c "$dat/icudt${icu_major}_dat.c" -o "$dat/icudata.o"
run $triple-ar rcs "$prefix/lib/libsicudt.a" "$dat/icudata.o"

# --- cpp-httplib: the single header of the source package.
step "cpp-httplib"
cp "$(srcdir cpp-httplib)/httplib.h" "$prefix/include/"

rm -rf "$work"
touch "$cache/$key/complete"
step "done: $prefix"
echo "$prefix"
