#include "webframe/runtime.hpp"

#include <algorithm>
#include <thread>

namespace webframe {

boost::asio::thread_pool& runtime() {
  // Leaked on purpose: tasks still running at exit end with the process rather
  // than being joined by a static destructor.
  static auto* pool = new boost::asio::thread_pool(std::max(2u, std::thread::hardware_concurrency()));
  return *pool;
}

}  // namespace webframe
