#!/bin/sh
# The installed tree of a build: installs BUILD-DIR into a scratch DESTDIR
# with prefix /usr, as a package would, then checks from there that the
# programs run, the manual pages format without a warning and are found by
# name, and the bash completion loads and completes.
#   check_install.sh BUILD-DIR
set -eu
# A locale the machine may lack would make man warn about the locale itself.
export LC_ALL=C
BUILD=$(cd "$1" && pwd)
STAGE=$(mktemp -d /tmp/dwl-install-XXXXXX)
trap 'rm -rf "$STAGE"' EXIT
ROOT=$STAGE/root/usr

fail() {
    echo "install check: $*" >&2
    exit 1
}

DESTDIR=$STAGE/root cmake --install "$BUILD" --prefix /usr > "$STAGE/install.log" 2>&1 ||
    { cat "$STAGE/install.log" >&2; fail "cmake --install failed"; }

for f in bin/dwl bin/dwl-sim \
         share/man/man1/dwl.1 share/man/man1/dwl-sim.1 share/man/man5/dwl-param.5 \
         share/doc/dwl/README.md share/doc/dwl/parameter-files.md \
         share/doc/dwl/troubleshooting.md share/doc/dwl/serial-ports.md \
         share/doc/dwl/simulator.md share/doc/dwl/report.md \
         share/bash-completion/completions/dwl share/bash-completion/completions/dwl-sim; do
    [ -s "$ROOT/$f" ] || fail "$f is not installed"
done

# dwl with no arguments prints its help; DWL_PORTS names no device, so no
# serial port of this machine is ever looked at.
mkdir "$STAGE/run"
cd "$STAGE/run"
status=0
DWL_PORTS=$STAGE/no-such-device "$ROOT/bin/dwl" > help.txt 2> err.txt || status=$?
[ "$status" = 0 ] || fail "dwl with no arguments ended with status $status"
grep -q '^VELDRANE DOWNLOADER V1A19' help.txt || fail "dwl printed no help text"
grep -q 'No command to execute!' help.txt || fail "dwl did not say it had nothing to do"

# The installed simulator runs a job: a RAM job on one module succeeds.
head -c 100 /dev/urandom > prog.bin
status=0
"$ROOT/bin/dwl-sim" -RAM prog.bin > sim.txt 2>&1 || status=$?
[ "$status" = 0 ] && [ "$(cat Exit.trc)" = 0 ] ||
    { cat sim.txt >&2; fail "dwl-sim -RAM ended with status $status"; }

# The pages: no warning from groff, nor from man; the version of the build
# in their header; man finds each by name.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $BUILD/CMakeCache.txt"
for page in man1/dwl.1 man1/dwl-sim.1 man5/dwl-param.5; do
    file=$ROOT/share/man/$page
    warnings=$(groff -man -ww -z "$file" 2>&1) || fail "groff failed on $page"
    [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
    warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 > /dev/null) || fail "man failed on $page"
    [ -z "$warnings" ] || fail "man warns about $page: $warnings"
    grep -q "\"dwl $version\"" "$file" || fail "$page does not carry version $version"
    name=$(basename "$page" | sed 's/\.[0-9]$//')
    section=$(basename "$page" | sed 's/.*\.//')
    found=$(MANPATH=$ROOT/share/man man -w "$section" "$name" 2>&1) || fail "man -w $name: $found"
    [ "$found" = "$file" ] || fail "man -w $section $name found $found"
done

# The completion loads in bash and completes option words and their values.
completion=$ROOT/share/bash-completion/completions/dwl
bash -c '
    . "$1" || exit 1
    complete -p dwl > /dev/null && complete -p dwl-sim > /dev/null || exit 2
    COMP_WORDS=(dwl -BI); COMP_CWORD=1; _dwl
    [ "${COMPREPLY[*]}" = "-BIN" ] || exit 3
    COMP_WORDS=(dwl -r 23); COMP_CWORD=2; _dwl
    [ "${COMPREPLY[*]}" = "230400" ] || exit 4
    COMP_WORDS=(dwl-sim --re); COMP_CWORD=1; _dwl
    [ "${COMPREPLY[*]}" = "--realtime" ] || exit 5
    COMP_WORDS=(dwl-sim -C 2 --re); COMP_CWORD=3; _dwl
    [ -z "${COMPREPLY[*]}" ] || exit 6
' sh "$completion" || fail "the bash completion does not load or complete (step $?)"

echo "install check: the staged tree in $ROOT works"
