// The thread the context is built on, seen from inside the build.
#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <cstddef>
#include <string>

#include "pelmo/config/context.hpp"
#include "pelmo/config/context_test_hooks.hpp"

namespace pelmo::config {
namespace {

struct SeenThread {
  bool observed = false;
  bool is_caller = true;
  std::string name;
  std::size_t stack_bytes = 0;
};

SeenThread look_at_this_thread(pthread_t caller) {
  SeenThread seen;
  seen.observed = true;
  seen.is_caller = pthread_equal(pthread_self(), caller) != 0;
  std::array<char, 16> name{};  // the system keeps 15 bytes and the end
  if (pthread_getname_np(pthread_self(), name.data(), name.size()) == 0) seen.name = name.data();
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &seen.stack_bytes);
    pthread_attr_destroy(&attributes);
  }
  return seen;
}

// New threads that ask for no size get a small stack while it lives, so only a
// thread created with a size of its own has 8 MiB (the usual default is 8 MiB).
class SmallDefaultStack {
 public:
  SmallDefaultStack() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t small;
    pthread_attr_init(&small);
    pthread_attr_setstacksize(&small, std::size_t{256} * 1024);
    pthread_setattr_default_np(&small);
    pthread_attr_destroy(&small);
  }
  ~SmallDefaultStack() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }
  SmallDefaultStack(const SmallDefaultStack&) = delete;
  SmallDefaultStack& operator=(const SmallDefaultStack&) = delete;

 private:
  pthread_attr_t saved_{};
};

TEST(ContextThread, BuildsOnANamedThreadWithALargeStack) {
  const SmallDefaultStack small_default;
  const pthread_t caller = pthread_self();
  SeenThread seen;
  test_hooks::observe_build_thread([&] { seen = look_at_this_thread(caller); });
  const ApplicationContext context = build_context_on_thread();
  test_hooks::observe_build_thread({});

  EXPECT_EQ(context.package_info.name, "Pelmotravine");
  ASSERT_TRUE(seen.observed);
  EXPECT_FALSE(seen.is_caller);
  EXPECT_EQ(seen.name, kContextThreadName);
  EXPECT_GE(seen.stack_bytes, kContextThreadStackBytes);
  EXPECT_LT(seen.stack_bytes, kContextThreadStackBytes + std::size_t{1024} * 1024);
}

}  // namespace
}  // namespace pelmo::config
