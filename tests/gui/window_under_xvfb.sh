#!/usr/bin/env bash
# window_under_xvfb.sh PROGRAM GRAB_TOOL OUTPUT_DIR
#
# Starts PROGRAM in a private Xvfb server with the xcb platform and a scratch settings
# folder, waits for its window, checks that it is titled "QVT Download List V1.0.1"
# and stays up, and saves OUTPUT_DIR/qvt-window.png (the window) and
# OUTPUT_DIR/qvt-screen.png (the whole screen). Ends the program and the server.
set -euo pipefail

program=$1
grab=$2
output=$3
title="QVT Download List V1.0.1"

for tool in Xvfb xwininfo xprop; do
    if ! command -v "$tool" >/dev/null; then
        echo "window_under_xvfb: $tool is missing (scripts/install-deps installs it)" >&2
        exit 1
    fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qvt-xvfb.XXXXXX")
xvfb_pid=
program_pid=
cleanup() {
    for pid in $program_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$scratch"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to fd 3; no TCP listener.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" \
    >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$scratch/display" ] && break
    sleep 0.1
done
if [ ! -s "$scratch/display" ]; then
    cat "$scratch/xvfb.log" >&2
    echo "window_under_xvfb: Xvfb did not start" >&2
    exit 1
fi
export DISPLAY=":$(head -n 1 "$scratch/display")"
echo "window_under_xvfb: Xvfb on $DISPLAY"

mkdir -p "$scratch/config" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data XDG_RUNTIME_DIR=$scratch/runtime QT_QPA_PLATFORM=xcb

"$program" >"$output/qvt-download-list.log" 2>&1 &
program_pid=$!

# The window, once mapped: its id from the X server's own list of windows.
window=
for _ in $(seq 300); do
    if ! kill -0 "$program_pid" 2>/dev/null; then
        cat "$output/qvt-download-list.log" >&2
        echo "window_under_xvfb: the program ended before its window appeared" >&2
        exit 1
    fi
    if info=$(xwininfo -name "$title" 2>/dev/null) && grep -q 'Map State: IsViewable' <<<"$info"; then
        window=$(sed -n 's/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p' <<<"$info")
        break
    fi
    sleep 0.1
done
if [ -z "$window" ]; then
    xwininfo -root -tree >&2 || true
    echo "window_under_xvfb: no window titled \"$title\" appeared" >&2
    exit 1
fi
echo "window_under_xvfb: window $window: $(grep -E 'Width|Height' <<<"$info" | tr -s ' ' | tr '\n' ' ')"

# The title as a desktop shows it (UTF-8 name), not only the legacy one.
net_name=$(xprop -id "$window" _NET_WM_NAME)
if [ "$net_name" != "_NET_WM_NAME(UTF8_STRING) = \"$title\"" ]; then
    echo "window_under_xvfb: unexpected title: $net_name" >&2
    exit 1
fi

# Still up, with the same window, a little later. Nothing outside the program marks the
# end of its start: whatever it queued for after the window was shown (its first paint,
# the work its start left to the event loop) runs in the first moments; two seconds is
# many times that even in a sanitizer build, and bounds what this shows: an end later
# than that is not this check's to see.
sleep 2
if ! kill -0 "$program_pid" 2>/dev/null; then
    cat "$output/qvt-download-list.log" >&2
    echo "window_under_xvfb: the program ended on its own" >&2
    exit 1
fi
if ! xwininfo -id "$window" | grep -q 'Map State: IsViewable'; then
    echo "window_under_xvfb: the window went away" >&2
    exit 1
fi

"$grab" "$output/qvt-window.png" "$window"
"$grab" "$output/qvt-screen.png"
echo "window_under_xvfb: screenshots in $output/qvt-window.png and qvt-screen.png"

# The program must still be running when it is told to end, and end when told, as
# closing its window ends it.
kill -TERM "$program_pid"
status=0
wait "$program_pid" || status=$?
program_pid=
if [ "$status" -ne 0 ]; then
    cat "$output/qvt-download-list.log" >&2
    echo "window_under_xvfb: told to end by SIGTERM, the program ended with status $status" \
        "instead of 0" >&2
    exit 1
fi
echo "window_under_xvfb: passed"
