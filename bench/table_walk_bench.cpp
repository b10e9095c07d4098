// The table walk benchmark: opens a meter-reading table with
// MeterReadingSet and walks it, reading every bound member of every row, the
// way the download's passes do.
//
//   table_walk_bench --once TABLE.dbf   one walk, prints a checksum (for
//                                       whole-process timing beside the
//                                       shapelib walk)
//   table_walk_bench [benchmark flags]  Google Benchmark over the table in
//                                       RAVELINK_BENCH_TABLE
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/system_platform.h"
#include "table/meter_reading_set.h"

namespace ravelink {
namespace {

struct WalkResult {
  long rows = 0;
  unsigned long text_bytes = 0;
  double sum = 0;
};

WalkResult Walk(Platform* platform, const std::string& path) {
  MeterReadingSet set(platform);
  set.SetTableName(path);
  set.SetDataSource("tesmer");
  set.Open();
  WalkResult r;
  if (set.IsEOF()) return r;
  for (set.MoveFirst(); !set.IsEOF(); set.MoveNext()) {
    ++r.rows;
#define RAVELINK_TEXT_COLUMN(name) r.text_bytes += set.name.size();
#define RAVELINK_NUMBER_COLUMN(name) \
  if (set.name != kNullNumber) r.sum += set.name;
#include "table/columns.def"
#undef RAVELINK_TEXT_COLUMN
#undef RAVELINK_NUMBER_COLUMN
  }
  set.Close();
  return r;
}

void BM_TableWalk(benchmark::State& state) {
  const char* path = std::getenv("RAVELINK_BENCH_TABLE");
  if (!path) {
    state.SkipWithError("RAVELINK_BENCH_TABLE is not set");
    return;
  }
  std::unique_ptr<Platform> platform = NewSystemPlatform({});
  long rows = 0;
  for (auto _ : state) {
    WalkResult r = Walk(platform.get(), path);
    benchmark::DoNotOptimize(r.sum);
    rows = r.rows;
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_TableWalk)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ravelink

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--once") == 0) {
    std::unique_ptr<ravelink::Platform> platform =
        ravelink::NewSystemPlatform({});
    try {
      ravelink::WalkResult r = ravelink::Walk(platform.get(), argv[2]);
      std::printf("rows %ld text bytes %lu sum %.2f\n", r.rows, r.text_bytes,
                  r.sum);
      return 0;
    } catch (const ravelink::DatabaseError& e) {
      std::fprintf(stderr, "DatabaseError %d: %s\n", e.returnCode(),
                   e.errorText().c_str());
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
