#!/bin/sh
# Try it: installs the main job's packages that are missing (as root; the list
# is MAIN_PACKAGES of scripts/packages.sh), builds slhost and the module in
# build/demo and shows the module at work inside the sandbox, with Debian's
# syslog-ng as the daemon and a fresh state directory under build/demo.
#
#   scripts/demo.sh                 install, build, demonstrate
#   scripts/demo.sh --built DIR     demonstrate with the host build in DIR
#   scripts/demo.sh --target mips   the same steps on the file that ships: the
#                                   32-bit big-endian MIPS libsyslogng.so,
#                                   built in build/demo-mips (or the target
#                                   build given with --target-built DIR), run
#                                   by slhost through its shim under qemu
#
# Prints each step, then a table with a row per message (its source, level
# and text) and a column per rule (its number and destination) saying where
# each message arrived and where it did not. Exits 0 when every message went
# exactly where the rules send it, 1 when one went astray, 77 when this
# machine cannot run the sandbox or has no syslog-ng. Leaves nothing running.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd -P)
BUILT=""
TARGET=""
TARGET_BUILT=""
while [ "$#" -gt 0 ]; do
    case "$1" in
        --built) BUILT=$(cd "${2:?--built needs the build directory}" && pwd -P); shift 2 ;;
        --target)
            [ "${2:-}" = mips ] || { echo "demo: --target takes mips" >&2; exit 2; }
            TARGET=mips; shift 2 ;;
        --target-built) TARGET_BUILT=$(cd "${2:?--target-built needs the build directory}" && pwd -P); shift 2 ;;
        *) echo "usage: $0 [--built DIR] [--target mips [--target-built DIR]]" >&2; exit 2 ;;
    esac
done
if [ -n "$TARGET_BUILT" ] && [ -z "$TARGET" ]; then
    echo "demo: --target-built goes with --target mips" >&2
    exit 2
fi

step() { printf '\n--- %s\n' "$*"; }

# Make's lines shown as one line that keeps its place on a terminal; elsewhere
# (a log, ctest) only the finished targets.
progress() {
    if [ -t 1 ]; then
        cols=$(tput cols 2>/dev/null || echo 80)
        while IFS= read -r line; do
            case "$line" in
                "["*"%]"*) printf '\r\033[K%s' "$(printf '%s' "$line" | cut -c "1-$((cols - 1))")" ;;
            esac
        done
        printf '\r\033[K'
    else
        grep --line-buffered 'Built target' || true
    fi
}

# One core stays free for the rest of the machine.
JOBS=$(($(nproc 2>/dev/null || echo 2) - 1))
[ "$JOBS" -ge 1 ] || JOBS=1

# Configures DIR with the arguments after the first three and builds TARGETS
# there, both logged in DIR/build.log; WHAT names the build in the messages.
# Ends the demo when either step fails.
build_in() {
    dir=$1 what=$2 targets=$3
    shift 3
    mkdir -p "$dir"
    if ! cmake -S "$ROOT" -B "$dir" "$@" >"$dir/build.log" 2>&1; then
        tail -n 40 "$dir/build.log"
        echo "demo: cmake could not configure the $what" >&2
        exit 1
    fi
    start=$(date +%s)
    # shellcheck disable=SC2086 # the list is meant to split
    { cmake --build "$dir" -j "$JOBS" --target $targets 2>&1 || echo "build failed: $?"; } |
        tee -a "$dir/build.log" | progress
    if grep -q '^build failed: ' "$dir/build.log"; then
        tail -n 40 "$dir/build.log"
        echo "demo: the $what failed" >&2
        exit 1
    fi
    echo "built in $(($(date +%s) - start)) s"
}

if [ -z "$BUILT" ]; then
    . "$ROOT/scripts/packages.sh"
    step "packages of the main job (daemon, build tools, libraries of slhost)"
    # shellcheck disable=SC2086 # the list is meant to split
    install_missing $MAIN_PACKAGES
    BUILT="$ROOT/build/demo"
    step "build slhost and the module in $BUILT ($JOBS jobs; log in $BUILT/build.log)"
    build_in "$BUILT" build "slhost slhost_udp_sink" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSL_BUILD_TESTS=OFF
