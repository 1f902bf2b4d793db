#include "webframe/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

namespace webframe {

namespace {

std::atomic<boost::asio::thread_pool*> made{nullptr};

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

void stop_runtime() {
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
