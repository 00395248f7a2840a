#!/bin/sh
# The Debian package "make package" wrote in BUILD-DIR (dwl_VERSION-*.deb,
# VERSION the build's project version): it holds the copyright file in the
# machine-readable format, a changelog whose first entry is the package's
# version, each program with its manual page and its bash completion, only
# compressed manual pages, a maintainer with a real address, and programs
# built hardened; lintian, when installed, reports no error (its warnings are
# printed).
#   check_package.sh BUILD-DIR
set -eu
export LC_ALL=C
BUILD=$(cd "$1" && pwd)
STAGE=$(mktemp -d /tmp/dwl-package-XXXXXX)
trap 'rm -rf "$STAGE"' EXIT

fail() {
    echo "package check: $*" >&2
    exit 1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $BUILD/CMakeCache.txt"
deb=$(ls -t "$BUILD"/dwl_"$version"-*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no dwl_$version-*.deb in $BUILD (make package writes it)"

dpkg-deb -x "$deb" "$STAGE/root" || fail "dpkg-deb cannot unpack $deb"
doc=$STAGE/root/usr/share/doc/dwl

head -n 1 "$doc/copyright" 2>/dev/null |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "usr/share/doc/dwl/copyright is missing or not in the machine-readable format"
grep -qx 'License: Expat' "$doc/copyright" || fail "the copyright file names no Expat (MIT) licence"

package_version=$(dpkg-deb -f "$deb" Version)
first=$(gzip -dc "$doc/changelog.Debian.gz" 2>/dev/null | head -n 1) ||
    fail "usr/share/doc/dwl/changelog.Debian.gz is missing or not gzip"
case "$first" in
    "dwl ($package_version) "*) ;;
    *) fail "the changelog's first entry \"$first\" is not version $package_version" ;;
esac

for program in dwl dwl-sim dwl-ports dwl-module; do
    for f in bin/$program share/man/man1/$program.1.gz share/bash-completion/completions/$program; do
        [ -s "$STAGE/root/usr/$f" ] || fail "the package has no usr/$f"
    done
done

# Built hardened, as a distribution builds its programs: relocations made
# read-only and bound at start (RELRO, -z now), fortified library calls.
for program in dwl dwl-sim dwl-ports dwl-module; do
    bin=$STAGE/root/usr/bin/$program
    readelf -lW "$bin" | grep -q GNU_RELRO || fail "usr/bin/$program has no RELRO segment"
    readelf -dW "$bin" | grep -Eq 'BIND_NOW|FLAGS_1.* NOW' ||
        fail "usr/bin/$program is not bound at start (-Wl,-z,now)"
    readelf --dyn-syms -W "$bin" | grep -q '__[a-z_]*_chk' ||
        fail "usr/bin/$program calls no fortified function (-D_FORTIFY_SOURCE)"
done

pages=$(find "$STAGE/root/usr/share/man" -type f | sed "s|^$STAGE/root/||")
[ -n "$pages" ] || fail "the package has no manual page"
for page in $pages; do
    case "$page" in *.gz) ;; *) fail "$page is not compressed" ;; esac
done

maintainer=$(dpkg-deb -f "$deb" Maintainer)
printf '%s\n' "$maintainer" | grep -Eq '^[^<>]+ <[^<>@ ]+@[^<>@ ]+\.[^<>@ ]+>$' ||
    fail "the maintainer \"$maintainer\" has no real address"
case "$maintainer" in *@localhost*) fail "the maintainer \"$maintainer\" is at localhost" ;; esac

if command -v lintian >/dev/null 2>&1; then
    status=0
    lintian --fail-on error "$deb" > "$STAGE/lintian.txt" 2>&1 || status=$?
    # (as root it says it would rather not run as root)
    sed -i "/^running with root privileges/d" "$STAGE/lintian.txt"
    cat "$STAGE/lintian.txt"
    [ "$status" = 0 ] && ! grep -q '^E:' "$STAGE/lintian.txt" ||
        fail "lintian reports errors on $deb"
    echo "package check passed: $deb holds what a distribution asks; lintian reports no error"
else
    echo "package check passed: $deb holds what a distribution asks (lintian is not installed: not run)"
fi
