#!/bin/bash
# Installs Lanternfold's port-forwarding unit.  Run as root:
#
#   install-ports.sh STAGED_UNIT LOAD_PORTS_SCRIPT UNIT_DESTINATION
#
# STAGED_UNIT names LOAD_PORTS_SCRIPT in its Exec lines.  The script is
# copied into a folder that only root can write, the unit is rewritten to
# run that copy (so the root job never runs a file that a user can change),
# installed as UNIT_DESTINATION (a .service file in /etc/systemd/system),
# enabled and started.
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

# The root-owned copy of the script.
install -d -o root -g root -m 0755 "$libexec_dir"
install -o root -g root -m 0755 "$source_script" "${installed_script}.new"
mv -f "${installed_script}.new" "$installed_script"

# The unit, with every mention of the user's script replaced by the copy.
unit=$(cat -- "$staged_unit")
unit=${unit//"$source_script"/"$installed_script"}

# Every command of the unit must be the copy.
while IFS= read -r line; do
    case "$line" in
    Exec*=*)
        command=${line#*=}
        command=${command#"${command%%[!@:+!-]*}"}
        case "$command" in
        "$installed_script" | "$installed_script "*) ;;
        *) fail "the unit runs something other than $installed_script: $line" ;;
        esac
        ;;
    esac
done <<<"$unit"

staged_copy=$(mktemp "${destination}.XXXXXX")
trap 'rm -f -- "$staged_copy"' EXIT
printf '%s\n' "$unit" >"$staged_copy"
chown root:root "$staged_copy"
chmod 0644 "$staged_copy"
mv -f "$staged_copy" "$destination"
trap - EXIT

systemctl daemon-reload
systemctl enable "$unit_name"
# Restart rather than start, so that a reinstall loads the rules afresh.
systemctl restart "$unit_name"
