#!/bin/sh
# Removes what netns-pair-setup.sh or netns-dns-setup.sh made, as written in STATE; safe to run
# more than once.
# Usage: netns-cleanup.sh STATE
set -u
state=$1
[ -f "$state" ] || exit 0
if [ "$(head -n1 "$state")" = SKIP ]; then
    rm -f "$state"
    exit 0
fi
CLIENT_NS= SERVER_NS= VETH= PIDFILE=
. "$state"

if [ -n "$PIDFILE" ] && [ -s "$PIDFILE" ]; then
    pid=$(cat "$PIDFILE")
    # Only the dnsmasq this run started, never another process that reused the number.
    if [ -n "$pid" ] && tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | grep -q "pid-file=$PIDFILE"; then
        kill "$pid" 2>/dev/null
        i=0
        while [ $i -lt 50 ] && kill -0 "$pid" 2>/dev/null; do
            sleep 0.1
            i=$((i + 1))
        done
        kill -9 "$pid" 2>/dev/null
    fi
fi
for ns in "$CLIENT_NS" "$SERVER_NS"; do
    [ -n "$ns" ] && ip netns del "$ns" 2>/dev/null
done
# The veth pair goes with its namespaces; one still in the root namespace is removed here.
[ -n "$VETH" ] && ip link del "$VETH" 2>/dev/null
[ -n "$CLIENT_NS" ] && rm -rf "/etc/netns/$CLIENT_NS"
rm -f "$PIDFILE" "$state.dnsmasq.log" "$state"
exit 0
