#!/bin/sh
# Runs a ctest command that needs layers of the machine. Where a need is
# missing the test fails and names it, unless SL_UNPROVEN names its layer
# (scripts/test.sh --unproven LAYER): then it exits 77, which its registration
# counts as skipped.
#
#   needing.sh LAYER[,LAYER...] -- COMMAND [ARG...]
#
# Checked here before the command: valgrind, node, chromium (on PATH, or
# SLHOST_CHROMIUM). The command itself finds the daemon and the namespaces
# missing, and says so with exit 77 (scripts/demo.sh): that 77 is a failure
# here unless one of the named layers is left unproven.
set -u

# Commas to blanks, by the shell alone (PATH may lack anything).
words() {
    rest=$1
    out=""
    while [ -n "$rest" ]; do
        case $rest in
            *,*) out="$out ${rest%%,*}"; rest=${rest#*,} ;;
            *) out="$out $rest"; rest="" ;;
        esac
    done
    echo "$out"
}

layers=$(words "$1")
shift
[ "${1:-}" = "--" ] && shift
unproven_list=" $(words "${SL_UNPROVEN:-}") "

unproven() {
    case $unproven_list in
        *" $1 "*) return 0 ;;
    esac
    return 1
}

missing() {
    if unproven "$1"; then
        echo "left unproven by SL_UNPROVEN ($1): missing $2"
        exit 77
    fi
    echo "missing: $2 (layer \"$1\"; a run that leaves it unproven says so: scripts/test.sh --unproven $1)" >&2
    exit 1
}

for layer in $layers; do
    case $layer in
        valgrind) command -v valgrind >/dev/null || missing valgrind "valgrind (package valgrind)" ;;
        node) command -v node >/dev/null || missing node "node (package nodejs)" ;;
        chromium)
            [ -n "${SLHOST_CHROMIUM:-}" ] || command -v chromium >/dev/null || command -v chromium-browser >/dev/null ||
                missing chromium "chromium (package chromium) or SLHOST_CHROMIUM"
            ;;
    esac
done

"$@"
code=$?
[ "$code" -ne 77 ] && exit "$code"
for layer in $layers; do
    if unproven "$layer"; then
        echo "exit 77: left unproven by SL_UNPROVEN ($layer)"
        exit 77
    fi
done
echo "exit 77 of $1: what it needs is missing here (layers:$layers); see its output above" >&2
exit 1
