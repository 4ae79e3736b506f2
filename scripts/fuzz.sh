#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, outside the CMake build, and runs each for a bounded
# time: the JSON text readers (requests, collections), the command-line word splitter and curl
# parser, the .http parser and exporter, and the foreign-document loader with the text import
# behind it. FUZZ_SECONDS (default 60) per target.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-fuzz
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I.)
mkdir -p "$out"

run() {  # name, corpus folder, extra libFuzzer flags...
  local name=$1 corpus=$2
  shift 2
  mkdir -p "$out/corpus-$name"
  cp -n "$corpus"/* "$out/corpus-$name/" 2>/dev/null || true
  "$out/$name" -artifact_prefix="$out/$name-" -max_total_time="${FUZZ_SECONDS:-60}" -print_funcs=0 "$@" "$out/corpus-$name"
}

clang++ "${flags[@]}" core/json/*.cpp core/model/*.cpp core/util/utf8.cpp core/util/util.cpp fuzz/model_text_fuzz.cpp \
  -o "$out/model_text_fuzz" -lcurl -lcrypto
run model_text_fuzz fuzz/corpus -max_len=4096 -dict=fuzz/json.dict

# The import targets share one set of objects, compiled once and in parallel.
objs="$out/import-objs"
mkdir -p "$objs"
jobs_running=0
for src in core/json/*.cpp core/model/*.cpp core/util/*.cpp core/resolve/*.cpp core/http/encoding.cpp core/import/*.cpp; do
  o="$objs/$(echo "$src" | tr / _).o"
  [ "$o" -nt "$src" ] && continue
  clang++ "${flags[@]/-fsanitize=fuzzer,/-fsanitize=fuzzer-no-link,}" -c "$src" -o "$o" &
  jobs_running=$((jobs_running + 1))
  if [ "$jobs_running" -ge "${FUZZ_JOBS:-4}" ]; then wait -n; jobs_running=$((jobs_running - 1)); fi
done
wait
for target in curl_words_fuzz httpfile_fuzz document_fuzz; do
  clang++ "${flags[@]}" "$objs"/*.o "fuzz/$target.cpp" -o "$out/$target" -lyaml-cpp -lcurl -lcrypto
done
run curl_words_fuzz fuzz/corpus-words -max_len=2048
run httpfile_fuzz fuzz/corpus-http -max_len=4096
run document_fuzz fuzz/corpus-document -max_len=8192 -dict=fuzz/json.dict
