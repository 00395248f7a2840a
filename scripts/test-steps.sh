#!/bin/sh
# make test's steps, one after the other: each runs "make test-STEP" with its
# whole output in its own log, prints one line when it starts and one when it
# ends (with the end of the log when it failed), and a summary at the end
# says which step passed and which failed, and where each log is, and how
# many compiler warnings each log holds (there should be none). A failed
# step does not stop the next ones; any failure fails the whole.
#   test-steps.sh STEP=DIR ...   (the log of STEP is DIR/test-STEP.log)
# MAKE is the make to run (make's own when it runs this script).
MAKE=${MAKE:-make}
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
    echo "== $step: $result in ${took} s$note"
    summary="$summary$(printf '  %-8s %-7s %s%s' "$step" "$result" "$log" "$note")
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
