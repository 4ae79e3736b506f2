// Large answers as a sealed memfd: what the shell makes is final and whole, what the web
// extension accepts is bounded and checked, no descriptor outlives its path, and the shell
// takes the fast way only when the page offered it and finds the extension beside itself.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "shell/detail.hpp"
#include "shell/web_extension/engine_calls.hpp"
#include "shell/web_extension/sealed.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek::shell {
namespace {

using sealed::Fd;

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A memfd of `size` bytes that begin with `text` (the rest are NULs) carrying `seals`.
Fd memfd_with(std::uint64_t size, int seals, std::string_view text = "{}") {
  Fd fd(memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  EXPECT_GE(fd.get(), 0);
  EXPECT_EQ(ftruncate(fd.get(), static_cast<off_t>(size)), 0);
  EXPECT_EQ(pwrite(fd.get(), text.data(), std::min<std::uint64_t>(text.size(), size), 0),
            static_cast<ssize_t>(std::min<std::uint64_t>(text.size(), size)));
  if (seals != 0) {
    EXPECT_EQ(fcntl(fd.get(), F_ADD_SEALS, seals), 0);
  }
  return fd;
}

TEST(SealedAnswer, CopyIsWholeAndCannotChange) {
  const std::string text = R"({"body":"a € 😀 ü","n":[1,2,3]})";
  auto fd = sealed::seal_copy(text);
  ASSERT_TRUE(fd) << fd.error().message;
  EXPECT_EQ(fcntl(fd->get(), F_GET_SEALS) & sealed::required_seals(), sealed::required_seals());
  EXPECT_NE(fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);
  // Neither the maker nor anyone it hands the fd to can alter, resize or unseal it.
  EXPECT_EQ(pwrite(fd->get(), "X", 1, 0), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_NE(ftruncate(fd->get(), 4), 0);
  EXPECT_NE(ftruncate(fd->get(), 1 << 20), 0);
  EXPECT_NE(fcntl(fd->get(), F_ADD_SEALS, F_SEAL_FUTURE_WRITE), 0);
  EXPECT_EQ(mmap(nullptr, text.size() + 1, PROT_READ | PROT_WRITE, MAP_SHARED, fd->get(), 0), MAP_FAILED);
  auto map = sealed::Mapping::map(fd->get(), text.size() + 1);
  ASSERT_TRUE(map) << map.error().message;
  EXPECT_EQ(std::string_view(map->data(), map->size()), text + '\0');
}

TEST(SealedAnswer, RefusesWhatIsNotFinalOrNotTheSaidSize) {
  const int all = sealed::required_seals();
  struct Case {
    const char* name;
    int seals;
    std::uint64_t file_size;
    std::uint64_t said_size;
    std::string message;
  };
  const Case cases[] = {
      {"unsealed", 0, 100, 100, "the answer's memory file is not sealed"},
      {"still writable", all & ~F_SEAL_WRITE, 100, 100, "the answer's memory file is not sealed"},
      {"may still grow", all & ~F_SEAL_GROW, 100, 100, "the answer's memory file is not sealed"},
      {"seals may be added", all & ~F_SEAL_SEAL, 100, 100, "the answer's memory file is not sealed"},
      {"said one byte more", all, 100, 101, "the answer's memory file holds 100 bytes, not 101"},
      {"said one byte less", all, 100, 99, "the answer's memory file holds 100 bytes, not 99"},
      {"empty", all, 0, 0, "an answer of 0 bytes is out of bounds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fd fd = memfd_with(c.file_size, c.seals);
    auto st = sealed::check_sealed(fd.get(), c.said_size);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, c.message);
    EXPECT_FALSE(sealed::Mapping::map(fd.get(), c.said_size));
  }
  // Sealed and of the said size, but not one C string: the text must end in its only NUL.
  const std::string x100(100, 'x');
  for (const std::string& content : {x100, std::string("{}\0{}", 5) + std::string(94, 'x') + '\0'}) {
    SCOPED_TRACE(content.substr(0, 8));
    Fd fd = memfd_with(100, 0, content);
    ASSERT_EQ(fcntl(fd.get(), F_ADD_SEALS, all), 0);
    EXPECT_TRUE(sealed::check_sealed(fd.get(), 100));
    auto map = sealed::Mapping::map(fd.get(), 100);
    ASSERT_FALSE(map);
    EXPECT_EQ(map.error().message, "the answer's memory file is not one text ending in a NUL");
    // Read in pieces, each by its length, the NULs do not matter; the seals and size still do.
    EXPECT_TRUE(sealed::Mapping::map(fd.get(), 100, sealed::Mapping::Reading::pieces));
    EXPECT_FALSE(sealed::Mapping::map(fd.get(), 99, sealed::Mapping::Reading::pieces));
  }
  Fd good = memfd_with(100, 0, std::string(99, ' '));
  ASSERT_EQ(fcntl(good.get(), F_ADD_SEALS, all), 0);
  EXPECT_TRUE(sealed::Mapping::map(good.get(), 100));
  // A descriptor that cannot carry seals at all: one end of a pipe.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  Fd read_end(ends[0]), write_end(ends[1]);
  auto st = sealed::check_sealed(read_end.get(), 100);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().osError, EINVAL);
}

TEST(SealedAnswer, BoundedOnBothSides) {
  // Sparse: a gigabyte of holes costs no memory.
  Fd at_limit = memfd_with(sealed::kMaxBytes, sealed::required_seals());
  EXPECT_TRUE(sealed::check_sealed(at_limit.get(), sealed::kMaxBytes));
  Fd over = memfd_with(sealed::kMaxBytes + 1, sealed::required_seals());
  auto st = sealed::check_sealed(over.get(), sealed::kMaxBytes + 1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "an answer of 1073741825 bytes is out of bounds");
  auto empty = sealed::seal_copy("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code, Errc::invalid_input);
  auto one = sealed::seal_copy("x");
  ASSERT_TRUE(one);
  EXPECT_TRUE(sealed::Mapping::map(one->get(), 2));
}

// Whether the page holding `at` is mapped in this process.
bool mapped(const void* at) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  void* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(at) / page * page);
  unsigned char resident = 0;
  return mincore(start, 1, &resident) == 0;
}

TEST(SealedAnswer, ReadInPiecesGivesPagesBackAsItGoes) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::string text(4 * page + 100, 'a');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  auto fd = sealed::seal_copy(text);
  ASSERT_TRUE(fd);
  auto map = sealed::Mapping::map(fd->get(), text.size() + 1, sealed::Mapping::Reading::pieces);
  ASSERT_TRUE(map);
  const char* base = map->data();
  // Only whole pages before the offset go; the page the offset falls in stays readable.
  map->release_before(page + 10);
  EXPECT_FALSE(mapped(base));
  EXPECT_TRUE(mapped(base + page));
  EXPECT_EQ(std::string_view(base + page, 3 * page + 100), std::string_view(text).substr(page));
  // Going back or past the end gives back nothing twice, and the rest is unmapped at the end.
  map->release_before(10);
  map->release_before(3 * page);
  EXPECT_FALSE(mapped(base + 2 * page));
  EXPECT_EQ(base[3 * page], text[3 * page]);
  map->release_before(text.size() + 5000);
  EXPECT_FALSE(mapped(base + 3 * page));
  EXPECT_TRUE(mapped(base + 4 * page));  // the last, partial page: the destructor's
  sealed::Mapping moved = std::move(*map);
  EXPECT_EQ(moved.data()[4 * page], text[4 * page]);
  { sealed::Mapping gone = std::move(moved); }
  EXPECT_FALSE(mapped(base + 4 * page));
}

