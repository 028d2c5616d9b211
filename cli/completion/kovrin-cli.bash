# bash completion for kovrin-cli                            -*- shell-script -*-
# Installed as /usr/share/bash-completion/completions/kovrin-cli. The commands and
# options are those of "kovrin-cli COMMAND --help" (tests/cli/completion_test.sh
# checks that every option the help lists is offered, and nothing else).

_kovrin_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # The command is the first word after the program that is not an option or an
    # option's value; after "--" every word is a name.
    local command="" names=false i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -n $command && $word == -- ]]; then
            names=true
        elif [[ -z $command && $word != -* ]]; then
            command=$word
        fi
    done

    local options
    case $command in
        "") options="-h --help -V --version" ;;
        scan) options="-h --help --mask --exclude --hidden --one-file-system -j --jobs --json --no-progress
                       -q --quiet --on-finding --on-finding-timeout --show-cut" ;;
        repair) options="-h --help --mask --exclude --hidden --one-file-system -j --jobs --json --no-progress
                         -q --quiet --on-finding --on-finding-timeout --journal --no-journal --system --windows-dir" ;;
        system) options="-h --help --dry-run --windows-dir --json -q --quiet" ;;
        undo) options="-h --help --last --allow-unsealed --root --dry-run --json -q --quiet" ;;
        journals) options="-h --help --json -q --quiet" ;;
        selftest) options="-h --help" ;;
        watch) options="-h --help --repair --mask --exclude --hidden --json -q --quiet --journal --no-journal
                        --no-initial --on-finding --on-finding-timeout --config --instance" ;;
        *) return 0 ;;
    esac

    # The value of the option before the cursor.
    if [[ $names == false ]]; then
        case $prev in
            --mask | --exclude | -j | --jobs | --on-finding-timeout | --instance) return 0 ;;  # typed, not chosen
            --journal | --on-finding | --config)
                compopt -o filenames
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
                return 0
                ;;
            --windows-dir | --root)
                compopt -o filenames
                mapfile -t COMPREPLY < <(compgen -d -- "$cur")
                return 0
                ;;
        esac
    fi

    if [[ $names == false && $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    elif [[ -z $command ]]; then
        mapfile -t COMPREPLY < <(compgen -W "scan repair system undo journals selftest watch" -- "$cur")
    else
        case $command in
            scan | repair | undo)  # pages and folders, or a journal
                compopt -o filenames
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
                ;;
            watch)  # folders only
                compopt -o filenames
                mapfile -t COMPREPLY < <(compgen -d -- "$cur")
                ;;
        esac
    fi
    return 0
}
complete -F _kovrin_cli kovrin-cli
