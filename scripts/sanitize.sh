#!/usr/bin/env bash
# Builds the test binaries where memory and lifetimes are most at risk with AddressSanitizer and
# UndefinedBehaviorSanitizer, in a build folder of their own, and runs them through ctest. Any
# sanitizer report fails the run, also one from a process whose exit status a test swallowed:
# the reports go to files, and a file there is a failure.
#   SANITIZE_TESTS  the test binaries (default: every one below), or "ci" for the subset that
#                   fits CI's time on this machine's cores (see ci_tests)
#   SANITIZE_OUT    build folder (default build-sanitize)
#   SANITIZE_JOBS   parallel compiles and tests (default: the number of cores)
#   SANITIZE_LEAKS  1 (default) reports leaks too, 0 leaves LeakSanitizer out
set -uo pipefail
cd "$(dirname "$0")/.."
out=${SANITIZE_OUT:-build-sanitize}
jobs=${SANITIZE_JOBS:-$(nproc)}

# The agents' server, and its floods past the connection caps in a binary that links the server
# alone; the HTTP engine and streamed sends; WebSocket; gRPC; the mock server; the load engine;
# the store and its journal; the importers; the contract loader.
all_tests=(mcp_test mcp_flood_test http_test sse_test ws_test mock_test grpc_test load_test store_test import_test
  contract_load_test)

# What CI builds and runs. mcp_test links the whole application, 261 sources of the 310 that all
# eleven binaries need; once it is built the other ten add 49. On 4 cores or more all of them fit
# CI's time; on fewer, the four networking binaries (75 sources), whose coroutines, sockets and
# timers are where lifetimes went wrong before, and the server's floods (mcp_flood_test: the
# server and the engine it sends with, 107 sources more, without the rest of the application).
ci_tests() {
  if [ "$(nproc)" -ge 4 ]; then
    echo "${all_tests[*]}"
  else
    echo http_test sse_test ws_test mock_test mcp_flood_test
  fi
}

case "${SANITIZE_TESTS:-all}" in
  all) read -r -a tests <<< "${all_tests[*]}" ;;
  ci) read -r -a tests <<< "$(ci_tests)" ;;
  *) read -r -a tests <<< "$SANITIZE_TESTS" ;;
esac

# -O0: a third less compile time than -O1, and these tests wait on their peers far more than
# they compute. -g1 gives the reports file and line; asserts stay on. A report ends the process
# (-fno-sanitize-recover, halt_on_error) instead of letting it run on. Under g++ 12 each of the
# null checks makes a function pointer's comparison with nullptr no constant expression, which
# the static_assert over the agents' tool catalogue needs; a null dereference still ends in
# ASan's SEGV report.
sanitize="-fsanitize=address,undefined -fno-sanitize=null,nonnull-attribute,returns-nonnull-attribute"
sanitize+=" -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=None -DMOLVEK_WERROR=OFF -DMOLVEK_BUILD_TESTS=ON \
  -DCMAKE_C_FLAGS="-O0 -g1 $sanitize" -DCMAKE_CXX_FLAGS="-O0 -g1 $sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitize" > "$out.configure.log" 2>&1 ||
  { cat "$out.configure.log" >&2; exit 1; }
echo "sanitize: building ${tests[*]}"
cmake --build "$out" -j "$jobs" --target "${tests[@]}" || { echo "sanitize: the test binaries did not build" >&2; exit 1; }

reports=$(realpath "$out")/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
# LeakSanitizer runs at the process's end: memory still held then that nothing reaches is a
# report. SANITIZE_LEAKS=0 leaves it out, for a look at memory errors and undefined behaviour
# alone.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=${SANITIZE_LEAKS:-1}:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
# The two checks of how large gRPC message templates may grow take 16 s and 50 s at -O0 under
# ASan (grpc_test 88 s with them, 21 s without) and hold no memory beyond one call; the main
# run keeps them.
export GTEST_FILTER="-Describe.TemplatesOfWideRecursiveTypesStayWithinTheBound:Describe.AllTemplatesOfADescriptionTogetherAreBounded"
pattern="^($(IFS='|'; echo "${tests[*]}"))\$"
listed=$(ctest --test-dir "$out" -N -R "$pattern" | sed -n 's/^Total Tests: //p')
if [ "$listed" != "${#tests[@]}" ]; then
  echo "sanitize: ctest lists ${listed:-0} of the ${#tests[@]} tests ${tests[*]}" >&2
  exit 1
fi
failed=0
ctest --test-dir "$out" -R "$pattern" --output-on-failure -j "$jobs" --timeout 900 || failed=1

for report in "$reports"/*; do
  [ -e "$report" ] || continue
  echo "---- sanitizer report $(basename "$report")" >&2
  cat "$report" >&2
  failed=1
done
if [ "$failed" -ne 0 ]; then
  echo "sanitize: failed (reports, if any, are above and in $reports)" >&2
  exit 1
fi
echo "sanitize: ${tests[*]} ran without a sanitizer report"
