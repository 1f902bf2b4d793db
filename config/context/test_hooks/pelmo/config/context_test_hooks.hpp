// Switches that make a required step of the context build fail, and a look at
// the thread it runs on. They exist only in the test build of the context
// library (pelmo_context_test_hooks).
#pragma once

#include <functional>

namespace pelmo::config::test_hooks {

// The package version is parsed from a malformed text, so the build raises a
// fatal error.
void fail_version_parse(bool on);

// The builder runs out of memory (throws std::bad_alloc) after its first step.
void fail_allocation(bool on);

// Called on the thread that builds the context, before its first step, so a
// test can look at that thread; an empty function calls nothing.
void observe_build_thread(std::function<void()> observer);

}  // namespace pelmo::config::test_hooks
