#!/usr/bin/env bash
# Builds the Debian package of Qalvex with CPack: a Release build of the two
# programs only (no tests, no benchmarks), compiled with Debian's hardening

# Usage: build-deb.sh [build folder, default build-deb]
# Prints the path of the .deb on its last line.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$root/build-deb}"
case "$dir" in /*) ;; *) dir="$PWD/$dir" ;; esac

bash "$root/scripts/setup.sh"

# The flags Debian builds its own packages with (stack protector, fortified
# functions, full RELRO, position-independent executables), less -g and -O2:
# the programs are stripped into the package and Release sets the optimisation.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
cxxflags="$(printf '%s\n' "$cxxflags" | sed -E 's/(^| )-g( |$)/ /g; s/(^| )-O2( |$)/ /g')"
ldflags="$(dpkg-buildflags --get LDFLAGS)"

echo "build-deb: configuring $dir (Release, installed under /usr)" >&2
cmake -S "$root" -B "$dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DQALVEX_TESTS=OFF -DQALVEX_BENCHMARKS=OFF -DQALVEX_SANITIZE=OFF \
  "-DCMAKE_CXX_FLAGS=$cxxflags" \
  "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" >/dev/null
if ! grep -q '^WEBKIT_FOUND:INTERNAL=1$' "$dir/CMakeCache.txt"; then
  echo "build-deb: GTK 3 / WebKitGTK 4.1 not found: the package needs the desktop program" >&2
  exit 1
fi

echo "build-deb: compiling and packaging" >&2
cmake --build "$dir" --target package >&2

deb="$(ls -t "$dir"/qalvex_*.deb | head -n 1)"
echo "$deb"
