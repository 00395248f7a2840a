#!/bin/sh
# make test's closing summary (scripts/test-steps.sh) counts what each step
# ran from its log: the tests of a real ctest run, the fuzz targets, the
# install checks; a step stopped before its tests says so and fails the
# whole. The steps are played by a stand-in for make that writes what each
# real step writes.
#   check_test_steps.sh SOURCE-DIR
set -eu
export LC_ALL=C
SRC=$(cd "$1" && pwd)
WORK=$(mktemp -d /tmp/dwl-test-steps-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

fail() {
    echo "test steps check: $*" >&2
    exit 1
}

# A CTest project of three passing tests and, when FAILING is set, one
# failing test more.
mkdir "$WORK/ctest-pass" "$WORK/ctest-fail"
for t in a b c; do
    echo "add_test($t \"$(command -v true)\")"
done > "$WORK/ctest-pass/CTestTestfile.cmake"
{ cat "$WORK/ctest-pass/CTestTestfile.cmake"; echo "add_test(d \"$(command -v false)\")"; } \
    > "$WORK/ctest-fail/CTestTestfile.cmake"

# The stand-in for make: "make --no-print-directory test-STEP", STEP's
# outcome from OUTCOME (pass or fail).
cat > "$WORK/make" <<'EOF'
#!/bin/sh
step=${2#test-}
case $step-$OUTCOME in
normal-*) ctest --test-dir "$WORK/ctest-$OUTCOME" ;;
asan-pass) ctest --test-dir "$WORK/ctest-pass" ;;
asan-fail) echo "x.cpp:1:1: error: no such thing"; exit 2 ;;
fuzz-pass) printf 'fuzz: %s\nDone 2000 runs in 1 second(s)\n' param_file com_cnf ;;
fuzz-fail)
    printf 'fuzz: param_file\nDone 2000 runs in 1 second(s)\nfuzz: com_cnf\n'
    echo "fuzz: com_cnf FAILED, see com_cnf.log"
    exit 1 ;;
install-pass)
    echo "sh tests/install/check_package.sh build-package"
    echo "package check passed: the package holds what a distribution asks"
    echo "sh tests/install/check_install.sh build-package"
    echo "install check passed: the staged tree works" ;;
install-fail)
    echo "sh tests/install/check_package.sh build-package"
    echo "package check passed: the package holds what a distribution asks"
    echo "sh tests/install/check_install.sh build-package"
    echo "install check: bin/dwl is not installed"
    exit 2 ;;
esac
EOF
chmod +x "$WORK/make"
export WORK

# Runs the steps with OUTCOME $1; the summary in $WORK/summary-$1.
run_steps() {
    status=0
    OUTCOME=$1 MAKE="$WORK/make" sh "$SRC/scripts/test-steps.sh" normal="$WORK/b-normal" \
        asan="$WORK/b-asan" fuzz="$WORK/b-fuzz" install="$WORK/b-install" \
        > "$WORK/out-$1" 2>&1 || status=$?
    sed -n '/^make test summary:/,$p' "$WORK/out-$1" > "$WORK/summary-$1"
}

# expect OUTCOME STEP RESULT COUNTS: the summary's line of STEP.
expect() {
    line=$(grep "^  $2 " "$WORK/summary-$1") || fail "no summary line for $2 ($1): $(cat "$WORK/out-$1")"
    case "$line" in
        *" $3 "*"$4"*"$WORK/b-$2/test-$2.log"*) ;;
        *) fail "$2 ($1): expected \"$3\" and \"$4\" and its log, got: $line" ;;
    esac
}

run_steps pass
[ "$status" = 0 ] || fail "every step passed, yet the steps ended with status $status"
expect pass normal passed "3 passed, 0 failed"
expect pass asan passed "3 passed, 0 failed"
expect pass fuzz passed "2 passed, 0 failed (fuzz targets)"
expect pass install passed "2 passed, 0 failed (checks)"
grep -q '^make test: every step passed$' "$WORK/summary-pass" || fail "no closing verdict: $(cat "$WORK/summary-pass")"

run_steps fail
[ "$status" = 1 ] || fail "steps failed, yet the steps ended with status $status"
expect fail normal FAILED "3 passed, 1 failed"
expect fail asan FAILED "no test ran"
expect fail fuzz FAILED "1 passed, 1 failed (fuzz targets)"
expect fail install FAILED "1 passed, 1 failed (checks)"
grep -q '^make test: FAILED' "$WORK/summary-fail" || fail "no closing verdict: $(cat "$WORK/summary-fail")"

echo "test steps check passed: each step's summary counts what it ran"
