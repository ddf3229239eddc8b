#!/usr/bin/env bash
# Builds fuzz_filter_chain and fuzz_analysis against clang's libFuzzer
# runtime with g++, ASan and UBSan (the README's Fuzzing recipe), and runs
# each for the given number of seconds (default 1800) on a copy of its seed
# corpus, two workers each. fuzz_analysis needs -max_len=65536: its seeds of
# up to 60 KB are the pages that reach the grouping's work budget, which the
# default length never grows to.
#   apt-get install libclang-rt-14-dev
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH="${1:-1800}"
OUT="${OUT:-build-fuzz}"
cmake -S . -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARNEL_BUILD_FUZZ=ON \
  -DQUARNEL_SANITIZE=address,undefined -DQUARNEL_BUILD_PYTHON=OFF -DQUARNEL_BUILD_BENCH=OFF > /dev/null
cmake --build "$OUT" -j3 --target fuzz_filter_chain fuzz_analysis
run() {
  local name="$1" max_len="$2"
  # Each target in a folder of its own: libFuzzer's jobs write fuzz-<n>.log there.
  rm -rf "$OUT/run_$name" && mkdir -p "$OUT/run_$name" && cp -r "fuzz/corpus/$name" "$OUT/run_$name/corpus"
  (cd "$OUT/run_$name" && ../fuzz/fuzz_"$name" -jobs=2 -workers=2 -max_total_time="$SECONDS_EACH" \
    -max_len="$max_len" -rss_limit_mb=2048 -timeout=120 -print_final_stats=1 corpus > run.log 2>&1)
}
run filter_chain 16384
run analysis 65536
tail -n 3 "$OUT"/run_*/fuzz-*.log
