#include "shell/assets.hpp"

#include <array>
#include <utility>

#include <brotli/decode.h>

#include "core/util/text.hpp"

namespace molvek::shell {

AssetTable::AssetTable(std::span<const AssetRecord> records) : records_(records) {
  index_.reserve(records.size());
  for (const AssetRecord& r : records_) index_.emplace(r.path, &r);
}

const AssetRecord* AssetTable::find(std::string_view path) const {
  auto it = index_.find(path);
  return it == index_.end() ? nullptr : it->second;
}

std::optional<Asset> AssetTable::load(std::string_view path) const {
  const AssetRecord* r = find(path);
  if (r == nullptr) return std::nullopt;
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

std::string_view mime_for_path(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  };
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    ext = molvek::util::lower_ascii(ext);
    for (const auto& [e, type] : kTypes) {
      if (e == ext) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace molvek::shell
