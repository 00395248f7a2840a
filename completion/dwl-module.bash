# bash completion for dwl-module.
# The option words are the program's own: tests/e2e/test_completion.cpp
# checks them against its table of options. Device names are found by
# listing /dev, as the shell lists any folder: no device is opened.

_dwl_module_options="--pty --scenario --flash-type --reaction-us --dump --help --version"

_dwl_module() {
    local cur prev i word words="" used=" "
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()

    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --help|--version) return ;;
            --pty|--scenario|--flash-type|--reaction-us|--dump)
                used+="${COMP_WORDS[i]} "; ((i++)) ;;
        esac
    done

    case $prev in
        --pty)
            COMPREPLY=($(compgen -W "$(seq 1 16)" -- "$cur")); return ;;
        --scenario)
            COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --dump)
            COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --flash-type|--reaction-us)
            return ;;
    esac

    # Each option once; --help and --version only as the first word.
    for word in $_dwl_module_options; do
        case $word in
            --help|--version) ((COMP_CWORD == 1)) || continue ;;
            *) [[ $used == *" $word "* ]] && continue ;;
        esac
        words+=" $word"
    done
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$words" -- "$cur"))
    elif [[ -n $cur ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
    else
        COMPREPLY=($(compgen -G '/dev/serial/by-id/*') $(compgen -G '/dev/tty[SU]*')
                   $(compgen -G '/dev/ttyACM*') $(compgen -W "$words"))
    fi
}
complete -F _dwl_module -o filenames dwl-module