fi

# The target's module and its shim, cross-built.
if [ "$TARGET" = mips ] && [ -z "$TARGET_BUILT" ]; then
    . "$ROOT/scripts/packages.sh"
    step "packages of the target (cross compiler, target C library, qemu)"
    # shellcheck disable=SC2086 # the list is meant to split
    install_missing $TARGET_PACKAGES
    TARGET_BUILT="$ROOT/build/demo-mips"
    step "build the 32-bit big-endian MIPS module and its shim in $TARGET_BUILT (log in $TARGET_BUILT/build.log)"
    build_in "$TARGET_BUILT" "target build" "syslogng module_shim" -DCMAKE_BUILD_TYPE=MinSizeRel -DSL_BUILD_TESTS=OFF \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mips-linux-gnu.cmake"
fi
MODULE_ARGS=""
WANT_ARCH=""
if [ "$TARGET" = mips ]; then
    MODULE_ARGS="--module $TARGET_BUILT/libsyslogng.so"
    WANT_ARCH="architecture: 32-bit big-endian MIPS"
fi

SLHOST="$BUILT/host/slhost"
SINK="$BUILT/host/slhost-udp-sink"
STATE="$BUILT/demo-state${TARGET:+-$TARGET}"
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

step "slhost serve (sandbox in $BOX)${TARGET:+, the $TARGET module under qemu}"
# shellcheck disable=SC2086 # no words or one option and its path
"$SLHOST" --state-dir "$STATE" serve $MODULE_ARGS >"$STATE/serve.log" 2>&1 &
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

if [ -n "$TARGET" ]; then
    # The run must drive the file asked for, never the host's by mistake.
    if ! sl status | grep -qx "$WANT_ARCH"; then
        sl status
        echo "demo: the service does not run the $TARGET module" >&2
        exit 1
    fi
    sl status | grep -e '^module: ' -e '^architecture: '
fi

step "init: the module writes its file and starts syslog-ng"
sl init

step "rules: a fresh data model holds rule 1 (messages, info, both sources); add five, each applied by a reload"
sl add Name=app.log Level=warn Source=user
sl add Destination=console Level=err Source=user
sl add Destination=remote RemoteHost=127.0.0.1 "RemotePort=$PORT" Level=info Source=user
sl add Name=link.log Level=debug Source=user FilterText=link
sl add Name=kern.log Level=warn Source=kernel
sl list

# Every message sent is one line of sent.txt: id, source, level, text.
SENT="$STATE/sent.txt"
: >"$SENT"
send() { # send ID LEVEL TEXT
    echo "logger -p user.$2 -t demo \"$3 [$1]\""
    logger -u "$LOGSOCK" -p "user.$2" -t demo "$3 [$1]"
    printf '%s|user|%s|%s\n' "$1" "$2" "$3" >>"$SENT"
}
kernel() { # kernel ID PRIORITY LEVEL TEXT
    echo "kernel log: <$2>$4 [$1]"
    printf '<%s>%s [%s]\n' "$2" "$4" "$1" >"$BOX/kmsg"
    printf '%s|kernel|%s|%s\n' "$1" "$3" "$4" >>"$SENT"
}
note() { printf '=|%s\n' "$1" >>"$SENT"; }

step "messages at several levels and a kernel line"
send m1 debug "a debug note"
send m2 info "an info note"
send m3 warning "a warning"
send m4 err "an error"
send m5 debug "eth0 link up"
kernel k1 4 warning "demo: kernel line"

step "set 2 Level=err: app.log takes errors only from now on"
sl set 2 Level=err
note "after set 2 Level=err"
send m6 warning "a later warning"
send m7 err "a later error"

