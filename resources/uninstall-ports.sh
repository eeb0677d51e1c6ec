#!/bin/bash
# Removes Lanternfold's port-forwarding unit.  Run as root:
#
#   uninstall-ports.sh UNIT_DESTINATION
#
# Stops and disables the unit, removes it and the root-owned copy of
# load-ports.sh, and removes the redirect rules even when the unit was
# already gone.
set -eu
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH

readonly libexec_dir=/usr/local/libexec/lanternfold
readonly installed_script="${libexec_dir}/load-ports.sh"
readonly table_family=ip
readonly table_name=lanternfold

fail() {
    echo "uninstall-ports.sh: $*" >&2
    exit 1
}

[ "$#" -eq 1 ] || fail "usage: uninstall-ports.sh UNIT_DESTINATION"
destination=$1

case "$destination" in
/etc/systemd/system/*.service) ;;
*) fail "refusing to remove '$destination'" ;;
esac
unit_name=${destination##*/}
case "$unit_name" in
*[!A-Za-z0-9._@-]*) fail "refusing the unit name '$unit_name'" ;;
esac
[ "${destination%/*}" = /etc/systemd/system ] || fail "refusing to remove '$destination'"

systemctl disable --now "$unit_name" 2>/dev/null || true
rm -f -- "$destination"
rm -f -- "$installed_script"
rmdir -- "$libexec_dir" 2>/dev/null || true
systemctl daemon-reload || true

# The rules themselves, in case the unit could not stop them.
nft -f - <<RULES 2>/dev/null || true
add table ${table_family} ${table_name}
delete table ${table_family} ${table_name}
RULES
