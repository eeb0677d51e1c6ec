#!/bin/bash
# Installs Lanternfold's port-forwarding unit.  Run as root:
#
#   install-ports.sh STAGED_UNIT LOAD_PORTS_SCRIPT UNIT_DESTINATION
#
# LOAD_PORTS_SCRIPT is copied into a folder that only root can write, and
# the unit installed as UNIT_DESTINATION (a .service file in
# /etc/systemd/system) is written whole by this script to run that copy,
# then enabled and started.  Of STAGED_UNIT only one thing is used: it must
# name LOAD_PORTS_SCRIPT as its program, so the request is the one the
# user confirmed.  No other line of it reaches the installed unit.
set -eu
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH
umask 022

readonly libexec_dir=/usr/local/libexec/lanternfold
readonly installed_script="${libexec_dir}/load-ports.sh"

fail() {
    echo "install-ports.sh: $*" >&2
    exit 1
}

[ "$#" -eq 3 ] || fail "usage: install-ports.sh STAGED_UNIT LOAD_PORTS_SCRIPT UNIT_DESTINATION"
staged_unit=$1
source_script=$2
destination=$3

case "$destination" in
/etc/systemd/system/*.service) ;;
*) fail "refusing to install a unit as '$destination'" ;;
esac
unit_name=${destination##*/}
case "$unit_name" in
*[!A-Za-z0-9._@-]*) fail "refusing the unit name '$unit_name'" ;;
esac
[ "${destination%/*}" = /etc/systemd/system ] || fail "refusing to install a unit as '$destination'"

[ -f "$staged_unit" ] || fail "no staged unit at '$staged_unit'"
[ -f "$source_script" ] || fail "no script at '$source_script'"
grep -Fxq -e "ExecStart=${source_script} start" -- "$staged_unit" ||
    fail "the staged unit does not run '$source_script'"

# The root-owned copy of the script.
install -d -o root -g root -m 0755 "$libexec_dir"
install -o root -g root -m 0755 "$source_script" "${installed_script}.new"
mv -f "${installed_script}.new" "$installed_script"

# The unit, all of it from here.  Keep it the same as the unit template
# among the resources.
staged_copy=$(mktemp "${destination}.XXXXXX")
trap 'rm -f -- "$staged_copy"' EXIT
cat >"$staged_copy" <<UNIT
# Lanternfold: serves the local websites on ports 80 and 443.
#
# The virtual machine's web server is reached on the local ports 8080 and
# 8443; this unit redirects the standard web ports to them with nftables.
# install-ports.sh writes the installed unit itself, with ExecStart and
# ExecStop naming a root-owned copy of load-ports.sh.
[Unit]
Description=Lanternfold port forwarding (80 to 8080, 443 to 8443)
After=network-pre.target nftables.service
Wants=network-pre.target

[Service]
Type=oneshot
RemainAfterExit=yes
ExecStart=${installed_script} start
ExecStop=${installed_script} stop
# Loading nftables rules needs CAP_NET_ADMIN and a netlink socket, no more.
CapabilityBoundingSet=CAP_NET_ADMIN
NoNewPrivileges=yes
ProtectSystem=strict
ProtectHome=yes
PrivateTmp=yes
PrivateDevices=yes
PrivateIPC=yes
ProtectKernelTunables=yes
ProtectKernelModules=yes
ProtectKernelLogs=yes
ProtectControlGroups=yes
ProtectClock=yes
ProtectHostname=yes
RestrictAddressFamilies=AF_NETLINK AF_UNIX
RestrictNamespaces=yes
RestrictRealtime=yes
RestrictSUIDSGID=yes
LockPersonality=yes
MemoryDenyWriteExecute=yes
SystemCallArchitectures=native
SystemCallFilter=@system-service
SystemCallErrorNumber=EPERM
UMask=0077

[Install]
WantedBy=multi-user.target
UNIT
chown root:root "$staged_copy"
chmod 0644 "$staged_copy"
mv -f "$staged_copy" "$destination"
trap - EXIT

systemctl daemon-reload
systemctl enable "$unit_name"
# Restart rather than start, so that a reinstall loads the rules afresh.
systemctl restart "$unit_name"
