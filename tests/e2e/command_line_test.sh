#!/bin/sh
# The real programs with arguments they must refuse: the exit code and the
# message of each. Usage: command_line_test.sh BIN_DIR
set -u
bin=$1
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
failed=0

# expect CODE TEXT [ENV=VALUE ...] -- PROGRAM ARGS...: TEXT must appear on
# standard output (code 0) or standard error (otherwise).
expect() {
  code=$1 text=$2
  shift 2
  set -- env "$@"
  timeout 30 "$@" >"$out" 2>"$err" </dev/null
  got=$?
  where=$err
  [ "$code" = 0 ] && where=$out
  if [ "$got" != "$code" ] || ! grep -qF -- "$text" "$where"; then
    echo "FAIL: $* -> exit $got (want $code), want \"$text\""
    sed 's/^/  out: /' "$out"
    sed 's/^/  err: /' "$err"
    failed=1
  fi
}

viewer=$bin/QRDeskopViewer
# The viewer never gets as far as a window in these cases: no display is given.
nodisplay="-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM"

expect 0 "Usage: QRDeskopViewer" $nodisplay "$viewer" --help
expect 0 "QORA_ICE_LOCAL_ADDRESSES" $nodisplay "$viewer" -idhost=1 -help
expect 2 "unknown option --bogus" $nodisplay "$viewer" -idhost=1 --bogus
expect 2 "unknown option -Debug=1" $nodisplay "$viewer" -Debug=1
expect 2 "Usage: QRDeskopViewer" $nodisplay "$viewer" -idhos=1
expect 3 "no display" $nodisplay "$viewer" -idhost=123456789 -language=EN
expect 3 "DISPLAY is not set" -u DISPLAY QT_QPA_PLATFORM=xcb "$viewer" -idhost=1
# Exactly one line when there is no display.
[ "$(wc -l <"$err")" = 1 ] || { echo "FAIL: more than one line without a display"; failed=1; }

host=$bin/quorvel-remote-host
expect 2 "unknown option --bogus" "$host" --bogus
expect 2 "unknown option -x" "$host" -x
expect 2 "unknown option stray" "$host" stray
expect 2 "--fps takes 1..60" "$host" --fps abc
expect 2 "--device takes PC, MAC, LNX, ADR or IOS" "$host" --device XYZ
expect 2 "--heartbeat-ms takes a number" "$host" --heartbeat-ms 5s

app=$bin/quorvel-host-app
expect 0 "Usage: quorvel-host-app" "$app" --help
expect 2 "unknown option --bogus" "$app" --bogus
expect 2 "--device takes PC, MAC, LNX, ADR or IOS" "$app" --device XYZ
expect 2 "--disext-after takes a number" "$app" --disext-after abc
expect 2 "--disext-after takes a number" "$app" --disext-after -5
expect 2 "--idhost takes letters and digits" "$app" --idhost 12-34
expect 2 "--language takes a language code" "$app" --language ../x
expect 2 "--note-success takes 0 or 1" "$app" --note-success yes
expect 2 "--groups takes a readable JSON file" "$app" --groups /nonexistent/groups.json
echo '{"id_group":"1"}' >"$out.groups"
expect 2 "--groups takes a JSON array of groups" "$app" --groups "$out.groups"
rm -f "$out.groups"

exit $failed
