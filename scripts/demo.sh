#!/bin/sh
# Try it: installs what is missing (as root), builds the host tree in
# build/demo and shows the module at work inside the sandbox, with Debian's
# syslog-ng as the daemon and a fresh state directory under build/demo.
#
#   scripts/demo.sh                 install, build, demonstrate
#   scripts/demo.sh --built DIR     demonstrate with the host build in DIR
#
# Prints each step, then a table of where each message arrived and where it
# did not. Exits 0 when every message went exactly where the rules send it,
# 1 when one went astray, 77 when this machine cannot run the sandbox or has
# no syslog-ng. Leaves nothing running.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd -P)
BUILT=""
if [ "${1:-}" = "--built" ]; then
    BUILT=$(cd "${2:?--built needs the build directory}" && pwd -P)
fi

step() { printf '\n--- %s\n' "$*"; }

if [ -z "$BUILT" ]; then
    . "$ROOT/scripts/packages.sh"
    step "packages"
    install_missing
    BUILT="$ROOT/build/demo"
    step "build the host tree in $BUILT"
    cmake -S "$ROOT" -B "$BUILT" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSL_BUILD_TESTS=OFF >/dev/null
    cmake --build "$BUILT" -j "$(nproc 2>/dev/null || echo 2)" --target slhost slhost_udp_sink >/dev/null
fi

SLHOST="$BUILT/host/slhost"
SINK="$BUILT/host/slhost-udp-sink"
STATE="$BUILT/demo-state"
BOX="$STATE/sandbox"
LOGSOCK="$BOX/root/dev/log"
VARLOG="$BOX/root/var/log"

if [ ! -x /usr/sbin/syslog-ng ]; then
    echo "demo: /usr/sbin/syslog-ng is missing (package syslog-ng-core); nothing to show" >&2
    exit 77
fi

rm -rf "$STATE"
mkdir -p "$STATE"
# Requests in the foreground; what runs in the background is started directly,
# so that $! is the program itself and the trap ends it.
sl() { "$SLHOST" --state-dir "$STATE" "$@"; }

