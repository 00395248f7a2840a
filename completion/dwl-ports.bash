# bash completion for dwl-ports.
# The option words are the program's own: tests/e2e/test_completion.cpp
# checks them against its table of options. Device names are found by
# listing /dev, as the shell lists any folder: no device is opened.

_dwl_ports_options="-C --check --loopback --json --version --help"

_dwl_ports() {
    local cur prev i mode="" count=0 json=0
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()

    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --check|--loopback|--version|--help) mode=${COMP_WORDS[i]} ;;
            --json) json=1 ;;
            -C) count=1; ((i++)) ;;
        esac
    done

    if [[ $prev == -C ]]; then
        COMPREPLY=($(compgen -W "$(seq 1 16)" -- "$cur"))
        return
    fi

    # What may still come: a mode only once and never beside -C, --json
    # once, --version and --help alone.
    local word words=""
    for word in $_dwl_ports_options; do
        case $word in
            --json) ((json)) && continue ;;
            --version|--help) [[ -n $mode ]] || ((json || count)) && continue ;;
            *) [[ -n $mode ]] || ((count)) && continue ;;
        esac
        words+=" $word"
    done

    case $mode in
        --version|--help)
            return ;;
        --check|--loopback)
            # The devices: a path as typed, or from the start the stable
            # names and the usual serial device names.
            if [[ -n $cur ]]; then
                COMPREPLY=($(compgen -f -- "$cur"))
            else
                COMPREPLY=($(compgen -G '/dev/serial/by-id/*')
                           $(compgen -G '/dev/tty[SU]*') $(compgen -G '/dev/ttyACM*'))
            fi ;;
    esac
    COMPREPLY+=($(compgen -W "$words" -- "$cur"))
}
complete -F _dwl_ports -o filenames dwl-ports
