#!/bin/sh
# make demo: a flash job on four simulated modules, run by dwl-sim in a
# scratch folder (demo/ at the top of the repository, not under git).
#   scripts/demo.sh [BUILD-DIR [DWL-SIM-OPTIONS...]]
# e.g. scripts/demo.sh build --realtime to watch it at the modules' pace.
set -e
BUILD=${1:-build}
[ $# -gt 0 ] && shift
ROOT=$(cd "$(dirname "$0")/.." && pwd)
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
SIM="$BUILD/dwl-sim"
if [ ! -x "$SIM" ]; then
    echo "demo: $SIM is not built (make build)" >&2
    exit 1
fi

JOB="$ROOT/demo/flash"
rm -rf "$JOB"
mkdir -p "$JOB"
cd "$JOB"

# The job's files: a 320 KiB image, a 2 KiB downloader, the symbol listing
# "s" of the image, and the four UART addresses.
head -c 327680 /dev/urandom > image.bin
head -c 2048 /dev/urandom > dwltgt.bin
cat > s <<'SYMBOLS'
Image$$RO$$Limit        0x00050000   Number  0  anon$$obj.o(linker$$defined$$symbols)
Image$$RW$$Base         0x00300000   Number  0  anon$$obj.o(linker$$defined$$symbols)
Image$$ZI$$Base         0x00302000   Number  0  anon$$obj.o(linker$$defined$$symbols)
Image$$ZI$$Limit        0x00310000   Number  0  anon$$obj.o(linker$$defined$$symbols)
SYMBOLS
printf '3F8\n2F8\n3E8\n2E8\n' > COM.CNF

echo "dwl-sim $* --dump dumps -C 4 -BIN image.bin -PATH . -r 115200"
status=0
"$SIM" "$@" --dump dumps -C 4 -BIN image.bin -PATH . -r 115200 || status=$?

echo
echo "---- final screen (demo/flash/dumps/screen.txt) ----"
cat dumps/screen.txt
echo "-----------------------------------------------------"
echo "Exit status $status; Exit.trc holds: $(cat Exit.trc 2>/dev/null || echo '(none)')"
echo "Trace log:     $JOB/dwl.trc"
echo "Module dumps:  $JOB/dumps/moduleN.log, .flash, .eeprom (N = 1 to 4)"
echo "To watch it at the pace of real modules: scripts/demo.sh BUILD-DIR --realtime"
