# The VM test's cases, run by the guest's init (guest-init.sh) in /tmp.
# Each case prints one line, "PASS name: what" or "FAIL name: what: why",
# and, when it fails, the end of its programs' output as "  | " lines.
#
# The guest's ports, and the host's lines (tests/vm/run.sh) behind them:
#   ttyS1 0x2F8 IRQ 3, ttyS2 0x3E8 IRQ 5, ttyS3 0x2E8 IRQ 7: ISA 16550A, lines 0-2
#   ttyS4, ttyS5: PCI serial (8250_pci), lines 3-4
#   ttyUSB0: FTDI adapter on xHCI (ftdi_sio), line 5

# Asks the host one thing; its answer is in REPLY ("ok ..." or "err ...").
host() {
    echo "@@host $*"
    read -r REPLY
}

# A case: begin NAME TEXT, problem WHY (any number), end.
begin() {
    CASE=$1
    CASE_TEXT=$2
    PROBLEMS=""
    SHOW=""
    mkdir -p "/tmp/$CASE"
    cd "/tmp/$CASE" || return
}
problem() { PROBLEMS="${PROBLEMS:+$PROBLEMS; }$1"; }
# A file whose end is shown when the case fails.
show() { SHOW="$SHOW $PWD/$1"; }
end() {
    cd /tmp
    if [ -z "$PROBLEMS" ]; then
        echo "PASS $CASE: $CASE_TEXT"
    else
        echo "FAIL $CASE: $CASE_TEXT: $PROBLEMS"
    fi
    if [ -n "$PROBLEMS" ] || grep -q "vm.show=1" /proc/cmdline; then
        for f in $SHOW; do
            [ -f "$f" ] && tail -n 25 "$f" | sed 's/^/  | /'
        done
    fi
}
# Asks the host, and notes its refusal as a problem.
host_ok() {
    host "$@"
    case "$REPLY" in ok*) return 0 ;; esac
    problem "host $1: ${REPLY#err }"
    return 1
}

# The line of /proc/tty/driver/serial of ttySN, and its CTS count.
serial_info() { grep "^$1:" /proc/tty/driver/serial; }
cts_count() {
    n=$(serial_info "$1" | sed -n 's/.* cts:\([0-9]*\).*/\1/p')
    echo "${n:-0}"
}

# dwl-ports lists every port with its driver, UART type and I/O address,
# and flags the console.
case_list() {
    begin list "dwl-ports lists the ports with driver, type, address; ttyS0 is the console"
    dwl-ports > list.txt 2>&1 || problem "dwl-ports ended with $?"
    show list.txt
    for expected in \
        "/dev/ttyS0: driver serial, UART 16550A, I/O address 0x3F8" \
        "/dev/ttyS1: driver serial, UART 16550A, I/O address 0x2F8" \
        "/dev/ttyS2: driver serial, UART 16550A, I/O address 0x3E8" \
        "/dev/ttyS3: driver serial, UART 16550A, I/O address 0x2E8" \
        "/dev/ttyUSB0.*driver ftdi_sio, no I/O address"; do
        grep -q "$expected" list.txt || problem "no line \"$expected\""
    done
    pci=$(grep -c "/dev/ttyS[45]: driver serial, UART 16550A, I/O address 0x[0-9A-F]*$" list.txt)
    [ "$pci" = 2 ] || problem "$pci PCI ports listed with their address, not 2"
    grep -A1 "^  /dev/ttyS0:" list.txt | grep -q "the system console" || problem "ttyS0 not flagged as the console"
    others=$(grep -A1 "^  /dev/tty\(S[1-5]\|USB0\):" list.txt | grep -c "system console")
    [ "$others" = 0 ] || problem "a port other than ttyS0 flagged as the console"
    end
}

run_cases() {
    case_list
}
