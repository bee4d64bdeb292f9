#!/bin/sh
# Runs a test program inside a network namespace, so that what it sends never leaves it.
#   run-in-netns.sh --private PROGRAM [ARGS...]      a new namespace holding only lo, up
#   run-in-netns.sh --state STATE PROGRAM [ARGS...]  the first namespace netns-pair-setup.sh (or
#                                                    netns-dns-setup.sh) made
# The program finds the namespace's name in VNT_NETNS and, with --state, the other computer's
# namespace in VNT_PEER_NETNS. Without root it runs as it is, without VNT_NETNS, and skips what
# needs a namespace.
set -eu
mode=$1
shift
if [ "$mode" = --state ]; then
    state=$1
    shift
fi
if [ "$(id -u)" -ne 0 ]; then
    exec "$@"
fi
case $mode in
--private)
    exec unshare -n sh -c 'ip link set lo up && VNT_NETNS=private exec "$@"' sh "$@"
    ;;
--state)
    [ -f "$state" ] || { echo "run-in-netns: no state file $state (fixture not set up)" >&2; exit 1; }
    CLIENT_NS= SERVER_NS=
    . "$state"
    [ -n "$CLIENT_NS" ] || { echo "run-in-netns: no namespace in $state" >&2; exit 1; }
    exec ip netns exec "$CLIENT_NS" env VNT_NETNS="$CLIENT_NS" VNT_PEER_NETNS="$SERVER_NS" "$@"
    ;;
*)
    echo "run-in-netns: unknown mode $mode" >&2
    exit 2
    ;;
esac
