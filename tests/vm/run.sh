#!/bin/bash
# make vm-test: dwl on the real Linux serial drivers, in a virtual machine.
#
#   tests/vm/run.sh [BUILD-DIR]        (default build-vm)
#
# Boots a Debian kernel under QEMU with an initramfs of busybox, dwl,
# dwl-ports and the cases (tests/vm/cases.sh). The guest has its console on
# ttyS0, three ISA 16550A ports (ttyS1-3, IRQs 3, 5, 7), two PCI serial ports
# (ttyS4-5, 8250_pci) and an FTDI adapter on xHCI (ttyUSB0). The host's end
# of each port is a pty pair (dwl-vm-lines) whose modem lines the line shim
# carries (line_shim.cpp); on it runs dwl-module or the loopback plug, as the
# cases ask. Prints one PASS or FAIL line per case and a closing count;
# exit status 1 when a case failed or the guest did not finish.
#
# What cannot be had here (QEMU, busybox, the kernel package) is said, and
# the test is skipped with exit status 0.
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-build-vm}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
WORK="$BUILD/vm-test"
JOBS=${JOBS:-4}
# VM_SHOW=1 shows the end of every case's output, passed or not.
# The whole boot and every case; past it the machine is stopped.
VM_SECONDS=${VM_SECONDS:-240}

say() { echo "vm-test: $*"; }
skip() {
    say "skipped: $*"
    exit 0
}

# 1. What the distribution gives: QEMU, busybox, the kernel.
"$ROOT/scripts/install-vm-deps.sh" || skip "what it needs is missing and cannot be installed here (said above)"
command -v qemu-system-x86_64 >/dev/null 2>&1 || skip "qemu-system-x86_64 is not installed"
BUSYBOX=$(command -v busybox) || skip "busybox is not installed"
ldd "$BUSYBOX" >/dev/null 2>&1 &&
    skip "$BUSYBOX is not the static busybox (busybox-static)"
KERNEL_DIR="$BUILD/vm-kernel"
"$ROOT/tests/vm/fetch-kernel.sh" "$KERNEL_DIR" || skip "no Debian kernel package could be fetched (see above)"
VMLINUZ=$(ls "$KERNEL_DIR"/root/boot/vmlinuz-* 2>/dev/null | head -n 1)
[ -n "$VMLINUZ" ] || skip "the kernel package holds no vmlinuz"

# 2. The guest's programs and the host's tools, in a build folder of their own.
say "building dwl for the guest in $BUILD (log: $BUILD/vm-build.log)"
mkdir -p "$BUILD"
if ! { cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDWL_TESTS=OFF \
         -DDWL_VM_TOOLS=ON &&
       cmake --build "$BUILD" -j "$JOBS" --target dwl dwl-ports dwl-module dwl-sim \
         dwl_line_shim dwl-vm-lines dwl-vm-plug dwl-vm-icount; } > "$BUILD/vm-build.log" 2>&1; then
    tail -n 30 "$BUILD/vm-build.log"
    say "the build failed"
    exit 1
fi
MODULE_PROGRAM="$BUILD/dwl-module"
SHIM="$BUILD/vm/libdwl_line_shim.so"

# 3. The initramfs.
rm -rf "$WORK"
mkdir -p "$WORK/lines" "$WORK/dumps" "$WORK/logs"
"$ROOT/tests/vm/make-initramfs.sh" "$BUILD" "$KERNEL_DIR" "$WORK" || { say "the initramfs could not be made"; exit 1; }
FILES="$WORK/files"

# 4. The host's side of the lines, as the guest asks for it.
LINE_COUNT=6
declare -a STARTED=()
line_device() { readlink "$WORK/lines/line$1"; }
line_word_file() { echo "$WORK/lines/pts$(line_device "$1" | sed 's|/dev/pts/||')"; }
# The host's programs on the lines run with the line shim. Started as
# "$SHIMMED program &" (no function, no subshell), so that $! is the
# program's own pid, which the end signal reaches.
SHIMMED="env LD_PRELOAD=$SHIM DWL_LINE_SHIM_DIR=$WORK/lines"

# Waits up to 10 s for a program started on the lines to say "ready" in
# its log; false (and the log's end on standard output) when it did not.
ready() {
    local pid=$1 log=$2
    for _ in $(seq 1 100); do
        [ "$(grep -c ': ready' "$log" 2>/dev/null)" -ge "$3" ] && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "err $(basename "$log" .log) not ready: $(tail -n 3 "$log" | tr '\n' ' ' | cut -c1-200)"
    return 1
}

