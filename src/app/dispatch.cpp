#include "dispatch.hpp"

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "pelmo/conversion/commands.hpp"
#include "webframe/runtime.hpp"

namespace pelmo::app {

namespace {

using Procedure = conversion::Command (*)(webframe::Payload);

// Matched by length first, so a name meets at most two comparisons.
Procedure match(std::string_view name) {
  switch (name.size()) {
    case 14:
      if (name == "convert_to_hls") return conversion::convert_to_hls;
      break;
    case 15:
      if (name == "convert_to_webp") return conversion::convert_to_webp;
      break;
    case 19:
      if (name == "convert_gif_to_webp") return conversion::convert_gif_to_webp;
      break;
    case 20:
      if (name == "convert_video_format") return conversion::convert_video_format;
      if (name == "convert_image_format") return conversion::convert_image_format;
      break;
    case 21:
      if (name == "convert_image_to_webp") return conversion::convert_image_to_webp;
      break;
    default:
      break;
  }
  return nullptr;
}

}  // namespace

bool dispatch_command(webframe::CallRecord record) {
  const Procedure procedure = match(record.message.command);
  if (!procedure) return false;

  // The task is posted, so no part of it, argument reading included, runs on
  // the caller's thread. The procedure owns the payload; the answering step
  // owns the answer channel and sends the command's result through it once.
  // The end of the process waits for the command until it has answered: its
  // FFmpeg stopped and its partial output removed.
  auto hold = std::make_shared<webframe::RuntimeTask>();
  boost::asio::post(webframe::runtime(), [procedure, hold, record = std::move(record)]() mutable {
    auto answer = std::move(record.answer);
    boost::asio::co_spawn(
        webframe::runtime(),
        procedure(std::move(record.message.payload)),
        [answer, hold](const std::exception_ptr& failure, webframe::Result<std::string> result) {
          if (failure) {
            // Only an exhausted system gets here (out of memory, no threads).
            answer.reject(webframe::Json(webframe::task_failure_text("Command task failed", failure)));
          } else if (result) {
            answer.resolve(webframe::Json(std::move(*result)));
          } else {
            answer.reject(webframe::Json(std::move(result).error().text));
          }
        });
  });
  return true;
}

}  // namespace pelmo::app
