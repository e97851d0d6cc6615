#!/usr/bin/env bash
# Runs the shell recipes as they stand, with the built program first on
# PATH: README.md's usage examples (a conversion read through iconv and less
# among them), and every block of doc/recipes.md: converting in place, a
# mode from a variable, a whole tree, and the git filter in a real
# repository. Each is tried where it succeeds and where it fails, and a
# block of doc/recipes.md that nothing here runs fails the test.
# Usage: recipes_test.sh README RECIPES PROGRAM_DIR EXAMPLES
# A && B || fail: fail runs when either check fails, as meant.
# shellcheck disable=SC2015
set -u
readme=$1 recipes=$2 examples=$4
export PATH=$3:$PATH
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() {
    echo "$*"
    failures=1
}

# The ```sh blocks of a file, each into $dir/<name>.<n>: those of its
# section "## SECTION", or with no SECTION all of them.
blocks() {
    awk -v want="${3-}" -v out="$dir/$2" '
        /^## / { in_section = want == "" || $0 == "## " want }
        want == "" && NR == 1 { in_section = 1 }
        in_section && /^```sh$/ { n++; copying = 1; next }
        copying && /^```$/ { copying = 0; next }
        copying { print > (out "." n) }' "$1"
}
# The block that holds a text, by its file name; it counts as run.
block() {
    local found
    found=$(grep -lF -- "$2" "$dir/$1".* 2>/dev/null | head -n 1)
    [[ -n $found ]] && touch "$found.run"
    printf '%s\n' "$found"
}
blocks "$readme" usage Usage
blocks "$recipes" recipes

# dos2ami as the program makes it, and ami2dos of that.
amiga=$dir/amiga.txt back=$dir/back.txt
pembrix /dos2ami "$examples/dos.txt" "$amiga" 2>/dev/null
pembrix /ami2dos "$amiga" "$back" 2>/dev/null

# Reading: what reaches less is UTF-8, box drawing included (less copies it
# to a non-terminal).
line=$(grep -hF '| less' "$dir/usage".* | head -n 1)
mkdir "$dir/read" && cp "$examples/dos.txt" "$dir/read/README.TXT"
got=$(cd "$dir/read" && LESS='' LESSOPEN='' LESSCLOSE='' bash -c "$line" 2>/dev/null)
want=$(iconv -f cp437 -t utf-8 "$examples/dos.txt" | tr -d '\r')
[[ $got == "$want" ]] && [[ $got == *ü* ]] && [[ $got == *║* ]] ||
    fail "the recipe to read a conversion gives: $got"
# The other lines of that block: a file into a file, and a pipe; notes.txt
# is today's text, in UTF-8.
pembrix /ami2utf "$amiga" "$dir/read/notes.txt" 2>/dev/null
usage=$(grep -lF '| less' "$dir/usage".* | head -n 1)
(cd "$dir/read" && grep -vF '| less' "$usage" | bash -e 2>/dev/null) ||
    fail "README's usage examples failed"
cmp -s "$dir/read/readme.txt" "$amiga" ||
    fail "README's usage example did not make readme.txt"
pembrix /mac2dos "$dir/read/notes.txt" 2>/dev/null | cmp -s - "$dir/read/notes.dos" ||
    fail "README's usage example did not make notes.dos"

# In place: converted with the mode kept, or left as it was; nothing beside.
recipe=$(block recipes pembrix_in_place)
if [[ -z $recipe ]]; then
    fail "no recipe for converting in place"
else
    mkdir "$dir/place"
    cp "$amiga" "$dir/place/NOTES.TXT"
    chmod 640 "$dir/place/NOTES.TXT"
    (cd "$dir/place" && sh "$recipe" 2>/dev/null) ||
        fail "converting in place failed"
    cmp -s "$dir/place/NOTES.TXT" "$back" ||
        fail "converting in place did not convert NOTES.TXT"
    [[ $(stat -c %a "$dir/place/NOTES.TXT") == 640 ]] ||
        fail "converting in place lost the mode of NOTES.TXT"
    cp "$amiga" "$dir/place/NOTES.TXT"
    sed 's/ami2dos NOTES/ami2doss NOTES/' "$recipe" >"$dir/place.bad"
    (cd "$dir/place" && sh "$dir/place.bad" 2>/dev/null) &&
        fail "converting in place with a mistyped mode succeeded"
    cmp -s "$dir/place/NOTES.TXT" "$amiga" ||
        fail "converting in place with a mistyped mode changed NOTES.TXT"
    [[ $(ls -A "$dir/place") == NOTES.TXT ]] ||
        fail "converting in place left beside NOTES.TXT: $(ls -A "$dir/place")"
