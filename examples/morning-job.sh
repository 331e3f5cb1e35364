#!/bin/sh
# A morning job: sends the day's list to the terminal and keeps a log for support.
# Quiet unless something fails, so that cron mails only failures. Change the three
# settings below to yours, and call it from cron, for example at 6:30 on weekdays:
#   30 6 * * 1-5 /usr/local/bin/morning-job.sh
list=${1:-/srv/lists/$(date +%F).txt}   # the day's list, or the file given
port=1                                  # the terminal's port number
logs=$HOME/qvt-logs                     # one traffic log a day

mkdir -p "$logs" || exit 1
qvt-download-list check "$list" --quiet || exit 1
qvt-download-list send "$list" --port "$port" --quiet --log "$logs/$(date +%F).log"
case $? in
    0) ;;
    4) echo "terminal not connected: check the cable and the port map" >&2; exit 1 ;;
    5) echo "the terminal refused the list or stopped answering: dock it and try again" >&2; exit 1 ;;
    6) echo "the connection was lost during the send: check the cable" >&2; exit 1 ;;
    8) echo "the traffic log in $logs could not be written" >&2; exit 1 ;;
    *) echo "send failed" >&2; exit 1 ;;
esac
