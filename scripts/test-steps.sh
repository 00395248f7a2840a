#!/bin/sh
# make test's steps, one after the other: each runs "make test-STEP" with its
# whole output in its own log, prints one line when it starts and one when it
# ends (with the end of the log when it failed), and a summary at the end
# says which step passed and which failed, how many of its tests passed and
# failed, where each log is, and how many compiler warnings each log holds
# (there should be none). A failed step does not stop the next ones; any
# failure fails the whole.
# What a step counts: the CTest tests of its ctest run; for fuzz, the fuzz
# targets run under libFuzzer; for install, the check scripts it ran.
#   test-steps.sh STEP=DIR ...   (the log of STEP is DIR/test-STEP.log)
# MAKE is the make to run (make's own when it runs this script).
MAKE=${MAKE:-make}

# "N passed, N failed" for STEP from its LOG, or what kept it from counting.
counts() {
    case $1 in
    fuzz)
        ran=$(grep -Ec '^fuzz: [a-z0-9_]+$' "$2")
        failed=$(grep -Ec '^fuzz: [a-z0-9_]+ FAILED' "$2")
        [ "$ran" -gt 0 ] || { echo "no fuzz target ran under libFuzzer"; return; }
        echo "$((ran - failed)) passed, $failed failed (fuzz targets)"
        ;;
    install)
        # make echoes each check it starts; each says when it passed.
        ran=$(grep -Ec '^sh tests/install/check_[a-z_]+\.sh ' "$2")
        passed=$(grep -Ec '^[a-z]+ check passed: ' "$2")
        [ "$ran" -gt 0 ] || { echo "no check ran"; return; }
        echo "$passed passed, $((ran - passed)) failed (checks)"
        ;;
    *)
        # ctest's closing line: "98% tests passed, 2 tests failed out of 90".
        line=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/\1 \2/p' \
               "$2" | tail -n 1)
        [ -n "$line" ] || { echo "no test ran"; return; }
        set -- $line
        echo "$(($2 - $1)) passed, $1 failed"
        ;;
    esac
}
summary=""
failed=0
for arg in "$@"; do
    step=${arg%%=*}
    dir=${arg#*=}
    mkdir -p "$dir"
    log=$dir/test-$step.log
    echo "== $step: running (log: $log)"
    start=$(date +%s)
    if $MAKE --no-print-directory "test-$step" > "$log" 2>&1; then
        result=passed
    else
        result=FAILED
        failed=1
        echo "-- the end of $log:"
        tail -n 40 "$log"
    fi
    took=$(( $(date +%s) - start ))
    warnings=$(grep -c ': warning: ' "$log")
    note=""
    [ "$warnings" = 0 ] || note=" ($warnings compiler warnings: grep ': warning: ' $log)"
    counted=$(counts "$step" "$log")
    echo "== $step: $result in ${took} s, $counted$note"
    summary="$summary$(printf '  %-8s %-7s %-34s %s%s' "$step" "$result" "$counted" "$log" "$note")
"
done
echo
echo "make test summary:"
printf '%s' "$summary"
if [ "$failed" = 0 ]; then
    echo "make test: every step passed"
else
    echo "make test: FAILED (see the logs above)"
fi
exit $failed
