// The asynchronous task runtime: a pool of worker threads that runs command
// tasks. Tasks are handed over and never waited for by the caller.
#pragma once

#include <exception>
#include <string>

#include <boost/asio/thread_pool.hpp>

namespace webframe {

// The process-wide worker pool, made on first use.
boost::asio::thread_pool& runtime();

// Stops the pool, if it was made, and waits for the tasks running on it to
// return; tasks not yet started never run. For the end of the process.
void stop_runtime();

// The text for a task that ended with an exception: `heading`, then ": " and
// the exception's own text when it has one.
std::string task_failure_text(const std::string& heading, const std::exception_ptr& failure);

}  // namespace webframe
