#!/usr/bin/env bash
# Data flows down: a file of src/ may include only headers of its own room
# or of rooms below it in this order (the top-level headers, run_context.h
# and its kin, are the room "src"). Prints every include that runs the other
# way and fails when there is one.
set -euo pipefail

ORDER=(driver host_journal host_report host_image plan relocate disk memory
       src state dos_standins rehearsal host_linux platform text)

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/src"

rank() {
    local i
    for i in "${!ORDER[@]}"; do
        [ "${ORDER[$i]}" = "$1" ] && { echo "$i"; return; }
    done
    echo "-1"
}

bad=0
while IFS= read -r file; do
    case "$file" in
        */*) room=${file%%/*} ;;
        *) room=src ;;
    esac
    from=$(rank "$room")
    if [ "$from" -lt 0 ]; then
        echo "check_layers: $file: room $room is not in the order" >&2
        bad=1
        continue
    fi
    while IFS= read -r target; do
        case "$target" in
            */*) to_room=${target%%/*} ;;
            *) [ -f "$target" ] || continue; to_room=src ;;
        esac
        [ "$to_room" = "$room" ] && continue
        to=$(rank "$to_room")
        if [ "$to" -lt 0 ] || [ "$to" -le "$from" ]; then
            echo "check_layers: src/$file includes $target: $room may not reach up into $to_room" >&2
            bad=1
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find . -name '*.h' -o -name '*.cpp' | sed 's|^\./||' | sort)

exit "$bad"
