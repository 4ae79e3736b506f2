#include "app/crash/crash_dir.hpp"

#include <mutex>

namespace molvek_lib::crash {

namespace {

struct CrashDir {
  std::mutex mutex;
  std::optional<std::filesystem::path> dir;
};

// The one process-wide value the crash reporter needs even from a dying thread.
CrashDir& crash_dir_value() {
  static CrashDir value;
  return value;
}

}  // namespace

bool set_crash_dir(std::filesystem::path dir) {
  auto& v = crash_dir_value();
  std::lock_guard lock(v.mutex);
  if (v.dir) return false;
  v.dir = std::move(dir);
  return true;
}

std::optional<std::filesystem::path> crash_dir() {
  auto& v = crash_dir_value();
  std::lock_guard lock(v.mutex);
  return v.dir;
}

}  // namespace molvek_lib::crash
