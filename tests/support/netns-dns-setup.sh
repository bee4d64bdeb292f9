#!/bin/sh
# Builds a private DNS for one test run and records what it made in STATE:
#   two network namespaces joined by a veth pair, dnsmasq serving the Managers' SRV records
#   in the second, and /etc/netns/<first>/resolv.conf pointing at it ("search example.lan").
# Tests then run in the first namespace (run-in-netns.sh --state STATE ...).
# Not root: writes "SKIP" to STATE and succeeds, so the test skips itself.
# Usage: netns-dns-setup.sh STATE
set -eu
state=$1
here=$(cd "$(dirname "$0")" && pwd)

if [ "$(id -u)" -ne 0 ]; then
    echo SKIP > "$state"
    exit 0
fi
# A leftover of an interrupted run is removed first.
[ -f "$state" ] && sh "$here/netns-dns-cleanup.sh" "$state"

suffix=$$$(od -An -N2 -tu2 /dev/urandom | tr -d ' ')
client=vntdns$suffix-c
server=vntdns$suffix-s
vclient=vdc$suffix
vserver=vds$suffix
# Interface names are limited to 15 characters.
vclient=$(printf '%.15s' "$vclient")
vserver=$(printf '%.15s' "$vserver")
statedir=$(dirname "$state")
pidfile=$state.dnsmasq.pid

# Everything is written down before it is made, so cleanup removes whatever got made.
cat > "$state" <<END
CLIENT_NS=$client
SERVER_NS=$server
VETH=$vclient
PIDFILE=$pidfile
END

fail() {
    echo "netns-dns-setup: $1" >&2
    sh "$here/netns-dns-cleanup.sh" "$state" || true
    exit 1
}

ip netns add "$client" || fail "cannot add namespace $client"
ip netns add "$server" || fail "cannot add namespace $server"
ip link add "$vclient" type veth peer name "$vserver" || fail "cannot add veth pair"
ip link set "$vclient" netns "$client" || fail "cannot move $vclient"
ip link set "$vserver" netns "$server" || fail "cannot move $vserver"
ip -n "$client" addr add 10.77.0.1/24 brd + dev "$vclient" || fail "address of $vclient"
ip -n "$server" addr add 10.77.0.2/24 brd + dev "$vserver" || fail "address of $vserver"
for ns in "$client" "$server"; do
    ip -n "$ns" link set lo up || fail "lo in $ns"
done
ip -n "$client" link set "$vclient" up || fail "link $vclient"
ip -n "$server" link set "$vserver" up || fail "link $vserver"

mkdir -p "/etc/netns/$client" || fail "cannot create /etc/netns/$client"
printf 'search example.lan\nnameserver 10.77.0.2\noptions timeout:1 attempts:2\n' \
    > "/etc/netns/$client/resolv.conf" || fail "cannot write resolv.conf"

# Three records of different priorities, so their order is fixed; and one under the bare
# service name, for a computer without a DNS domain.
ip netns exec "$server" dnsmasq \
    --no-resolv --no-hosts --bind-interfaces --listen-address=10.77.0.2 \
    --user=root --group=root \
    --local=/example.lan/ \
    --host-record=mgr1.example.lan,10.77.0.11 \
    --host-record=mgr2.example.lan,10.77.0.12 \
    --host-record=mgr3.example.lan,10.77.0.13 \
    --srv-host=_dedezu._tcp.example.lan,mgr2.example.lan,6002,20,0 \
    --srv-host=_dedezu._tcp.example.lan,mgr1.example.lan,6001,10,0 \
    --srv-host=_dedezu._tcp.example.lan,mgr3.example.lan,6003,30,0 \
    --srv-host=_dedezu._tcp,bare.example.lan,6100,0,0 \
    --pid-file="$pidfile" --log-facility="$state.dnsmasq.log" \
    || fail "dnsmasq did not start"
[ -s "$pidfile" ] || fail "dnsmasq wrote no pid file"
exit 0
