#include "core/http/sse_parser.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/util/number.hpp"
#include "core/util/text_input.hpp"
#include "core/util/utf8.hpp"

namespace molvek::http {

namespace {

std::optional<std::uint64_t> parse_retry(std::string_view v) {
  return util::parse_int<std::uint64_t>(v, util::Plus::allowed);
}

std::string_view drop_one_space(std::string_view v) {
  if (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  return v;
}

}  // namespace

void SseParser::fail(std::string_view what, std::size_t limit) {
  std::string size = limit % (1 << 20) == 0 ? std::to_string(limit >> 20) + " MiB" : std::to_string(limit) + " bytes";
  error_ = std::string(what) + size;
  line_ = std::string();  // give the memory back now
  data_ = std::string();
}

std::vector<SseEvent> SseParser::feed(std::string_view piece) {
  std::vector<SseEvent> out;
  if (piece.empty() || error_) return out;
  out.reserve(std::min<size_t>(piece.size() / 64 + 1, 256));
  if (!bom_seen_) {
    bom_seen_ = true;
    piece = util::drop_bom(piece);
  }
  const char* p = piece.data();
  const char* const end = p + piece.size();
  if (after_cr_ && p != end && *p == '\n') ++p;  // CR LF split across two pieces
  after_cr_ = false;
  // memchr scans are vectorised; a stream without carriage returns pays for one scan only.
  auto find = [end](const char* from, char c) {
    const void* hit = std::memchr(from, c, static_cast<size_t>(end - from));
    return hit ? static_cast<const char*>(hit) : end;
  };
  const char* next_cr = find(p, '\r');
  while (p != end) {
    if (next_cr < p) next_cr = find(p, '\r');
    const char* eol = std::min(find(p, '\n'), next_cr);
    if (line_.size() + static_cast<size_t>(eol - p) > max_line_) {
      fail("a line of the event stream is longer than ", max_line_);
      return out;
    }
    if (eol == end) {
      line_.append(p, static_cast<size_t>(end - p));
      break;
    }
    if (line_.empty()) {
      take_line(std::string_view(p, static_cast<size_t>(eol - p)), out);  // no copy for whole lines
    } else {
      line_.append(p, static_cast<size_t>(eol - p));
      end_line(out);
    }
    if (error_) return out;
    p = eol + 1;
    if (*eol == '\r') {
      if (p == end) after_cr_ = true;
      else if (*p == '\n') ++p;
    }
  }
  return out;
}

std::vector<SseEvent> SseParser::finish() {
  std::vector<SseEvent> out;
  if (error_) return out;
  if (!line_.empty()) end_line(out);
  process_line("", out);
  return out;
}

void SseParser::end_line(std::vector<SseEvent>& out) {
  std::string bytes;
  bytes.swap(line_);
  take_line(bytes, out);
  if (error_) return;
  bytes.clear();
  line_.swap(bytes);  // keep the buffer's capacity for the next split line
}

void SseParser::take_line(std::string_view bytes, std::vector<SseEvent>& out) {
  if (util::is_utf8(bytes)) return process_line(bytes, out);
  process_line(util::lossy_utf8(bytes), out);
}

void SseParser::process_line(std::string_view line, std::vector<SseEvent>& out) {
  if (line.empty()) {
    if (has_data_) {
      // Copy rather than move: data_ keeps its buffer, so the next event's lines append
      // without growing it again (one allocation per event instead of two or three).
      out.push_back(SseEvent{event_type_.empty() ? std::string("message") : std::move(event_type_),
                             std::string(data_.data(), data_.size() - 1),  // less the last line feed
                             std::move(id_), retry_, false, 0});
    }
    event_type_.clear();
    data_.clear();
    id_.reset();
    retry_.reset();
    has_data_ = false;
    return;
  }
  if (line.front() == ':') {
    out.push_back(SseEvent{"", std::string(drop_one_space(line.substr(1))), std::nullopt, std::nullopt, true, 0});
    return;
  }
  const size_t colon = line.find(':');
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = colon == std::string_view::npos ? std::string_view() : drop_one_space(line.substr(colon + 1));
  if (name == "data") {
    // data_ ends with the line feed that joins it to this value.
    if (data_.size() + value.size() > max_event_) return fail("an event of the event stream is larger than ", max_event_);
    data_.append(value);
    data_.push_back('\n');
    has_data_ = true;
  } else if (name == "event") {
    event_type_ = value;
  } else if (name == "id") {
    if (value.find('\0') == std::string_view::npos) id_ = std::string(value);
  } else if (name == "retry") {
    if (auto n = parse_retry(value)) retry_ = n;
  }
}

}  // namespace molvek::http
