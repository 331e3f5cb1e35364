#!/bin/sh
# A morning job for a fleet: sends the day's list to every terminal at once, keeps one
# traffic log and a JSON report a day. Quiet unless something fails, so that cron mails
# only the terminals that did not take the list. Change the settings below to yours,
# and call it from cron, for example at 6:30 on weekdays:
#   30 6 * * 1-5 /usr/local/bin/fleet-morning-job.sh
list=${1:-/srv/lists/$(date +%F).txt}   # the day's list, or the file given
ports=${2:-1-6}                         # the terminals: numbers, ranges (5-8), addresses
logs=$HOME/qvt-logs                     # one traffic log and one report a day

mkdir -p "$logs" || exit 1
qvt-download-list check "$list" --quiet || exit 1
day=$logs/$(date +%F)
qvt-download-list send "$list" --port "$ports" --quiet --log "$day.log" --json >"$day.json"
case $? in
    0) ;;
    9) echo "some terminals did not take the list (see above); the report is $day.json" >&2; exit 1 ;;
    8) echo "the traffic log in $logs could not be written" >&2; exit 1 ;;
    *) echo "send failed: no terminal took the list" >&2; exit 1 ;;
esac
