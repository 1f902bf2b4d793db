// The six conversion commands. Each reads its arguments from the call's
// payload, finds FFmpeg beside the program, runs it and returns once with a
// success text (the value) or an error text, which the dispatch sends as the
// call's answer.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "webframe/call.hpp"
#include "webframe/result.hpp"

namespace pelmo::conversion {

using Command = boost::asio::awaitable<webframe::Result<std::string>>;

Command convert_to_hls(webframe::Payload payload);
Command convert_to_webp(webframe::Payload payload);
Command convert_image_to_webp(webframe::Payload payload);
Command convert_gif_to_webp(webframe::Payload payload);
Command convert_video_format(webframe::Payload payload);
Command convert_image_format(webframe::Payload payload);

}  // namespace pelmo::conversion
