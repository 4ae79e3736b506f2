#include <gtest/gtest.h>

#include "shell/drag_drop.hpp"

namespace molvek::shell {
namespace {

// A drop from a file manager carries a text/uri-list: only its local files become paths.
TEST(DroppedPaths, LocalFilesOnly) {
  EXPECT_EQ(dropped_paths({"file:///home/ada/shop%20api/bruno.json", "https://a.test/x", "file:///tmp/a.bru", "not a uri"}),
            (std::vector<std::string>{"/home/ada/shop api/bruno.json", "/tmp/a.bru"}));
  EXPECT_TRUE(dropped_paths({}).empty());
}

}  // namespace
}  // namespace molvek::shell