SERVE_PID=""
SINK_PID=""
LIVE_PID=""
cleanup() {
    for pid in $LIVE_PID $SERVE_PID $SINK_PID; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in $LIVE_PID $SERVE_PID $SINK_PID; do
        wait "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits up to about 10 s for a shell test to hold.
wait_for() {
    i=0
    while ! eval "$1"; do
        i=$((i + 1))
        [ "$i" -lt 200 ] || return 1
        sleep 0.05
    done
}

step "a loopback UDP listener for the remote rule"
"$SINK" "$STATE/udp.port" "$STATE/udp.txt" &
SINK_PID=$!
wait_for '[ -s "$STATE/udp.port" ]'
PORT=$(cat "$STATE/udp.port")
echo "listening on 127.0.0.1:$PORT (pid $SINK_PID)"

step "slhost serve (sandbox in $BOX)"
"$SLHOST" --state-dir "$STATE" serve >"$STATE/serve.log" 2>&1 &
SERVE_PID=$!
if ! wait_for '[ -S "$STATE/run/socket" ] || ! kill -0 $SERVE_PID 2>/dev/null'; then
    cat "$STATE/serve.log"
    echo "demo: the service did not start" >&2
    exit 1
fi
if [ ! -S "$STATE/run/socket" ]; then
    cat "$STATE/serve.log"
    echo "demo: no sandbox on this machine; nothing to show" >&2
    exit 77
fi
cat "$STATE/serve.log"

step "rules: a fresh data model holds rule 1 (messages, info, both sources); add five"
sl add Name=app.log Level=warn Source=user
sl add Destination=console Level=err Source=user
sl add Destination=remote RemoteHost=127.0.0.1 "RemotePort=$PORT" Level=info Source=user
sl add Name=link.log Level=debug Source=user FilterText=link
sl add Name=kern.log Level=warn Source=kernel
sl list

step "init: the module writes its file and starts syslog-ng"
sl init

send() { # send ID LEVEL TEXT
    echo "logger -p user.$2 -t demo \"$3 [$1]\""
    logger -u "$LOGSOCK" -p "user.$2" -t demo "$3 [$1]"
}
kernel() { # kernel ID LINE
    echo "kernel log: $2 [$1]"
    printf '%s [%s]\n' "$2" "$1" >"$BOX/kmsg"
}

step "messages at several levels and a kernel line"
send m1 debug "a debug note"
send m2 info "an info note"
send m3 warning "a warning"
send m4 err "an error"
send m5 debug "eth0 link up"
kernel k1 "<4>demo: kernel line"

step "set 2 Level=err: app.log takes errors only from now on"
sl set 2 Level=err
send m6 warning "a warning after the change"
send m7 err "an error after the change"

step "live 2 --count 1: a live view of rule 2, then one more error"
"$SLHOST" --state-dir "$STATE" live 2 --count 1 --timeout 15 >"$STATE/live.txt" 2>"$STATE/live.err" &
LIVE_PID=$!
wait_for 'grep -q "live view of rule" "$STATE/live.err" || ! kill -0 $LIVE_PID 2>/dev/null' || true
cat "$STATE/live.err"
send m8 err "an error seen live"
live_rc=0
wait "$LIVE_PID" || live_rc=$?
LIVE_PID=""
echo "the live view printed: $(cat "$STATE/live.txt") (exit $live_rc)"

# Where each message must arrive, as the rules say (1 = arrives, 0 = must not).
#      id  messages app.log console remote link.log kern.log live
EXPECTED="
m1 0 0 0 0 0 0 0
m2 1 0 0 1 0 0 0
m3 1 1 0 1 0 0 0
m4 1 1 1 1 0 0 0
m5 0 0 0 0 1 0 0
k1 1 0 0 0 0 1 0
m6 1 0 0 1 0 0 0
m7 1 1 1 1 0 0 0
m8 1 1 1 1 0 0 1
"
PLACES="$VARLOG/messages $VARLOG/app.log $BOX/console $STATE/udp.txt $VARLOG/link.log $VARLOG/kern.log $STATE/live.txt"
# The daemon writes asynchronously: wait for the last message's places.
wait_for 'grep -qF "[m8]" "$VARLOG/messages" 2>/dev/null && grep -qF "[m8]" "$STATE/udp.txt" && grep -qF "[m8]" "$BOX/console"' || true
sleep 0.3

step "where each message arrived (yes/-: as the rules say; MISSING/ASTRAY: not)"
printf '%-4s %-9s %-9s %-9s %-9s %-9s %-9s %-9s\n' id messages app.log console remote link.log kern.log live
astray=0
echo "$EXPECTED" | while read -r id e1 e2 e3 e4 e5 e6 e7; do
    [ -n "$id" ] || continue
    row=$(printf '%-4s' "$id")
    set -- $e1 $e2 $e3 $e4 $e5 $e6 $e7
    for place in $PLACES; do
        want=$1
        shift
        if grep -qF "[$id]" "$place" 2>/dev/null; then got=1; else got=0; fi
        if [ "$want" = 1 ] && [ "$got" = 1 ]; then cell=yes
        elif [ "$want" = 0 ] && [ "$got" = 0 ]; then cell=-
        elif [ "$want" = 1 ]; then cell=MISSING
        else cell=ASTRAY
        fi
        row="$row $(printf '%-9s' "$cell")"
    done
    echo "$row"
done | tee "$STATE/table.txt"
if grep -q 'MISSING\|ASTRAY' "$STATE/table.txt"; then astray=1; fi
[ "$live_rc" -eq 0 ] || astray=1

step "stop: the module kills syslog-ng and deletes its file"
sl stop
if [ -e "$BOX/root/opt/brevok/etc/syslog-ng.conf" ]; then
    echo "demo: the module's file is still there" >&2
    astray=1
fi

echo
echo "files: $VARLOG, console $BOX/console, remote $STATE/udp.txt, live $STATE/live.txt"
if [ "$astray" -ne 0 ]; then
    echo "demo: some message went astray (see the table)" >&2
    exit 1
fi
echo "demo: every message went where the rules send it"
