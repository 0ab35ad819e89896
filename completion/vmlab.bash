# bash completion for vmlab and vmlab-serve. The subcommands, their options and which options
# take a value are read from the program's own --help, so that the completion follows the build
# it completes (a build without the native tier offers no `--engine jit`).

# The lines of a --help section ("Options:", "Subcommands:").
_vmlab_section() {
    awk -v title="$1" '$0 == title { inside = 1; next } inside && /^$/ { exit } inside { print }'
}

# The options that a help text lists, one a line; with "value", only those that take a value.
_vmlab_options() {
    _vmlab_section "Options:" | awk -v only="$1" '
        $1 ~ /^-/ && (only != "value" || $2 ~ /^[A-Z][A-Z=]*$/) {
            n = split($1, names, ",")
            for (i = 1; i <= n; i++) print names[i]
        }'
}

# The words an option's value may be, where they are few.
_vmlab_values() {
    local help=$1 option=$2
    case $option in
        --color) echo "auto always never" ;;
        --format) echo "text json" ;;
        --engine)
            # "one of jit, fast, reference": the engines of this build.
            printf '%s\n' "$help" | sed -n 's/^ *--engine .*one of \([a-z, ]*\).*/\1/p' | tr -d ,
            ;;
    esac
}

_vmlab() {
    local program=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} prev=""
    [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # The subcommand: the first word after the program that is neither an option nor the
    # value of one (vmlab-serve is the serve subcommand already).
    local subcommand="" top_help i word
    top_help=$("$program" --help 2>/dev/null)
    local top_values
    top_values=$(printf '%s\n' "$top_help" | _vmlab_options value)
    if [[ ${program##*/} != vmlab-serve* ]]; then
        for ((i = 1; i < COMP_CWORD; i++)); do
            word=${COMP_WORDS[i]}
            case $word in
                --) break ;;
                =) continue ;;
                -*)
                    if [[ $word != *=* ]] && grep -qx -- "$word" <<<"$top_values" &&
                        [ "${COMP_WORDS[i + 1]}" != "=" ]; then
                        ((i++))
                    fi
                    ;;
                *)
                    if [ "${COMP_WORDS[i - 1]}" = "=" ]; then continue; fi
                    subcommand=$word
                    break
                    ;;
            esac
        done
        if [ -z "$subcommand" ] && [[ $cur != -* ]] && [ "$prev" != "--color" ] &&
            [ "$prev" != "=" ]; then
            local subcommands
            subcommands=$(printf '%s\n' "$top_help" | _vmlab_section "Subcommands:" |
                awk '/^  [^ ]/ { print $1 }')
            mapfile -t COMPREPLY < <(compgen -W "$subcommands" -- "$cur")
            return
        fi
    fi

    local help
    if [ -n "$subcommand" ]; then
        help=$("$program" "$subcommand" --help 2>/dev/null)
    else
        help=$top_help
    fi

    # The value of an option: "--engine fast", "--engine=fast" (bash splits at the '=').
    local option="" value=$cur
    if [ "$prev" = "=" ] && [ "$COMP_CWORD" -gt 1 ]; then
        option=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == --*=* ]]; then
        option=${cur%%=*}
        value=${cur#*=}
    elif [[ $prev == -* ]] && printf '%s\n' "$help" | _vmlab_options value | grep -qx -- "$prev"; then
        option=$prev
    fi
    if [ -n "$option" ]; then
        local values
        values=$(_vmlab_values "$help" "$option")
        # A number, an address or a program of the user's: nothing to offer.
        [ -n "$values" ] || return 0
        mapfile -t COMPREPLY < <(compgen -W "$values" -- "$value")
        if [[ $cur == --*=* ]]; then
            COMPREPLY=("${COMPREPLY[@]/#/$option=}")
        fi
        return
    fi

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(printf '%s\n' "$help" | _vmlab_options)" -- "$cur")
        return
    fi
    if [ "$subcommand" = help ]; then
        mapfile -t COMPREPLY < <(compgen -W "$(printf '%s\n' "$top_help" |
            _vmlab_section "Subcommands:" | awk '/^  [^ ]/ { print $1 }')" -- "$cur")
        return
    fi
    # The operand: a file.
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

complete -F _vmlab vmlab vmlab-serve
