#!/usr/bin/env bash
# Runs the secret store's test executable against private Secret Services, never the
# user's own: each run has its own D-Bus session bus (one that starts no service on
# demand), its own HOME and XDG_RUNTIME_DIR in a temporary folder and, where the run
# needs it, its own gnome-keyring-daemon whose login keyring is unlocked with a test
# password. The executable learns its run from POSTLET_KEYRING_SESSION:
#   keyring     the daemon, keyring unlocked; run twice, on Qt's GLib event loop and
#               with QT_NO_GLIB=1 (Qt's own loop)
#   locked      the daemon, keyring unlocked; the test locks it
#   refusing    the daemon, keyring unlocked, but the bus refuses new items
#   no-service  a bus without a Secret Service
#   no-bus      the session bus address points at nothing
# The daemon's pid is in POSTLET_KEYRING_PID.
#
#   keyring_session.sh EXECUTABLE [ARGS...]
#
# Exit status 0 when every run passed, 77 (skipped) when dbus-run-session or
# gnome-keyring-daemon is missing, else 1.
set -uo pipefail

if [[ ${1:-} == --inside ]]; then
    # Inside dbus-run-session: DIR MODE EXECUTABLE [ARGS...]
    dir=$2 mode=$3
    shift 3
    export HOME=$dir/home XDG_RUNTIME_DIR=$dir/run POSTLET_KEYRING_SESSION=$mode
    printf 'test password' |
        gnome-keyring-daemon --foreground --unlock --components=secrets >"$dir/daemon.log" 2>&1 &
    daemon=$!
    if ! gdbus wait --session --timeout 30 org.freedesktop.secrets; then
        echo "keyring_session: gnome-keyring-daemon did not come up; its output:" >&2
        cat "$dir/daemon.log" >&2
        kill "$daemon" 2>/dev/null
        exit 1
    fi
    export POSTLET_KEYRING_PID=$daemon
    status=0
    if [[ $mode == keyring ]]; then
        "$@" || status=1
        echo "keyring_session: the same with QT_NO_GLIB=1"
        QT_NO_GLIB=1 "$@" || status=1
    else
        "$@" || status=1
    fi
    kill -CONT "$daemon" 2>/dev/null # in case a test stopped it and then failed
    kill "$daemon"
    wait "$daemon"
    if [[ $status -ne 0 ]]; then
        echo "keyring_session: gnome-keyring-daemon's output:" >&2
        cat "$dir/daemon.log" >&2
    fi
    exit $status
fi

exe=$1
shift
for tool in dbus-run-session gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: $tool is not installed (tools/install-deps installs it); the keyring tests need it" >&2
        exit 77
    fi
done

# One run in a fresh temporary folder: MODE.
run() {
    local mode=$1 dir status=0 refuse=
    dir=$(mktemp -d "${TMPDIR:-/tmp}/postlet-keyring.XXXXXX") || return 1
    mkdir -m 700 "$dir/home" "$dir/run"
    echo "keyring_session: $mode"
    if [[ $mode == no-bus ]]; then
        env HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" POSTLET_KEYRING_SESSION=no-bus \
            DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/run/no-bus-here" \
            "$exe" "$@" || status=1
    else
        # No <servicedir>: a bus that starts nothing on demand, so "no service" means
        # none, and only the daemon started here answers as the Secret Service.
        if [[ $mode == refusing ]]; then
            refuse='<deny send_destination="org.freedesktop.secrets"
          send_interface="org.freedesktop.Secret.Collection" send_member="CreateItem"/>'
        fi
        cat >"$dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    $refuse
  </policy>
</busconfig>
EOF
        if [[ $mode == no-service ]]; then
            HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" POSTLET_KEYRING_SESSION=no-service \
                dbus-run-session --config-file="$dir/bus.conf" -- "$exe" "$@" || status=1
        else
            dbus-run-session --config-file="$dir/bus.conf" -- \
                "$0" --inside "$dir" "$mode" "$exe" "$@" || status=1
        fi
    fi
    rm -rf "$dir"
    return $status
}

failed=0
for mode in keyring locked refusing no-service no-bus; do
    run "$mode" "$@" || failed=1
done
exit $failed
