#!/bin/sh
# Builds a private DNS for one test run and records what it made in STATE:
#   the two computers of netns-pair-setup.sh, dnsmasq serving the Managers' SRV records in the
#   second, and /etc/netns/<first>/resolv.conf pointing at it ("search example.lan").
# With --mute the name server answers only the SRV record "_dedezu._tcp.example.lan", which
# names mute.example.lan at port 6004, and never anything else: every other query (forward or
# reverse) goes unanswered until the resolver gives up, after 5 s and a second try. The second
# computer then also has the address 10.77.0.3, standing for a third one.
# With --slow every name under many.example.lan is the second computer (10.77.0.2), and every
# answer comes after about a second: the resolver asks a first name server that never answers
# (10.77.0.9, whose queries the second computer drops) and, after its one-second wait, the one
# that does.
# Tests then run in the first namespace (run-in-netns.sh --state STATE ...).
# Not root: writes "SKIP" to STATE and succeeds, so the test skips itself.
# Usage: netns-dns-setup.sh STATE [--mute | --slow]
set -eu
state=$1
mute=
slow=
case ${2-} in
--mute) mute=yes ;;
--slow) slow=yes ;;
'') ;;
*) echo "netns-dns-setup: unknown option $2" >&2; exit 2 ;;
esac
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
CLIENT_NS= SERVER_NS= VETH=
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

# The name server of the second computer, with these records and rules; resolv.conf of the
# first gets the given lines.
serve() {
    printf "$1" > "/etc/netns/$client/resolv.conf" || fail "cannot write resolv.conf"
    shift
    ip netns exec "$server" dnsmasq \
        --no-resolv --no-hosts --bind-interfaces --listen-address=10.77.0.2 \
        --user=root --group=root \
        "$@" \
        --pid-file="$pidfile" --log-facility="$state.dnsmasq.log" \
        || fail "dnsmasq did not start"
    [ -s "$pidfile" ] || fail "dnsmasq wrote no pid file"
}

mkdir -p "/etc/netns/$client" || fail "cannot create /etc/netns/$client"
if [ -n "$mute" ]; then
    # The resolver's own waits: a silent name server holds each lookup for about 10 s. What is
    # not answered here is passed on to a port where nothing listens, and the answer never comes.
    serve 'search example.lan\nnameserver 10.77.0.2\n' \
        --server=10.77.0.2#9 \
        --srv-host=_dedezu._tcp.example.lan,mute.example.lan,6004,0,0
elif [ -n "$slow" ]; then
    # The first name server's queries are sent over the pair to the second computer, which does
    # not forward and drops them unanswered.
    ip -n "$client" route add 10.77.0.9/32 via 10.77.0.2 dev "$VETH" || fail "route to the silent name server"
    serve 'search example.lan\nnameserver 10.77.0.9\nnameserver 10.77.0.2\noptions timeout:1 attempts:1\n' \
        --local=/example.lan/ \
        --address=/many.example.lan/10.77.0.2
else
    # Three records of different priorities, so their order is fixed; and one under the bare
    # service name, for a computer without a DNS domain.
    serve 'search example.lan\nnameserver 10.77.0.2\noptions timeout:1 attempts:2\n' \
        --local=/example.lan/ \
        --host-record=mgr1.example.lan,10.77.0.11 \
        --host-record=mgr2.example.lan,10.77.0.12 \
        --host-record=mgr3.example.lan,10.77.0.13 \
        --srv-host=_dedezu._tcp.example.lan,mgr2.example.lan,6002,20,0 \
        --srv-host=_dedezu._tcp.example.lan,mgr1.example.lan,6001,10,0 \
        --srv-host=_dedezu._tcp.example.lan,mgr3.example.lan,6003,30,0 \
        --srv-host=_dedezu._tcp,bare.example.lan,6100,0,0
fi
exit 0
