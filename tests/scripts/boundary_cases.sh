# The harness of check-boundary.sh's tables of cases, sourced by them with
# SRC (the source tree) set: each case is one file in a scratch tree, and the
# lines of it that the script must name under one kind of finding.
set -eu
export LC_ALL=C
WORK=$(mktemp -d /tmp/dwl-boundary-cases-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
failed=0

# boundary_case KIND NAME FILE EXPECTED-LINES: the file's text on standard
# input; KIND is the finding's word in the script's output ("layers",
# "busy loop"); EXPECTED-LINES "" for none.
boundary_case() {
    rm -rf "$WORK/tree"
    mkdir -p "$WORK/tree/$(dirname "$3")"
    cat > "$WORK/tree/$3"
    status=0
    out=$(sh "$SRC/scripts/check-boundary.sh" "$WORK/tree" 2>/dev/null) || status=$?
    got=$(printf '%s\n' "$out" | grep -F "$3:" | grep -F ": $1:" |
        sed "s|^$3:\([0-9]*\):.*|\1|" | tr '\n' ' ' | sed 's/ $//')
    want_status=0
    [ -n "$4" ] && want_status=1
    if [ "$got" != "$4" ] || [ "$status" != "$want_status" ]; then
        echo "boundary $1: $2: lines named '$got' (status $status), want '$4' (status $want_status)" >&2
        failed=1
    fi
}
