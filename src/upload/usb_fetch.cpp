// The upload's USB path: see usb_fetch.h.
#include "upload/usb_fetch.h"

#include <cstring>
#include <memory>

#include "common/little_endian.h"
#include "common/scope_exit.h"
#include "handheld/handheld_files.h"
#include "handheld/handheld_library.h"
#include "handheld/work_files.h"
#include "messages/messages.h"
#include "upload/table_check.h"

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

// Refuses a records file longer than a full handheld's.
bool RecordsFileTooLarge(Platform* platform, uint64_t length) {
  if (length <= kMaxRecordsFileSize) return false;
  Fail(platform, FormatText(kMsgRecordsFileTooLargeFormat, std::to_string(length).c_str()));
  return true;
}

// Looks up the length of the handheld's "kdata.dat" before it is copied, so
// a file that cannot be records is never brought over. A handheld that does
// not list it goes on (the copy then fails with its own message).
bool RecordsFileFitsOnHandheld(Platform* platform) {
  HandheldFiles files(platform, std::string());
  uint8_t entry[kDevFileInfoSize] = {};
  const int found = files.FindDevFile(kKdataDevName, entry);
  if (found == kDevFileLookupFailed) return false;  // the lookup showed its message
  return found != kDevFileFound ||
         !RecordsFileTooLarge(platform, GetU32(entry + kDevFileLengthOffset));
}

// Reads the whole of `path` into out->block (one region of exactly its
// length). Shows the read message on failure.
bool ReadRecords(Platform* platform, const std::string& path, FetchedRecords* out) {
  const std::string failed = FormatText(kMsgReadWorkFileFailedFormat, path.c_str());
  std::unique_ptr<File> file = platform->OpenFile(path, OpenMode::kRead);
  if (!file) return Fail(platform, failed);
  uint64_t length = 0;
  if (!file->Length(&length)) return Fail(platform, failed);
  if (RecordsFileTooLarge(platform, length)) return false;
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

// Releases what the fetch had taken; always false.
bool Drop(FetchedRecords* out) {
  out->block.Reset();
  out->length = 0;
  out->table_replacement.reset();
  return false;
}

// The directory part of a path ("." when it has none).
std::string DirectoryPart(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace

bool UploadVersionMatches(const uint8_t* bytes, size_t count) {
  if (count > kVersionBufferSize) count = kVersionBufferSize;
  // The text must end at a NUL among the bytes read, right after the six.
  const void* nul = std::memchr(bytes, 0, count);
  if (nul == nullptr) return false;
  size_t text = static_cast<size_t>(static_cast<const uint8_t*>(nul) - bytes);
  const size_t required = sizeof kRequiredDevVersion - 1;
  return text == required && std::memcmp(bytes, kRequiredDevVersion, required) == 0;
}

bool FetchOverUsb(Platform* platform, const std::string& table_path, FetchedRecords* out,
                  TableCopyUse use) {
  {
    std::unique_ptr<HandheldLibrary> library = HandheldLibrary::Load(platform);
    if (!library) return false;  // Load showed its message
    if (!CheckVersion(platform, library.get())) return false;
    if (!RecordsFileFitsOnHandheld(platform)) return false;

    DevFileCopyToPCFn copy_to_pc = library->DevFileCopyToPC();
    if (copy_to_pc == nullptr) return Fail(platform, kMsgLoadDevFileCopyToPcFailed);
    const std::string kdata = platform->WorkFilePath(kUploadKdataWorkFile);
    const std::string table = platform->WorkFilePath(kTableWorkFile);
    // The second copy is made whatever the first returned.
    out->records_copy = copy_to_pc(kdata.c_str(), kKdataDevName, 1, kMsgPreparingProgress);
    out->table_copy = copy_to_pc(table.c_str(), kTableDevName, 1, kMsgTableUploadProgress);
  }  // the library is released before the records are read
  if (out->records_copy != 0 || out->table_copy != 0)
    return Fail(platform, kMsgUploadCopyFailed);

  if (!ReadRecords(platform, platform->WorkFilePath(kUploadKdataWorkFile), out)) return false;
  if (use == TableCopyUse::kNone) return true;  // the table lives only in the data source
  const std::string copy = platform->WorkFilePath(kTableWorkFile);
  if (!HandheldTableFits(platform, copy, table_path)) return Drop(out);
  const ReplaceStatus status =
      use == TableCopyUse::kPrepare
          ? platform->PrepareReplacement(copy, table_path, kTableBackupSuffix,
                                         &out->table_replacement)
          : platform->ReplaceWithBackup(copy, table_path, kTableBackupSuffix);
  switch (status) {
    case ReplaceStatus::kReplaced:
      return true;
    case ReplaceStatus::kDirNotWritable:
      Fail(platform, FormatText(kMsgTableDirNotWritableFormat, DirectoryPart(table_path).c_str()));
      return Drop(out);
    case ReplaceStatus::kHardLinked:
      Fail(platform, FormatText(kMsgTableHardLinkedFormat, table_path.c_str()));
      return Drop(out);
    case ReplaceStatus::kFailed:
      break;
  }
  Fail(platform, kMsgCopyFileFailed);
  return Drop(out);
}

}  // namespace ravelink
