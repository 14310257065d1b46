#!/bin/sh
# Planted faults, one at a time: each fault of scripts/mutations.txt is made
# in a scratch copy of the tree, which is built incrementally (host build,
# warnings as errors) and tested with the host build's ctest; each fault is
# printed as caught (by which tests) or missed. Not part of the test command:
# run it by hand after changing the code or its tests, and keep the table in
# docs/testing.md.
#
#   scripts/mutate.sh [--faults FILE] [--only N[,N...]] [--scratch DIR]
#   scripts/mutate.sh --check   only whether each fault's text is found once
#
# A line of the faults file: FILE @@ FROM @@ TO @@ WHAT IT BREAKS, where FROM
# is text that occurs exactly once in FILE and becomes TO (which may be
# empty); "<NL>" in either stands for a line break. A fifth field "equivalent: WHY" marks a fault that no
# test can catch because the behaviour stays the same; it is reported as
# missed but does not fail the run. Lines starting with # and blank lines are
# skipped; faults are numbered from 1 in the order of the file.
#
# The scratch copy lives in DIR/t (default build/mutate/t) and keeps its build
# between runs; the table of the last run goes to DIR/table.md. A fault counts
# as caught when the tests that failed fail once more on a second run (a test
# that then passes is reported as flaky). Exit 0 when every fault was caught
# or is marked equivalent, 1 otherwise.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd -P)
FAULTS="$ROOT/scripts/mutations.txt"
SCRATCH="$ROOT/build/mutate"
ONLY=""
CHECK=0
usage() { echo "usage: $0 [--faults FILE] [--only N[,N...]] [--scratch DIR] [--check]" >&2; exit 2; }
while [ $# -gt 0 ]; do
    case "$1" in
        --faults) [ $# -ge 2 ] || usage; FAULTS=$2; shift ;;
        --only) [ $# -ge 2 ] || usage; ONLY=",$2,"; shift ;;
        --scratch) [ $# -ge 2 ] || usage; SCRATCH=$2; shift ;;
        --check) CHECK=1 ;;
        *) usage ;;
    esac
    shift
