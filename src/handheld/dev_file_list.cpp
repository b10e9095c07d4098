// DevFileList: fetching the handheld's file list block by block and finding
// a name in it.
#include "handheld/dev_file_list.h"

#include <utility>

#include "handheld/dev_file_name.h"

namespace ravelink {

DevFileListStatus DevFileList::Fetch(const HandheldLibrary& library) {
  entries_.clear();
  count_ = 0;

  GetFileNumFn get_file_num = library.GetFileNum();
  if (get_file_num == nullptr) return DevFileListStatus::kNoGetFileNum;
  uint32_t count = 0;
  if (get_file_num(&count) != 0) return DevFileListStatus::kGetFileNumFailed;
  GetFileInfoFn get_file_info = library.GetFileInfo();
  if (get_file_info == nullptr) return DevFileListStatus::kNoGetFileInfo;
  // More files than the list holds cannot be looked through: refuse rather
  // than let the library write past the list.
  if (count > kDevFileListCapacity) return DevFileListStatus::kTooManyFiles;

  const uint32_t blocks = (count + kDevFileInfoBlock - 1) / kDevFileInfoBlock;
  std::vector<uint8_t> entries(static_cast<size_t>(blocks) * kDevFileInfoBlockBytes);
  for (uint32_t first = 0; first < count; first += kDevFileInfoBlock) {
    uint32_t scratch = 0;
    if (get_file_info(first, &entries[static_cast<size_t>(first) * kDevFileInfoSize], &scratch) !=
        0)
      return DevFileListStatus::kGetFileInfoFailed;
  }
  entries_ = std::move(entries);
  count_ = count;
  return DevFileListStatus::kFetched;
}

const uint8_t* DevFileList::Find(const std::string& name) const {
  const std::string wanted = UpperCaseGbk(name);
  for (uint32_t i = 0; i < count_; ++i) {
    const uint8_t* candidate = &entries_[static_cast<size_t>(i) * kDevFileInfoSize];
    if (UpperCaseGbk(TrimDevFileName(DevFileName(candidate))) == wanted) return candidate;
  }
  return nullptr;
}

}  // namespace ravelink
