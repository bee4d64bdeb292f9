#!/bin/sh
# Builds a private DNS for one test run and records what it made in STATE:
#   the two computers of netns-pair-setup.sh, dnsmasq serving the Managers' SRV records in the
#   second, and /etc/netns/<first>/resolv.conf pointing at it ("search example.lan").
# With --mute the name server answers only the SRV record "_dedezu._tcp.example.lan", which
# names mute.example.lan at port 6004, and never anything else: every other query (forward or
# reverse) goes unanswered until the resolver gives up, after 5 s and a second try. The second
# computer then also has the address 10.77.0.3, standing for a third one.
# Tests then run in the first namespace (run-in-netns.sh --state STATE ...).
# Not root: writes "SKIP" to STATE and succeeds, so the test skips itself.
# Usage: netns-dns-setup.sh STATE [--mute]
set -eu
state=$1
mute=
[ "${2-}" = --mute ] && mute=yes
here=$(cd "$(dirname "$0")" && pwd)

if [ "$(id -u)" -ne 0 ]; then
    echo SKIP > "$state"
    exit 0
fi
# The two computers first; this adds the name server on the second.
if [ -n "$mute" ]; then
    sh "$here/netns-pair-setup.sh" "$state" --prefix vntdns --second-peer-address 10.77.0.3
else
    sh "$here/netns-pair-setup.sh" "$state" --prefix vntdns
fi
CLIENT_NS= SERVER_NS=
. "$state"
client=$CLIENT_NS
server=$SERVER_NS
pidfile=$state.dnsmasq.pid
# Written down before dnsmasq starts, so cleanup ends it whatever happens next.
sed -i "s|^PIDFILE=.*|PIDFILE=$pidfile|" "$state"

fail() {
    echo "netns-dns-setup: $1" >&2
    sh "$here/netns-cleanup.sh" "$state" || true
    exit 1
}

mkdir -p "/etc/netns/$client" || fail "cannot create /etc/netns/$client"
if [ -n "$mute" ]; then
    # The resolver's own waits: a silent name server holds each lookup for about 10 s.
    printf 'search example.lan\nnameserver 10.77.0.2\n' \
        > "/etc/netns/$client/resolv.conf" || fail "cannot write resolv.conf"
    # What is not answered here is passed on to a port where nothing listens, and the answer
    # never comes.
    ip netns exec "$server" dnsmasq \
        --no-resolv --no-hosts --bind-interfaces --listen-address=10.77.0.2 \
        --user=root --group=root \
        --server=10.77.0.2#9 \
        --srv-host=_dedezu._tcp.example.lan,mute.example.lan,6004,0,0 \
        --pid-file="$pidfile" --log-facility="$state.dnsmasq.log" \
        || fail "dnsmasq did not start"
    [ -s "$pidfile" ] || fail "dnsmasq wrote no pid file"
    exit 0
fi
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
