/*
 * Finds front-end files by request path and unpacks them on demand. A load goes from the path
 * index to the record and then through the brotli decoder, and the decoded bytes belong to the
 * caller.
 */
#include "shell/assets.hpp"

#include "core/util/media_type.hpp"

#include <array>
#include <utility>

#include <brotli/decode.h>

#include "core/util/text.hpp"

namespace molvek::shell {

AssetTable::AssetTable(std::span<const AssetRecord> records) : records_(records) {
  index_.reserve(records.size());
  // Keys and pointers refer into the caller's records, so that array must outlive the table. For a
  // duplicate path, emplace keeps the first record.
  for (const AssetRecord& r : records_) index_.emplace(r.path, &r);
}

const AssetRecord* AssetTable::find(std::string_view path) const {
  auto it = index_.find(path);
  return it == index_.end() ? nullptr : it->second;
}

std::optional<Asset> AssetTable::load(std::string_view path) const {
  const AssetRecord* r = find(path);
  if (r == nullptr) return std::nullopt;
  // The hint is the compressed size, so it only reserves a first buffer; the output may grow past
  // it.
  auto bytes = brotli_decode(r->data, r->size, r->size);
  if (!bytes) return std::nullopt;
  return Asset{std::move(*bytes), r->mime, r->hash};
}

std::optional<std::string> brotli_decode(const std::uint8_t* data, std::size_t size, std::size_t size_hint) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (st == nullptr) return std::nullopt;
  std::string out;
  out.reserve(size_hint);
  std::array<std::uint8_t, 64 * 1024> chunk{};
  std::size_t in_left = size;
  const std::uint8_t* in = data;
  BrotliDecoderResult res = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each round refills the same 64 KiB chunk, so 150 KiB of output takes at least three. All input
  // is offered up front, so a request for more input means truncation and ends the loop.
  while (res == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t out_left = chunk.size();
    std::uint8_t* next = chunk.data();
    res = BrotliDecoderDecompressStream(st, &in_left, &in, &out_left, &next, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - out_left);
  }
  // Trailing bytes after the stream, or a stream that stops early, count as damage.
  const bool whole = res == BROTLI_DECODER_RESULT_SUCCESS && in_left == 0;
  BrotliDecoderDestroyInstance(st);
  if (!whole) return std::nullopt;
  return out;
}

std::string_view mime_for_path(std::string_view path) { return molvek::util::media_type_for_path(path); }

}  // namespace molvek::shell
