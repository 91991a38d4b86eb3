#!/usr/bin/env bash
# Builds the three downloads into one folder (dist/, or VNL_DIST), with their SHA-256 sums in
# SHA256SUMS:
#   Varnolist-<version>-portable.zip   the Windows program alone, as Varnolist.exe
#   Varnolist-<version>-setup.exe      the Windows installer (NSIS; one user, no administrator)
#   varnolist_<version>_amd64.deb      the Linux program for Debian, keeping its data per user
#
#   ./scripts/package.sh [version]
#
# The version defaults to the program's own (src/core/version.h). Another one stamps the
# artefacts (names, installer resources, the Apps list, the package) while the program inside
# keeps its own: the tests use it to build a newer installer to upgrade to.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

own_version=$(sed -n 's/.*kAppVersion = "\([^"]*\)".*/\1/p' src/core/version.h)
version=${1:-$own_version}
if [[ ! "$version" =~ ^[0-9]+(\.[0-9]+){1,3}$ ]]; then
  echo "package.sh: the version must be two to four numbers joined by dots, not '$version'" >&2
  exit 2
fi
[[ "$version" == "$own_version" ]] || echo "package.sh: packaging version $version; the program inside is $own_version"
dist=${VNL_DIST:-$root/dist}
mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

./scripts/install-deps.sh --windows

# --- Windows: the portable archive and the installer -------------------------------------------
./scripts/build-windows.sh >/dev/null
exe=$root/build-windows/src/varnolist.exe
icon=$root/src/platform/windows/resources/varnolist.ico
# Files in the archive carry this time, so that the same program gives the same archive.
stamp=$(git log -1 --format=%ct 2>/dev/null || echo 0)

portable=$dist/Varnolist-$version-portable.zip
mkdir -p "$work/portable"
cp "$exe" "$work/portable/Varnolist.exe"
touch -d "@$stamp" "$work/portable/Varnolist.exe"
rm -f "$portable"
(cd "$work/portable" && zip -q -X -9 "$portable" Varnolist.exe)

quad=$version
while [[ $(tr -cd . <<<"$quad" | wc -c) -lt 3 ]]; do quad+=.0; done
setup=$dist/Varnolist-$version-setup.exe
makensis -V2 -NOCD -DVERSION="$version" -DVERSION_QUAD="$quad" -DEXE="$exe" -DICON="$icon" \
  -DOUTFILE="$setup" packaging/windows/varnolist.nsi

# --- Debian package ------------------------------------------------------------------------------
# Its own optimised tree: the program there always keeps its data in the per-user folder.
# The compile flags are those of the optimised tree of scripts/load.sh, so that the compiler cache
# serves both; the linker makes every relocation read-only before the program starts.
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DVNL_TESTS=OFF -DVNL_BENCH=OFF \
  -DVNL_SYSTEM_PACKAGE=ON -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro -Wl,-z,now" "${launcher[@]}" >/dev/null
cmake --build build-package --target varnolist
arch=$(dpkg --print-architecture)
deb=$dist/varnolist_${version}_$arch.deb
pkg=$work/deb
install -D -m 0755 build-package/src/varnolist "$pkg/usr/bin/varnolist"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$pkg/usr/bin/varnolist"
install -D -m 0644 packaging/debian/varnolist.desktop "$pkg/usr/share/applications/varnolist.desktop"
# The icon's sizes are PNG images inside the Windows icon file; the menu takes them as they are.
python3 - "$icon" "$pkg/usr/share/icons/hicolor" <<'PY'
import os, struct, sys
data = open(sys.argv[1], 'rb').read()
_, _, count = struct.unpack_from('<HHH', data, 0)
for i in range(count):
    w, h, _, _, _, _, size, offset = struct.unpack_from('<BBBBHHII', data, 6 + 16 * i)
    side = w or 256
    image = data[offset:offset + size]
    if not image.startswith(b'\x89PNG') or side not in (16, 24, 32, 48, 64, 128, 256):
        continue
    folder = os.path.join(sys.argv[2], f'{side}x{side}', 'apps')
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'varnolist.png'), 'wb') as f:
        f.write(image)
PY
install -d -m 0755 "$pkg/usr/share/man/man1"
gzip -9n <packaging/debian/varnolist.1 >"$pkg/usr/share/man/man1/varnolist.1.gz"
chmod 0644 "$pkg/usr/share/man/man1/varnolist.1.gz"
install -D -m 0644 packaging/debian/copyright "$pkg/usr/share/doc/varnolist/copyright"
printf 'varnolist (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- Varnolist <varnolist@users.noreply.invalid>  %s\n' \
  "$version" "$version" "$(date -R -u -d "@$stamp")" | gzip -9n >"$pkg/usr/share/doc/varnolist/changelog.gz"
chmod 0644 "$pkg/usr/share/doc/varnolist/changelog.gz"
find "$pkg" -type d -exec chmod 0755 {} +

# dpkg-shlibdeps works inside a source package's layout: give it the smallest one.
mkdir -p "$work/src/debian"
printf 'Source: varnolist\n\nPackage: varnolist\nArchitecture: any\n' >"$work/src/debian/control"
depends=$(cd "$work/src" && dpkg-shlibdeps -O -e"$pkg/usr/bin/varnolist" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[[ -n "$depends" ]] || { echo "package.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
size=$(du -sk --exclude=DEBIAN "$pkg" | cut -f1)
homepage=$(sed -n 's/^VNL_MAKER_SITE_URL:STRING=//p' build-package/CMakeCache.txt)
mkdir -p "$pkg/DEBIAN"
control=$(<packaging/debian/control.in)
control=${control//@VERSION@/$version}
control=${control//@ARCH@/$arch}
control=${control//@SIZE@/$size}
control=${control//@DEPENDS@/$depends}
control=${control//@HOMEPAGE@/$homepage}
[[ -n "$homepage" ]] || control=$(grep -v '^Homepage: ' <<<"$control")
printf '%s\n' "$control" >"$pkg/DEBIAN/control"
(cd "$pkg" && find usr -type f -printf '%P\n' | sort | sed 's|^|usr/|' | xargs md5sum >DEBIAN/md5sums)
chmod 0644 "$pkg/DEBIAN/control" "$pkg/DEBIAN/md5sums"
find "$pkg" -exec touch -h -d "@$stamp" {} +
rm -f "$deb"
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb" >/dev/null

# --- Sums ---------------------------------------------------------------------------------------
names=("$(basename "$portable")" "$(basename "$setup")" "$(basename "$deb")")
(cd "$dist" && sha256sum "${names[@]}" >SHA256SUMS)
for n in "${names[@]}"; do echo "$dist/$n ($(stat -c %s "$dist/$n") bytes)"; done
echo "$dist/SHA256SUMS"