TEST(SealedAnswer, NoDescriptorOutlivesItsPath) {
  const std::size_t before = open_descriptors();
  for (int i = 0; i < 50; ++i) {
    auto fd = sealed::seal_copy("{\"i\":" + std::to_string(i) + "}");
    ASSERT_TRUE(fd);
    auto map = sealed::Mapping::map(fd->get(), 8 + (i >= 10 ? 1 : 0));
    EXPECT_TRUE(map);
    EXPECT_FALSE(sealed::Mapping::map(fd->get(), 3));  // refused: the wrong size
    Fd unsealed = memfd_with(8, 0);
    EXPECT_FALSE(sealed::Mapping::map(unsealed.get(), 8));
    EXPECT_FALSE(sealed::Mapping::map(unsealed.get(), 8, sealed::Mapping::Reading::pieces));
    Fd moved = std::move(*fd);
    Fd assigned;
    assigned = std::move(moved);
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST(BulkAnswer, FastWayOnlyWhenOfferedAndLarge) {
  struct Case {
    const char* doc;
    std::size_t size;
    bool bulk;
  };
  const Case cases[] = {
      {"", detail::kBulkThreshold + 1, false},  // no extension in this page: parts
      {"d0c", detail::kBulkThreshold, false},   // small enough for the message itself
      {"d0c", detail::kBulkThreshold + 1, true},
      {"d0c", sealed::kMaxBytes - 1, true},
      {"d0c", sealed::kMaxBytes, false},        // with its NUL too big to map: parts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.doc) + " " + std::to_string(c.size));
    EXPECT_EQ(detail::takes_bulk(c.doc, c.size), c.bulk);
  }
}

TEST(WebExtension, FoundOnlyBesideTheProgram) {
  const molvek::test::TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  const auto exe = dir / "bin" / "program";
  EXPECT_EQ(detail::web_extension_dir(exe), std::nullopt);
  std::filesystem::create_directories(dir / "bin" / "web-extensions");
  std::ofstream(dir / "bin" / "web-extensions" / "libother.so") << "x";
  EXPECT_EQ(detail::web_extension_dir(exe), std::nullopt);
  std::filesystem::create_directories(dir / "bin" / "web-extensions" / "libmolvek_web_extension.so" / "not-a-file");
  EXPECT_EQ(detail::web_extension_dir(exe), std::nullopt);
  std::filesystem::remove_all(dir / "bin" / "web-extensions" / "libmolvek_web_extension.so");
  std::ofstream(dir / "bin" / "web-extensions" / "libmolvek_web_extension.so") << "x";
  EXPECT_EQ(detail::web_extension_dir(exe), (dir / "bin" / "web-extensions").string());
}

// The extension frees the page's dropped answers through engine calls it finds by name; an
// engine that renamed them would keep those answers without a word, so the installed one is
// checked here (this test links the same engine library the web process loads).
TEST(WebExtension, EngineStillHasTheCallsItLooksUp) {
  for (const char* name : {engine_calls::kCollectNow, engine_calls::kPressureHandler, engine_calls::kReleaseMemory}) {
    EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
  }
}

}  // namespace
}  // namespace molvek::shell
