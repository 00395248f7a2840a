#!/bin/sh
# The installed tree of a build: installs BUILD-DIR into a scratch DESTDIR
# with prefix /usr, as a package would, then checks from there that the
# programs run, the manual pages (gzip-compressed) format without a warning,
# are found by name and name the docs folder of the prefix they were
# installed under, every guide an installed document names or links is
# installed beside it under that name, and the bash completion loads and
# completes. A second install under another prefix, as "make install
# PREFIX=..." does, gives pages that name that prefix's docs folder, and
# bash-completion (when installed) loads its completion once XDG_DATA_DIRS
# names that prefix, as the README says.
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

PAGES="man1/dwl.1 man1/dwl-sim.1 man1/dwl-ports.1 man1/dwl-module.1 man5/dwl-param.5"
for f in bin/dwl bin/dwl-sim bin/dwl-ports bin/dwl-module \
         share/man/man1/dwl.1.gz share/man/man1/dwl-sim.1.gz share/man/man1/dwl-ports.1.gz \
         share/man/man1/dwl-module.1.gz \
         share/man/man5/dwl-param.5.gz \
         share/doc/dwl/copyright share/doc/dwl/changelog.Debian.gz \
         share/doc/dwl/README.md share/doc/dwl/parameter-files.md \
         share/doc/dwl/troubleshooting.md share/doc/dwl/serial-ports.md \
         share/doc/dwl/simulator.md share/doc/dwl/report.md share/doc/dwl/station.md \
         share/bash-completion/completions/dwl share/bash-completion/completions/dwl-sim \
         share/bash-completion/completions/dwl-ports share/bash-completion/completions/dwl-module; do
    [ -s "$ROOT/$f" ] || fail "$f is not installed"
done
for page in $PAGES; do
    [ ! -e "$ROOT/share/man/$page" ] || fail "$page is installed uncompressed"
done

