// Failures of the context build, each in a child process.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "pelmo/config/context.hpp"
#include "pelmo/config/context_test_hooks.hpp"

namespace pelmo::config {
namespace {

TEST(ContextFailureDeathTest, FailedStepReportsOnTheThreadThenTheFixedLineAndExits101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        test_hooks::fail_version_parse(true);
        build_context_on_thread();
      },
      ::testing::ExitedWithCode(101),
      "^thread 'webframe-genctx' failed at [^\n]*context\\.cpp:[0-9]+:[0-9]+:\n"
      "the package version did not parse: invalid version \"0\\.1\": expected three numbers: "
      "major\\.minor\\.patch\n"
      "failed to create the webframe generated application context\n$");
}

TEST(ContextFailureDeathTest, AllocationFailureAbortsWithoutExitCode101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        test_hooks::fail_allocation(true);
        build_context_on_thread();
      },
      ::testing::KilledBySignal(SIGABRT),
      "^memory allocation failed while building the application context\n$");
}

// Limits the address space so that no 8 MiB stack can be reserved.
void limit_address_space() {
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + rlim_t{4} * 1024 * 1024;
  const rlimit rl{limit, limit};
  setrlimit(RLIMIT_AS, &rl);
}

TEST(ContextFailureDeathTest, ThreadThatCannotBeCreatedExits101WithTheSystemError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        limit_address_space();
        build_context_on_thread();
      },
      ::testing::ExitedWithCode(101),
      "^thread 'main' failed at [^\n]*context\\.cpp:[0-9]+:[0-9]+:\n"
      "unable to create thread with 8MiB stack: [^\n]+ \\(os error [0-9]+\\)\n$");
}

}  // namespace
}  // namespace pelmo::config
