// The download job benchmark: both passes over a meter-reading table, the
// section index, and the records and section names written out as
// "c:\kdata.dat" and "c:\tqdat.dat" (everything the download does before it
// talks to the handheld).
//
//   download_bench --once TABLE.dbf WORK_DIR   one job, prints the sizes
//   download_bench [benchmark flags]           Google Benchmark over the
//                                              table in RAVELINK_BENCH_TABLE
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "download/download_job.h"
#include "formats/consumer_record.h"
#include "frame/export_calls.h"
#include "frame/settings.h"
#include "handheld/work_files.h"
#include "platform/system_platform.h"
#include "table/meter_reading_set.h"

namespace ravelink {
namespace {

bool WriteAll(Platform* platform, const char* fixed, const uint8_t* bytes, size_t size) {
  std::unique_ptr<File> file = platform->OpenFile(platform->WorkFilePath(fixed), OpenMode::kCreate);
  return file && (size == 0 || file->Write(bytes, size)) && file->Close();
}

// The table access of the environment, as the exports take it
// (RAVELINK_TABLE_ACCESS, RAVELINK_ODBC_ORDER_BY): bench/odbc.bench.sh runs
// these programs over ODBC data sources.
std::unique_ptr<MeterReadingSet> NewBenchSet(Platform* platform, const std::string& table) {
  const Settings settings = ReadSettings();
  auto set = std::make_unique<MeterReadingSet>(platform, settings.table_access);
  NameMeterReadingSet(set.get(), settings, table.c_str());
  return set;
}

// One download job and its two remaining work files; false on a failure
// (the platform has shown why).
bool RunJob(Platform* platform, const std::string& table, DownloadWork* work) {
  std::unique_ptr<MeterReadingSet> set = NewBenchSet(platform, table);
  if (!RunDownloadJob(platform, set.get(), work)) return false;
  return WriteAll(platform, kKdataWorkFile, work->records.data(),
                  size_t{work->consumer_count} * consumer_record::kRecordSize) &&
         WriteAll(platform, kTqdatWorkFile, work->name_slots.data(), work->name_slots.size());
}

void BM_DownloadJob(benchmark::State& state) {
  const char* table = std::getenv("RAVELINK_BENCH_TABLE");
  const char* work_dir = std::getenv("RAVELINK_BENCH_WORK_DIR");
  if (!table || !work_dir) {
    state.SkipWithError("RAVELINK_BENCH_TABLE and RAVELINK_BENCH_WORK_DIR must be set");
    return;
  }
  SystemPlatformOptions options;
  options.work_dir = work_dir;
  options.unattended = Answer::kAbort;
  std::unique_ptr<Platform> platform = NewSystemPlatform(options);
  uint32_t consumers = 0;
  for (auto _ : state) {
    DownloadWork work;
    if (!RunJob(platform.get(), table, &work)) {
      state.SkipWithError("the download job failed");
      return;
    }
    consumers = work.consumer_count;
  }
  state.counters["consumers"] = consumers;
}
BENCHMARK(BM_DownloadJob)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ravelink

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--once") == 0) {
    ravelink::SystemPlatformOptions options;
    options.work_dir = argv[3];
    options.unattended = ravelink::Answer::kAbort;
    std::unique_ptr<ravelink::Platform> platform = ravelink::NewSystemPlatform(options);
    ravelink::DownloadWork work;
    if (!ravelink::RunJob(platform.get(), argv[2], &work)) return 1;
    std::printf("consumers %u names %u index %llu bytes\n", work.consumer_count, work.name_count,
                static_cast<unsigned long long>(work.index_length));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
