// Writes the fuzz targets' seed corpora from the tests' fixtures, so the
// seeds follow the fixtures whenever those change:
//
//   fuzz_seed_maker OUT_DIR TYPE=FILE...    TYPE: kdata index tqdat dbf version
//
// OUT_DIR/<target>/ is made afresh for each target: the tables for
// dbase_table_fuzz, the work files for work_files_fuzz, every file behind
// each of decoders_fuzz's choice bytes, and YMODEM transfers of the records
// files (and of an empty file) for ymodem_receiver_fuzz, laid out as
// fuzz/burst_line.h reads them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "burst_line.h"
#include "ymodem_format.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using ravelink_fuzz::AppendBurst;

constexpr const char* kTypes[] = {"kdata", "index", "tqdat", "dbf", "version"};
constexpr int kOutputs = 5;  // decoders_fuzz: JSON, text, CSV, all fields as text and as CSV

bool ReadBytes(const fs::path& path, Bytes* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) std::fprintf(stderr, "fuzz_seed_maker: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

// A frame with the 8-bit sum of a sender that does not do CRCs; the data
// past `size` is `pad`.
Bytes SumFrame(uint8_t number, const uint8_t* data, size_t size, size_t block_size, uint8_t pad) {
  Bytes frame(hhlink::kDataOffset + block_size, pad);
  frame[0] = block_size == hhlink::kShortBlockSize ? hhlink::kSoh : hhlink::kStx;
  frame[hhlink::kNumberOffset] = number;
  frame[hhlink::kComplementOffset] = static_cast<uint8_t>(255 - number);
  for (size_t i = 0; i < size; ++i) frame[hhlink::kDataOffset + i] = data[i];
  frame.push_back(hhlink::Sum8(frame.data() + hhlink::kDataOffset, block_size));
  return frame;
}

enum class Check { kCrc, kSum };

// The data frames of `content`, numbered from 1.
std::vector<Bytes> DataFrames(const Bytes& content, size_t block_size, Check check) {
  std::vector<Bytes> frames;
  uint8_t number = 1;
  for (size_t at = 0; at < content.size(); at += block_size, ++number) {
    const size_t n = std::min(block_size, content.size() - at);
    frames.push_back(check == Check::kCrc
                         ? hhlink::CrcFrame(number, content.data() + at, n, block_size, hhlink::kPad)
                         : SumFrame(number, content.data() + at, n, block_size, hhlink::kPad));
  }
  return frames;
}

Bytes HeaderFrame(const std::string& name, uint64_t size) {
  const Bytes data = hhlink::HeaderBlockData(name, size);
  return hhlink::CrcFrame(0, data.data(), data.size(), hhlink::kShortBlockSize, 0);
}

// The end of a file and of the batch: EOT, the EOT repeated after the
// receiver's NAK, and the empty block 0.
Bytes Ending(Check check) {
  Bytes end = {hhlink::kEot, hhlink::kEot};
  const Bytes empty(hhlink::kShortBlockSize, 0);
  const Bytes frame = check == Check::kCrc
                          ? hhlink::CrcFrame(0, empty.data(), 0, hhlink::kShortBlockSize, 0)
                          : SumFrame(0, empty.data(), 0, hhlink::kShortBlockSize, 0);
  end.insert(end.end(), frame.begin(), frame.end());
  return end;
}

Bytes Join(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Transfers of `content` as a sender does them: block 0 alone (the
// receiver lets the line fall quiet after it), then the blocks, each
// answered at once. Variants: 1024- and 128-byte blocks, a sender that
// sends 8-bit sums, a damaged first block sent again after the NAK, block 0
// sent twice for two queued invitations, a line that stops taking the
// receiver's answers, and a block repeated eleven times in a row (one
// more than the receiver bears).
std::vector<std::pair<std::string, Bytes>> Transfers(const std::string& name, const Bytes& content) {
  const Bytes header = HeaderFrame(name, content.size());
  std::vector<std::pair<std::string, Bytes>> out;
  auto add = [&](const std::string& variant, uint8_t write_budget, const std::vector<Bytes>& bursts) {
    Bytes input = {write_budget};
    for (const Bytes& b : bursts) AppendBurst(&input, b);
    out.emplace_back(variant, std::move(input));
  };
  const std::vector<Bytes> long_frames = DataFrames(content, hhlink::kLongBlockSize, Check::kCrc);
  const Bytes long_rest = Join({Join(long_frames), Ending(Check::kCrc)});
  add("long", 0, {header, long_rest});
  add("short", 0,
      {header, Join({Join(DataFrames(content, hhlink::kShortBlockSize, Check::kCrc)),
                     Ending(Check::kCrc)})});
  const std::vector<Bytes> sum_frames = DataFrames(content, hhlink::kLongBlockSize, Check::kSum);
  if (!sum_frames.empty()) {
    // The first sum block alone: the receiver waits for a second check byte
    // and, after the silence, takes the sum.
    add("sum", 0,
        {header, sum_frames[0],
         Join({Join(std::vector<Bytes>(sum_frames.begin() + 1, sum_frames.end())),
               Ending(Check::kSum)})});
  }
  if (!long_frames.empty()) {
    Bytes damaged = long_frames[0];
    damaged.back() ^= 0xFF;
    add("resend", 0, {header, damaged, long_rest});
  }
  add("queued", 0, {Join({header, header}), long_rest});
  add("writes-fail", 3, {header, long_rest});
  const std::vector<Bytes> short_frames = DataFrames(content, hhlink::kShortBlockSize, Check::kCrc);
  if (!short_frames.empty())
    add("repeated", 0, {header, Join(std::vector<Bytes>(12, short_frames[0]))});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fuzz_seed_maker OUT_DIR TYPE=FILE...\n");
    return 2;
  }
  const fs::path root = argv[1];
  const char* targets[] = {"dbase_table_fuzz", "work_files_fuzz", "decoders_fuzz",
                           "ymodem_receiver_fuzz"};
  std::error_code ec;
  for (const char* t : targets) {
    fs::remove_all(root / t, ec);
    if (!fs::create_directories(root / t, ec) && ec) {
      std::fprintf(stderr, "fuzz_seed_maker: cannot make %s: %s\n", (root / t).c_str(),
                   ec.message().c_str());
      return 1;
    }
  }
  bool ok = true;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    int type = -1;
    for (int k = 0; k < 5 && eq != std::string::npos; ++k)
      if (arg.compare(0, eq, kTypes[k]) == 0) type = k;
    if (type < 0) {
      std::fprintf(stderr, "fuzz_seed_maker: not TYPE=FILE: %s\n", arg.c_str());
      return 2;
    }
    const fs::path file = arg.substr(eq + 1);
    Bytes content;
    if (!ReadBytes(file, &content)) {
      std::fprintf(stderr, "fuzz_seed_maker: cannot read %s\n", file.c_str());
      return 1;
    }
    const std::string base = file.filename().string();
    const std::string type_word = kTypes[type];
    if (type_word == "dbf") ok &= WriteBytes(root / "dbase_table_fuzz" / base, content);
    if (type <= 2) ok &= WriteBytes(root / "work_files_fuzz" / base, content);
    for (int output = 0; output < (type_word == "version" ? 1 : kOutputs); ++output) {
      Bytes seed = {static_cast<uint8_t>(type + 5 * output)};
      seed.insert(seed.end(), content.begin(), content.end());
      ok &= WriteBytes(root / "decoders_fuzz" / (type_word + "-" + std::to_string(output) + "-" + base),
                       seed);
    }
    if (type_word == "kdata") {
      for (const auto& [variant, input] : Transfers("kdata.dat", content))
        ok &= WriteBytes(root / "ymodem_receiver_fuzz" / (variant + "-" + base), input);
    }
  }
  // An empty file, a sender that cancels after block 0, and eleven damaged
  // copies of block 0 (one more than the receiver bears).
  Bytes empty = {0};
  AppendBurst(&empty, HeaderFrame("kdata.dat", 0));
  AppendBurst(&empty, Ending(Check::kCrc));
  ok &= WriteBytes(root / "ymodem_receiver_fuzz" / "empty-file", empty);
  Bytes cancel = {0};
  AppendBurst(&cancel, HeaderFrame("kdata.dat", 3000));
  AppendBurst(&cancel, {hhlink::kCan, hhlink::kCan});
  ok &= WriteBytes(root / "ymodem_receiver_fuzz" / "cancelled", cancel);
  Bytes bad_header = HeaderFrame("kdata.dat", 3000);
  bad_header.back() ^= 0xFF;
  Bytes bad_headers = {0};
  for (int i = 0; i < 11; ++i) AppendBurst(&bad_headers, bad_header);
  ok &= WriteBytes(root / "ymodem_receiver_fuzz" / "bad-headers", bad_headers);
  return ok ? 0 : 1;
}
