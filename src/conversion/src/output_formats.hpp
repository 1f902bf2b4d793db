// What FFmpeg is asked to encode for each output format of the two
// format-converting commands, so that every format they offer can be written
// and played.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmo::conversion {

// The extension FFmpeg picks its writer by: the format's text after its last
// ".", in lower case.
std::string format_extension(std::string_view format);

// The video and audio encoders with their settings for a container: the pair
// the container is made for where it cannot hold H.264 and AAC.
std::vector<std::string> video_encoder_arguments(std::string_view format);

// The video filter of every converted video: 8-bit 4:2:0 at even dimensions,
// which every encoder above takes and players everywhere play. A video
// smaller than the container's codec can be decoded at is scaled up, its
// shape kept, to the smallest such size; others only lose an odd line.
std::string playable_video_filter(std::string_view format);

// Output options for an image format after "-q:v": a format that holds one
// image gets the input's first frame; an icon is scaled down to fit the
// largest size the format allows, in pixels its writer takes.
std::vector<std::string> image_output_arguments(std::string_view format);

// Why FFmpeg cannot write the image format at all, or nothing.
std::optional<std::string> unwritable_image_format(std::string_view format);

}  // namespace pelmo::conversion
