// HandheldLibrary: one loaded handle of the handheld's USB transfer library,
// with its operations looked up by name. Each service that needs the handheld
// loads its own and frees it (the destructor) before it returns.
#ifndef RAVELINK_HANDHELD_HANDHELD_LIBRARY_H_
#define RAVELINK_HANDHELD_HANDHELD_LIBRARY_H_

#include <memory>

#include "h7720_api.h"
#include "platform/platform.h"

namespace ravelink {

class HandheldLibrary {
 public:
  // Loads "H7720.dll" through `platform` (the POSIX platform maps the name to
  // libh7720.so, beside our own module first, then the loader's path). On
  // failure shows "加载h7720失败" and returns nullptr; nothing is held then.
  static std::unique_ptr<HandheldLibrary> Load(Platform* platform);

  explicit HandheldLibrary(std::unique_ptr<Library> library);
  HandheldLibrary(const HandheldLibrary&) = delete;
  HandheldLibrary& operator=(const HandheldLibrary&) = delete;
  ~HandheldLibrary();  // frees the library

  // Each looks its operation up by name now; nullptr when the library does
  // not export it. No message: the caller reports a missing operation.
  GetFileNumFn GetFileNum() const;
  GetFileInfoFn GetFileInfo() const;
  DevFileCopyToPCFn DevFileCopyToPC() const;
  PCFileCopyToDevFn PCFileCopyToDev() const;
  DelDevFileFn DelDevFile() const;

 private:
  void* Find(const char* name) const;

  std::unique_ptr<Library> library_;
};

}  // namespace ravelink

#endif  // RAVELINK_HANDHELD_HANDHELD_LIBRARY_H_
