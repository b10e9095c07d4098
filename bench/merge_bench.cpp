// The merge benchmark: the handheld's records of a whole download, every one
// read (READ_FLAG set, results in every field), merged into the table.
//
//   merge_bench --prepare TABLE.dbf KDATA   runs the download job on TABLE
//                                           and writes its records, with
//                                           results filled in, to KDATA
//   merge_bench --once TABLE.dbf KDATA      one merge of KDATA into TABLE
//   merge_bench [benchmark flags]           Google Benchmark: merges
//                                           RAVELINK_BENCH_KDATA into a fresh
//                                           copy of RAVELINK_BENCH_TABLE each
//                                           time (the copy is not timed)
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
#include "platform/system_platform.h"
#include "table/meter_reading_set.h"
#include "upload/fetched_records.h"
#include "upload/merge.h"

namespace ravelink {
namespace {

namespace cr = consumer_record;

std::unique_ptr<Platform> BenchPlatform(const std::string& work_dir) {
  SystemPlatformOptions options;
  options.work_dir = work_dir;
  options.unattended = Answer::kAbort;
  return NewSystemPlatform(options);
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

void PutText(uint8_t* record, cr::Span span, const char* text) {
  cr::PutResultText(record, span, text);
}

// The results a meter reader enters for record i.
void FillResults(uint8_t* record, uint32_t i) {
  char buf[32];
  for (size_t t = 0; t < cr::kReadingTypeCount; ++t) {
    std::snprintf(buf, sizeof buf, "%u.%u", 1000 + i % 9000, static_cast<unsigned>(t));
    PutText(record, cr::kReadingTypes[t].this_read, buf);
  }
  std::snprintf(buf, sizeof buf, "%u", i % 5000);
  PutText(record, cr::kTHIS_PQ, buf);
  PutText(record, cr::kSETTLE_PQ, buf);
  PutText(record, cr::kCARD_PQ, "0");
  PutText(record, cr::kAUTO_READ, "0");
  std::snprintf(buf, sizeof buf, "%u.%02u", i % 900, i % 100);
  PutText(record, cr::kTHIS_AMT, buf);
  PutText(record, cr::kMR_STATUS, "02");
  PutText(record, cr::kEXCP_TYPE, "00");
  PutText(record, cr::kACT_MODE, "HH");
  cr::PutThisYmd(record, {20, 26, 12, static_cast<int8_t>(1 + i % 28), 9,
                          static_cast<int8_t>(i % 60), 0});
  cr::PutReadFlag(record, 1);
}

bool Prepare(const std::string& table, const std::string& kdata, const std::string& work_dir) {
  std::unique_ptr<Platform> platform = BenchPlatform(work_dir);
  std::unique_ptr<MeterReadingSet> set = NewBenchSet(platform.get(), table);
  DownloadWork work;
  if (!RunDownloadJob(platform.get(), set.get(), &work)) return false;
  for (uint32_t i = 0; i < work.consumer_count; ++i)
    FillResults(work.records.data() + size_t{i} * cr::kRecordSize, i);
  FILE* f = std::fopen(kdata.c_str(), "wb");
  size_t size = size_t{work.consumer_count} * cr::kRecordSize;
  bool ok = f && std::fwrite(work.records.data(), 1, size, f) == size;
  if (f) ok = std::fclose(f) == 0 && ok;
  return ok;
}

bool LoadRecords(Platform* platform, const std::string& kdata, FetchedRecords* out) {
  FILE* f = std::fopen(kdata.c_str(), "rb");
  if (!f) return false;
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  bool ok = size > 0 && out->block.Allocate(platform, static_cast<size_t>(size)) &&
            std::fread(out->block.data(), 1, static_cast<size_t>(size), f) ==
                static_cast<size_t>(size);
  std::fclose(f);
  out->length = static_cast<uint32_t>(size);
  return ok;  // both copy results stay 1: no work file is deleted
}

int32_t MergeOnce(Platform* platform, const std::string& table, const std::string& kdata) {
  std::unique_ptr<MeterReadingSet> set = NewBenchSet(platform, table);
  FetchedRecords fetched;
  if (!LoadRecords(platform, kdata, &fetched)) return 0;
  return MergeResults(platform, set.get(), &fetched);
}

void BM_Merge(benchmark::State& state) {
  const char* table = std::getenv("RAVELINK_BENCH_TABLE");
  const char* kdata = std::getenv("RAVELINK_BENCH_KDATA");
  const char* work_dir = std::getenv("RAVELINK_BENCH_WORK_DIR");
  if (!table || !kdata || !work_dir) {
    state.SkipWithError("RAVELINK_BENCH_TABLE, _KDATA and _WORK_DIR must be set");
    return;
  }
  std::unique_ptr<Platform> platform = BenchPlatform(work_dir);
  const std::string copy = std::string(work_dir) + "/merge_target.dbf";
  for (auto _ : state) {
    state.PauseTiming();
    platform->DeleteFile(copy);
    if (!platform->CopyFile(table, copy)) {
      state.SkipWithError("cannot copy the table");
      return;
    }
    state.ResumeTiming();
    if (MergeOnce(platform.get(), copy, kdata) != 1) {
      state.SkipWithError("the merge failed");
      return;
    }
  }
}
BENCHMARK(BM_Merge)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ravelink

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--prepare") == 0) {
    const char* tmp = std::getenv("TMPDIR");
    return ravelink::Prepare(argv[2], argv[3], std::string(tmp ? tmp : "/tmp") + "/merge_bench_work")
               ? 0
               : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "--once") == 0) {
    const char* tmp = std::getenv("TMPDIR");
    std::unique_ptr<ravelink::Platform> platform =
        ravelink::BenchPlatform(std::string(tmp ? tmp : "/tmp") + "/merge_bench_work");
    return ravelink::MergeOnce(platform.get(), argv[2], argv[3]) == 1 ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
