// The application context: everything the framework needs to run the program,
// built once at start-up from compiled-in constants on a thread of its own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pelmo/config/app_config.hpp"
#include "pelmo/config/embedded_assets.hpp"
#include "pelmo/config/permissions.hpp"
#include "pelmo/config/semver.hpp"

namespace pelmo::config {

struct PackageInfo {
  std::string name;
  Version version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// ---- Default window icon: 32x32 RGBA, rows from the top -------------------

inline constexpr std::uint32_t kWindowIconSide = 32;
inline constexpr std::size_t kWindowIconBytes = std::size_t{kWindowIconSide} * kWindowIconSide * 4;
// Generated from icons/logo.svg by icons/generate.sh.
extern const std::array<std::uint8_t, kWindowIconBytes> kDefaultWindowIconPixels;

struct WindowIcon {
  std::span<const std::uint8_t> rgba;  // refers to constant pixels
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// ---- The context ---------------------------------------------------------

struct ApplicationContext {
  ApplicationConfig config;
  PackageInfo package_info;
  std::optional<std::vector<std::uint8_t>> extra_bytes;  // unused here: always absent
  std::optional<WindowIcon> default_window_icon;
  PermissionAuthority permission_authority;
  std::unique_ptr<const Assets> assets;
  std::optional<std::vector<std::string_view>> extra_texts;  // unused here: always absent
};

// Builds the whole context from constants, in this order: configuration,
// embedded files, package information, manifests, resolved tables, permission
// authority, window icon. A required step that fails ends the calling thread
// through webframe::fail (a FatalError).
ApplicationContext build_application_context();

// Name of the thread that builds the context (the system keeps 15 bytes).
inline constexpr std::string_view kContextThreadName = "webframe-genctx";
inline constexpr std::size_t kContextThreadStackBytes = std::size_t{8} * 1024 * 1024;
// Written by the main thread when the context thread ended with a fatal error.
inline constexpr std::string_view kContextFailedLine =
    "failed to create the webframe generated application context";

// What the context thread runs: build_application_context(), nothing else.
ApplicationContext context_thread_body();

// Runs context_thread_body() on a new thread with an 8 MiB stack and waits for
// it. If the thread cannot be created or joined, or the body ends with a fatal
// error, it writes the reports to standard error and ends the process with
// exit code 101; std::bad_alloc while building aborts the process.
ApplicationContext build_context_on_thread();

// The configuration, package information, icon size, embedded keys with their
// compressed and decompressed sizes, and the script hashes, for inspection.
nlohmann::json describe_context_extras(const ApplicationContext& context);

}  // namespace pelmo::config
