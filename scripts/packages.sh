# The Debian packages, listed once by purpose, and the helpers that name and
# install the missing ones. Sourced by scripts/demo.sh and scripts/test.sh.

# The main job: build the module and slhost on the host and run them with
# Debian's daemon (scripts/demo.sh needs these and nothing else). logger is
# in bsdutils; libmicrohttpd, nlohmann-json and pkg-config serve slhost's web
# page.
MAIN_PACKAGES="cmake make g++ binutils pkg-config syslog-ng-core libsqlite3-dev libcli11-dev libmicrohttpd-dev nlohmann-json3-dev bsdutils"

# The target: the cross compiler, the target's C library and the emulator
# (scripts/demo.sh --target mips adds these).
TARGET_PACKAGES="g++-mips-linux-gnu libc6-mips-cross qemu-user-static"

# What the tests add: GoogleTest's sources, the target's packages, clang with
# libFuzzer's runtime, valgrind, the browser of the web page's tests and curl
# (the page's test message against the real daemon).
TEST_PACKAGES="googletest $TARGET_PACKAGES clang libclang-rt-14-dev valgrind chromium curl"

# Google Benchmark, for scripts/bench.sh only.
BENCH_PACKAGES="libbenchmark-dev"

# Node with npm, for the browser tests' driver (npm ci in host/web/tests):
# installed only where those tests exist and no npm command is found.
NODE_PACKAGES="nodejs npm"

# missing_packages PKG...: prints the packages of the list that are not installed.
missing_packages() {
    missing=""
    for pkg in "$@"; do
        status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null || true)
        case "$status" in
            ii*) ;;
            *) missing="$missing $pkg" ;;
        esac
    done
    printf '%s' "${missing# }"
}

# install_missing PKG...: installs the packages of the list that are missing
# (apt-get, as root), starting no service. Exits when it cannot.
install_missing() {
    missing=$(missing_packages "$@")
    if [ -z "$missing" ]; then
        echo "all $# packages present"
        return
    fi
    echo "missing: $missing"
    if [ "$(id -u)" -ne 0 ]; then
        echo "run as root to install: $missing" >&2
        exit 1
    fi
    # Installing syslog-ng must not start it: no service starts while we install.
    policy=/usr/sbin/policy-rc.d
    made_policy=0
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' >"$policy"
        chmod 755 "$policy"
        made_policy=1
    fi
    rc=0
    export DEBIAN_FRONTEND=noninteractive
    # shellcheck disable=SC2086 # the list is meant to split
    { apt-get update && apt-get install -y --no-install-recommends $missing; } || rc=$?
    if [ "$made_policy" -eq 1 ]; then rm -f "$policy"; fi
    [ "$rc" -eq 0 ] || exit "$rc"
}
