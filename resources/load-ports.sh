#!/bin/bash
# Redirects the local web ports to the ports on which the virtual machine's
# web server is forwarded: TCP 80 to 8080 and 443 to 8443, for connections
# made on this computer to a loopback address and for connections arriving
# from the network for one of this computer's own addresses.
#
#   load-ports.sh [start]   (re)load the rules
#   load-ports.sh stop      remove them
#
# Everything lives in a table of our own, which is replaced as a whole, so
# running the script again leaves exactly one set of rules.
set -eu
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH

readonly table_family=ip
readonly table_name=lanternfold

case "${1:-start}" in
start)
    nft -f - <<RULES
add table ${table_family} ${table_name}
delete table ${table_family} ${table_name}
table ${table_family} ${table_name} {
    chain output {
        type nat hook output priority -100; policy accept;
        ip daddr 127.0.0.0/8 tcp dport 80 redirect to :8080
        ip daddr 127.0.0.0/8 tcp dport 443 redirect to :8443
    }
    chain prerouting {
        type nat hook prerouting priority -100; policy accept;
        fib daddr type local tcp dport 80 redirect to :8080
        fib daddr type local tcp dport 443 redirect to :8443
    }
}
RULES
    ;;
stop)
    nft -f - <<RULES
add table ${table_family} ${table_name}
delete table ${table_family} ${table_name}
RULES
    ;;
*)
    echo "usage: $0 [start|stop]" >&2
    exit 64
    ;;
esac
