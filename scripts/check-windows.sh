#!/usr/bin/env bash
# Compiles the Windows platform files with Debian's mingw-w64 cross compiler (syntax and types
# only), so the Windows layer cannot rot unseen on our Linux machines.
set -euo pipefail
cd "$(dirname "$0")/.."
cxx=x86_64-w64-mingw32-g++-posix
shopt -s nullglob
files=(src/platform/windows/*.cpp)
[[ ${#files[@]} -eq 0 ]] && exit 0
for f in "${files[@]}"; do
  "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -DUNICODE -D_UNICODE -Isrc "$f"
done
echo "windows platform layer: ${#files[@]} files compile"
