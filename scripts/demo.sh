#!/bin/sh
# make demo: on four simulated modules, run by dwl-sim in scratch folders
# (demo/ at the top of the repository, not under git): a flash job followed
# by a parameter job in the current format, then a parameter job in the
# older table-driven format.
#   scripts/demo.sh [BUILD-DIR [DWL-SIM-OPTIONS...]]
# e.g. scripts/demo.sh build --realtime to watch it at the modules' pace.
set -e
BUILD=${1:-build}
[ $# -gt 0 ] && shift
SIM_OPTIONS="$*"
ROOT=$(cd "$(dirname "$0")/.." && pwd)
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
SIM="$BUILD/dwl-sim"
if [ ! -x "$SIM" ]; then
    echo "demo: $SIM is not built (make build)" >&2
    exit 1
fi

# Runs dwl-sim in $1 with the rest as its command line, then shows the
# final screen and the results.
run_job() {
    dir=$1
    shift
    cd "$dir"
    echo "== $(basename "$dir"): dwl-sim $SIM_OPTIONS --dump dumps $*"
    status=0
    "$SIM" $SIM_OPTIONS --dump dumps "$@" || status=$?
    echo
    echo "---- final screen ($dir/dumps/screen.txt) ----"
    cat dumps/screen.txt
    echo "----"
    echo "Exit status $status; Exit.trc holds: $(cat Exit.trc 2>/dev/null || echo '(none)')"
    echo "Trace log:     $dir/dwl.trc"
    echo "Module dumps:  $dir/dumps/moduleN.log, .flash, .eeprom (N = 1 to 4)"
    echo
}

# The files every job needs: a 2 KiB downloader and the four UART addresses.
common_files() {
    rm -rf "$1"
    mkdir -p "$1"
    head -c 2048 /dev/urandom > "$1/dwltgt.bin"
    printf '3F8\n2F8\n3E8\n2E8\n' > "$1/COM.CNF"
}

# 1. A flash job with a parameter job after it: a 320 KiB image, the symbol
#    listing "s" of the image, and parameters in the current line format.
FLASH="$ROOT/demo/flash"
common_files "$FLASH"
head -c 327680 /dev/urandom > "$FLASH/image.bin"
cat > "$FLASH/s" <<'SYMBOLS'
Image$$RO$$Limit        0x00050000   Number  0  anon$$obj.o(linker$$defined$$symbols)
Image$$RW$$Base         0x00300000   Number  0  anon$$obj.o(linker$$defined$$symbols)
Image$$ZI$$Base         0x00302000   Number  0  anon$$obj.o(linker$$defined$$symbols)
Image$$ZI$$Limit        0x00310000   Number  0  anon$$obj.o(linker$$defined$$symbols)
SYMBOLS
cat > "$FLASH/W.EEP" <<'PARAMS'
WPARAM_A 12 4 3
0x01 0x02 %u8
513 %u16

WPARAM_B 100 6 2
70000 %p16 %u32
WPARAM_C 200 8 1
Modem A %ascii
PARAMS

# 2. A parameter job alone, in the older table-driven format.
PARAMS="$ROOT/demo/params"
common_files "$PARAMS"
cat > "$PARAMS/W.E2P" <<'PARAMS'
WAntennaGain
5
WVersHard
V1A
WMsCm3 remark
1 2 3 4 5 remark
WRtkMbxState
1F
2A
RTaOffset
PARAMS

run_job "$FLASH" -C 4 -BIN image.bin -PATH . -e W.EEP -r 115200
run_job "$PARAMS" -C 4 -PATH . -e W.E2P

echo "The EEPROM messages each module received are the 'eeprom' lines of its log, e.g.:"
grep -E '^eeprom' "$PARAMS/dumps/module1.log" || true
echo
echo "To watch a run at the pace of real modules: scripts/demo.sh BUILD-DIR --realtime"
