#!/bin/sh
# Builds the frame pipeline test with ThreadSanitizer (clang) and runs it.
# Usage: run-tsan.sh SOURCE_DIR WORK_DIR
set -eu
src="$1"; out="$2"
mkdir -p "$out"
clang++ -std=c++20 -g -O1 -fsanitize=thread -I"$src" -I"$src/engine/include" \
  "$src/tests/tsan/frame_pipeline_tsan.cpp" \
  "$src/session/display/QRTCWinViewer.cpp" "$src/session/display/QRTCViewerLayout.cpp" \
  "$src/session/display/QRTCStatusScreens.cpp" "$src/session/engine/Frame.cpp" \
  -o "$out/frame_pipeline_tsan" -lpthread
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$out/frame_pipeline_tsan"
