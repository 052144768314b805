#!/usr/bin/env bash
# Builds the packages, release build, no tests:
#   scripts/package.sh           Linux: .deb, .rpm and .tar.gz in build-pkg/packages
#   scripts/package.sh windows   Windows: .zip in build-pkg-win/packages (mingw-w64 cross build)
# Prints the path of each package built.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/packages.sh"
jobs=$(nproc)

case ${1:-linux} in
linux)
    # dpkg-dev: dpkg-shlibdeps works out the .deb's dependencies
    # rpm: rpmbuild makes the .rpm
    need_packages cmake make g++ pkg-config libftdi1-dev dpkg-dev rpm
    build=$top/build-pkg
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQZ_BUILD_TESTS=OFF >/dev/null
    ;;
windows)
    need_packages cmake make g++-mingw-w64-x86-64-posix
    build=$top/build-pkg-win
    cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" \
          -DCMAKE_BUILD_TYPE=Release -DQZ_BUILD_TESTS=OFF >/dev/null
    ;;
*)
    echo "usage: $0 [linux|windows]" >&2
    exit 2
    ;;
esac

cmake --build "$build" -j"$jobs" >/dev/null
rm -rf "$build/packages"
# cpack's own chatter only when it fails
if ! log=$(cd "$build" && cpack 2>&1); then
    echo "$log" >&2
    exit 1
fi
find "$build/packages" -maxdepth 1 -type f \( -name '*.deb' -o -name '*.rpm' -o -name '*.tar.gz' -o -name '*.zip' \) | sort
