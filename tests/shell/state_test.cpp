/*
 * Checks a registry that holds one object per C++ type: the first registration stays, a second is
 * refused with a conflict error, and looking up an absent type gives null or throws
 * std::logic_error, depending on the call. A second case has eight threads look up one registered
 * type at once.
 */
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/state.hpp"

namespace molvek::shell {
namespace {

struct Counter {
  explicit Counter(int start) : value(start) {}
  int value;
};
struct Other {
  std::string name = "other";
};

TEST(StateRegistry, LooksUpByTypeAndRefusesASecondRegistration) {
  StateRegistry registry;
  EXPECT_EQ(registry.try_state<Counter>(), nullptr);
  auto first = registry.manage<Counter>(5);
  ASSERT_TRUE(first);
  auto again = registry.manage<Counter>(9);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, Errc::conflict);
  EXPECT_EQ(again.error().message, "state `molvek::shell::(anonymous namespace)::Counter` is already managed");
  // The first value stays; the refused one was not swapped in.
  EXPECT_EQ(registry.state<Counter>().value, 5);
  // The registration hands back a pointer to the managed object, so a lookup must reach that very
  // object, not an equal copy.
  EXPECT_EQ(&registry.state<Counter>(), *first);
  ASSERT_TRUE(registry.manage<Other>());
  EXPECT_EQ(registry.state<Other>().name, "other");
  EXPECT_THROW(registry.state<std::string>(), std::logic_error);
}

TEST(StateRegistry, ConcurrentLookupsSeeTheSameState) {
  StateRegistry registry;
  ASSERT_TRUE(registry.manage<Counter>(1));
  std::vector<std::thread> threads;
  std::atomic<int> same{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < 1000; ++n) {
        if (registry.try_state<Counter>() == &registry.state<Counter>()) ++same;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(same.load(), 8000);
}

}  // namespace
}  // namespace molvek::shell