fi

# A mode from a variable: set, empty, and what the unquoted form does.
# shellcheck disable=SC2016 # the recipe's own text
recipe=$(block recipes 'case $MODE in')
mkdir "$dir/mode" && cd "$dir/mode" || exit 1
cp "$examples/dos.txt" in.txt
if [[ -z $recipe ]]; then
    fail "no recipe for a mode from a variable"
else
    MODE=dos2ami sh "$recipe" 2>/dev/null && cmp -s out.txt "$amiga" ||
        fail "the mode recipe with MODE=dos2ami did not convert"
    rm -f out.txt
    err=$(MODE='' sh "$recipe" 2>&1) && fail "the mode recipe with MODE empty succeeded"
    [[ $err == *"MODE is ''"* ]] || fail "the mode recipe with MODE empty said: $err"
fi
MODE=
# shellcheck disable=SC2086
pembrix $MODE <in.txt >out.txt 2>/dev/null && [[ ! -s out.txt ]] ||
    fail "pembrix \$MODE with MODE empty did not show the usage screen alone"
pembrix "$MODE" <in.txt >out.txt 2>/dev/null && fail "pembrix \"\" succeeded"
cd "$dir" || exit 1

# A whole tree: awkward names converted; a failure named, without the banner.
recipe=$(block recipes 'find docs')
if [[ -z $recipe ]]; then
    fail "no recipe for a whole tree"
else
    mkdir -p "$dir/tree/docs/sub" "$dir/tree/docs/bad.dos"
    for f in "a b.txt" $'new\nline.txt' sub/c.txt bad.txt; do
        cp "$amiga" "$dir/tree/docs/$f"
    done
    cd "$dir/tree" || exit 1
    out=$(sh "$recipe" 2>"$dir/tree.err")
    [[ $out == 123 ]] || fail "the tree recipe with a failure printed: $out"
    grep -q "bad.dos" "$dir/tree.err" && ! grep -q "Pembrix v" "$dir/tree.err" ||
        fail "the tree recipe's messages: $(cat "$dir/tree.err")"
    for f in "a b" $'new\nline' sub/c; do
        cmp -s "docs/$f.dos" "$back" || fail "the tree recipe did not convert $f.txt"
    done
    rm -r docs/bad.dos docs/bad.txt
    out=$(sh "$recipe" 2>"$dir/tree.err")
    [[ $out == 0 && ! -s $dir/tree.err ]] ||
        fail "the tree recipe printed: $out $(cat "$dir/tree.err")"
    cd "$dir" || exit 1
fi

# The git filter, in a repository of its own.
recipe=$(block recipes 'filter=dos')
if [[ -z $recipe ]]; then
    fail "no recipe for a git filter"
else
    export HOME=$dir GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
    git init -q "$dir/repo" && cd "$dir/repo" || exit 1
    bash -e "$recipe" || fail "the git filter recipe failed"
    cp "$examples/dos.txt" README.TXT
    git add .gitattributes README.TXT 2>"$dir/git.err" ||
        fail "git add with the filter failed: $(cat "$dir/git.err")"
    [[ ! -s $dir/git.err ]] || fail "git add with the filter said: $(cat "$dir/git.err")"
    git cat-file blob :README.TXT | cmp -s - "$amiga" ||
        fail "the repository does not hold README.TXT as AMIGA text"
    rm README.TXT
    git checkout -- README.TXT 2>"$dir/git.err"
    cmp -s README.TXT "$back" && [[ ! -s $dir/git.err ]] ||
        fail "the checkout of README.TXT: $(cat "$dir/git.err")"
    # A mistyped mode: git fails, and pembrix says why, banner dropped.
    clean=$(git config filter.dos.clean)
    git config filter.dos.clean "${clean/\/dos2ami/\/dos2amii}"
    printf 'new\r\n' >NEW.TXT
    git add NEW.TXT 2>"$dir/git.err" && fail "git add with a mistyped mode succeeded"
    grep -qF "Bad arguments: \`/dos2amii'" "$dir/git.err" &&
        ! grep -q "Pembrix v" "$dir/git.err" ||
        fail "git add with a mistyped mode said: $(cat "$dir/git.err")"
    cd "$dir" || exit 1
fi

for recipe in "$dir"/recipes.[0-9]*; do
    [[ $recipe == *.run || -e $recipe.run ]] ||
        fail "doc/recipes.md has a block that no check runs: $(cat "$recipe")"
done

exit $failures
