#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/CMakeLists.txt, clang, a build folder of their own) and runs
# each for a bounded time: the JSON text readers (requests, collections), the command-line word
# splitter and curl parser, the .http parser and exporter, and the foreign-document loader with
# the text import behind it. Runs every target, then exits non-zero if any failed to build or run.
#   FUZZ_SECONDS  seconds per target (default 60)
#   FUZZ_OUT      build folder (default build-fuzz)
#   FUZZ_JOBS     parallel compiles (default: the number of cores)
#   FUZZ_OPT      optimisation (default -O1; CI's brief runs take -O0, which compiles faster)
set -uo pipefail
cd "$(dirname "$0")/.."
out=${FUZZ_OUT:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
cxx=${FUZZ_CXX:-clang++}

if ! command -v "$cxx" >/dev/null; then
  echo "fuzz: $cxx is missing (scripts/deps.sh installs clang and libclang-rt-dev)" >&2
  exit 1
fi
cmake -S fuzz -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_COMPILER="$cxx" -DMOLVEK_FUZZ_OPT="${FUZZ_OPT:--O1}" \
  > "$out.configure.log" 2>&1 ||
  { cat "$out.configure.log" >&2; exit 1; }
cmake --build "$out" -j "${FUZZ_JOBS:-$(nproc)}" || { echo "fuzz: the targets did not build" >&2; exit 1; }

failed=()
ran=()
run() {  # name, corpus folder, extra libFuzzer flags...
  local name=$1 corpus=$2
  shift 2
  ran+=("$name")
  echo "== $name (${seconds} s)"
  # The seed corpus is copied so that what the run finds never lands in the source tree.
  mkdir -p "$out/corpus-$name"
  cp -n "$corpus"/* "$out/corpus-$name/" 2>/dev/null || true
  "$out/$name" -artifact_prefix="$out/$name-" -max_total_time="$seconds" -print_final_stats=1 "$@" "$out/corpus-$name" ||
    failed+=("$name")
}
run model_text_fuzz fuzz/corpus -max_len=4096 -dict=fuzz/json.dict
run curl_words_fuzz fuzz/corpus-words -max_len=2048
run httpfile_fuzz fuzz/corpus-http -max_len=4096
run document_fuzz fuzz/corpus-document -max_len=8192 -dict=fuzz/json.dict

# fuzz/CMakeLists.txt builds every *_fuzz.cpp: one without a line above would build and never run.
for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" .cpp)
  if [[ " ${ran[*]} " != *" $name "* ]]; then
    echo "fuzz: $name is built but not run: give it a line in scripts/fuzz.sh" >&2
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]} (inputs in $out/<target>-crash-*)" >&2
  exit 1
fi
echo "fuzz: every target ran ${seconds} s without a finding"
