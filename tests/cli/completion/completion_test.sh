#!/usr/bin/env bash
# The shell completion of kovrin-cli, driven as a shell drives it: bash's completion
# function called with COMP_WORDS and COMP_CWORD as bash sets them, zsh's through a
# real interactive zsh on a pseudo-terminal (zpty). Every command and option that
# "kovrin-cli [COMMAND] --help" lists is offered, and nothing else.
#   usage: completion_test.sh KOVRIN_CLI COMPLETION_FOLDER
set -euo pipefail
cli=$1
completion=$(cd "$2" && pwd)
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The options a help text lists: the first word of each line that begins with a dash,
# split at commas (-j,--jobs N).
# Each help asked for once, here (a command substitution could not keep it).
declare -A helps
helps[program]=$("$cli" --help)
help_text() { printf '%s\n' "${helps[${1:-program}]}"; }
help_options() { help_text "$@" | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n' | sort; }
help_commands() { help_text | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p' | sort; }
for command in $(help_commands); do helps[$command]=$("$cli" "$command" --help); done
# A command's own commands (service install, remove, status), each with its help.
help_subcommands() { help_text "$1" | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p' | sort; }
nested=()
for command in $(help_commands); do
  for sub in $(help_subcommands "$command"); do
    helps["$command $sub"]=$("$cli" "$command" "$sub" --help)
    nested+=("$command $sub")
  done
done

# Compares two sorted lists, naming what one has and the other lacks.
expect_same() {
  local what=$1 expected=$2 got=$3
  if [[ $expected != "$got" ]]; then
    fail "$what: expected [$(tr '\n' ' ' <<<"$expected")] got [$(tr '\n' ' ' <<<"$got")]"
  else
    echo "ok    $what: $(tr '\n' ' ' <<<"$got")"
  fi
}

work=$(mktemp -d "${TMPDIR:-/tmp}/kovrin-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/site/news" "$work/windows"
touch "$work/site/index.html" "$work/run.journal"
cd "$work"

# --- bash ---------------------------------------------------------------------
# shellcheck source=/dev/null
source "$completion/kovrin-cli.bash"
# compopt acts only inside a completion that bash itself runs: here it records.
compopt() { options_set+=("$*"); }
options_set=()
[[ $(complete -p kovrin-cli) == *"-F _kovrin_cli kovrin-cli"* ]] || fail "bash: no completion for kovrin-cli"

# What bash offers for a command line whose last word is being typed (words split at
# blanks, as bash splits this one).
bash_offers() {
  local line=$1
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _kovrin_cli kovrin-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
}

expect_same "bash: commands" "$(help_commands)" "$(bash_offers "kovrin-cli ")"
expect_same "bash: the program's options" "$(help_options)" "$(bash_offers "kovrin-cli -")"
for command in $(help_commands); do
  expect_same "bash: $command's options" "$(help_options "$command")" "$(bash_offers "kovrin-cli $command -")"
  # Options before the command do not hide it.
  expect_same "bash: $command's options after -q" "$(help_options "$command")" \
    "$(bash_offers "kovrin-cli $command -q -")"
done
for command in $(help_commands); do
  subs=$(help_subcommands "$command")
  [[ -z $subs ]] || expect_same "bash: $command's commands" "$subs" "$(bash_offers "kovrin-cli $command ")"
done
for pair in "${nested[@]}"; do
  expect_same "bash: $pair's options" "$(help_options "$pair")" "$(bash_offers "kovrin-cli $pair -")"
done
expect_same "bash: folders for service install" "site" "$(bash_offers "kovrin-cli service install --repair s")"
expect_same "bash: a command by its start" "repair" "$(bash_offers "kovrin-cli rep")"
expect_same "bash: pages and folders" "site" "$(bash_offers "kovrin-cli scan si")"
expect_same "bash: folders for --windows-dir" "windows" "$(bash_offers "kovrin-cli system --windows-dir w")"
expect_same "bash: files for --journal" "run.journal" "$(bash_offers "kovrin-cli repair --journal r")"
expect_same "bash: a journal for undo" "run.journal" "$(bash_offers "kovrin-cli undo r")"
# The journal folder's journals, and --last, for undo and journals show.
mkdir -p "$work/journals"
touch "$work/journals/kovrin-20261216-045422.journal"
export KOVRIN_JOURNAL_DIR=$work/journals
offered=$(bash_offers "kovrin-cli undo ")
for wanted in --last "$work/journals/kovrin-20261216-045422.journal" run.journal; do
  grep -qx -e "$wanted" <<<"$offered" || fail "bash: undo offers no $wanted: [$(tr '\n' ' ' <<<"$offered")]"
done
expect_same "bash: the journal folder's journals for undo" "$work/journals/kovrin-20261216-045422.journal" \
  "$(bash_offers "kovrin-cli undo $work/journals/k")"
expect_same "bash: journals' own commands" "$(printf 'export\nshow\n')" "$(bash_offers "kovrin-cli journals ")"
expect_same "bash: a journal for journals show" "$work/journals/kovrin-20261216-045422.journal" \
  "$(bash_offers "kovrin-cli journals show $work/journals/k")"
expect_same "bash: journals show's options" "$(printf '%s\n' -h --help --record --raw --json --allow-unsealed | sort)" \
  "$(bash_offers "kovrin-cli journals show -")"
expect_same "bash: a folder for journals export" "windows" \
  "$(bash_offers "kovrin-cli journals export run.journal w")"
unset KOVRIN_JOURNAL_DIR
expect_same "bash: nothing offered for --mask" "" "$(bash_offers "kovrin-cli scan --mask ")"
touch -- -odd.html
expect_same "bash: after --, names only" "-odd.html" "$(bash_offers "kovrin-cli scan -- -")"
rm -- -odd.html
# Names are completed as names: quoted, folders with a slash (outside a command
# substitution, whose subshell would keep what compopt recorded).
options_set=()
bash_offers "kovrin-cli scan si" >/dev/null
[[ " ${options_set[*]} " == *" -o filenames "* ]] || fail "bash: names are not completed as file names"
expect_same "bash: nothing for selftest" "" "$(bash_offers "kovrin-cli selftest ")"

# --- zsh ----------------------------------------------------------------------
if ! command -v zsh >/dev/null; then
  fail "zsh is not installed (tools/install.sh installs it)"
else
  # An interactive zsh on a pseudo-terminal, with compadd wrapped so that every match
  # the completion adds is written to a file. A key runs the completion and then shows
  # a message, which says that it has finished: no key is sent while it runs (zsh
  # treats typeahead during a completion in ways of its own). The completion system
  # is loaded from zsh's own folders only, which keeps compinit quick.
  cat >"$work/drive.zsh" <<'ZSH'
zmodload zsh/zpty
completion=$1 out=$2; shift 2
zpty shell zsh -f -i
zpty -w shell "unsetopt zle_bracketed_paste; PS1=''
fpath=(${(q)completion} \${(M)fpath:#*/Completion(|/Base|/Unix|/Zsh)})
autoload -Uz compinit; compinit -u -D
zstyle ':completion:*' menu no
compadd() {
  if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then builtin compadd \"\$@\"; return; fi
  local -a hits; builtin compadd -A hits \"\$@\"
  (( \$#hits )) && print -rl -- \$hits >> \$KOVRIN_OUT
  builtin compadd \"\$@\"
}
probe() { zle complete-word; zle -M CO''MPLETED }
zle -N probe; bindkey '^T' probe
print -r -- RE''ADY \$_comps[kovrin-cli]"
zpty -r shell got '*READY _kovrin-cli*' || exit 1
for line in "$@"; do
  zpty -w shell "KOVRIN_OUT=${(q)out}.\$((++n)); : > \$KOVRIN_OUT; print -r -- SE''T"
  zpty -r shell got '*SET*' || exit 1
  zpty -w -n shell "$line"$'\C-t'
  zpty -r shell got '*COMPLETED*' || exit 1
  zpty -w shell $'\C-u'
done
zpty -d shell
ZSH
  zsh_lines=("kovrin-cli " "kovrin-cli -")
  for command in $(help_commands); do zsh_lines+=("kovrin-cli $command -"); done
  for pair in "${nested[@]}"; do zsh_lines+=("kovrin-cli $pair -"); done
  zsh_lines+=("kovrin-cli system --windows-dir w" "kovrin-cli scan si")
  if ! timeout 60 zsh -f "$work/drive.zsh" "$completion" "$work/zsh" "${zsh_lines[@]}"; then
    fail "zsh: the completion could not be driven"
  fi
  zsh_offers() { sed '/^$/d' "$work/zsh.$1" 2>/dev/null | sort -u; }
  expect_same "zsh: commands" "$(help_commands)" "$(zsh_offers 1)"
  expect_same "zsh: the program's options" "$(help_options)" "$(zsh_offers 2)"
  n=3
  for command in $(help_commands); do
    expect_same "zsh: $command's options" "$(help_options "$command")" "$(zsh_offers $n)"
    n=$((n + 1))
  done
  for pair in "${nested[@]}"; do
    expect_same "zsh: $pair's options" "$(help_options "$pair")" "$(zsh_offers $n)"
    n=$((n + 1))
  done
  expect_same "zsh: folders for --windows-dir" "windows" "$(zsh_offers $n | sed 's:/$::')"
  expect_same "zsh: pages and folders" "site" "$(zsh_offers $((n + 1)) | sed 's:/$::')"
fi

if ((failures > 0)); then
  echo "completion_test: $failures failed" >&2
  exit 1
fi
echo "completion_test: all passed"
