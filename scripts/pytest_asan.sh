#!/usr/bin/env bash
# Builds the _quarnel module with AddressSanitizer in build-asan/ and runs
# pytest on it (by default the suites that feed hostile values to the
# Python classes). The sanitizer runtime is preloaded into the interpreter,
# which is not itself instrumented, together with the C++ runtime (the
# runtime's exception interceptor needs it present from the start); leak
# checks are off because the interpreter keeps memory until exit by design.
# Use-after-return detection keeps the module's frames off the threads' own
# stacks: without it, a thread that the interpreter ends inside the module's
# call (the exit table, tests/python/test_host_exit.py) leaves their red
# zones behind and the sanitizer stops on a false report (the test explains).
# The rows that need a process whose thread starts fail preload the tests'
# refuse_threads.so after the runtime (built here too, which needs the
# tests configured; only the two targets are built), and the sanitizer rows
# of the exit table run with the same preload.
#   usage: scripts/pytest_asan.sh [pytest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-asan}
PYTHON=${PYTHON:-python3}
if [[ ! -f "$BUILD_DIR/build.ninja" ]]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARNEL_SANITIZE=address \
    -DQUARNEL_BUILD_TESTS=ON -DQUARNEL_BUILD_BENCH=OFF -DPython_EXECUTABLE="$(command -v "$PYTHON")"
elif ! grep -q '^QUARNEL_BUILD_TESTS:BOOL=ON$' "$BUILD_DIR/CMakeCache.txt"; then
  # A folder made before the tests' library was needed here.
  cmake -S . -B "$BUILD_DIR" -DQUARNEL_BUILD_TESTS=ON
fi
cmake --build "$BUILD_DIR" --target _quarnel quarnel_refuse_threads
if [[ $# -eq 0 ]]; then
  set -- tests/python/test_objects.py tests/python/test_document.py tests/python/test_parser.py \
    tests/python/test_number_tree.py tests/python/test_resource_manager.py tests/python/test_errors.py
fi
CXX_DRIVER=${CXX:-g++}
PRELOAD="$($CXX_DRIVER -print-file-name=libasan.so) $($CXX_DRIVER -print-file-name=libstdc++.so)"
LD_PRELOAD="$PRELOAD" QUARNEL_EXIT_SANITIZER_PRELOAD="$PRELOAD" \
  ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=1 \
  PYTHONPATH="$BUILD_DIR/python" "$PYTHON" -m pytest -q -p no:cacheprovider "$@"
