// The serial line on Windows: a COM device through the communications API,
// 8N1 at the requested speed, no flow control. Each read waits at most its
// timeout (a total read timeout in COMMTIMEOUTS), so a silent line ends the
// call.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include "serial_port.h"

namespace hhlink {
namespace {

constexpr DWORD kWriteTimeoutMs = 5000;
// For reading bytes that are already queued: they come at once.
constexpr int kDrainTimeoutMs = 100;

class Win32SerialPort final : public SerialPort {
 public:
  explicit Win32SerialPort(HANDLE handle) : handle_(handle) {}
  ~Win32SerialPort() override { ::CloseHandle(handle_); }

  // Sets the total read timeout when it changes: a read returns when all
  // bytes asked for have arrived, or after `timeout_ms` with fewer.
  bool SetReadTimeout(int timeout_ms) {
    const DWORD wanted = timeout_ms < 1 ? 1 : static_cast<DWORD>(timeout_ms);
    if (wanted == read_timeout_ms_) return true;
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = 0;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = wanted;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = kWriteTimeoutMs;
    if (!::SetCommTimeouts(handle_, &t)) return false;
    read_timeout_ms_ = wanted;
    return true;
  }

  // Bytes already received and not yet read; -1 on failure.
  long Queued() {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(handle_, &errors, &status)) return -1;
    return static_cast<long>(status.cbInQue);
  }

  // Reads exactly what is queued (up to capacity), or waits for one byte and
  // then takes whatever followed it. Asking only for bytes that are there,
  // or for one, makes every read return as soon as data is in, whether or
  // not the driver implements the "return at once" timeout form.
  long Read(uint8_t* buffer, size_t capacity, int timeout_ms) override {
    if (closed_) return kClosed;
    const DWORD limit = capacity > 65536 ? 65536 : static_cast<DWORD>(capacity);
    long queued = Queued();
    if (queued < 0) return Close();
    DWORD got = 0;
    if (queued == 0) {
      if (!SetReadTimeout(timeout_ms) || !::ReadFile(handle_, buffer, 1, &got, nullptr)) {
        return Close();
      }
      if (got == 0) return kTimedOut;
      queued = Queued();
      if (queued < 0) return Close();
    }
    const DWORD more = std::min<DWORD>(static_cast<DWORD>(queued), limit - got);
    if (more > 0) {
      DWORD extra = 0;
      if (!SetReadTimeout(kDrainTimeoutMs) ||
          !::ReadFile(handle_, buffer + got, more, &extra, nullptr)) {
        return Close();
      }
      got += extra;
    }
    return got == 0 ? kTimedOut : static_cast<long>(got);
  }

  bool Write(const uint8_t* data, size_t size) override {
    while (size > 0) {
      DWORD put = 0;
      const DWORD chunk = size > 65536 ? 65536 : static_cast<DWORD>(size);
      if (!::WriteFile(handle_, data, chunk, &put, nullptr) || put == 0) return false;
      data += put;
      size -= put;
    }
    return true;
  }

 private:
  long Close() {
    closed_ = true;
    return kClosed;
  }

  HANDLE handle_;
  DWORD read_timeout_ms_ = 0;
  bool closed_ = false;
};

}  // namespace

std::string DefaultSerialDeviceName(int32_t port) {
  if (port < 1) return std::string();
  return "\\\\.\\COM" + std::to_string(port);
}

std::unique_ptr<SerialPort> OpenSerialPort(const std::string& device, int32_t speed,
                                           std::string* cause) {
  if (device.empty() || speed <= 0) {
    if (cause != nullptr) *cause = "no device name or speed";
    return nullptr;
  }
  HANDLE handle = ::CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (cause != nullptr) *cause = "Windows error " + std::to_string(::GetLastError());
    return nullptr;
  }
  auto port = std::make_unique<Win32SerialPort>(handle);  // closes the handle on every path
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (cause != nullptr) *cause = "the line cannot be set up";  // for the failures below
  if (!::GetCommState(handle, &dcb)) return nullptr;
  dcb.BaudRate = static_cast<DWORD>(speed);
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = FALSE;
  if (!::SetCommState(handle, &dcb)) return nullptr;
  if (!port->SetReadTimeout(1000)) return nullptr;
  ::PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
  return port;
}

}  // namespace hhlink
