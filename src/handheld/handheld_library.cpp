// HandheldLibrary: loading the handheld's USB transfer library through the
// platform and looking its operations up by name.
#include "handheld/handheld_library.h"

#include <utility>

#include "messages/messages.h"

namespace ravelink {
namespace {

// A looked-up address as the operation's function pointer type.
template <typename Fn>
Fn As(void* address) {
  return reinterpret_cast<Fn>(address);
}

}  // namespace

std::unique_ptr<HandheldLibrary> HandheldLibrary::Load(Platform* platform) {
  std::unique_ptr<Library> library = platform->LoadLibrary(kHandheldLibraryName);
  if (!library) {
    platform->ShowMessage(kMsgLoadH7720Failed, MessageKind::kWarning);
    return nullptr;
  }
  return std::make_unique<HandheldLibrary>(std::move(library));
}

HandheldLibrary::HandheldLibrary(std::unique_ptr<Library> library) : library_(std::move(library)) {}

HandheldLibrary::~HandheldLibrary() = default;

void* HandheldLibrary::Find(const char* name) const { return library_->Find(name); }

GetFileNumFn HandheldLibrary::GetFileNum() const { return As<GetFileNumFn>(Find(kGetFileNumName)); }

GetFileInfoFn HandheldLibrary::GetFileInfo() const {
  return As<GetFileInfoFn>(Find(kGetFileInfoName));
}

DevFileCopyToPCFn HandheldLibrary::DevFileCopyToPC() const {
  return As<DevFileCopyToPCFn>(Find(kDevFileCopyToPCName));
}

PCFileCopyToDevFn HandheldLibrary::PCFileCopyToDev() const {
  return As<PCFileCopyToDevFn>(Find(kPCFileCopyToDevName));
}

DelDevFileFn HandheldLibrary::DelDevFile() const { return As<DelDevFileFn>(Find(kDelDevFileName)); }

}  // namespace ravelink
