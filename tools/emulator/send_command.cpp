// `send`: the handheld's side of the serial upload. Sends kdata.dat over a
// serial device with YMODEM, as the handheld does when the host's upload
// waits on the serial link.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "cli_support/file_bytes.h"
#include "cli_support/serial_line.h"
#include "cli_support/work_files.h"
#include "cli_support/ymodem_sender.h"
#include "formats/consumer_record.h"
#include "emulator/handheld_commands.h"
#include "handheld/work_files.h"

namespace ravelink {
namespace handheld_tool {
namespace {

const char kSendHelp[] =
    "usage: ravelink-handheld send DIR --serial DEVICE [--wait SECONDS] [--bps N]\n"
    "\n"
    "Sends the handheld's kdata.dat over the serial device DEVICE (for example a\n"
    "pseudo-terminal of a socat pair) with YMODEM: block 0 with the name kdata.dat and\n"
    "the exact size, 1K blocks with CRC-16. Waits up to SECONDS (default 60) for the\n"
    "receiver to ask for the file. The line runs at 115200 bits per second; --bps N\n"
    "paces the sending as a line of N bits per second would (10 bits a byte), for\n"
    "trying a receiver's progress display on a pseudo-terminal, which has no speed.\n";

constexpr int kLineSpeed = 115200;

enum Key { kSerial = 256, kWait, kBps };

// A line that lets bytes out no faster than `bps` bits per second.
class PacedLine final : public tools::SerialLine {
 public:
  PacedLine(tools::SerialLine* line, long bps)
      : line_(line), byte_time_(std::chrono::microseconds(10'000'000 / bps)) {}
  long Read(uint8_t* buffer, size_t capacity, int timeout_ms) override {
    return line_->Read(buffer, capacity, timeout_ms);
  }
  bool Write(const uint8_t* data, size_t size) override {
    constexpr size_t kChunk = 64;
    for (size_t done = 0; done < size; done += kChunk) {
      const size_t n = std::min(kChunk, size - done);
      if (!line_->Write(data + done, n)) return false;
      std::this_thread::sleep_for(byte_time_ * n);
    }
    return true;
  }

 private:
  tools::SerialLine* line_;
  std::chrono::microseconds byte_time_;
};

bool ParseCount(const std::string& v, long lo, long hi, long* out) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(v.c_str(), &end, 10);
  if (v.empty() || *end != '\0' || errno != 0 || n < lo || n > hi) return false;
  *out = n;
  return true;
}

}  // namespace

int RunSend(const std::vector<std::string>& args) {
  if (WantsHelp(args, kSendHelp)) return kExitOk;
  std::string dir, device;
  long wait_seconds = 60;
  long bps = 0;
  tools::CommandLine line;
  int status = kExitOk;
  if (!ParseArguments(args, {{"serial", kSerial, true}, {"wait", kWait, true}, {"bps", kBps, true}},
                      kSendHelp, &line, &status)) {
    return status;
  }
  for (const tools::ParsedOption& o : line.options) {
    if (o.key == kSerial) {
      device = o.value;
    } else if (o.key == kWait && !ParseCount(o.value, 1, 3600, &wait_seconds)) {
      return UsageError("--wait takes 1 to 3600 seconds", kSendHelp);
    } else if (o.key == kBps && !ParseCount(o.value, 300, kLineSpeed, &bps)) {
      return UsageError("--bps takes 300 to 115200 bits per second", kSendHelp);
    }
  }
  if (line.operands.size() > 1) return UsageError("send takes one directory", kSendHelp);
  if (line.operands.empty()) return UsageError("send takes a directory", kSendHelp);
  dir = line.operands[0];
  if (device.empty()) return UsageError("send needs --serial DEVICE", kSendHelp);

  std::string error;
  if (!tools::HandheldDirThere(dir, &error)) return Refuse(error);
  std::string path = tools::FindDeviceFile(dir, kKdataDevName);
  if (path.empty()) return Refuse("the handheld in " + dir + " holds no kdata.dat");
  std::vector<uint8_t> kdata;
  if (!tools::ReadFileBytes(path, &kdata, &error)) return Refuse(error);
  tools::Problem problem;
  if (!tools::CheckKdata(kdata.data(), kdata.size(), &problem)) {
    problem.file = kKdataDevName;
    return Refuse(tools::ProblemText(problem));
  }
  std::unique_ptr<tools::SerialLine> serial = tools::OpenSerialLine(device, kLineSpeed, &error);
  if (!serial) return Refuse(error);
  PacedLine paced(serial.get(), bps > 0 ? bps : kLineSpeed);
  tools::ymodem::Timeouts timeouts;
  timeouts.start_ms = static_cast<int>(wait_seconds * 1000);
  tools::ymodem::SendStatus s =
      tools::ymodem::SendFile(bps > 0 ? static_cast<tools::SerialLine*>(&paced) : serial.get(),
                              kKdataDevName, kdata.data(), kdata.size(), timeouts);
  if (s != tools::ymodem::SendStatus::kSent) {
    return Refuse("kdata.dat not sent over " + device + ": " + tools::ymodem::SendStatusText(s));
  }
  std::printf("sent kdata.dat (%zu bytes, %zu records) over %s\n", kdata.size(),
              kdata.size() / consumer_record::kRecordSize, device.c_str());
  return kExitOk;
}

}  // namespace handheld_tool
}  // namespace ravelink
