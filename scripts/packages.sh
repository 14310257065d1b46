# The Debian packages the build, the tests and the demonstration need, and
# install_missing, which installs those absent (as root). Sourced by
# scripts/test.sh and scripts/demo.sh.

PACKAGES="cmake make g++ binutils googletest syslog-ng-core g++-mips-linux-gnu qemu-user-static libsqlite3-dev libcli11-dev clang libclang-rt-14-dev valgrind bsdutils"

install_missing() {
    missing=""
    for pkg in $PACKAGES; do
        status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null || true)
        case "$status" in
            ii*) ;;
            *) missing="$missing $pkg" ;;
        esac
    done
    if [ -z "$missing" ]; then
        echo "all packages present"
        return
    fi
    echo "missing:$missing"
    if [ "$(id -u)" -ne 0 ]; then
        echo "run as root to install:$missing" >&2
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
