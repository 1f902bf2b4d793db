// The asynchronous task runtime: a pool of worker threads that runs command
// tasks. Tasks are handed over and never waited for by the caller.
#pragma once

#include <boost/asio/thread_pool.hpp>

namespace webframe {

// The process-wide worker pool, made on first use.
boost::asio::thread_pool& runtime();

}  // namespace webframe
