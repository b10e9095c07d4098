// Decoding banben.dat and the two transfers' verdicts on it.
#include "cli_support/version_file.h"

#include <algorithm>
#include <cstring>

#include "cli_support/text_convert.h"
#include "handheld/work_files.h"
#include "messages/messages.h"
#include "upload/usb_fetch.h"

namespace ravelink {
namespace tools {
namespace {

constexpr size_t kVersionLength = sizeof kRequiredDevVersion - 1;  // six bytes
// The download reads one byte more than the version and ends the text there.
constexpr size_t kDownloadReadLength = kVersionLength + 1;

std::string Quoted(const std::string& gbk) { return "'" + GbkToUtf8(gbk) + "'"; }

VersionVerdict Refused(std::string what, const char* message) {
  VersionVerdict v;
  v.what = std::move(what);
  v.message = message;
  return v;
}

VersionVerdict Accepted() {
  VersionVerdict v;
  v.accepted = true;
  return v;
}

VersionVerdict DownloadVerdict(const uint8_t* data, size_t size) {
  if (size < kDownloadReadLength) {
    return Refused("the download reads " + std::to_string(kDownloadReadLength) +
                       " bytes, the file has " + std::to_string(size),
                   kMsgVersionFileLengthWrong);
  }
  const size_t n = strnlen(reinterpret_cast<const char*>(data), kVersionLength);
  const std::string version(reinterpret_cast<const char*>(data), n);
  if (version != kRequiredDevVersion) {
    return Refused("the download compares its first " + std::to_string(kVersionLength) +
                       " bytes, " + Quoted(version) + ", with " + kRequiredDevVersion,
                   kMsgVersionWrong);
  }
  return Accepted();
}

VersionVerdict UploadVerdict(const uint8_t* data, size_t size) {
  const size_t count = std::min(size, kVersionBufferSize);
  if (UploadVersionMatches(data, count)) return Accepted();
  const void* nul = std::memchr(data, 0, count);
  if (nul == nullptr) {
    return Refused("the upload reads up to " + std::to_string(kVersionBufferSize) +
                       " bytes and finds no NUL among them",
                   kMsgUploadVersionWrong);
  }
  const std::string text(reinterpret_cast<const char*>(data),
                         static_cast<const uint8_t*>(nul) - data);
  return Refused("the upload compares the text before the NUL, " + Quoted(text) + ", with " +
                     kRequiredDevVersion,
                 kMsgUploadVersionWrong);
}

}  // namespace

VersionFile ReadVersionFile(const uint8_t* data, size_t size) {
  static const uint8_t kNothing[1] = {0};
  if (size == 0) data = kNothing;  // an empty file's buffer may be null
  VersionFile f;
  f.length = size;
  const void* nul = std::memchr(data, 0, size);
  const size_t before = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
  if (nul) f.nul_offset = before;
  f.text.assign(reinterpret_cast<const char*>(data), std::min(before, VersionFile::kShownBytes));
  f.text_cut = before > VersionFile::kShownBytes;
  f.download = DownloadVerdict(data, size);
  f.upload = UploadVerdict(data, size);
  return f;
}

std::string VersionFileSummary(const VersionFile& file) {
  std::string s = "reads " + Quoted(file.text) + (file.text_cut ? "..." : "");
  if (!file.nul_offset) return s + " without a NUL";
  if (*file.nul_offset + 1 == file.length) return s + " and a NUL";
  return s + " and a NUL, then " + std::to_string(file.length - *file.nul_offset - 1) +
         " more bytes";
}

}  // namespace tools
}  // namespace ravelink