done
[ -f "$FAULTS" ] || { echo "$0: no faults file $FAULTS" >&2; exit 2; }
mkdir -p "$SCRATCH"
SCRATCH=$(cd "$SCRATCH" && pwd -P)
TREE="$SCRATCH/t"
BUILD="$TREE/build/host"
LOGS="$SCRATCH/logs"
TABLE="$SCRATCH/table.md"
JOBS=6
# The slhost tests' sockets lie below the tree (docs/testing.md): its path may
# have up to 37 bytes.
if [ ${#TREE} -gt 37 ]; then
    echo "$0: the scratch tree $TREE is too long a path for the tests' sockets; give --scratch a shorter one" >&2
    exit 2
fi
# Every layer is proven here: a skip would hide a fault.
unset SL_UNPROVEN

say() { printf '\n=== %s\n' "$*"; }

# The tree as the checkout has it (tracked files and their changes), copied
# only where it differs, so that the build stays incremental.
sync_tree() {
    mkdir -p "$TREE"
    list="$SCRATCH/files"
    (cd "$ROOT" && git ls-files --cached --others --exclude-standard) | while IFS= read -r f; do
        [ -f "$ROOT/$f" ] || continue
        if ! cmp -s "$ROOT/$f" "$TREE/$f" 2>/dev/null; then
            mkdir -p "$TREE/$(dirname "$f")"
            cp "$ROOT/$f" "$TREE/$f"
        fi
        chmod --reference="$ROOT/$f" "$TREE/$f"
    done
    (cd "$ROOT" && git ls-files --cached --others --exclude-standard) | sort >"$list"
    # Files the checkout no longer has (a glob of sources would take them).
    (cd "$TREE" && find . -path ./build -prune -o -path '*/node_modules' -prune -o -type f -print | sed 's|^\./||') |
        sort | comm -13 "$list" - | while IFS= read -r f; do rm -f "$TREE/$f"; done
    # The browser tests' driver, installed in the checkout (npm ci).
    if [ -d "$ROOT/host/web/tests/node_modules" ] && [ ! -e "$TREE/host/web/tests/node_modules" ]; then
        ln -s "$ROOT/host/web/tests/node_modules" "$TREE/host/web/tests/node_modules"
    fi
}

# apply FILE: makes the fault of FROM and TO (environment; "<NL>" in them is a
# line break) in the tree's FILE; prints how often FROM was found, and writes
# FILE.mutant only when once.
apply() {
    awk -v out="$TREE/$1.mutant" '
        function lines(s,    at) {
            while ((at = index(s, "<NL>")) > 0) s = substr(s, 1, at - 1) "\n" substr(s, at + 4)
            return s
        }
        { text = text $0 "\n" }
        END {
            from = lines(ENVIRON["FAULT_FROM"]); to = lines(ENVIRON["FAULT_TO"])
            if (from == "") { print 0; exit }
            n = 0; rest = text
            while ((at = index(rest, from)) > 0) { n++; rest = substr(rest, at + length(from)) }
            if (n == 1) {
                at = index(text, from)
                printf "%s", substr(text, 1, at - 1) to substr(text, at + length(from)) > out
            }
            print n
        }' "$TREE/$1"
}

# The tests that failed, from a ctest log: "name, name, ..." (at most four).
failed_tests() {
    sed -n '/The following tests FAILED:/,$p' "$1" | grep -E '^[[:space:]]+[0-9]+ - ' |
        sed -E 's/^[[:space:]]+[0-9]+ - //; s/  # GetParam\(\).*//; s/ \([A-Za-z ]+\)$//' | head -n 4 |
        awk 'BEGIN { ORS = "" } { print (NR > 1 ? ", " : "") $0 }'
}

md() { printf '%s' "$1" | sed 's/|/\\|/g'; }

build() { cmake --build "$BUILD" -j "$JOBS" >"$1" 2>&1; }
# The quick tests first, then those of the daemon, the demonstration and the
# browser; each stage stops at its first failure.
run_tests() {
    (cd "$BUILD" && ctest --stop-on-failure -j3 --output-on-failure --no-tests=error -LE 'daemon|demo|browser') >"$1" 2>&1 &&
        (cd "$BUILD" && ctest --stop-on-failure -j3 --output-on-failure --no-tests=error -L 'daemon|demo|browser') >>"$1" 2>&1
}

# The file as the tree had it before the fault (the checkout may move on
# meanwhile); copied back, so that its new time makes the next build take it.
current=""
PRISTINE="$SCRATCH/pristine"
restore() {
    if [ -n "$current" ]; then
        cp "$PRISTINE" "$TREE/$current"
        rm -f "$TREE/$current.mutant"
        current=""
    fi
}
trap 'restore' EXIT
trap 'restore; exit 130' INT TERM

# Each fault's text in the checkout itself, found once or not.
if [ "$CHECK" -eq 1 ]; then
    TREE=$ROOT
    n=0
    stale=0
    while IFS= read -r line <&3; do
        case "$line" in '#'* | '') continue ;; esac
        n=$((n + 1))
        fields=$(printf '%s\n' "$line" | awk '{ n = split($0, f, / @@ /); for (i = 1; i <= n; i++) print f[i] }')
        file=$(printf '%s\n' "$fields" | sed -n 1p)
        FAULT_FROM=$(printf '%s\n' "$fields" | sed -n 2p)
        FAULT_TO=$(printf '%s\n' "$fields" | sed -n 3p)
        export FAULT_FROM FAULT_TO
        found=0
        [ -f "$ROOT/$file" ] && found=$(apply "$file")
        rm -f "$ROOT/$file.mutant"
        if [ "$found" -ne 1 ]; then
            printf 'fault %s: %s: the text is found %s times: %s\n' "$n" "$file" "$found" "$FAULT_FROM"
            stale=$((stale + 1))
        fi
    done 3<"$FAULTS"
    echo "$n faults, $stale stale"
    [ "$stale" -eq 0 ]
    exit
fi

say "scratch tree $TREE, from $ROOT"
sync_tree
mkdir -p "$LOGS"
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S "$TREE" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSL_WERROR=ON >"$LOGS/configure.log" 2>&1 ||
        { cat "$LOGS/configure.log"; exit 1; }
fi
say "the tree without a fault: build and every host test"
build "$LOGS/baseline-build.log" || { tail -n 40 "$LOGS/baseline-build.log"; echo "$0: the tree does not build" >&2; exit 1; }
if ! run_tests "$LOGS/baseline-tests.log"; then
    tail -n 40 "$LOGS/baseline-tests.log"
    echo "$0: the host tests fail without a fault; nothing to measure" >&2
    exit 1
fi
if grep -q -e '(Skipped)$' -e '(Disabled)$' "$LOGS/baseline-tests.log"; then
    echo "$0: tests skip without a fault; a skip would hide a fault" >&2
    exit 1
fi

# The list as it was at the start: it may be edited while the run goes on.
cp "$FAULTS" "$SCRATCH/faults"
FAULTS="$SCRATCH/faults"
total=$(grep -v -e '^#' -e '^[[:space:]]*$' "$FAULTS" | wc -l)
{
    echo "| # | File | Fault | Breaks | Result |"
    echo "|---|---|---|---|---|"
} >"$TABLE"
n=0
caught=0
missed=0
open=0
while IFS= read -r line <&3; do
    case "$line" in '#'* | '') continue ;; esac
    n=$((n + 1))
    [ -z "$ONLY" ] || case "$ONLY" in *",$n,"*) ;; *) continue ;; esac
    fields=$(printf '%s\n' "$line" | awk '{ n = split($0, f, / @@ /); for (i = 1; i <= n; i++) print f[i]; if (n < 4) print "" }')
    file=$(printf '%s\n' "$fields" | sed -n 1p)
    FAULT_FROM=$(printf '%s\n' "$fields" | sed -n 2p)
    FAULT_TO=$(printf '%s\n' "$fields" | sed -n 3p)
    what=$(printf '%s\n' "$fields" | sed -n 4p)
    equivalent=$(printf '%s\n' "$fields" | sed -n 5p)
    export FAULT_FROM FAULT_TO
    edit="\`$FAULT_FROM\` → \`$FAULT_TO\`"
    log="$LOGS/$n.log"
    if [ ! -f "$TREE/$file" ]; then
        result="STALE: no file $file"
        open=$((open + 1))
    else
        found=$(apply "$file")
        if [ "$found" -ne 1 ]; then
            rm -f "$TREE/$file.mutant"
            result="STALE: the text is found $found times"
            open=$((open + 1))
        else
            cp "$TREE/$file" "$PRISTINE"
            current=$file
            mv "$TREE/$file.mutant" "$TREE/$file"
            if ! build "$log"; then
                result="DOES NOT BUILD (see $log)"
                open=$((open + 1))
            elif run_tests "$log"; then
                if [ -n "$equivalent" ]; then
                    result="missed, $equivalent"
                else
                    result="MISSED"
                    open=$((open + 1))
                fi
                missed=$((missed + 1))
            else
                # A catch counts when the failed tests fail again: one that
                # passes the second time failed for another reason (load, time).
                first=$(failed_tests "$log")
                if (cd "$BUILD" && ctest --rerun-failed -j3 --output-on-failure) >"$log.again" 2>&1; then
                    result="FLAKY: ${first:-a test} failed once and then passed (see $log)"
                    open=$((open + 1))
                else
                    by=$(failed_tests "$log.again")
                    result="caught by ${by:-a failed test run (see $log)}"
                    caught=$((caught + 1))
                fi
            fi
            restore
        fi
    fi
    printf '[%d/%d] %s: %s\n        %s\n' "$n" "$total" "$file" "$what" "$result"
    # printf, not echo: a fault's text may hold backslashes.
    printf '| %s | `%s` | %s | %s | %s |\n' "$n" "$file" "$(md "$edit")" "$(md "$what")" "$(md "$result")" >>"$TABLE"
done 3<"$FAULTS"

say "$caught caught, $missed missed, $open open (missed, stale or unbuilt) of $n; table in $TABLE"
[ "$open" -eq 0 ]