start_plugs() {
    local k
    for k in "$@"; do
        : > "$WORK/plug$k.log"
        $SHIMMED "$BUILD/vm/dwl-vm-plug" "$(line_device "$k")" > /dev/null 2>> "$WORK/plug$k.log" &
        STARTED+=($!)
        ready $! "$WORK/plug$k.log" 1 || return
    done
    echo ok
}

# module NAME K... [-- OPTIONS...]: one dwl-module on the lines K..., its
# dump in dumps/NAME (module N is the Nth line named).
start_module() {
    local name=$1 devices=() options=()
    shift
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        devices+=("$(line_device "$1")")
        shift
    done
    [ $# -gt 0 ] && shift
    while [ $# -gt 0 ]; do
        case "$1" in
            @*) options+=("$FILES/${1#@}") ;;
            *) options+=("$1") ;;
        esac
        shift
    done
    if [ ! -x "$MODULE_PROGRAM" ]; then
        echo "err dwl-module is not built"
        return
    fi
    # The dump's folder holds the dump alone; the module's output beside it.
    local logs="$WORK/logs/$name"
    mkdir -p "$logs"
    for device in "${devices[@]}"; do stty -a -F "$device" > "$logs/stty-${device##*/}.txt" 2>&1; done
    $SHIMMED ${VM_STRACE:+strace -f -tt -o "$logs/strace.txt"} "$MODULE_PROGRAM" --dump "$WORK/dumps/$name" "${options[@]}" "${devices[@]}" \
        > "$logs/stdout.log" 2> "$logs/stderr.log" &
    STARTED+=($!)
    ready $! "$logs/stderr.log" ${#devices[@]} && echo ok
}

stop_started() {
    local pid status report=""
    for pid in "${STARTED[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    for pid in "${STARTED[@]}"; do
        status=0
        wait "$pid" || status=$?
        report="$report $status"
    done
    STARTED=()
    echo "ok$report"
}

# The number of times the host end's RTS changed on line K (the line file's
# third word: the slave's, which is the host's end).
rts_changes() { od -An -tu4 -j8 -N4 "$(line_word_file "$1")" | tr -d ' '; }

# Whether the first bytes of a dump file are FILE (a module's FLASH).
compare_prefix() {
    local dump="$WORK/dumps/$1" file="$FILES/$2" size
    [ -f "$dump" ] || { echo "err no $1"; return; }
    size=$(stat -c %s "$file")
    if cmp -s -n "$size" "$dump" "$file"; then
        echo ok
    else
        echo "err $1 differs from $2: $(cmp -n "$size" "$dump" "$file" 2>&1 | head -n 1)"
    fi
}

# Whether the program records in a module's log (its "downloader" lines:
# count, data, check byte) are FILE, byte for byte.
compare_program() {
    local log="$WORK/dumps/$1" file="$FILES/$2"
    [ -f "$log" ] || { echo "err no $1"; return; }
    local got want
    got=$(awk -F '\t' '$1 == "downloader" { n = split($3, b, " "); for (i = 2; i < n; i++) printf "%s\n", b[i] }' "$log" | tr 'a-f' 'A-F' | md5sum)
    want=$(od -An -v -tx1 "$file" | tr -s ' ' '\n' | grep -v '^$' | tr 'a-f' 'A-F' | md5sum)
    if [ "$got" = "$want" ]; then echo ok; else echo "err the program in $1 is not $2"; fi
}

# Whether a module's EEPROM dump is what dwl-sim's simulated module holds
# after the same parameter job (PARAMETERS of the files).
sim_eeprom() {
    local dump="$WORK/dumps/$1" folder="$WORK/sim-$2"
    [ -f "$dump" ] || { echo "err no $1"; return; }
    rm -rf "$folder"
    mkdir -p "$folder"
    cp "$FILES/$2" "$folder/"
    if ! (cd "$folder" && "$BUILD/dwl-sim" --scenario "$FILES/quick.scn" --dump sim -PATH "$FILES" -e "$2" > sim.out 2>&1); then
        echo "err dwl-sim failed the same job (see $folder/sim.out)"
    elif cmp -s "$folder/sim/module1.eeprom" "$dump"; then
        echo ok
    else
        echo "err the EEPROM in $1 is not dwl-sim's ($folder/sim/module1.eeprom)"
    fi
}

host_command() {
    local command=$1
    shift
    case "$command" in
        plug) start_plugs "$@" ;;
        module) start_module "$@" ;;
        stop) stop_started ;;
        rts) echo "ok $(rts_changes "$1")" ;;
        prefix) compare_prefix "$@" ;;
        program) compare_program "$@" ;;
        sim-eeprom) sim_eeprom "$@" ;;
        log) if [ -f "$WORK/dumps/$1" ]; then echo "ok $(grep -c -- "$2" "$WORK/dumps/$1")"; else echo "err no $1"; fi ;;
        *) echo "err unknown host command $command" ;;
    esac
}

