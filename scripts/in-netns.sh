#!/bin/sh
# Runs a command in a fresh, private network namespace holding only `lo`, so
# nothing a test starts can reach the machine's interfaces. Needs root; when
# not root (or when already inside one, QORA_IN_NETNS=1), the command runs as
# it is and the engine's own address restriction keeps ICE on loopback.
# Usage: scripts/in-netns.sh CMD ARGS...
export QORA_ICE_LOCAL_ADDRESSES="${QORA_ICE_LOCAL_ADDRESSES:-127.0.0.1}"
if [ "${QORA_IN_NETNS:-0}" = "1" ] || [ "$(id -u)" != "0" ]; then
  exec "$@"
fi
export QORA_IN_NETNS=1
exec unshare --net -- sh -c '
  ip link set lo up || exit 1
  if [ -n "$NETNS_VETH" ]; then
    ip link add v0 type veth peer name v1 && ip addr add "$NETNS_VETH" dev v0 &&
    ip link set v1 up && ip link set v0 up || exit 1
  fi
  exec "$@"' in-netns "$@"
