// `send`: the handheld's side of the serial upload. Sends kdata.dat over a
// serial device with YMODEM, as the handheld does when the host's upload
// waits on the serial link.
#include <cstdio>
#include <cstdlib>

#include "common/file_bytes.h"
#include "common/serial_line.h"
#include "common/work_files.h"
#include "common/ymodem_sender.h"
#include "formats/consumer_record.h"
#include "handheld/handheld_commands.h"
#include "handheld/work_files.h"

namespace ravelink {
namespace handheld_tool {
namespace {

const char kSendHelp[] =
    "usage: ravelink-handheld send DIR --serial DEVICE [--wait SECONDS]\n"
    "\n"
    "Sends the handheld's kdata.dat over the serial device DEVICE (for example a\n"
    "pseudo-terminal of a socat pair) with YMODEM: block 0 with the name kdata.dat and\n"
    "the exact size, 1K blocks with CRC-16. Waits up to SECONDS (default 60) for the\n"
    "receiver to ask for the file. The line runs at 115200 bits per second.\n";

constexpr int kLineSpeed = 115200;

}  // namespace

int RunSend(const std::vector<std::string>& args) {
  if (WantsHelp(args, kSendHelp)) return kExitOk;
  std::string dir, device;
  long wait_seconds = 60;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--serial" || a == "--wait") {
      if (i + 1 >= args.size()) return UsageError(a + " needs a value", kSendHelp);
      const std::string& v = args[++i];
      if (a == "--serial") {
        device = v;
      } else {
        char* end = nullptr;
        wait_seconds = std::strtol(v.c_str(), &end, 10);
        if (v.empty() || *end != '\0' || wait_seconds < 1 || wait_seconds > 3600) {
          return UsageError("--wait takes 1 to 3600 seconds", kSendHelp);
        }
      }
    } else if (a.size() > 1 && a[0] == '-') {
      return UsageError("unknown option '" + a + "'", kSendHelp);
    } else if (dir.empty()) {
      dir = a;
    } else {
      return UsageError("send takes one directory", kSendHelp);
    }
  }
  if (dir.empty()) return UsageError("send takes a directory", kSendHelp);
  if (device.empty()) return UsageError("send needs --serial DEVICE", kSendHelp);

  std::string path = tools::FindDeviceFile(dir, kKdataDevName);
  if (path.empty()) return Refuse("the handheld in " + dir + " holds no kdata.dat");
  std::vector<uint8_t> kdata;
  std::string error;
  if (!tools::ReadFileBytes(path, &kdata, &error)) return Refuse(error);
  tools::Problem problem;
  if (!tools::CheckKdata(kdata.data(), kdata.size(), &problem)) {
    problem.file = kKdataDevName;
    return Refuse(tools::ProblemText(problem));
  }
  std::unique_ptr<tools::SerialLine> line = tools::OpenSerialLine(device, kLineSpeed, &error);
  if (!line) return Refuse(error);
  tools::ymodem::Timeouts timeouts;
  timeouts.start_ms = static_cast<int>(wait_seconds * 1000);
  tools::ymodem::SendStatus s =
      tools::ymodem::SendFile(line.get(), kKdataDevName, kdata.data(), kdata.size(), timeouts);
  if (s != tools::ymodem::SendStatus::kSent) {
    return Refuse("kdata.dat not sent over " + device + ": " + tools::ymodem::SendStatusText(s));
  }
  std::printf("sent kdata.dat (%zu bytes, %zu records) over %s\n", kdata.size(),
              kdata.size() / consumer_record::kRecordSize, device.c_str());
  return kExitOk;
}

}  // namespace handheld_tool
}  // namespace ravelink
