// HandheldFiles: the file services the download uses on the handheld, over
// its USB transfer library: looking a file up by name, checking the
// firmware version in "banben.dat", and putting a PC file on the handheld
// with a check of its length there.
//
// Every failure is shown through Platform::ShowMessage (an OK box) and ends
// the service with its failure value; callers add no second message. Each
// service loads the library itself and frees it before returning; no state
// is kept between calls.
#ifndef RAVELINK_HANDHELD_HANDHELD_FILES_H_
#define RAVELINK_HANDHELD_HANDHELD_FILES_H_

#include <cstdint>
#include <string>

#include "h7720_api.h"
#include "handheld/dev_file_list.h"
#include "handheld/work_files.h"
#include "platform/platform.h"

namespace ravelink {

// The lookup results of FindDevFile.
inline constexpr int kDevFileLookupFailed = 0;  // a message was shown
inline constexpr int kDevFileFound = 1;         // the entry was copied out
inline constexpr int kDevFileNotListed = 2;     // no message, entry untouched

class HandheldFiles {
 public:
  // `platform` must outlive this object. `support_telephone` (GBK) is shown
  // when the handheld has no version file.
  HandheldFiles(Platform* platform, std::string support_telephone);

  // Looks `name` up in the handheld's file list (DevFileList::Find). The
  // first match in list order is copied (all 64 bytes) to `entry`. Returns
  // kDevFileLookupFailed (message shown; also for a handheld that lists more
  // than kDevFileListCapacity files), kDevFileFound, or kDevFileNotListed
  // (entry untouched).
  int FindDevFile(const std::string& name, uint8_t entry[kDevFileInfoSize]);

  // Copies "banben.dat" to "C:\Version.dat" and compares its first six bytes
  // (cut at an earlier NUL) with `required`, byte for byte. A `required`
  // shorter than six bytes gives false at once, without a message.
  // "C:\Version.dat" is deleted on every path on which it was opened.
  bool CheckDevVersion(const std::string& required);

  // Puts the PC file `pc_path` on the handheld as `dev_name`, deleting an
  // existing file of that name first (then pausing 500 ms), and checks that
  // the handheld lists it afterwards with `expected_length` bytes (0: any
  // length). The PC file is never changed. Once the old file has been
  // deleted it stays gone even if the copy fails.
  bool DownloadFileToDev(const std::string& pc_path, const std::string& dev_name,
                         uint32_t expected_length);

 private:
  bool Fail(const std::string& text);

  Platform* platform_;
  std::string support_telephone_;
};

}  // namespace ravelink

#endif  // RAVELINK_HANDHELD_HANDHELD_FILES_H_
