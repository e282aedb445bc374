#!/usr/bin/env bash
# Installs the build into a fresh prefix and uses it as a user would: the tool, its manual
# page and examples, and the C++ example built against the library twice, with CMake's
# find_package and with pkg-config, giving the same fit.
#   install_test.sh BUILD_DIR VERSION CXX [EXTRA_FLAGS]
set -euo pipefail
build=$1
version=$2
cxx=$3
flags=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libresmin.*' -print -quit)")
[ -d "$libdir" ] || fail "no libresmin installed"
for file in bin/resmin include/resmin/resmin.hpp share/man/man1/resmin.1 \
            share/resmin/examples/cpp/CMakeLists.txt; do
  [ -e "$prefix/$file" ] || fail "$file not installed"
done
for file in cmake/resmin/resminConfig.cmake pkgconfig/resmin.pc; do
  [ -e "$libdir/$file" ] || fail "$file not installed in $libdir"
done
# A shared library exports the public API only.
if [ -e "$libdir/libresmin.so" ]; then
  internal=$(nm -DC --defined-only "$libdir/libresmin.so" |
             grep -E ' (host|frame|display|largescale|mediumscale|driver|entry)::' || true)
  [ -z "$internal" ] || fail "libresmin.so exports internal symbols: $(echo "$internal" | head -3)"
fi
man_page=$prefix/share/man/man1/resmin.1
grep -q '^\.TH RESMIN "1"' "$man_page" || fail "resmin.1 is no manual page"
grep -q '^\.SH "EXIT STATUS"' "$man_page" || fail "resmin.1 has no EXIT STATUS section"
! grep -nE ':(INT|UINT|FLOAT|TEXT)\b|:\{|Needs:' "$man_page" ||
  fail "resmin.1 shows the argument parser's annotations"
for package in resmin libresmin-dev python3-resmin; do
  grep -q '^License: BSD-3-Clause' "$prefix/share/doc/$package/copyright" ||
    fail "no copyright file for $package"
done

# The tool tells its version and finds its installed examples.
[ "$("$prefix/bin/resmin" --version)" = "resmin $version" ] || fail "resmin --version is not $version"
"$prefix/bin/resmin" --example nist-bounded -o display=off | grep -q 'exit flag 1' ||
  fail "the installed tool did not solve its example"

example=$prefix/share/resmin/examples/cpp
export LD_LIBRARY_PATH=$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}

cmake -S "$example" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/misra1a_fit" >"$work/cmake.out"

mkdir "$work/pkgconfig"
[ "$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --modversion resmin)" = "$version" ] ||
  fail "resmin.pc does not give version $version"
PKG_CONFIG_PATH=$libdir/pkgconfig make -s -C "$work/pkgconfig" -f "$example/Makefile" \
  CXX="$cxx" CXXFLAGS="-O2 $flags" >/dev/null
"$work/pkgconfig/misra1a_fit" >"$work/pkgconfig.out"

cat "$work/cmake.out"
cmp "$work/cmake.out" "$work/pkgconfig.out" || fail "the two builds of the example disagree"
