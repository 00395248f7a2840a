# bash completion for dwl-ports.
# The option words are the program's own: tests/e2e/test_completion.cpp
# checks them against its table of options. Device names are found by
# listing /dev, as the shell lists any folder: no device is opened.

_dwl_ports_options="-C --check --loopback --udev-rules --identify --json --version --help"

_dwl_ports() {
    local cur prev i mode="" count=0 json=0 devices=0
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()

    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --check|--loopback|--udev-rules|--identify|--version|--help) mode=${COMP_WORDS[i]} ;;
            --json) json=1 ;;
            -C) count=1; ((i++)) ;;
            -*) ;;
            *) ((devices++)) ;;
        esac
    done

    if [[ $prev == -C ]]; then
        COMPREPLY=($(compgen -W "$(seq 1 16)" -- "$cur"))
        return
    fi

    # What may still come: a mode only once; -C with the list and
    # --udev-rules only; --json once, never with --udev-rules or
    # --identify; --version and --help alone.
    local word words=""
    for word in $_dwl_ports_options; do
        case $word in
            --json) ((json)) || [[ $mode == --udev-rules || $mode == --identify ]] && continue ;;
            --version|--help) [[ -n $mode ]] || ((json || count)) && continue ;;
            -C) ((count)) || [[ -n $mode && $mode != --udev-rules ]] && continue ;;
            --udev-rules) [[ -n $mode ]] || ((json)) && continue ;;
            --identify) [[ -n $mode ]] || ((json || count)) && continue ;;
            *) [[ -n $mode ]] || ((count)) && continue ;;
        esac
        words+=" $word"
    done

    case $mode in
        --version|--help)
            return ;;
        --identify)
            # One device, and nothing after it.
            ((devices)) && return
            words="" ;;&
        --check|--loopback|--identify)
            # The devices: a path as typed, or from the start the fixture's
            # position names, the stable names and the usual serial devices.
            if [[ -n $cur ]]; then
                COMPREPLY=($(compgen -f -- "$cur"))
            else
                COMPREPLY=($(compgen -G '/dev/dwl/*') $(compgen -G '/dev/serial/by-id/*')
                           $(compgen -G '/dev/tty[SU]*') $(compgen -G '/dev/ttyACM*'))
            fi ;;
    esac
    COMPREPLY+=($(compgen -W "$words" -- "$cur"))
}
complete -F _dwl_ports -o filenames dwl-ports