# The guides: each NAME.md that an installed guide or page names is there
# (in a page, without its font changes and escaped hyphens).
names=$(cd "$ROOT/share/doc/dwl" && cat ./*.md; for page in $PAGES; do
            gzip -dc "$ROOT/share/man/$page.gz"; done)
for guide in $(printf '%s\n' "$names" | sed 's/\\f[BIRP]//g; s/\\-/-/g' | grep -o '[A-Za-z0-9_-]*\.md' | sort -u); do
    [ -s "$ROOT/share/doc/dwl/$guide" ] || fail "$guide is named by an installed guide or page but not installed"
done
# The guides are installed side by side: a link leads to a file beside the
# guide, and no guide names one by its folder in the source tree.
for md in "$ROOT"/share/doc/dwl/*.md; do
    for target in $(grep -o '](\([^)#]*\)' "$md" | sed 's/^](//' | grep -v '^[a-z]*:'); do
        [ -e "$ROOT/share/doc/dwl/$target" ] ||
            fail "installed $(basename "$md") links to $target, which is not beside it"
    done
    ! grep -n '[( `]docs/[A-Za-z0-9_-]*\.md' "$md" >&2 ||
        fail "installed $(basename "$md") names a guide by its folder in the source tree"
done
# The licence is installed as the copyright file: the README says so.
grep -q '`copyright`' "$ROOT/share/doc/dwl/README.md" ||
    fail "the installed README does not name the copyright file the licence is installed as"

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
# The installed dwl-ports answers with its name and that version (it opens
# no device for that).
out=$("$ROOT/bin/dwl-ports" --version) || fail "dwl-ports --version failed"
[ "$out" = "dwl-ports $version" ] || fail "dwl-ports --version printed: $out"
out=$("$ROOT/bin/dwl-module" --version) || fail "dwl-module --version failed"
[ "$out" = "dwl-module $version" ] || fail "dwl-module --version printed: $out"
for page in $PAGES; do
    file=$ROOT/share/man/$page.gz
    gzip -dc "$file" > "$STAGE/page"
    warnings=$(groff -man -ww -z "$STAGE/page" 2>&1) || fail "groff failed on $page"
    [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
    warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 > /dev/null) || fail "man failed on $page"
    [ -z "$warnings" ] || fail "man warns about $page: $warnings"
    grep -q "\"dwl $version\"" "$STAGE/page" || fail "$page does not carry version $version"
    docs=$(grep -o '/[^ ]*/share/doc/dwl' "$STAGE/page" | sort -u)
    [ -z "$docs" ] || [ "$docs" = /usr/share/doc/dwl ] ||
        fail "$page installed under /usr names the docs folder $docs"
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
# dwl-ports's, under its own name as bash-completion loads it on demand.
bash -c '
    . "$1" || exit 1
    complete -p dwl-ports > /dev/null || exit 2
    COMP_WORDS=(dwl-ports --lo); COMP_CWORD=1; _dwl_ports
    [ "${COMPREPLY[*]}" = "--loopback" ] || exit 3
    COMP_WORDS=(dwl-ports -C 2 --); COMP_CWORD=3; _dwl_ports
    [ "${COMPREPLY[*]}" = "--udev-rules --json" ] || exit 4
' sh "$ROOT/share/bash-completion/completions/dwl-ports" ||
    fail "the bash completion of dwl-ports does not load or complete (step $?)"
# dwl-module's, likewise.
bash -c '
    . "$1" || exit 1
    complete -p dwl-module > /dev/null || exit 2
    COMP_WORDS=(dwl-module --re); COMP_CWORD=1; _dwl_module
    [ "${COMPREPLY[*]}" = "--reaction-us" ] || exit 3
    COMP_WORDS=(dwl-module --pty 2 --pt); COMP_CWORD=3; _dwl_module
    [ -z "${COMPREPLY[*]}" ] || exit 4
' sh "$ROOT/share/bash-completion/completions/dwl-module" ||
    fail "the bash completion of dwl-module does not load or complete (step $?)"

# Under another prefix than the one the build was configured for, the pages
# name that prefix's docs folder and no other.
OTHER=$STAGE/other-prefix
cmake --install "$BUILD" --prefix "$OTHER" > "$STAGE/install-other.log" 2>&1 ||
    { cat "$STAGE/install-other.log" >&2; fail "cmake --install --prefix $OTHER failed"; }
named=0
for page in $PAGES; do
    gzip -dc "$OTHER/share/man/$page.gz" > "$STAGE/page"
    docs=$(grep -o '/[^ ]*/share/doc/dwl' "$STAGE/page" | sort -u)
    [ -z "$docs" ] || [ "$docs" = "$OTHER/share/doc/dwl" ] ||
        fail "$page installed under $OTHER names the docs folder $docs"
    [ -z "$docs" ] || named=$((named + 1))
done
[ "$named" -gt 0 ] || fail "no page installed under $OTHER names its docs folder"

# bash-completion loads a completion on demand from the share folders of
# XDG_DATA_DIRS (and ~/.local/share): under a prefix outside them, the
# README has XDG_DATA_DIRS name that prefix's share folder.
completion_main=/usr/share/bash-completion/bash_completion
if [ -f "$completion_main" ]; then
    for program in dwl dwl-sim dwl-ports; do
        from=$(env -u BASH_COMPLETION_USER_DIR -u XDG_DATA_HOME HOME="$STAGE" \
               XDG_DATA_DIRS="/usr/local/share:/usr/share:$OTHER/share" bash -c '
            . "$1" > /dev/null 2>&1
            _completion_loader "$2"
            function=$(complete -p "$2" | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
            shopt -s extdebug
            declare -F "$function"' sh "$completion_main" "$program" 2>&1) || from=""
        case "$from" in
            *" $OTHER/share/bash-completion/completions/"*) ;;
            *) fail "bash-completion did not load $program's completion from $OTHER: $from" ;;
        esac
    done
fi

echo "install check passed: the staged tree in $ROOT works"
