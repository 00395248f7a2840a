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
    read -r REPLY < /dev/console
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

# The line of /proc/tty/driver/serial of ttySN.
serial_info() { grep "^$1:" /proc/tty/driver/serial; }
# The CTS changes the driver of a port has counted (TIOCGICOUNT). Reading
# /proc/tty/driver/serial first has the 8250 driver read MSR, so that a
# change since its last read is counted, not cleared by the open.
cts_count() {
    cat /proc/tty/driver/serial > /dev/null
    dwl-vm-icount "$1"
}

# dwl-ports lists every port with its driver, UART type and I/O address,
# and flags the console.
case_list() {
    begin "$1" "$2"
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

# --check: every module port can pace a flash job, through the driver's
# CTS counter.
case_check() {
    begin "$1" "$2"
    status=0
    dwl-ports --check $ALL_PORTS > check.txt 2>&1 || status=$?
    show check.txt
    [ "$status" = 0 ] || problem "exit status $status"
    paced=$(grep -c "can pace a flash or parameter job" check.txt)
    [ "$paced" = 6 ] || problem "$paced of 6 ports can pace"
    counted=$(grep -c "the driver counts CTS changes" check.txt)
    [ "$counted" = 6 ] || problem "the driver counts CTS changes on $counted of 6 ports"
    end
}

# --loopback through the host's plug (bytes echoed, RTS looped to CTS).
case_loopback() {
    begin "$1" "$2"
    host_ok plug 0 5 || { end; return; }
    status=0
    timeout 120 dwl-ports --loopback /dev/ttyS1 /dev/ttyUSB0 > loopback.txt 2>&1 || status=$?
    host stop
    show loopback.txt
    [ "$status" = 0 ] || problem "exit status $status"
    changes=$(grep -c "loopback: CTS change seen .* after RTS changed" loopback.txt)
    [ "$changes" = 2 ] || problem "CTS changes measured on $changes of 2 ports"
    rates=$(grep -c "at 115200 baud: a pair of bytes back" loopback.txt)
    [ "$rates" = 2 ] || problem "pairs timed at 115200 baud on $rates of 2 ports"
    # ttyS1's UART (1843200 Hz) keeps 115200 baud when 230400 is set: no
    # figure for 230400 there, and it says so; the FTDI adapter takes it.
    rates=$(grep -c "at 230400 baud: a pair of bytes back" loopback.txt)
    [ "$rates" = 1 ] || problem "pairs timed at 230400 baud on $rates ports, not 1 (the FTDI adapter)"
    grep -q "the line did not take 230400 baud (it runs at 115200 baud): nothing is timed at 230400 baud" loopback.txt ||
        problem "ttyS1 does not say that its line did not take 230400 baud"
    end
}

ALL_PORTS="/dev/ttyS1 /dev/ttyS2 /dev/ttyS3 /dev/ttyS4 /dev/ttyS5 /dev/ttyUSB0"
FILES=/vm/files
# The host's line behind each port.
line_of() {
    case $1 in
        /dev/ttyS[1-5]) echo $((${1#/dev/ttyS} - 1)) ;;
        /dev/ttyUSB0) echo 5 ;;
    esac
}
lines_of() { for p in $(echo "$1" | tr , ' '); do printf '%s ' "$(line_of "$p")"; done; }
ports_of() { echo "$1" | tr , ' '; }

# The settings of each port (stty -a), into FILE-NAME.
save_settings() {
    for p in $(ports_of "$1"); do stty -a -F "$p" > "$2-${p##*/}" 2>&1; done
}
same_settings() {
    for p in $(ports_of "$1"); do
        stty -a -F "$p" > "$2-after-${p##*/}" 2>&1
        cmp -s "$2-${p##*/}" "$2-after-${p##*/}" ||
            problem "the settings of $p (stty -a) differ after the run: $(diff "$2-${p##*/}" "$2-after-${p##*/}" | grep '^[+-][^+-]' | tr '\n' ' ')"
    done
}

# Each port's CTS count (the driver's, /proc/tty/driver/serial) and the
# host's RTS changes on its line, into COUNTS (a word "port:driver:host"
# per port); compared after the run by same_changes.
take_counts() {
    COUNTS=""
    for p in $(ports_of "$1"); do
        case $p in /dev/ttyS*) ;; *) continue ;; esac
        host rts "$(line_of "$p")"
        COUNTS="$COUNTS $p:$(cts_count "$p"):${REPLY#ok }"
    done
}
# Every CTS change the host's module made was counted by the guest's driver.
same_changes() {
    for c in $COUNTS; do
        p=${c%%:*}
        rest=${c#*:}
        host rts "$(line_of "$p")"
        made=$((${REPLY#ok } - ${rest#*:}))
        counted=$(($(cts_count "$p") - ${rest%%:*}))
        [ "$made" = "$counted" ] || problem "$p: the module changed its RTS $made times, the driver counted $counted CTS changes ($(serial_info "${p#/dev/ttyS}"))"
        [ "$made" -gt 0 ] || problem "$p: the module never changed its RTS"
    done
}

# job PORTS ARGS...: dwl in the case's folder on the ports (DWL_PORTS, a
# comma-separated list), with the settings of each port compared before and
# after. STATUS is dwl's exit status, EXIT_TRC what Exit.trc holds.
job() {
    ports=$1
    shift
    save_settings "$ports" stty
    STATUS=0
    DWL_PORTS=$ports timeout 3000 dwl "$@" > dwl.out 2>&1 || STATUS=$?
    show dwl.out
    EXIT_TRC=$(cat Exit.trc 2>/dev/null || echo none)
    same_settings "$ports" stty
}
expect_success() {
    [ "$STATUS" = 0 ] || problem "dwl's exit status $STATUS"
    [ "$EXIT_TRC" = 0 ] || problem "Exit.trc holds $EXIT_TRC"
}

# A module on each port's line, for the job after it; "--" and its options
# may follow (@FILE is a file of /vm/files on the host).
modules() {
    name=$1
    ports=$2
    shift 2
    host_ok module "$name" $(lines_of "$ports") "$@"
}

# The module's FLASH (module N of the dump NAME) begins with FILE.
flash_is() { host "prefix" "$1/module$2.flash" "$3"; [ "$REPLY" = ok ] || problem "module $2: ${REPLY#err }"; }
program_is() { host "program" "$1/module$2.log" "$3"; [ "$REPLY" = ok ] || problem "module $2: ${REPLY#err }"; }

# each_module CHECK NAME PORTS FILE: CHECK NAME N FILE for module N on
# each of the ports in turn.
each_module() {
    n=1
    for p in $(ports_of "$3"); do
        "$1" "$2" $n "$4"
        n=$((n + 1))
    done
}

# ram_case NAME TEXT PORTS FILE: a RAM job on the ports.
ram_case() {
    begin "$1" "$2"
    modules "$1" "$3" || { end; return; }
    job "$3" -C $(ports_of "$3" | wc -w) -RAM "$FILES/$4"
    host stop
    expect_success
    each_module program_is "$1" "$3" "$4"
    end
}

# flash_case NAME TEXT PORTS FILE: a flash job on the ports, CTS-paced.
flash_case() {
    begin "$1" "$2"
    modules "$1" "$3" -- --scenario @quick.scn || { end; return; }
    take_counts "$3"
    job "$3" -C $(ports_of "$3" | wc -w) -BIN "$FILES/$4" -PATH "$FILES"
    same_changes
    host stop
    expect_success
    each_module flash_is "$1" "$3" "$4"
    end
}

# parameter_case NAME TEXT PORT: a parameter job; the module's EEPROM is
# byte for byte what dwl-sim's simulated module has after the same job.
parameter_case() {
    begin "$1" "$2"
    modules "$1" "$3" -- --scenario @quick.scn || { end; return; }
    cp "$FILES/W.EEP" .
    job "$3" -PATH "$FILES" -e W.EEP
    host stop
    expect_success
    host sim-eeprom "$1/module1.eeprom" W.EEP
    [ "$REPLY" = ok ] || problem "${REPLY#err }"
    end
}

# fault_case NAME TEXT PORTS: a flash job on 2 ports whose module 2 answers
# an image record wrongly (fault2.scn): only module 2 fails.
fault_case() {
    begin "$1" "$2"
    modules "$1" "$3" -- --scenario @fault2.scn || { end; return; }
    job "$3" -C 2 -BIN "$FILES/flash4k.bin" -PATH "$FILES"
    host stop
    [ "$STATUS" = 2 ] || problem "dwl's exit status $STATUS, not 2"
    [ "$EXIT_TRC" = 2 ] || problem "Exit.trc holds $EXIT_TRC, not 2"
    grep -q "module 2 .*failed" dwl.out || problem "no reason given for module 2"
    grep -q "module 1 .*failed" dwl.out && problem "module 1 failed too"
    flash_is "$1" 1 flash4k.bin
    end
}

# rate_case NAME TEXT PORT: -r 230400 on a UART clocked at 1843200 Hz (at
# most 115200 baud). The driver takes the setting and keeps the rate the
# line had; dwl reads it back and leaves the port out at once, so its module
# fails clearly at the working speed (QEMU would carry the bytes at any
# rate, a real line would garble them): Exit.trc has its bit, and the
# reason (the rate asked, the rate kept, the UART's clock) is said during
# the run, at its end and in the run's report; the module hears no record
# at 230400 baud.
rate_case() {
    begin "$1" "$2"
    modules "$1" "$3" || { end; return; }
    export DWL_REPORT="$PWD/report.json"
    job "$3" -RAM "$FILES/ram1000.bin" -r 230400
    unset DWL_REPORT
    show report.json
    host stop
    [ "$STATUS" = 1 ] || problem "dwl's exit status $STATUS, not 1"
    [ "$EXIT_TRC" = 1 ] || problem "Exit.trc holds $EXIT_TRC, not 1"
    reason="did not take all of 230400 baud, 8N1, no flow control: it kept 2400 baud (its UART's clock of 1843200 Hz allows 115200 baud at most); it is left out from now on"
    said=$(grep -c "${3}.* $reason" dwl.out)
    [ "$said" = 2 ] || problem "the refused rate is said $said times, not twice (during the run and at its end)"
    grep -q "module 1 .*failed" dwl.out || problem "no reason given for module 1"
    grep -q "$reason" report.json || problem "the run's report does not give the reason"
    host log "$1/module1.log" "^downloader	230400	"
    [ "$REPLY" = "ok 0" ] || problem "the module heard records at 230400 baud (${REPLY})"
    end
}

# killed_case NAME TEXT PORT: a flash job ended by SIGTERM while it sends
# the image puts the line back as it found it.
killed_case() {
    begin "$1" "$2"
    modules "$1" "$3" -- --scenario @quick.scn || { end; return; }
    save_settings "$3" stty
    DWL_PORTS=$3 dwl -BIN "$FILES/flash16k.bin" -PATH "$FILES" > dwl.out 2>&1 &
    pid=$!
    show dwl.out
    i=0
    while ! grep -q "Flash ROM Programming" dwl.out 2>/dev/null && [ $i -lt 6000 ]; do
        sleep 0.05
        i=$((i + 1))
    done
    sleep 1
    kill -TERM $pid
    STATUS=0
    wait $pid || STATUS=$?
    host stop
    [ "$STATUS" = 143 ] || problem "dwl's exit status $STATUS, not 143 (ended by SIGTERM)"
    same_settings "$3" stty
    end
}

# The cases in order: a name, the command that runs it, its arguments, and
# after " | " what it shows. vm.cases=A,B on the kernel's command line
# (VM_CASES=A,B for tests/vm/run.sh) runs only those.
CASES="
list case_list | dwl-ports lists the ports with driver, type, address; ttyS0 is the console
check case_check | dwl-ports --check: can pace on the ISA, PCI and FTDI ports
loopback case_loopback | dwl-ports --loopback through a plug on ttyS1 and ttyUSB0, no figure at a rate the line did not take
ram-1 ram_case /dev/ttyS1 ram1000.bin | RAM job, 1000 bytes, on ttyS1 (ISA)
ram-4 ram_case /dev/ttyS1,/dev/ttyS2,/dev/ttyS3,/dev/ttyS4 ram64k.bin | RAM job, 64 KiB, on 4 ports (ISA and PCI)
flash-1 flash_case /dev/ttyS1 flash16k.bin | flash job, 16 KiB, on ttyS1 (ISA)
flash-4 flash_case /dev/ttyS2,/dev/ttyS3,/dev/ttyS4,/dev/ttyS5 flash8k.bin | flash job, 8 KiB, on 4 ports at once (ISA and PCI)
parameters parameter_case /dev/ttyS5 | parameter job on ttyS5 (PCI), the EEPROM as dwl-sim's
fault fault_case /dev/ttyS1,/dev/ttyS4 | module 2's fault (scenario) fails module 2 only
rate-230400 rate_case /dev/ttyS2 | -r 230400 on a 1843200 Hz UART: the driver keeps 2400 baud, dwl fails that module clearly
killed killed_case /dev/ttyS3 | the line settings are put back after SIGTERM
ftdi-ram ram_case /dev/ttyUSB0 ram64k.bin | RAM job, 64 KiB, on the FTDI adapter
ftdi-flash flash_case /dev/ttyUSB0 flash4k.bin | flash job, 4 KiB, on the FTDI adapter
"

run_cases() {
    only=$(sed -n 's/.*vm\.cases=\([^ ]*\).*/\1/p' /proc/cmdline)
    echo "$CASES" | while IFS= read -r entry; do
        [ -n "$entry" ] || continue
        text=${entry#* | }
        set -- ${entry%% | *}
        name=$1
        command=$2
        shift 2
        case ",$only," in ,,|*,"$name",*) ;; *) continue ;; esac
        $command "$name" "$text" "$@"
    done
}
