#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Varnolist needs.
# With --windows also what cross-building the Windows executable and running it under Wine needs
# (the cross toolchain, the source packages' build tools, Wine), what building and checking the
# downloads needs (NSIS, zip, lintian), and a deb-src entry so that apt-get source can fetch the
# libraries' Debian sources.
# Idempotent: when everything is present it prints nothing and changes nothing.
set -euo pipefail

windows=0
[[ "${1:-}" == --windows ]] && windows=1

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config
  # libraries
  libcurl4-openssl-dev libre2-dev nlohmann-json3-dev libicu-dev zlib1g-dev libcpp-httplib-dev libssl-dev libexpat1-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev python3
  # export checks with real readers
  python3-openpyxl unzip
  # Windows platform layer syntax check
  g++-mingw-w64-x86-64-posix
  # browser tests
  chromium nodejs npm
  # fuzzing (scripts/fuzz.sh): clang and its libFuzzer and sanitizer runtimes
  clang libclang-rt-dev
)
# real proxy servers for the proxy tests: tinyproxy's program alone (the tinyproxy package would
# also start a system service) and microsocks, each started by the tests on loopback
packages+=(tinyproxy-bin microsocks)
if [[ $windows -eq 1 ]]; then
  packages+=(
    # cross toolchain and the Windows zlib
    mingw-w64-tools libz-mingw-w64-dev
    # host tools for the libraries' sources: ICU's data tools, RE2's Unicode table generators
    dpkg-dev icu-devtools perl python3-six unicode-data
    # running the executable
    wine64
    # the downloads (scripts/package.sh) and their tests: the installer, the portable archive, the
    # Debian package and its checks, the resources of Windows files
    nsis zip desktop-file-utils lintian icoutils
  )
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi

# apt-get source needs deb-src lines: mirror every deb entry (same host, same suites).
src_list=/etc/apt/sources.list.d/varnolist-deb-src.sources
need_update=0
if [[ $windows -eq 1 && ! -e $src_list ]]; then
  entries=$(for f in /etc/apt/sources.list.d/*.sources; do
              [[ -e "$f" && "$f" != "$src_list" ]] && { cat "$f"; echo; }
            done | awk 'BEGIN{RS=""; ORS="\n\n"} /(^|\n)Types:[^\n]*deb([ \n]|$)/ {
                          sub(/Types:[^\n]*/, "Types: deb-src"); print }')
  legacy=$(grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list | sed 's/^deb /deb-src /' || true)
  if [[ -n "$entries" ]]; then
    printf '%s' "$entries" | "${sudo_cmd[@]}" tee "$src_list" >/dev/null
  fi
  if [[ -n "$legacy" ]]; then
    printf '%s\n' "$legacy" | "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/varnolist-deb-src.list >/dev/null
    [[ -e "$src_list" ]] || "${sudo_cmd[@]}" touch "$src_list"
  fi
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js may come from outside Debian's packages; do not fight an existing install.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p")
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
if [[ ${#missing[@]} -eq 0 ]]; then
  [[ $need_update -eq 1 ]] && "${sudo_cmd[@]}" apt-get update -qq
else
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The browser tests' Node packages (playwright-core only; it drives the chromium installed above
# and downloads no browser), exactly as locked. A copy of the lock file marks a finished install.
browser_dir="$(dirname "$0")/../tests/browser"
if ! cmp -s "$browser_dir/package-lock.json" "$browser_dir/node_modules/.installed-lock.json"; then
  echo "installing: the browser tests' Node packages"
  npm ci --prefix "$browser_dir" --no-audit --no-fund --silent
  cp "$browser_dir/package-lock.json" "$browser_dir/node_modules/.installed-lock.json"
fi
