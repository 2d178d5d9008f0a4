#!/bin/sh
# Runs a command with a private PulseAudio server holding only a null sink,
# so playout has a "default output" on machines without sound. Exit 77 when
# PulseAudio is not installed.
command -v pulseaudio >/dev/null 2>&1 || { echo "pulseaudio not installed: skipped"; exit 77; }
XDG_RUNTIME_DIR=$(mktemp -d) || exit 1
export XDG_RUNTIME_DIR
unset PULSE_SERVER QORA_AUDIO_OUTPUT  # the real output is what is tested
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --log-target=stderr --log-level=error \
  -L module-null-sink -L module-native-protocol-unix >/dev/null 2>&1 &
pa_pid=$!
i=0
until pactl info >/dev/null 2>&1; do
  i=$((i + 1))
  if [ $i -gt 100 ]; then kill "$pa_pid"; rm -rf "$XDG_RUNTIME_DIR"; echo "pulseaudio did not start"; exit 1; fi
  sleep 0.1
done
"$@"
rc=$?
kill "$pa_pid" 2>/dev/null
wait "$pa_pid" 2>/dev/null
rm -rf "$XDG_RUNTIME_DIR"
exit $rc
