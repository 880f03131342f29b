# bash completion for jt                                    -*- shell-script -*-
#
# Offers the options, and the notes found in the local notes directory
# ($HOME/jt, sub-folders included), each with and without its ".md" suffix.
# Settings and dot-files (the sync state and its lock among them) are never
# offered, nor a name jt would refuse.

# Prints the candidate note names, one per line.
_jt_note_names()
{
    local dir=${HOME:+$HOME/}jt
    [[ -d $dir ]] || return 0
    local file name
    while IFS= read -r -d '' file; do
        name=${file#"$dir"/}
        [[ $name == *$'\n'* ]] && continue
        [[ $name == *..* ]] || printf '%s\n' "$name"
        name=${name%.md}
        [[ -n $name && $name != *..* && $name != jt.conf ]] && printf '%s\n' "$name"
    done < <(find "$dir" -mindepth 1 -name '.*' -prune -o -type f -name '*.md' -print0 2>/dev/null)
}

_jt()
{
    # What was typed, with the backslashes of an escaped blank taken out.
    local cur=${COMP_WORDS[COMP_CWORD]//\\/}
    local first=${COMP_WORDS[1]}
    local -a candidates=()
    COMPREPLY=()

    if ((COMP_CWORD == 1)); then
        candidates=(-h --help --version -c -d -r -s -l -g -a)
    elif [[ $first == -s ]]; then
        # Each option of the sync once, in any order.
        local option word given
        for option in --force --dry-run --reupload; do
            given=
            for word in "${COMP_WORDS[@]:2:COMP_CWORD-2}"; do
                [[ $word == "$option" ]] && given=1
            done
            [[ -z $given && $option == "$cur"* ]] && COMPREPLY+=("$option")
        done
        return 0
    elif ! { [[ $first == -d || $first == -l || $first == -a ]] && ((COMP_CWORD == 2)); } &&
         ! { [[ $first == -r ]] && ((COMP_CWORD <= 3)); }; then
        # Every other command takes no further note (the words after
        # -a NOTE are its text).
        return 0
    fi

    local name
    while IFS= read -r name; do
        candidates+=("$name")
    done < <(_jt_note_names | LC_ALL=C sort -u)

    local quoted
    for name in "${candidates[@]}"; do
        if [[ $name == "$cur"* ]]; then
            printf -v quoted '%q' "$name"
            COMPREPLY+=("$quoted")
        fi
    done
    return 0
}
complete -F _jt jt
