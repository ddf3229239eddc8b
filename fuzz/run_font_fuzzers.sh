#!/usr/bin/env bash
# Builds the font fuzz targets (ToUnicode reading, TrueType cmap reading,
# CMap decoding) with clang's libFuzzer, ASan and UBSan, and runs each for
# the given number of seconds (default 600) on a copy of its seed corpus.
# These parts of the font code need nothing of the core beyond byte buffers,
# so they are compiled directly.
#
# libstdc++ 12 offers std::expected only when the compiler reports C++20
# concepts; clang 16 implements what <expected> needs but still reports the
# older value, hence the macro override. clang 14 cannot compile <expected>.
#   apt-get install clang-16 libclang-rt-16-dev
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH="${1:-600}"
CXX="${CXX:-clang++-16}"
OUT="${OUT:-build-fuzz-font}"
TARGETS=(tounicode truetype_cmap cmap_decode)
mkdir -p "$OUT"
for name in "${TARGETS[@]}"; do
  "$CXX" -std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -O1 -g \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -Icore \
    "fuzz/fuzz_$name.cpp" core/quarnel/font/{cmap,unicode_map,tounicode,truetype}.cpp \
    core/quarnel/font/detail/*.cpp core/quarnel/utils/bytes.cpp \
    -licuuc -o "$OUT/fuzz_$name"
  rm -rf "$OUT/corpus_$name" && cp -r "fuzz/corpus/$name" "$OUT/corpus_$name"
done
for name in "${TARGETS[@]}"; do
  "$OUT/fuzz_$name" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -max_len=65536 \
    "$OUT/corpus_$name" > "$OUT/fuzz_$name.log" 2>&1 &
done
wait
tail -n 3 "$OUT"/fuzz_*.log
