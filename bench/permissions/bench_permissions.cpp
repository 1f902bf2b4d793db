// Times of building the map of manifests and the resolved tables, and of one
// permission check; the number of heap allocations each makes, counted by
// this binary's own global operator new.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <pelmo/config/permissions.hpp>

namespace {

// Running totals of calls and requested bytes through the replaced operator new, summed across all
// threads; count() reads them as differences.
std::atomic<std::size_t> g_allocations{0};
std::atomic<std::size_t> g_bytes{0};

// Counts the size as requested, before a zero size is raised to 1. Alignments above
// alignof(std::max_align_t) go to posix_memalign and the rest to malloc; either way the block can
// be freed with free(). Returns null on failure, so each operator new chooses whether to throw.
void* allocate(std::size_t size, std::size_t alignment = 0) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  g_bytes.fetch_add(size, std::memory_order_relaxed);
  if (size == 0) size = 1;
  void* p = nullptr;
  if (alignment > alignof(std::max_align_t)) {
    if (posix_memalign(&p, alignment, size) != 0) p = nullptr;
  } else {
    p = std::malloc(size);
  }
  return p;
}

// Kept out of line: GCC would otherwise see free() paired with operator new
// where a replaced delete is inlined, and warn about a mismatch that is not one.
[[gnu::noinline]] void release(void* p) noexcept { std::free(p); }

}  // namespace

// Replaces the program-wide throwing form, so every allocation made through new, including those
// of the library and of the benchmark framework, is counted.
void* operator new(std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
// Array forms forward to the single-object forms, so they are counted in the same way.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t align) {
  if (void* p = allocate(size, static_cast<std::size_t>(align))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
// The nothrow forms return null on failure rather than throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
// Every delete form ignores size and alignment and frees the block with free(), which accepts
// memory from both malloc and posix_memalign.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

namespace {

using namespace pelmo::config;

struct Counted {
  std::size_t allocations;
  std::size_t bytes;
};

// Counts what f allocates as the change in the totals around the call. If the counter reads 100
// before and 107 after, the result is 7 allocations, including any made by other threads in that
// window.
template <class F>
Counted count(F&& f) {
  const std::size_t a = g_allocations.load();
  const std::size_t b = g_bytes.load();
  f();
  return {g_allocations.load() - a, g_bytes.load() - b};
}

// Runs f once more, outside the timed loop, so the counters describe a single call rather than an
// average over the loop's iterations.
template <class F>
void report_allocations(benchmark::State& state, F&& f) {
  const Counted c = count(f);
  state.counters["allocs"] = static_cast<double>(c.allocations);
  state.counters["alloc_bytes"] = static_cast<double>(c.bytes);
}

// The tables are resolved from the manifests before the manifests are moved into the authority, so
// these steps have to stay in this order.
PermissionAuthority build_authority() {
  ManifestMap manifests = build_manifests();
  ResolvedPermissionTables tables = resolve_permission_tables(main_capability(), manifests);
  return PermissionAuthority(std::move(manifests), std::move(tables));
}

void BM_BuildManifests(benchmark::State& state) {
  // Each result is a temporary, so its destruction and deallocation are timed along with the
  // build.
  for (auto _ : state) benchmark::DoNotOptimize(build_manifests());
  report_allocations(state, [] { benchmark::DoNotOptimize(build_manifests()); });
}
BENCHMARK(BM_BuildManifests);

// The capability and manifests are built once outside the loop, so only the resolution step is
// timed.
void BM_ResolveTables(benchmark::State& state) {
  const Capability capability = main_capability();
  const ManifestMap manifests = build_manifests();
  for (auto _ : state) benchmark::DoNotOptimize(resolve_permission_tables(capability, manifests));
  report_allocations(state, [&] { benchmark::DoNotOptimize(resolve_permission_tables(capability, manifests)); });
}
BENCHMARK(BM_ResolveTables);

// The whole permission part of the context: capability, manifests, tables, authority.
void BM_BuildAll(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(build_authority());
  report_allocations(state, [] { benchmark::DoNotOptimize(build_authority()); });
}
BENCHMARK(BM_BuildAll);

// The authority is built once; only check is timed and counted.
void check(benchmark::State& state, std::string_view command, std::string_view window) {
  const PermissionAuthority authority = build_authority();
  for (auto _ : state) benchmark::DoNotOptimize(authority.check(command, window, "main", true));
  report_allocations(state, [&] { benchmark::DoNotOptimize(authority.check(command, window, "main", true)); });
}
void BM_CheckGranted(benchmark::State& state) { check(state, "plugin:dialog|open", "main"); }
void BM_CheckUnknownCommand(benchmark::State& state) { check(state, "plugin:shell|execute", "main"); }
// Differs from the granted case only in the window name's case.
void BM_CheckWrongWindow(benchmark::State& state) { check(state, "plugin:dialog|open", "Main"); }
BENCHMARK(BM_CheckGranted);
BENCHMARK(BM_CheckUnknownCommand);
BENCHMARK(BM_CheckWrongWindow);

}  // namespace

int main(int argc, char** argv) {
  // Measured before the framework is initialised, so none of its own allocations fall inside these
  // counts.
  const Counted capability = count([] { benchmark::DoNotOptimize(main_capability()); });
  const Counted manifests = count([] { benchmark::DoNotOptimize(build_manifests()); });
  const Counted all = count([] { benchmark::DoNotOptimize(build_authority()); });
  std::printf(
      "heap allocations of one build: capability %zu, map of manifests %zu, "
      "capability + manifests + tables + authority %zu (%zu bytes)\n",
      capability.allocations, manifests.allocations, all.allocations, all.bytes);
  benchmark::Initialize(&argc, argv);
  // Exits with 1 when arguments remain that Initialize did not consume.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
