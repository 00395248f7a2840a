# bash completion for dwl and dwl-sim.
# The option words are case-sensitive and each value is a separate word.
# The word lists are the programs' own: tests/e2e/test_completion.cpp checks
# them against dwl's table of options, its speed table and dwl-sim --help.

_dwl_options="-r -BIN -PATH -e -C -RAM -CHK -M -L -GPIO -Reset -EraseAll -EraseObj
              -Custom -InitLock -Lock -? --version"
_dwl_sim_options="--scenario --dump --realtime --help"

_dwl() {
    local cur prev i
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()

    # dwl-sim's own options come first, before the downloader's.
    local own=0
    if [[ ${COMP_WORDS[0]##*/} == dwl-sim ]]; then
        own=1
        for ((i = 1; i < COMP_CWORD; i++)); do
            case ${COMP_WORDS[i]} in
                --scenario|--dump) ((i++)) ;;
                --realtime) ;;
                *) own=0; break ;;
            esac
        done
    fi

    case $prev in
        -r)
            COMPREPLY=($(compgen -W "1200 2400 4800 9600 19200 38400 57600 115200 230400" -- "$cur"))
            return ;;
        -BIN|-RAM|-e|-Lock|--scenario)
            COMPREPLY=($(compgen -f -- "$cur"))
            [[ $prev == -e ]] && COMPREPLY+=($(compgen -W "$_dwl_options" -- "$cur"))
            return ;;
        -PATH|--dump)
            COMPREPLY=($(compgen -d -- "$cur"))
            return ;;
        -C)
            COMPREPLY=($(compgen -W "$(seq 0 16)" -- "$cur"))
            return ;;
        -M|-L|-GPIO|-Custom)
            return ;;
    esac

    local words=$_dwl_options
    ((own)) && words="$_dwl_sim_options $words"
    COMPREPLY=($(compgen -W "$words" -- "$cur"))
}
complete -F _dwl -o filenames dwl dwl-sim
