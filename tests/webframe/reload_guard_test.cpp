// How often a page whose web process died is loaded again.
#include "reload_guard.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using webframe::gtk::ReloadGuard;
using namespace std::chrono_literals;

// deaths holds when each death happens; reloaded holds the allow result expected for each one.
struct Case {
  std::string what;
  std::vector<std::chrono::seconds> deaths;  // since the start
  std::vector<bool> reloaded;
};

TEST(ReloadGuard, StopsARowOfQuickDeathsAndForgivesASettledPage) {
  const std::vector<Case> cases = {
      {"one death", {0s}, {true}},
      {"deaths at once: three reloads, then none", {0s, 1s, 2s, 3s, 4s}, {true, true, true, false, false}},
      {"each within the settling time of the reload before", {0s, 50s, 100s, 150s}, {true, true, true, false}},
      {"a page that settled starts a new row",
       {0s, 1s, 2s, 62s, 63s, 64s, 65s},
       {true, true, true, true, true, true, false}},
      {"exactly the settling time counts as settled", {0s, 1s, 2s, 62s}, {true, true, true, true}},
      {"deaths far apart are always reloaded", {0s, 100s, 200s, 300s, 400s}, {true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    // At most 3 reloads in a row. For the rows 0, 1, 2, then 62: the death at 62 comes 60s after
    // the reload at 2, so the page counts as settled and a new row starts.
    ReloadGuard guard(3, 60s);
    const auto start = ReloadGuard::Clock::now();
    std::vector<bool> reloaded;
    reloaded.reserve(c.deaths.size());
    // allow takes the time as an argument, so the cases run without waiting. In 0, 50, 100, 150,
    // each death is 50s (under 60s) after the one before, so the fourth death would be a fourth
    // reload in a row and is refused.
    for (auto at : c.deaths) reloaded.push_back(guard.allow(start + at));
    EXPECT_EQ(reloaded, c.reloaded) << c.what;
  }
}

}  // namespace
