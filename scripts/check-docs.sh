#!/bin/sh
# Runs the commands that README.md and docs/*.md give, so that they stay true.
#
# Every fenced block whose info string begins with "sh" is a command block.
# The words after "sh" say how it is run:
#   (none)     run as written
#   service    run while a fresh `slhost serve` (sandbox, real daemon) runs
#   root, slow, pending, example
#              not run: needs root (installs packages), takes minutes, describes
#              a feature that has not landed yet, or holds placeholder values
# Any other word fails the check, so a typo cannot hide a block.
#
# Each block runs with `sh -e` from the checkout's root, with the host build's
# slhost on PATH and HOME in a scratch directory under build/check-docs (so
# ~/.local/state/slhost is the scratch one). A block fails when one of its
# commands fails; a command that is meant to fail is written `cmd || ...`.
#
#   scripts/check-docs.sh [FILE.md...]   default: README.md docs/*.md
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd -P)
WORK="$ROOT/build/check-docs"
HOST_BIN="$ROOT/build/host/host"
cd "$ROOT"
# The default state directory is ~/.local/state/slhost only without XDG_STATE_HOME.
unset XDG_STATE_HOME

if [ "$#" -eq 0 ]; then set -- README.md docs/*.md; fi

rm -rf "$WORK"
mkdir -p "$WORK/home"

# Cuts every sh block of a file into $WORK/<n>.sh; prints "<n> <line> <words>".
extract() {
    awk -v out="$WORK" -v first="$2" '
        BEGIN { n = first; inside = 0 }
        /^```/ {
            if (!inside) {
                info = substr($0, 4)
                inside = 1
                keep = (info ~ /^sh( |$)/)
                if (keep) {
                    n++
                    file = out "/" n ".sh"
                    printf "" > file
                    words = info; sub(/^sh */, "", words)
                    print n, NR, (words == "" ? "-" : words)
                }
                next
            }
            inside = 0
            if (keep) close(file)
            keep = 0
            next
        }
        inside && keep { print > file }
    ' "$1"
}

run_block() { # run_block BLOCK HOME LOG
    (cd "$ROOT" && HOME="$2" PATH="$HOST_BIN:$PATH" timeout 900 sh -e "$1") </dev/null >"$3" 2>&1
}

SERVE_PID=""
stop_service() {
    if [ -n "$SERVE_PID" ]; then
        kill -TERM "$SERVE_PID" 2>/dev/null || true
        wait "$SERVE_PID" 2>/dev/null || true
        SERVE_PID=""
    fi
}
trap stop_service EXIT
trap 'exit 130' INT TERM

# Starts a service in a fresh home; returns 1 with the reason in $WORK/why
# when this machine cannot make the sandbox, fails the check otherwise.
start_service() { # start_service HOME
    mkdir -p "$1"
    HOME="$1" "$HOST_BIN/slhost" serve </dev/null >"$1.serve.log" 2>&1 &
    SERVE_PID=$!
    socket="$1/.local/state/slhost/run/socket"
    i=0
    while [ ! -S "$socket" ] && kill -0 "$SERVE_PID" 2>/dev/null && [ "$i" -lt 200 ]; do
        sleep 0.05
        i=$((i + 1))
    done
    [ -S "$socket" ] && return 0
    stop_service
    if grep -q 'cannot make the sandbox' "$1.serve.log"; then
        cp "$1.serve.log" "$WORK/why"
        return 1
    fi
    cat "$1.serve.log"
    echo "check-docs: slhost serve did not start" >&2
    exit 1
}

failed=0
ran=0
skipped=""
count=0
for doc in "$@"; do
    extract "$doc" "$count" >"$WORK/index"
    while read -r n line words; do
        count=$n
        where="$doc:$line"
        reason=""
        service=0
        for w in $words; do
            case "$w" in
                -) ;;
                service) service=1 ;;
                root | slow | pending | example) reason="$reason $w" ;;
                *) echo "$where: unknown word \"$w\" after sh" >&2; failed=1; reason=" unknown" ;;
            esac
        done
        if [ -n "$reason" ]; then
            skipped="$skipped
  $where:$reason"
            continue
        fi
        home="$WORK/home"
        if [ "$service" -eq 1 ]; then
            home="$WORK/service-$n"
            if ! start_service "$home"; then
                skipped="$skipped
  $where: service ($(head -n 1 "$WORK/why"))"
                continue
            fi
        fi
        ran=$((ran + 1))
        if run_block "$WORK/$n.sh" "$home" "$WORK/$n.log"; then
            echo "ok    $where"
        else
            echo "FAIL  $where"
            sed 's/^/      | /' "$WORK/$n.sh"
            sed 's/^/      > /' "$WORK/$n.log" | tail -n 40
            failed=1
        fi
        stop_service
    done <"$WORK/index"
done

if [ -n "$skipped" ]; then echo "not run:$skipped"; fi
if [ "$failed" -ne 0 ]; then
    echo "check-docs: a command block failed (output above; blocks and logs in $WORK)" >&2
    exit 1
fi
if [ "$ran" -eq 0 ]; then
    echo "check-docs: no command block ran" >&2
    exit 1
fi
echo "check-docs: every command block that can run here ran"
