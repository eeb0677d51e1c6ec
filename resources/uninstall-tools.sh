#!/bin/bash
# Removes what Lanternfold put on this computer, asking before each step.
# Lanternfold opens it in a terminal after the virtual machine has been
# destroyed:
#
#   uninstall-tools.sh --unit UNIT --remover UNINSTALL_PORTS_SH
#                      [--backups BACKUPS_DIR] [--admin PROGRAM] -- FOLDER...
#
# UNIT is the port-forwarding helper's systemd unit; it is removed by running
# UNINSTALL_PORTS_SH with administrator rights: through PROGRAM when given,
# else pkexec, or directly when already root.  The FOLDERs are Lanternfold's own folders (support,
# website list, settings, cache).  BACKUPS_DIR, when it lies inside one of
# them, is kept unless the user also agrees to remove it.  Packages such as
# VirtualBox and Vagrant are never removed.
set -u

unit=""
remover=""
backups=""
admin=pkexec
[ "$(id -u)" -eq 0 ] && admin=""
while [ "$#" -gt 0 ]; do
    case "$1" in
    --unit) unit=${2-}; shift 2 ;;
    --remover) remover=${2-}; shift 2 ;;
    --backups) backups=${2-}; shift 2 ;;
    --admin) admin=${2-}; shift 2 ;;
    --) shift; break ;;
    *) echo "uninstall-tools.sh: unknown option '$1'" >&2; exit 2 ;;
    esac
done

ask() {
    local answer
    printf '%s [y/N] ' "$1"
    IFS= read -r answer || answer=""
    echo
    case "$answer" in
    [Yy]*) return 0 ;;
    *) return 1 ;;
    esac
}

# A folder that may be removed: absolute, not the root or the home folder,
# without "." or ".." steps.
removable() {
    case "$1" in
    /*) ;;
    *) return 1 ;;
    esac
    case "/$1/" in
    */./* | */../*) return 1 ;;
    esac
    [ "$1" != / ] && [ "${1%/}" != "${HOME%/}" ]
}

# Whether $1 lies inside the folder $2.
inside() {
    case "$1" in
    "${2%/}"/*) return 0 ;;
    *) return 1 ;;
    esac
}

# Removes a folder; keeps $2 (and the folders leading to it) when it lies inside.
remove_folder() {
    if [ -z "$2" ] || ! inside "$2" "$1"; then
        rm -rf -- "$1"
        return
    fi
    local entry
    find "$1" -depth -mindepth 1 -print0 | while IFS= read -r -d '' entry; do
        if [ "$entry" = "$2" ] || inside "$entry" "$2" || inside "$2" "$entry"; then
            continue
        fi
        rm -rf -- "$entry"
    done
}

echo "Lanternfold uninstaller"
echo "Your virtual machine has been destroyed. Quit Lanternfold before you go on,"
echo "or it may write some of its folders again."
echo

if [ -n "$unit" ] && [ -e "$unit" ]; then
    if ask "Remove the port-forwarding helper ($unit)? This needs administrator rights."; then
        if [ -z "$admin" ]; then
            /bin/bash "$remover" "$unit"
        else
            "$admin" /bin/bash "$remover" "$unit"
        fi || echo "The port-forwarding helper was not removed."
    fi
fi

folders=()
for folder in "$@"; do
    if ! removable "$folder"; then
        echo "Leaving '$folder' alone: not a folder that may be removed."
    elif [ -d "$folder" ]; then
        folders+=("$folder")
    fi
done

if [ "${#folders[@]}" -gt 0 ]; then
    echo "Lanternfold's folders (settings, website list, generated files, logs):"
    printf '  %s\n' "${folders[@]}"
    echo "Your websites' own folders are not touched."
    if ask "Remove these folders and everything in them?"; then
        keep=""
        for folder in "${folders[@]}"; do
            if [ -n "$backups" ] && [ -d "$backups" ] && inside "$backups" "$folder"; then
                if ! ask "Your website backups are in $backups. Remove them too?"; then
                    keep=$backups
                fi
                break
            fi
        done
        for folder in "${folders[@]}"; do
            remove_folder "$folder" "$keep"
        done
        [ -n "$keep" ] && echo "Kept your backups in $keep."
    fi
fi

echo
echo "VirtualBox and Vagrant stay installed; remove them with your package manager"
echo "if you no longer need them."
printf 'Press Enter to close this window. '
IFS= read -r _ || true
exit 0
