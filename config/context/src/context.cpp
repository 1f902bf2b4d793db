// Assembling the application context, and the thread it is built on.
#include "pelmo/config/context.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <source_location>

#include <webframe/resource_dir.hpp>
#include <webframe/fatal.hpp>

#include "pelmo_version.hpp"

#ifdef PELMO_CONTEXT_TEST_HOOKS
#include "pelmo/config/context_test_hooks.hpp"
#endif

namespace pelmo::config {
namespace {

#ifdef PELMO_CONTEXT_TEST_HOOKS
bool g_fail_version_parse = false;
bool g_fail_allocation = false;
std::function<void()> g_build_thread_observer;
#endif

constexpr std::string_view kPackageVersion = kProjectVersion;

Version parse_package_version() {
  std::string text(kPackageVersion);  // a temporary copy for the parser
#ifdef PELMO_CONTEXT_TEST_HOOKS
  if (g_fail_version_parse) text = "0.1";
#endif
  try {
    return Version::parse(text);
  } catch (const VersionError& e) {
    webframe::fail_step("the package version did not parse", e.what());
  }
}

void write_stderr(std::string_view text) {
  // A missing standard error drops the text; nothing else can be done.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

[[noreturn]] void exit_fatal() {
  // Ends at once: nothing of start-up is unwound, buffered output is flushed.
  std::fflush(nullptr);
  std::_Exit(webframe::kFatalExitCode);
}

// Shared by the two threads; the join orders the write before the read.
struct ResultSlot {
  std::optional<ApplicationContext> context;
  bool failed = false;
};

void* context_thread_main(void* arg) {
  auto* slot = static_cast<ResultSlot*>(arg);
  pthread_setname_np(pthread_self(), std::string(kContextThreadName).c_str());
  try {
    slot->context.emplace(context_thread_body());
  } catch (const webframe::FatalError&) {
    // The report was written where the error was raised, and the body has unwound.
    slot->failed = true;
  } catch (const std::bad_alloc&) {
    write_stderr("memory allocation failed while building the application context\n");
    std::abort();
  } catch (const std::exception& e) {
    // An unexpected error is a fatal one too: report it like one.
    write_stderr(webframe::failure_report(webframe::current_thread_name(), e.what(),
                                          std::source_location::current()));
    slot->failed = true;
  } catch (...) {
    write_stderr(webframe::failure_report(webframe::current_thread_name(), "unknown exception",
                                          std::source_location::current()));
    slot->failed = true;
  }
  return nullptr;
}

// Pthread attributes that release themselves on every path.
struct ThreadAttributes {
  pthread_attr_t attr;
  int init_error;
  ThreadAttributes() : init_error(pthread_attr_init(&attr)) {}
  ~ThreadAttributes() {
    if (init_error == 0) pthread_attr_destroy(&attr);
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
};

}  // namespace

#ifdef PELMO_CONTEXT_TEST_HOOKS
namespace test_hooks {
void fail_version_parse(bool on) { g_fail_version_parse = on; }
void fail_allocation(bool on) { g_fail_allocation = on; }
void observe_build_thread(std::function<void()> observer) { g_build_thread_observer = std::move(observer); }
}  // namespace test_hooks
#endif

ApplicationContext build_application_context() {
#ifdef PELMO_CONTEXT_TEST_HOOKS
  if (g_build_thread_observer) g_build_thread_observer();
#endif
  ApplicationConfig config = build_application_config();
#ifdef PELMO_CONTEXT_TEST_HOOKS
  if (g_fail_allocation) throw std::bad_alloc();
#endif
  std::unique_ptr<const Assets> assets = std::make_unique<EmbeddedAssets>(page_asset_tables());
  PackageInfo package_info{"Pelmotravine", parse_package_version(), "you",
                           "Pelmotravine - Media Conversion Tool", "pelmotravine"};
  ManifestMap manifests = build_manifests();
  ResolvedPermissionTables tables =
      resolve_permission_tables(config.security.capabilities.front(), manifests);
  PermissionAuthority authority(std::move(manifests), std::move(tables));
  return ApplicationContext{
      std::move(config),
      std::move(package_info),
      std::nullopt,
      WindowIcon{kDefaultWindowIconPixels, kWindowIconSide, kWindowIconSide},
      std::move(authority),
      std::move(assets),
      std::nullopt,
  };
}

ApplicationContext context_thread_body() { return build_application_context(); }

ApplicationContext build_context_on_thread() {
  ResultSlot slot;
  try {
    pthread_t thread;
    {
      ThreadAttributes attributes;
      int error = attributes.init_error;
      if (error == 0) error = pthread_attr_setstacksize(&attributes.attr, kContextThreadStackBytes);
      if (error == 0) error = pthread_create(&thread, &attributes.attr, &context_thread_main, &slot);
      if (error != 0) {
        webframe::fail_step("unable to create thread with 8MiB stack", webframe::os_error_text(error));
      }
    }
    if (const int error = pthread_join(thread, nullptr); error != 0) {
      webframe::fail_step("failed to wait for the context thread", webframe::os_error_text(error));
    }
  } catch (const webframe::FatalError&) {
    // A fatal error on the main thread: its report is written; what was
    // prepared for the thread is released by now.
    exit_fatal();
  }
  if (slot.failed || !slot.context) {
    write_stderr(std::string(kContextFailedLine) + "\n");
    exit_fatal();
  }
  return std::move(*slot.context);
}

}  // namespace pelmo::config
