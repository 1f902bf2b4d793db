// The asynchronous task runtime: a pool of worker threads that runs command
// tasks. Tasks are handed over and never waited for by the caller, except at
// the end of the process: a task that holds a RuntimeTask is waited for then.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <string>

#include <boost/asio/thread_pool.hpp>

namespace webframe {

// The process-wide worker pool, made on first use.
boost::asio::thread_pool& runtime();

// How firmly a task is told to end: asked first, then, after the grace
// period, made to.
enum class StopLevel { Ask, Force };

// For the end of the process. Asks every task that holds a RuntimeTask to
// end and waits up to `grace` for them; then makes those left end and waits
// up to `force_wait` more. Then stops the pool, if it was made, and waits for
// the handlers running on it to return; tasks not yet started never run.
void stop_runtime(std::chrono::milliseconds grace = std::chrono::seconds(2),
                  std::chrono::milliseconds force_wait = std::chrono::seconds(3));

// A running task's hold on the end of the process: while it lives,
// stop_runtime() waits for it. Its stop callback, when it has one, is called
// for each stop level, on the stopping thread (at once, when stopping has
// begun before it was made) and never after the hold's destructor returns;
// it must not block.
class RuntimeTask {
 public:
  using OnStop = std::function<void(StopLevel)>;
  RuntimeTask() : RuntimeTask(OnStop{}) {}
  explicit RuntimeTask(OnStop on_stop);
  ~RuntimeTask();
  RuntimeTask(const RuntimeTask&) = delete;
  RuntimeTask& operator=(const RuntimeTask&) = delete;

 private:
  friend void stop_runtime(std::chrono::milliseconds, std::chrono::milliseconds);
  OnStop on_stop_;
};

// Whether stop_runtime() has begun: a task not yet under way should not start.
bool runtime_stopping();


// The text for a task that ended with an exception: `heading`, then ": " and
// the exception's own text when it has one.
std::string task_failure_text(const std::string& heading, const std::exception_ptr& failure);

}  // namespace webframe