step "live 2 --count 1: a live view of rule 2, then one more error"
"$SLHOST" --state-dir "$STATE" live 2 --count 1 --timeout 15 >"$STATE/live.txt" 2>"$STATE/live.err" &
LIVE_PID=$!
wait_for 'grep -q "live view of rule" "$STATE/live.err" || ! kill -0 $LIVE_PID 2>/dev/null' || true
cat "$STATE/live.err"
note "while live 2 runs"
send m8 err "an error seen live"
live_rc=0
wait "$LIVE_PID" || live_rc=$?
LIVE_PID=""
echo "the live view printed: $(cat "$STATE/live.txt") (exit $live_rc)"

# Where each message must arrive, as the rules say (1 = arrives, 0 = must not),
# in the order of PLACES and of the table's columns.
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
sl show >"$STATE/syslog-ng.conf"

step "where each message arrived"
cat <<EOF
columns, one per rule: number, destination, what it takes
  rule 1  file /var/log/messages   info and above, user and kernel (the protected rule)
  rule 2  file /var/log/app.log    warn and above, user; err and above after set 2 Level=err
  rule 3  console                  err and above, user
  rule 4  remote 127.0.0.1:$PORT   info and above, user
  rule 5  file /var/log/link.log   debug and above, user, text "link"
  rule 6  file /var/log/kern.log   warn and above, kernel
  rule 2  live view                err and above while live 2 ran
cells: yes = arrived, - = did not and must not; MISSING, ASTRAY = the rules say otherwise

EOF
W=36
printf "%-${W}s %-9s %-9s %-9s %-9s %-9s %-9s %-9s\n" "" "rule 1" "rule 2" "rule 3" "rule 4" "rule 5" "rule 6" "rule 2"
printf "%-${W}s %-9s %-9s %-9s %-9s %-9s %-9s %-9s\n" "message: source level text" \
    file file console remote file file live
printf "%-${W}s %-9s %-9s %-9s %-9s %-9s %-9s %-9s\n" "" messages app.log "" "udp" link.log kern.log view
TABLE="$STATE/table.txt"
: >"$TABLE"
while IFS='|' read -r id source level text; do
    if [ "$id" = "=" ]; then
        printf -- '-- %s\n' "$source"
        continue
    fi
    expected=$(echo "$EXPECTED" | sed -n "s/^$id //p")
    row=$(printf "%-${W}s" "$(printf '%s %-6s %-7s %s' "$id" "$source" "$level" "$text" | cut -c "1-$W")")
    # shellcheck disable=SC2086 # one word per place
    set -- $expected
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
    echo "$row" | tee -a "$TABLE"
done <"$SENT"
astray=0
if grep -q 'MISSING\|ASTRAY' "$TABLE"; then astray=1; fi
[ "$live_rc" -eq 0 ] || astray=1

step "stop: the module kills syslog-ng and deletes its file"
sl stop
if [ -e "$BOX/root/opt/brevok/etc/syslog-ng.conf" ]; then
    echo "demo: the module's file is still there" >&2
    astray=1
fi

cat <<EOF

the files, under $STATE:
  rules' files          sandbox/root/var/log/ (messages, app.log, link.log, kern.log)
  console, telnet       sandbox/console, sandbox/pts0
  remote listener       udp.txt
  live view             live.txt
  the module's file     syslog-ng.conf (copied before stop deleted it)
  the daemon's log      sandbox/root/run/stock-syslog-ng/syslog-ng.log
  the service's output  serve.log

try it yourself (docs/host-service.md has every command):
  export PATH="$BUILT/host:\$PATH"
  slhost serve --detach --http 8080    # prints its pid and the web page's address: open that
  slhost init
  slhost status
  slhost add Name=my.log Level=err
  slhost send -p user.err -t me "my first error"
  slhost shutdown
EOF

if [ "$astray" -ne 0 ]; then
    echo "demo: some message went astray (see the table)" >&2
    exit 1
fi
echo
echo "demo: every message went where the rules send it"
