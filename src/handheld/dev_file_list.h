// DevFileList: the handheld's list of files, fetched through its USB
// transfer library (GetFileNum, then GetFileInfo per block of 32 entries),
// and the look-up of a name in it. It shows no message: FindDevFile turns a
// failed fetch into its messages, and the upload goes on without the list.
#ifndef RAVELINK_HANDHELD_DEV_FILE_LIST_H_
#define RAVELINK_HANDHELD_DEV_FILE_LIST_H_

#include <cstdint>
#include <string>
#include <vector>

#include "h7720_api.h"
#include "handheld/handheld_library.h"

namespace ravelink {

// How many entries one list can hold (32 blocks of 32); a handheld that
// reports more cannot be looked through.
inline constexpr uint32_t kDevFileListCapacity = 1024;

// How a fetch of the list ended.
enum class DevFileListStatus {
  kFetched,
  kNoGetFileNum,       // the library does not export GetFileNum
  kGetFileNumFailed,   // GetFileNum did not return 0
  kNoGetFileInfo,      // the library does not export GetFileInfo
  kTooManyFiles,       // more than kDevFileListCapacity files; nothing fetched
  kGetFileInfoFailed,  // a GetFileInfo call did not return 0
};

class DevFileList {
 public:
  // Fetches the list through `library`, replacing what was held. GetFileInfo
  // is looked up even when the handheld has no files. Anything but kFetched
  // leaves the list empty.
  DevFileListStatus Fetch(const HandheldLibrary& library);

  // The first entry in list order (64 bytes) whose name, trimmed of ASCII
  // white space, equals `name` without regard to the case of single-byte
  // letters; `name` itself is not trimmed. nullptr when none does. Valid
  // until the next Fetch.
  const uint8_t* Find(const std::string& name) const;

 private:
  // count_ entries of kDevFileInfoSize bytes, in whole blocks of 32 (a
  // library may fill a block past the count), zeroed before the fetch.
  std::vector<uint8_t> entries_;
  uint32_t count_ = 0;
};

}  // namespace ravelink

#endif  // RAVELINK_HANDHELD_DEV_FILE_LIST_H_
