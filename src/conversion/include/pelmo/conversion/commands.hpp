// The six conversion commands. Each reads its arguments from the call's
// payload, finds FFmpeg beside the program, runs it and answers once with a
// success text or an error text.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "webframe/app_handle.hpp"
#include "webframe/call.hpp"

namespace pelmo::conversion {

struct CommandResult {
  bool ok;           // true: success text; false: error text
  std::string text;
};

using Command = boost::asio::awaitable<CommandResult>;

Command convert_to_hls(webframe::AppHandle app, webframe::Payload payload);
Command convert_to_webp(webframe::AppHandle app, webframe::Payload payload);
Command convert_image_to_webp(webframe::AppHandle app, webframe::Payload payload);
Command convert_gif_to_webp(webframe::AppHandle app, webframe::Payload payload);
Command convert_video_format(webframe::AppHandle app, webframe::Payload payload);
Command convert_image_format(webframe::AppHandle app, webframe::Payload payload);

}  // namespace pelmo::conversion
