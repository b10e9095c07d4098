// The upload's USB path: see usb_fetch.h.
#include "upload/usb_fetch.h"

#include <cstring>
#include <memory>

#include "common/scope_exit.h"
#include "handheld/handheld_files.h"
#include "handheld/handheld_library.h"
#include "messages/messages.h"

namespace ravelink {
namespace {

bool Fail(Platform* platform, const std::string& text) {
  platform->ShowMessage(text, MessageKind::kWarning);
  return false;
}

// The upload's own version check: copies "banben.dat" to "C:\Version.dat",
// reads at most kVersionBufferSize bytes of it and compares. Shows its own
// message on failure. "C:\Version.dat" is deleted on every path.
bool CheckVersion(Platform* platform, HandheldLibrary* library) {
  DevFileCopyToPCFn copy_to_pc = library->DevFileCopyToPC();
  if (copy_to_pc == nullptr) return Fail(platform, kMsgLoadDevFileCopyToPcFailed);
  const std::string local = platform->WorkFilePath(kVersionWorkFile);
  ScopeExit remove_local([&] { DeleteIfPresent(platform, local); });
  if (copy_to_pc(local.c_str(), kVersionDevName, 0, kMsgPreparingProgress) != 0)
    return Fail(platform, kMsgVerifyErrorReplug);

  std::unique_ptr<File> file = platform->OpenFile(local, OpenMode::kRead);
  if (!file) return Fail(platform, kMsgReadVersionFileFailed);
  uint8_t buffer[kVersionBufferSize] = {};
  size_t count = 0;
  if (!ReadUpTo(file.get(), buffer, sizeof buffer, &count))
    return Fail(platform, kMsgReadVersionFileFailed);
  file.reset();
  if (!UploadVersionMatches(buffer, count)) return Fail(platform, kMsgUploadVersionWrong);
  return true;
}

// Reads the whole of `path` into out->block (one region of exactly its
// length). Shows the read message on failure.
bool ReadRecords(Platform* platform, const std::string& path, FetchedRecords* out) {
  const std::string failed = FormatMessage(kMsgReadWorkFileFailedFormat, path.c_str());
  std::unique_ptr<File> file = platform->OpenFile(path, OpenMode::kRead);
  if (!file) return Fail(platform, failed);
  uint64_t length = 0;
  if (!file->Length(&length) || length > UINT32_MAX) return Fail(platform, failed);
  Region block;
  if (!block.Allocate(platform, static_cast<size_t>(length)))
    return Fail(platform, kMsgOutOfMemory);
  if (!ReadExactly(file.get(), block.data(), static_cast<size_t>(length)))
    return Fail(platform, failed);
  file.reset();
  out->block = std::move(block);
  out->length = static_cast<uint32_t>(length);
  return true;
}

}  // namespace

bool UploadVersionMatches(const uint8_t* bytes, size_t count) {
  if (count > kVersionBufferSize) count = kVersionBufferSize;
  const void* nul = std::memchr(bytes, 0, count);
  size_t text = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - bytes) : count;
  const size_t required = sizeof kUploadRequiredVersion - 1;
  return text == required && std::memcmp(bytes, kUploadRequiredVersion, required) == 0;
}

bool FetchOverUsb(Platform* platform, const std::string& table_path, FetchedRecords* out) {
  {
    std::unique_ptr<HandheldLibrary> library = HandheldLibrary::Load(platform);
    if (!library) return false;  // Load showed its message
    if (!CheckVersion(platform, library.get())) return false;

    DevFileCopyToPCFn copy_to_pc = library->DevFileCopyToPC();
    if (copy_to_pc == nullptr) return Fail(platform, kMsgLoadDevFileCopyToPcFailed);
    const std::string kdata = platform->WorkFilePath(kUploadKdataWorkFile);
    const std::string table = platform->WorkFilePath(kUploadTableWorkFile);
    // The second copy is made whatever the first returned.
    out->records_copy = copy_to_pc(kdata.c_str(), "kdata.dat", 1, kMsgPreparingProgress);
    out->table_copy = copy_to_pc(table.c_str(), "DataBase.dbf", 1, kMsgTableUploadProgress);
  }  // the library is released before the records are read
  if (out->records_copy != 0 || out->table_copy != 0)
    return Fail(platform, kMsgUploadCopyFailed);

  if (!ReadRecords(platform, platform->WorkFilePath(kUploadKdataWorkFile), out)) return false;
  if (!platform->ReplaceFile(platform->WorkFilePath(kUploadTableWorkFile), table_path)) {
    out->block.Reset();
    out->length = 0;
    return Fail(platform, kMsgCopyFileFailed);
  }
  return true;
}

}  // namespace ravelink
