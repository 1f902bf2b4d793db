// Switches that make a required step of the context build fail. They exist
// only in the test build of the context library (pelmo_context_test_hooks).
#pragma once

namespace pelmo::config::test_hooks {

// The package version is parsed from a malformed text, so the build raises a
// fatal error.
void fail_version_parse(bool on);

// The builder runs out of memory (throws std::bad_alloc) after its first step.
void fail_allocation(bool on);

}  // namespace pelmo::config::test_hooks
