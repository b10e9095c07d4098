// The upload's USB path: see usb_fetch.h.
#include "upload/usb_fetch.h"

#include <cstring>
#include <memory>

#include "common/little_endian.h"
#include "common/scope_exit.h"
#include "handheld/dev_file_list.h"
#include "handheld/handheld_library.h"
#include "handheld/work_files.h"
#include "messages/messages.h"

namespace ravelink {
namespace {

// Put before a work file's name for the scratch file that checks the work
// directory's room: the platform's prefix of temporaries, so a scratch file
// left by a call that died is removed at the next lock of the directory.
constexpr char kScratchPrefix[] = ".ravelink-";

bool Fail(Platform* platform, const std::string& text) {
  platform->ShowMessage(text, MessageKind::kWarning);
  return false;
}

// A handheld file's length as the handheld lists it, when it does.
struct ListedLength {
  bool known = false;
  uint32_t bytes = 0;
};

ListedLength LengthIn(const DevFileList& list, const char* dev_name) {
  const uint8_t* entry = list.Find(dev_name);
  if (entry == nullptr) return {};
  return {true, GetU32(entry + kDevFileLengthOffset)};
}

// Whether the work directory refuses what the library could not copy to
// the work file `fixed_name`: writes as many bytes as the handheld lists
// for the file (1 when its length is not known) to a scratch file there and
// removes it again. A refusal (a full disk, no write access) leaves the
// system's cause with the platform ("cannot write
// /w/.ravelink-kdata.dat: No space left on device") for the message that
// follows, since the library reports none of its own; a copy that failed on
// the handheld's side finds none.
bool WorkDirRefuses(Platform* platform, const char* fixed_name, ListedLength length) {
  std::string scratch_name(fixed_name);  // "C:\kdata.dat" -> "C:\.ravelink-kdata.dat"
  scratch_name.insert(3, kScratchPrefix);
  const std::string scratch = platform->WorkFilePath(scratch_name);
  ScopeExit remove_scratch([&] { DeleteIfPresent(platform, scratch); });
  std::unique_ptr<File> file = platform->OpenFile(scratch, OpenMode::kCreate);
  if (!file) return true;
  static const uint8_t kZeros[64 * 1024] = {};
  uint64_t left = length.known ? length.bytes : 1;
  while (left > 0) {
    const size_t n = left < sizeof kZeros ? static_cast<size_t>(left) : sizeof kZeros;
    if (!file->Write(kZeros, n)) return true;
    left -= n;
  }
  return !file->Close();  // a delayed write failure counts too
}

// The upload's own version check: copies "banben.dat" to "C:\Version.dat",
// reads at most kVersionBufferSize bytes of it and compares. Shows its own
// message on failure. "C:\Version.dat" is deleted on every path.
bool CheckVersion(Platform* platform, HandheldLibrary* library) {
  DevFileCopyToPCFn copy_to_pc = library->DevFileCopyToPC();
  if (copy_to_pc == nullptr) return Fail(platform, kMsgLoadDevFileCopyToPcFailed);
  const std::string local = platform->WorkFilePath(kVersionWorkFile);
  ScopeExit remove_local([&] { DeleteIfPresent(platform, local); });
  if (copy_to_pc(local.c_str(), kVersionDevName, 0, kMsgPreparingProgress) != 0) {
    platform->TakeFailureCause();  // an earlier failure's cause is not this one's
    WorkDirRefuses(platform, kVersionWorkFile, ListedLength{});
    return Fail(platform, kMsgVerifyErrorReplug);
  }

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

// Reads the whole of `path` into out->block (one region of exactly its
// length). Shows the read message on failure. A file too long to be records
// is deleted, so nothing of it stays.
bool ReadRecords(Platform* platform, const std::string& path, FetchedRecords* out) {
  const std::string failed = FormatText(kMsgReadWorkFileFailedFormat, path.c_str());
  std::unique_ptr<File> file = platform->OpenFile(path, OpenMode::kRead);
  if (!file) return Fail(platform, failed);
  uint64_t length = 0;
  if (!file->Length(&length)) return Fail(platform, failed);
  if (length > kMaxRecordsFileSize) {
    file.reset();
    DeleteIfPresent(platform, path);
    RecordsFileTooLarge(platform, length);
    return false;
  }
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
  // The text must end at a NUL among the bytes read, right after the six.
  const void* nul = std::memchr(bytes, 0, count);
  if (nul == nullptr) return false;
  size_t text = static_cast<size_t>(static_cast<const uint8_t*>(nul) - bytes);
  const size_t required = sizeof kRequiredDevVersion - 1;
  return text == required && std::memcmp(bytes, kRequiredDevVersion, required) == 0;
}

bool FetchOverUsb(Platform* platform, FetchedRecords* out) {
  ListedLength records_length, table_length;
  {
    std::unique_ptr<HandheldLibrary> library = HandheldLibrary::Load(platform);
    if (!library) return false;  // Load showed its message
    if (!CheckVersion(platform, library.get())) return false;

    // The handheld's list gives the lengths of the two files before they
    // are copied, so a "kdata.dat" that cannot be records is never brought
    // over. The copies need nothing of it: without the list (more files
    // than it holds, a library without GetFileNum or GetFileInfo, a failed
    // fetch) they are made all the same, and the records file's length is
    // checked once it is here.
    DevFileList list;
    if (list.Fetch(*library) == DevFileListStatus::kFetched) {
      records_length = LengthIn(list, kKdataDevName);
      table_length = LengthIn(list, kTableDevName);
    }
    if (records_length.known && RecordsFileTooLarge(platform, records_length.bytes)) return false;

    DevFileCopyToPCFn copy_to_pc = library->DevFileCopyToPC();
    if (copy_to_pc == nullptr) return Fail(platform, kMsgLoadDevFileCopyToPcFailed);
    const std::string kdata = platform->WorkFilePath(kUploadKdataWorkFile);
    const std::string table = platform->WorkFilePath(kTableWorkFile);
    // The second copy is made whatever the first returned.
    out->records_copy = copy_to_pc(kdata.c_str(), kKdataDevName, 1, kMsgPreparingProgress);
    out->table_copy = copy_to_pc(table.c_str(), kTableDevName, 1, kMsgTableUploadProgress);
  }  // the library is released before the records are read
  if (out->records_copy != 0 || out->table_copy != 0) {
    platform->TakeFailureCause();  // an earlier failure's cause is not the copies'
    const bool refused =
        out->records_copy != 0 && WorkDirRefuses(platform, kUploadKdataWorkFile, records_length);
    if (!refused && out->table_copy != 0) WorkDirRefuses(platform, kTableWorkFile, table_length);
    return Fail(platform, kMsgUploadCopyFailed);
  }

  // The handheld's copy of the table stays in the work directory: what the
  // merge writes into is made ready after the fetch (upload/merge_target.h).
  return ReadRecords(platform, platform->WorkFilePath(kUploadKdataWorkFile), out);
}

}  // namespace ravelink
