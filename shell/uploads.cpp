/*
 * Collects the parts of large call arguments by upload id and hands them over as one list. add and
 * take first clear out idle sets, so abandoned uploads make room without a timer here. openBytes_
 * is the sum of the bytes in the open sets, so a set's share must come off whenever the set is
 * removed.
 */
#include "shell/uploads.hpp"

#include "core/util/number.hpp"

namespace molvek::shell::detail {

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

}  // namespace

// 16777216 gives "16 MiB", but 1572864 stays "1572864 bytes", so the text is exact.
std::string size_text(std::size_t bytes) {
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

namespace {

Error refused(std::string message) { return make_error(Errc::invalid_input, std::move(message)); }

std::string name(std::uint64_t id) { return "upload " + std::to_string(id); }

}  // namespace

Status Uploads::add(std::uint64_t id, std::size_t index, std::string bytes, Clock::time_point now) {
  drop_idle(now);
  if (id == 0) return refused("an upload needs an id above 0");
  if (bytes.size() > limits_.maxPartBytes) {
    drop(id);
    return refused("a part of " + name(id) + " is larger than the " + size_text(limits_.maxPartBytes) + " a part may hold");
  }
  auto it = sets_.find(id);
  if (it == sets_.end()) {
    if (index != 0) {
      return refused("part " + std::to_string(index) + " of " + name(id) +
                     " came before its first part (or the upload was dropped after waiting too long)");
    }
    // Checked before the set exists, so a refusal here leaves nothing to drop.
    if (sets_.size() >= limits_.maxSets) return refused("too many uploads at once: " + name(id) + " was refused");
    it = sets_.emplace(id, Set{}).first;
  } else if (index != it->second.parts.size()) {
    // Copied first, since drop frees the set it is read from. With 3 parts held, index 1 came
    // twice and index 5 is out of order.
    const std::size_t expected = it->second.parts.size();
    drop(id);
    return refused("part " + std::to_string(index) + " of " + name(id) +
                   (index < expected ? " came twice" : " came out of order") + " (part " + std::to_string(expected) +
                   " was next)");
  }
  Set& set = it->second;
  if (set.parts.size() >= limits_.maxParts) {
    drop(id);
    return refused(name(id) + " has more than the " + std::to_string(limits_.maxParts) + " parts an upload may have");
  }
  // Subtracting from the limit cannot wrap, as set.bytes never exceeds maxBytes, while adding the
  // sizes could overflow. At 1020 MiB of 1024, a 16 MiB part is refused.
  if (bytes.size() > limits_.maxBytes - set.bytes) {
    drop(id);
    return refused("the arguments of " + name(id) + " are larger than the " + size_text(limits_.maxBytes) + " a call may carry");
  }
  if (bytes.size() > limits_.maxOpenBytes - openBytes_) {
    // This part is not counted yet, so drop subtracts only the earlier ones.
    drop(id);
    return refused("the uploads open at once would hold more than the " + size_text(limits_.maxOpenBytes) +
                   " they may together: " + name(id) + " was refused");
  }
  set.bytes += bytes.size();
  openBytes_ += bytes.size();
  set.parts.push_back(std::move(bytes));
  set.last = now;
  return {};
}

Result<std::vector<std::string>> Uploads::take(std::uint64_t id, std::size_t count, Clock::time_point now) {
  drop_idle(now);
  auto it = sets_.find(id);
  if (it == sets_.end()) return refused(name(id) + " is unknown: it never started or was dropped after waiting too long");
  const std::size_t got = it->second.parts.size();
  if (got != count) {
    // A wrong count drops the set too, so the page must start the upload again from part 0.
    drop(id);
    return refused(name(id) + " ended with " + std::to_string(got) + " of its " + std::to_string(count) + " parts");
  }
  std::vector<std::string> parts = std::move(it->second.parts);
  openBytes_ -= it->second.bytes;
  sets_.erase(it);
  return parts;
}

void Uploads::drop(std::uint64_t id) {
  auto it = sets_.find(id);
  if (it == sets_.end()) return;
  openBytes_ -= it->second.bytes;
  sets_.erase(it);
}

std::size_t Uploads::drop_idle(Clock::time_point now) {
  return std::erase_if(sets_, [&](const auto& e) {
    // A set idle for exactly the limit goes; the predicate also takes its bytes off the total.
    if (now - e.second.last < limits_.idle) return false;
    openBytes_ -= e.second.bytes;
    return true;
  });
}

// "7/3" gives id 7 and 3 parts; no slash or an unreadable number gives nothing.
std::optional<std::pair<std::uint64_t, std::size_t>> parse_upload_spec(std::string_view spec) {
  const auto slash = spec.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto id = util::parse_int<std::uint64_t>(spec.substr(0, slash));
  const auto count = util::parse_int<std::size_t>(spec.substr(slash + 1));
  if (!id || !count) return std::nullopt;
  return std::pair{*id, *count};
}

}  // namespace molvek::shell::detail
