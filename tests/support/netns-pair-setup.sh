#!/bin/sh
# Builds a second computer for one test run and records what it made in STATE:
#   two network namespaces joined by a veth pair, the test's side at 10.77.0.1 and the peer at
#   10.77.0.2, each with a default route over the pair so that a broadcast to 255.255.255.255
#   reaches the other side. Name lookups in the test's namespace stay in it: its resolv.conf
#   points at a name server that refuses at once, and with --peer-name NAME its /etc/hosts
#   names the peer NAME (forward and reverse). With --second-peer-address ADDRESS the peer also
#   has ADDRESS (in 10.77.0.0/24): a third computer, for Managers that must differ by address
#   alone.
# Tests run in the first namespace (run-in-netns.sh --state STATE ...) and start the programs
# of the other computer in the peer namespace (VNT_PEER_NETNS). netns-cleanup.sh STATE removes
# everything; a leftover of an interrupted run is removed first.
# Not root: writes "SKIP" to STATE and succeeds, so the test skips itself.
# Usage: netns-pair-setup.sh STATE [--prefix PREFIX] [--peer-name NAME] [--second-peer-address ADDRESS]
set -eu
state=$1
shift
prefix=vntpair
peername=
secondpeer=
while [ $# -gt 0 ]; do
    case $1 in
    --prefix) prefix=$2; shift 2 ;;
    --peer-name) peername=$2; shift 2 ;;
    --second-peer-address) secondpeer=$2; shift 2 ;;
    *) echo "netns-pair-setup: unknown option $1" >&2; exit 2 ;;
    esac
done
here=$(cd "$(dirname "$0")" && pwd)

if [ "$(id -u)" -ne 0 ]; then
    echo SKIP > "$state"
    exit 0
fi
[ -f "$state" ] && sh "$here/netns-cleanup.sh" "$state"

suffix=$$$(od -An -N2 -tu2 /dev/urandom | tr -d ' ')
client=$prefix$suffix-c
server=$prefix$suffix-s
# Interface names are limited to 15 characters.
vclient=$(printf '%.15s' "vc$suffix")
vserver=$(printf '%.15s' "vs$suffix")

# Everything is written down before it is made, so cleanup removes whatever got made.
cat > "$state" <<END
CLIENT_NS=$client
SERVER_NS=$server
VETH=$vclient
PIDFILE=
END

fail() {
    echo "netns-pair-setup: $1" >&2
    sh "$here/netns-cleanup.sh" "$state" || true
    exit 1
}

ip netns add "$client" || fail "cannot add namespace $client"
ip netns add "$server" || fail "cannot add namespace $server"
ip link add "$vclient" type veth peer name "$vserver" || fail "cannot add veth pair"
ip link set "$vclient" netns "$client" || fail "cannot move $vclient"
ip link set "$vserver" netns "$server" || fail "cannot move $vserver"
ip -n "$client" addr add 10.77.0.1/24 brd + dev "$vclient" || fail "address of $vclient"
ip -n "$server" addr add 10.77.0.2/24 brd + dev "$vserver" || fail "address of $vserver"
if [ -n "$secondpeer" ]; then
    ip -n "$server" addr add "$secondpeer/24" dev "$vserver" || fail "second address of $vserver"
fi
for ns in "$client" "$server"; do
    ip -n "$ns" link set lo up || fail "lo in $ns"
done
ip -n "$client" link set "$vclient" up || fail "link $vclient"
ip -n "$server" link set "$vserver" up || fail "link $vserver"
ip -n "$client" route add default dev "$vclient" || fail "route in $client"
ip -n "$server" route add default dev "$vserver" || fail "route in $server"

mkdir -p "/etc/netns/$client" || fail "cannot create /etc/netns/$client"
printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' > "/etc/netns/$client/resolv.conf" \
    || fail "cannot write resolv.conf"
if [ -n "$peername" ]; then
    printf '127.0.0.1 localhost\n10.77.0.2 %s\n' "$peername" > "/etc/netns/$client/hosts" \
        || fail "cannot write hosts"
fi
exit 0
