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

import_sources=(core/json/*.cpp core/model/*.cpp core/util/*.cpp core/resolve/*.cpp core/http/encoding.cpp
                core/import/*.cpp)
for target in curl_words_fuzz httpfile_fuzz document_fuzz; do
  clang++ "${flags[@]}" "${import_sources[@]}" "fuzz/$target.cpp" -o "$out/$target" -lyaml-cpp -lcurl -lcrypto
done
run curl_words_fuzz fuzz/corpus-words -max_len=2048
run httpfile_fuzz fuzz/corpus-http -max_len=4096
run document_fuzz fuzz/corpus-document -max_len=8192 -dict=fuzz/json.dict
