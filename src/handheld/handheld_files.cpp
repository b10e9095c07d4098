// HandheldFiles: the lookup, the version check and the verified download on
// the handheld, each over its own handle of the USB transfer library.
#include "handheld/handheld_files.h"

#include <cstring>
#include <memory>
#include <utility>

#include "common/little_endian.h"
#include "common/scope_exit.h"
#include "handheld/dev_file_list.h"
#include "handheld/handheld_library.h"
#include "handheld/work_files.h"
#include "messages/messages.h"

namespace ravelink {
namespace {

// The version text is the first six bytes of the version file; seven are
// read and the seventh becomes its terminating zero.
constexpr size_t kVersionLength = 6;
constexpr size_t kVersionReadLength = kVersionLength + 1;

// The pause between deleting a handheld file and copying its replacement.
constexpr uint32_t kReplacePauseMs = 500;

}  // namespace

HandheldFiles::HandheldFiles(Platform* platform, std::string support_telephone)
    : platform_(platform), support_telephone_(std::move(support_telephone)) {}

bool HandheldFiles::Fail(const std::string& text) {
  platform_->ShowMessage(text, MessageKind::kWarning);
  return false;
}

int HandheldFiles::FindDevFile(const std::string& name, uint8_t entry[kDevFileInfoSize]) {
  std::unique_ptr<HandheldLibrary> library = HandheldLibrary::Load(platform_);
  if (!library) return kDevFileLookupFailed;

  DevFileList list;
  switch (list.Fetch(*library)) {
    case DevFileListStatus::kFetched:
      break;
    case DevFileListStatus::kNoGetFileNum:
      Fail(kMsgLoadGetFileNumFailed);
      return kDevFileLookupFailed;
    case DevFileListStatus::kGetFileNumFailed:
      Fail(kMsgGetFileNumFailed);
      return kDevFileLookupFailed;
    case DevFileListStatus::kNoGetFileInfo:
      Fail(kMsgLoadGetFileInfoFailed);
      return kDevFileLookupFailed;
    case DevFileListStatus::kTooManyFiles:
    case DevFileListStatus::kGetFileInfoFailed:
      Fail(kMsgGetFileInfoFailed);
      return kDevFileLookupFailed;
  }
  const uint8_t* found = list.Find(name);
  if (found == nullptr) return kDevFileNotListed;
  std::memcpy(entry, found, kDevFileInfoSize);
  return kDevFileFound;
}

bool HandheldFiles::CheckDevVersion(const std::string& required) {
  if (required.size() < kVersionLength) return false;

  std::unique_ptr<HandheldLibrary> library = HandheldLibrary::Load(platform_);
  if (!library) return false;

  uint8_t entry[kDevFileInfoSize] = {};
  int found = FindDevFile(kVersionDevName, entry);
  if (found == kDevFileLookupFailed) return Fail(kMsgGetVersionFileFailed);
  if (found == kDevFileNotListed)
    return Fail(std::string(kMsgNoVersionFilePrefix) + support_telephone_ +
                kMsgNoVersionFileSuffix);

  DevFileCopyToPCFn copy_to_pc = library->DevFileCopyToPC();
  if (copy_to_pc == nullptr) return Fail(kMsgLoadDevFileCopyToPcFailed);

  const std::string local = platform_->WorkFilePath(kVersionWorkFile);
  // From the copy on, whatever lies at the local path is ours to remove,
  // whichever way the check ends (also a half file of a failed copy).
  ScopeExit remove_local([&] { DeleteIfPresent(platform_, local); });
  if (copy_to_pc(local.c_str(), kVersionDevName, 0, kMsgPreparingProgress) != 0)
    return Fail(kMsgCallDevFileCopyToPcFailed);

  std::unique_ptr<File> file = platform_->OpenFile(local, OpenMode::kRead);
  if (!file) return Fail(kMsgReadVersionFileFailed);
  uint64_t length = 0;
  if (!file->Length(&length)) return Fail(kMsgReadVersionFileFailed);
  if (length < kVersionReadLength) return Fail(kMsgVersionFileLengthWrong);
  uint8_t bytes[kVersionReadLength] = {};
  if (!ReadExactly(file.get(), bytes, kVersionReadLength)) return Fail(kMsgReadVersionFileFailed);
  file->Close();  // read only: a close error changes nothing we read
  file.reset();

  bytes[kVersionLength] = 0;
  const std::string version(reinterpret_cast<const char*>(bytes));  // ends at a NUL
  if (version != required) return Fail(kMsgVersionWrong);
  return true;
}

bool HandheldFiles::DownloadFileToDev(const std::string& pc_path, const std::string& dev_name,
                                      uint32_t expected_length) {
  std::unique_ptr<HandheldLibrary> library = HandheldLibrary::Load(platform_);
  if (!library) return false;

  uint8_t entry[kDevFileInfoSize] = {};
  int found = FindDevFile(dev_name, entry);
  if (found == kDevFileLookupFailed) return false;

  if (found == kDevFileFound) {
    DelDevFileFn del_dev_file = library->DelDevFile();
    if (del_dev_file == nullptr) return Fail(kMsgLoadDelDevFileFailed);
    if (del_dev_file(dev_name.c_str()) != 0) return Fail(kMsgDeleteFileFailed);
    platform_->Sleep(kReplacePauseMs);
    PCFileCopyToDevFn copy_to_dev = library->PCFileCopyToDev();
    if (copy_to_dev == nullptr) return Fail(kMsgLoadPcFileCopyToDevFailed);
    const std::string progress = FormatText(kMsgReplacingProgressFormat, dev_name.c_str());
    if (copy_to_dev(pc_path.c_str(), dev_name.c_str(), 1, progress.c_str()) != 0)
      return Fail(kMsgDownloadToDevFailed);
  } else {
    PCFileCopyToDevFn copy_to_dev = library->PCFileCopyToDev();
    if (copy_to_dev == nullptr) return Fail(kMsgLoadPcFileCopyToDevFailed);
    if (copy_to_dev(pc_path.c_str(), dev_name.c_str(), 1, kMsgNewFileProgress) != 0)
      return Fail(kMsgDownloadToDevFailed);
  }

  uint8_t fresh[kDevFileInfoSize] = {};
  if (FindDevFile(dev_name, fresh) != kDevFileFound) return Fail(kMsgRefetchInfoFailed);
  if (expected_length != 0 && GetU32(fresh + kDevFileLengthOffset) != expected_length)
    return Fail(FormatText(kMsgLengthCheckFailedFormat, dev_name.c_str()));
  return true;
}

}  // namespace ravelink