# 5. The machine. Pair k of dwl-vm-lines is descriptor 100 + k in QEMU.
QEMU_ARGS=(-M q35 -nodefaults -display none -no-reboot -m 256 -smp 1
    -icount "shift=${VM_ICOUNT_SHIFT:-4},sleep=off"
    -kernel "$VMLINUZ" -initrd "$WORK/initramfs.gz"
    -append "console=ttyS0,115200 8250.nr_uarts=8 usbcore.autosuspend=-1 loglevel=4 panic=-1 vm.show=${VM_SHOW:-0} vm.cases=${VM_CASES:-}"
    -chardev stdio,id=console,signal=off -serial chardev:console)
for k in $(seq 0 $((LINE_COUNT - 1))); do
    QEMU_ARGS+=(-add-fd "fd=$((100 + k)),set=$((k + 1))" -chardev "serial,id=line$k,path=/dev/fdset/$((k + 1))")
done
QEMU_ARGS+=(-device isa-serial,iobase=0x2f8,irq=3,chardev=line0
    -device isa-serial,iobase=0x3e8,irq=5,chardev=line1
    -device isa-serial,iobase=0x2e8,irq=7,chardev=line2
    -device pci-serial,chardev=line3
    -device pci-serial,chardev=line4
    -device qemu-xhci,id=xhci -device usb-serial,bus=xhci.0,chardev=line5)

# Whatever ends this script, nothing it started goes on.
cleanup() {
    local pid
    for pid in "${STARTED[@]}" ${QEMU_PID:-}; do kill -TERM "$pid" 2>/dev/null; done
}
trap cleanup EXIT

say "booting $(basename "$VMLINUZ") under QEMU (console: $WORK/console.log)"
START=$SECONDS
coproc VM { exec "$BUILD/vm/dwl-vm-lines" "$WORK/lines" "$LINE_COUNT" \
    env LD_PRELOAD="$SHIM" DWL_LINE_SHIM_DIR="$WORK/lines" ${VM_STRACE:+strace -f -tt -e trace=close,openat,ioctl,dup,fcntl -o "$WORK/qemu.strace"} qemu-system-x86_64 "${QEMU_ARGS[@]}" \
    2> "$WORK/qemu.log"; }
QEMU_PID=$VM_PID
exec {TO_VM}>&"${VM[1]}" {FROM_VM}<&"${VM[0]}"

passed=0
failed=0
finished=0
while :; do
    left=$((START + VM_SECONDS - SECONDS))
    [ "$left" -gt 0 ] || { say "the guest did not finish within $VM_SECONDS s"; break; }
    IFS= read -r -t "$left" -u "$FROM_VM" line || break
    line=${line%$'\r'}
    printf '%s\n' "$line" >> "$WORK/console.log"
    case "$line" in
        "@@host "*)
            read -r -a words <<< "${line#@@host }"
            # Not in a subshell: the programs it starts are this shell's children.
            host_command "${words[@]}" > "$WORK/reply"
            reply=$(head -n 1 "$WORK/reply")
            printf '%s\n' "$reply" >> "$WORK/console.log"
            printf '%s\n' "$reply" >&"$TO_VM"
            ;;
        "@@booted "*) say "booted in $((SECONDS - START)) s (guest uptime ${line#@@booted } s)" ;;
        "@@done") finished=1; break ;;
        "@@note "*) say "${line#@@note }" ;;
        PASS*) passed=$((passed + 1)); echo "$line" ;;
        FAIL*) failed=$((failed + 1)); echo "$line" ;;
        "  | "*) echo "$line" ;;
    esac
done
[ ${#STARTED[@]} -gt 0 ] && stop_started > /dev/null
if [ "$finished" = 1 ]; then
    # The guest powers itself off.
    for _ in $(seq 1 50); do kill -0 "$QEMU_PID" 2>/dev/null || break; sleep 0.1; done
fi
kill -TERM "$QEMU_PID" 2>/dev/null
wait "$QEMU_PID" 2>/dev/null
say "$((SECONDS - START)) s from boot to power-off"
if [ "$finished" != 1 ]; then
    say "the guest did not finish its cases; the console's end ($WORK/console.log):"
    tail -n 20 "$WORK/console.log"
    [ -s "$WORK/qemu.log" ] && { say "QEMU said:"; tail -n 10 "$WORK/qemu.log"; }
    failed=$((failed + 1))
fi
echo "vm-test: $passed passed, $failed failed"
[ "$failed" = 0 ]
