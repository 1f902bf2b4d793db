// How often a page whose web process died is loaded again: a page that takes
// its process down again at once would otherwise reload for ever.
#pragma once

#include <chrono>

namespace webframe::gtk {

class ReloadGuard {
 public:
  using Clock = std::chrono::steady_clock;

  // At most `limit` reloads in a row; a reloaded page that stays up for
  // `settle` ends the row.
  ReloadGuard(int limit, Clock::duration settle) : limit_(limit), settle_(settle) {}

  // Whether the page may be reloaded after a process death at `now`; a yes
  // counts as a reload.
  bool allow(Clock::time_point now) {
    if (reloads_ > 0 && now - last_ >= settle_) reloads_ = 0;
    if (reloads_ >= limit_) return false;
    ++reloads_;
    last_ = now;
    return true;
  }

 private:
  int limit_;
  Clock::duration settle_;
  int reloads_ = 0;
  Clock::time_point last_{};
};

}  // namespace webframe::gtk
