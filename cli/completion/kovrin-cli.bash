# bash completion for kovrin-cli                            -*- shell-script -*-
# Installed as /usr/share/bash-completion/completions/kovrin-cli. The commands and
# options are those of "kovrin-cli COMMAND --help" (tests/cli/completion_test.sh
# checks that every option the help lists is offered, and nothing else).

# The journals of the journal folder (KOVRIN_JOURNAL_DIR, else root's or the user's),
# one a line.
_kovrin_cli_journals() {
    local folder=${KOVRIN_JOURNAL_DIR:-}
    if [[ -z $folder ]]; then
        if ((EUID == 0)); then folder=/var/lib/kovrin/journals; else folder=${XDG_STATE_HOME:-$HOME/.local/state}/kovrin; fi
    fi
    compgen -G "${folder%/}/*.journal" 2>/dev/null
}

_kovrin_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # The command is the first word after the program that is not an option or an
    # option's value; after "--" every word is a name. journals has commands of its
    # own (show, export), then their names; service one of its own next (install,
    # remove, status).
    local command="" action="" nouns=0 names=false i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -n $command && $word == -- ]]; then
            names=true
        elif [[ -z $command && $word != -* ]]; then
            command=$word
        elif [[ $command == journals && $word != -* && ${COMP_WORDS[i - 1]} != --record ]]; then
            if [[ -z $action ]]; then action=$word; else nouns=$((nouns + 1)); fi
        elif [[ $command == service && $word != -* ]]; then
            command="service $word"
        fi
    done

    local options
    case $command in
        "") options="-h --help -V --version" ;;
        scan) options="-h --help --mask --exclude --hidden --one-file-system --follow-links -j --jobs --json --no-progress
                       -q --quiet --on-finding --on-finding-timeout --show-cut" ;;
        repair) options="-h --help --mask --exclude --hidden --one-file-system --follow-links -j --jobs --json --no-progress
                         -q --quiet --on-finding --on-finding-timeout --journal --no-journal --system --windows-dir" ;;
        system) options="-h --help --dry-run --windows-dir --json -q --quiet" ;;
        undo) options="-h --help --last --allow-unsealed --root --dry-run --json -q --quiet" ;;
        journals)
            case $action in
                show) options="-h --help --record --raw --json --allow-unsealed" ;;
                export) options="-h --help --json --allow-unsealed" ;;
                *) options="-h --help --json -q --quiet" ;;
            esac
            ;;
        selftest) options="-h --help" ;;
        watch) options="-h --help --repair --mask --exclude --hidden --follow-links --json -q --quiet --journal --no-journal
                        --no-initial --on-finding --on-finding-timeout --config --instance" ;;
        service | "service remove" | "service status") options="-h --help" ;;
        "service install") options="-h --help --repair --mask --exclude --hidden --follow-links --json -q --quiet --journal
                                    --no-journal --no-initial --on-finding --on-finding-timeout --config --instance
                                    --account" ;;
        *) return 0 ;;
    esac

    # The value of the option before the cursor.
    if [[ $names == false ]]; then
        case $prev in
            --mask | --exclude | -j | --jobs | --on-finding-timeout | --instance | --record | --account) return 0 ;;  # typed, not chosen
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
        mapfile -t COMPREPLY < <(compgen -W "scan repair system undo journals selftest watch service" -- "$cur")
    else
        case $command in
            scan | repair)  # pages and folders
                compopt -o filenames
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
                ;;
            undo)  # --last, the journals of the journal folder, or any file
                compopt -o filenames
                mapfile -t COMPREPLY < <({ compgen -W "--last" -- "$cur"; compgen -W "$(_kovrin_cli_journals)" -- "$cur"; compgen -f -- "$cur"; } | sort -u)
                ;;
            journals)
                if [[ -z $action ]]; then
                    mapfile -t COMPREPLY < <(compgen -W "show export" -- "$cur")
                elif ((nouns == 0)); then  # the journal
                    compopt -o filenames
                    mapfile -t COMPREPLY < <({ compgen -W "$(_kovrin_cli_journals)" -- "$cur"; compgen -f -- "$cur"; } | sort -u)
                elif [[ $action == export && $nouns == 1 ]]; then  # the folder for the parts
                    compopt -o filenames
                    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
                fi
                ;;
            service) mapfile -t COMPREPLY < <(compgen -W "install remove status" -- "$cur") ;;
            watch | "service install")  # folders only
                compopt -o filenames
                mapfile -t COMPREPLY < <(compgen -d -- "$cur")
                ;;
        esac
    fi
    return 0
}
complete -F _kovrin_cli kovrin-cli
