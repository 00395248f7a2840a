#!/bin/sh
# The fuzz targets (fuzz/) built with clang's libFuzzer in their own build
# folder, and run:
#   scripts/fuzz.sh smoke   each target on its seeds, then FUZZ_SMOKE_RUNS
#                           inputs from a fixed random seed (make test: the
#                           same inputs every time, a few seconds a target)
#   scripts/fuzz.sh run     each target for FUZZ_SECONDS seconds (make fuzz)
# Environment: FUZZ_BUILD (build-fuzz), JOBS, FUZZ_SECONDS (60),
# FUZZ_SMOKE_RUNS (2000), FUZZ_TARGETS (all: "param_file symbol_file ...").
# What fuzzing finds is kept in FUZZ_BUILD/artifacts/, the inputs it learnt
# in FUZZ_BUILD/corpus/ (make fuzz goes on from them the next time).
# Without clang++ and libFuzzer, "smoke" says so and succeeds (the normal
# builds have run the targets on their seeds) and "run" fails.
set -e
MODE=${1:-run}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${FUZZ_BUILD:-build-fuzz}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
JOBS=${JOBS:-2}
SECONDS_EACH=${FUZZ_SECONDS:-60}
SMOKE_RUNS=${FUZZ_SMOKE_RUNS:-2000}
TARGETS=${FUZZ_TARGETS:-"param_file symbol_file com_cnf scenario command_line"}
CXX_FUZZ=${CXX_FUZZ:-clang++}

have_libfuzzer() {
    command -v "$CXX_FUZZ" >/dev/null 2>&1 || return 1
    probe=$(mktemp -d)
    printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
        'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' \
        > "$probe/probe.cpp"
    ok=0
    "$CXX_FUZZ" -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" \
        >/dev/null 2>&1 || ok=1
    rm -rf "$probe"
    return $ok
}

if ! have_libfuzzer; then
    if [ "$MODE" = smoke ]; then
        echo "fuzz: no $CXX_FUZZ with libFuzzer; the fuzz targets ran on their seeds only (fuzz_*_seeds tests)"
        exit 0
    fi
    echo "fuzz: make fuzz needs $CXX_FUZZ with libFuzzer (Debian: apt-get install clang)" >&2
    exit 1
fi

# Warnings are the normal builds' business (-Werror there); another
# compiler's view of them must not stop the fuzzing.
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_CXX_COMPILER="$CXX_FUZZ" -DDWL_LIBFUZZER=ON \
    -DDWL_WERROR=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target fuzz_targets

mkdir -p "$BUILD/artifacts"
status=0
for name in $TARGETS; do
    bin="$BUILD/fuzz/fuzz_$name"
    seeds="$ROOT/fuzz/corpus/$name"
    set -- -artifact_prefix="$BUILD/artifacts/$name-" -timeout=30 -rss_limit_mb=2048
    # The dictionaries as the build writes them (fuzz/CMakeLists.txt).
    [ -f "$BUILD/fuzz/dict/$name.dict" ] && set -- "$@" -dict="$BUILD/fuzz/dict/$name.dict"
    if [ "$MODE" = smoke ]; then
        # A fresh folder for what the run learns: the seeds in the tree stay
        # as they are, and every smoke run makes the same inputs.
        learnt="$BUILD/smoke/$name"
        rm -rf "$learnt"
        mkdir -p "$learnt"
        set -- "$@" -seed=1 -runs="$SMOKE_RUNS" "$learnt" "$seeds"
    else
        learnt="$BUILD/corpus/$name"
        mkdir -p "$learnt"
        set -- "$@" -max_total_time="$SECONDS_EACH" "$learnt" "$seeds"
    fi
    echo "fuzz: $name"
    if ! "$bin" "$@" >"$BUILD/$name.log" 2>&1; then
        echo "fuzz: $name FAILED, see $BUILD/$name.log; the input is in $BUILD/artifacts/" >&2
        tail -n 30 "$BUILD/$name.log" >&2
        status=1
    else
        tail -n 1 "$BUILD/$name.log"
    fi
done
exit $status
