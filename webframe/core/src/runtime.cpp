#include "webframe/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace webframe {

namespace {

std::atomic<boost::asio::thread_pool*> made{nullptr};

// The tasks that hold the end of the process, and how far stopping has gone.
struct Holds {
  std::mutex mutex;
  std::condition_variable released;
  std::set<RuntimeTask*> tasks;
  std::optional<StopLevel> level;  // none until stopping begins
};

// Leaked like the pool: tasks may release their holds as the process ends.
Holds& holds() {
  static auto* h = new Holds();
  return *h;
}

}  // namespace

boost::asio::thread_pool& runtime() {
  // Leaked on purpose: no static destructor joins it at exit; stop_runtime()
  // stops and joins it when the app shuts down.
  static auto* pool = [] {
    auto* p = new boost::asio::thread_pool(std::max(2u, std::thread::hardware_concurrency()));
    made = p;
    return p;
  }();
  return *pool;
}

RuntimeTask::RuntimeTask(OnStop on_stop) : on_stop_(std::move(on_stop)) {
  Holds& h = holds();
  const std::lock_guard lock(h.mutex);
  h.tasks.insert(this);
  if (h.level && on_stop_) on_stop_(*h.level);
}

RuntimeTask::~RuntimeTask() {
  Holds& h = holds();
  const std::lock_guard lock(h.mutex);
  h.tasks.erase(this);
  h.released.notify_all();
}

bool runtime_stopping() {
  Holds& h = holds();
  const std::lock_guard lock(h.mutex);
  return h.level.has_value();
}

void stop_runtime(std::chrono::milliseconds grace, std::chrono::milliseconds force_wait) {
  Holds& h = holds();
  {
    std::unique_lock lock(h.mutex);
    // The callbacks run under the lock, so no task's hold is gone while its
    // callback runs.
    auto tell = [&](StopLevel level) {
      h.level = level;
      for (RuntimeTask* task : h.tasks) {
        if (task->on_stop_) task->on_stop_(level);
      }
    };
    tell(StopLevel::Ask);
    if (!h.released.wait_for(lock, grace, [&] { return h.tasks.empty(); })) {
      tell(StopLevel::Force);
      h.released.wait_for(lock, force_wait, [&] { return h.tasks.empty(); });
    }
  }
  if (auto* pool = made.load()) {
    pool->stop();
    pool->join();
  }
}

std::string task_failure_text(const std::string& heading, const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return heading + ": " + e.what();
  } catch (...) {
    return heading;
  }
}

}  // namespace webframe
