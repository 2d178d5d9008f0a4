#!/bin/sh
# Builds the file-transfer engine and its in-process tests with
# ThreadSanitizer (clang) and runs the stop tests.
# Usage: run-tsan.sh SOURCE_DIR WORK_DIR
set -eu
src="$1"; out="$2"
mkdir -p "$out"
files="QRTCFileTypes QRTCFileCommands QRTCTFileInfo QRTCFileControl QRTCFilePolicy QRTCFileHostEvent
  QRTCFileThreads QRTCFileTransfer QRTCFileTransferCommands QRTCFileTransferReceive QRTCFileTransferSend"
sources=""
for f in $files; do sources="$sources $src/session/files/$f.cpp"; done
clang++ -std=c++20 -g -O1 -fsanitize=thread -I"$src" -I"$src/engine/include" \
  $sources \
  "$src/session/protocol/QRTCPacketCodec.cpp" "$src/session/protocol/QRTCCommandParser.cpp" \
  "$src/session/QRTCTxtFileLog.cpp" "$src/support/UNA_TxtFileLog.cpp" "$src/support/UNA_ThreadUtilities.cpp" \
  "$src/support/UNA_LocalTime.cpp" "$src/support/UNA_Utf8.cpp" \
  "$src/tests/files/FileTestKit.cpp" "$src/tests/files/LoopLink.cpp" "$src/tests/files/LoopPair.cpp" \
  "$src/tests/files/TsanStopsTest.cpp" \
  -o "$out/files_tsan" -lgtest -lgtest_main -lcrypto -lz -lpthread
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$out/files_tsan"
