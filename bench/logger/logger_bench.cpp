// What a caller pays for one log line (formatting and posting; the disk is
// the worker's), and the formatter alone.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "common/log/log_format.h"
#include "common/log/logger.h"

namespace {

void BM_LogFormat(benchmark::State& state) {
  for (auto _ : state) {
    // DoNotOptimize keeps the formatted string from being dropped as unused. The arguments have to
    // match the Microsoft-style format: %s takes the wide string, %S the narrow one, and %I64d a
    // 64-bit value, here 2^40, which would not fit in 32 bits.
    benchmark::DoNotOptimize(tvlx::log_format(L"client id: %d, uuid: %s, state: %S, bytes: %I64d", 3,
                                              L"0f6a2c1e-77aa-4c1b-9d52-0123456789ab", "connected",
                                              int64_t{1} << 40));
  }
}
BENCHMARK(BM_LogFormat);

void BM_LogWrite(benchmark::State& state) {
  const auto root = std::filesystem::temp_directory_path() / "tvlx-logger-bench";
  // Set before log_set_path names the same folder, so that the lines land under the temporary
  // directory and not in the user's own folder.
  tvlx::platform::set_known_folder_override(tvlx::platform::KnownFolder::LocalAppData,
                                            root.string());
  log_set_path(tvlx::platform::KnownFolder::LocalAppData, nullptr);
  for (auto _ : state) {
    log_write(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, "BM_LogWrite", __LINE__, L"frame sent, size: %d",
              12345);
  }
  // Comes before remove_all, so that the logger is let go before its directory is deleted.
  log_release();
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_LogWrite);

void BM_LogWriteFiltered(benchmark::State& state) {
  for (auto _ : state) {
    log_write(LOG_LEVEL_VERB, LOG_TYPE_GENERAL, "BM_LogWriteFiltered", __LINE__, L"dropped %d", 1);
  }
}
BENCHMARK(BM_LogWriteFiltered);

}  // namespace

BENCHMARK_MAIN();
