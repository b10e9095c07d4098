// LoadedSerialReceive: the serial link bound at its first use.
#include "frame/serial_link_library.h"

#include <memory>
#include <type_traits>

#include "hhlink_api.h"
#include "messages/messages.h"

namespace ravelink {
namespace {

// The operation looked up is the one the library declares.
static_assert(std::is_same_v<TxGetDataFn, decltype(&TxGetData)>);

// What the first call found; shared by the copies of one SerialReceive.
struct SerialLink {
  Platform* platform = nullptr;
  bool tried = false;
  std::unique_ptr<Library> library;
  TxGetDataFn tx_get_data = nullptr;

  // Loads the library and finds its operation once; false (after the one
  // message) when either is missing.
  bool Bind() {
    if (!tried) {
      tried = true;
      library = platform->LoadLibrary(kSerialLinkLibraryName);
      if (!library) {
        platform->ShowMessage(kMsgLoadHhLinkFailed, MessageKind::kWarning);
        return false;
      }
      tx_get_data = reinterpret_cast<TxGetDataFn>(library->Find(kTxGetDataName));
      if (tx_get_data == nullptr) {
        library.reset();
        platform->ShowMessage(kMsgLoadTxGetDataFailed, MessageKind::kWarning);
        return false;
      }
    }
    return tx_get_data != nullptr;
  }
};

}  // namespace

SerialReceive LoadedSerialReceive(Platform* platform) {
  auto link = std::make_shared<SerialLink>();
  link->platform = platform;
  return [link](int32_t port, int32_t speed, unsigned char** block, uint32_t* length,
                int32_t option) -> int32_t {
    if (!link->Bind()) return 0;
    return link->tx_get_data(port, speed, block, length, option);
  };
}

}  // namespace ravelink
