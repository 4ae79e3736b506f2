#!/usr/bin/env bash
# Builds the libFuzzer target of the JSON text readers (requests, collections) with clang,
# outside the CMake build, and runs it for a bounded time. FUZZ_SECONDS (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-fuzz
mkdir -p "$out/corpus"
cp -n fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I. \
  core/json/*.cpp core/model/*.cpp fuzz/model_text_fuzz.cpp -o "$out/model_text_fuzz"
"$out/model_text_fuzz" -artifact_prefix="$out/" -max_total_time="${FUZZ_SECONDS:-60}" -max_len=4096 -dict=fuzz/json.dict -print_funcs=0 "$out/corpus"
