// Times and heap allocations of build_application_context, of get on the
// largest embedded file, and the generator's run on the embedded page folder.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "embed_assets.hpp"
#include "pelmo/config/context.hpp"

// ---- Counting every heap allocation ----------------------------------------

namespace {
// Counts allocations made through the replaced operator new forms below; each benchmark reads it
// before and after one call and keeps the difference, so allocations from any other thread in that
// window are counted as well.
std::atomic<std::uint64_t> g_allocations{0};

// A size of zero becomes one, so every call still returns a distinct block. Alignment above
// max_align_t goes to aligned_alloc, which needs the size to be a multiple of the alignment: 100
// bytes at 64 are rounded up to 128.
void* counted_alloc(std::size_t size, std::size_t align = 0) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (size + align - 1) / align * align)
                                              : std::malloc(size);
  // Failure throws as operator new must; the nothrow forms below catch this and return null
  // instead.
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void* operator new(std::size_t size, std::align_val_t a) { return counted_alloc(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return counted_alloc(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try { return counted_alloc(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try { return counted_alloc(size); } catch (...) { return nullptr; }
}
// Every delete form calls free, which releases blocks from both malloc and aligned_alloc; frees
// are not counted, so the counter tracks allocations made, not blocks alive.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using pelmo::config::ApplicationContext;

// The allocations counter reports only the last iteration's count, not a sum or mean.
void BM_BuildApplicationContext(benchmark::State& state) {
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = g_allocations.load();
    ApplicationContext context = pelmo::config::build_application_context();
    allocations = g_allocations.load() - before;
    benchmark::DoNotOptimize(context);
    // Moving the context into a scoped local destroys it while timing is paused, so freeing its
    // memory stays out of the measured time.
    state.PauseTiming();
    { ApplicationContext release = std::move(context); }
    state.ResumeTiming();
  }
  state.counters["allocations"] = static_cast<double>(allocations);
  // A fixed figure printed beside the measured count for comparison; nothing here checks it.
  state.counters["reference_allocations"] = 3559;
}
BENCHMARK(BM_BuildApplicationContext)->Unit(benchmark::kMicrosecond);

// The configuration alone (its capability included), to see its share of the above.
void BM_BuildApplicationConfig(benchmark::State& state) {
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = g_allocations.load();
    // Same pattern as above, for the configuration alone.
    pelmo::config::ApplicationConfig config = pelmo::config::build_application_config();
    allocations = g_allocations.load() - before;
    benchmark::DoNotOptimize(config);
    state.PauseTiming();
    { pelmo::config::ApplicationConfig release = std::move(config); }
    state.ResumeTiming();
  }
  state.counters["allocations"] = static_cast<double>(allocations);
}
BENCHMARK(BM_BuildApplicationConfig)->Unit(benchmark::kMicrosecond);

// The embedded file with the most decompressed bytes (the script bundle).
std::string_view largest_key(const ApplicationContext& context) {
  // Calls get on every file, decompressing each one, and keeps the key with the most bytes; with
  // >= a tie goes to the later file in iteration order. If no file yields bytes, the empty key is
  // returned.
  std::string_view key;
  std::size_t largest = 0;
  for (const auto& file : context.assets->iterate()) {
    const auto bytes = context.assets->get(file.key);
    if (bytes && bytes->size() >= largest) {
      largest = bytes->size();
      key = file.key;
    }
  }
  return key;
}

void BM_GetLargestFile(benchmark::State& state) {
  const ApplicationContext context = pelmo::config::build_application_context();
  const std::string_view key = largest_key(context);
  std::size_t compressed = 0, decompressed = 0;
  // The compressed size is the stored data of the matching entry, taken once outside the timed
  // loop.
  for (const auto& file : context.assets->iterate()) {
    if (file.key == key) compressed = file.data.size();
  }
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = g_allocations.load();
    auto bytes = context.assets->get(key);
    allocations = g_allocations.load() - before;
    decompressed = bytes ? bytes->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.SetLabel(std::string(key));
  // Throughput is reported in decompressed bytes: iterations times the size of one decompressed
  // result.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * decompressed));
  state.counters["allocations"] = static_cast<double>(allocations);
  state.counters["compressed_bytes"] = static_cast<double>(compressed);
  state.counters["decompressed_bytes"] = static_cast<double>(decompressed);
}
BENCHMARK(BM_GetLargestFile)->Unit(benchmark::kMillisecond);

// The generator as the build runs it, on the page's build output.
void BM_GeneratorOnPage(benchmark::State& state) {
  // The path is built from a compile-time macro, so the benchmark reads the page output of the
  // source tree it was built from.
  const std::filesystem::path folder = PELMO_SOURCE_DIR "/ui/dist";
  if (!std::filesystem::exists(folder / "index.html")) {
    state.SkipWithError("ui/dist/index.html not found: build the page first");
    return;
  }
  std::size_t files = 0, bytes = 0;
  for (auto _ : state) {
    const auto sources = pelmo::tools::collect_files(folder);
    const std::string table = pelmo::tools::generate_table_source(sources, "page_asset_tables", "bench");
    files = sources.size();
    bytes = table.size();
    benchmark::DoNotOptimize(table);
  }
  state.SetLabel(folder.string());
  state.counters["files"] = static_cast<double>(files);
  state.counters["source_bytes"] = static_cast<double>(bytes);
}
// Fixed at three iterations, since each one collects and turns the whole folder into table source.
BENCHMARK(BM_GeneratorOnPage)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// Supplies main, which parses the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();
