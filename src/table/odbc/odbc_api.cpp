// Diagnostics and owned handles of the ODBC backend.
#include "table/odbc/odbc_api.h"

#include <cstring>

#include "platform/code_page.h"
#include "table/database_error.h"

namespace ravelink {
namespace odbc {

std::u16string Widen(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle, const char* fallback) {
  std::string text;
  if (handle != SQL_NULL_HANDLE) {
    GbkText gbk;
    for (SQLSMALLINT i = 1; i <= 20; ++i) {
      SQLWCHAR state[6] = {};
      SQLINTEGER native = 0;
      SQLWCHAR message[1024];
      SQLSMALLINT length = 0;
      SQLRETURN r = SQLGetDiagRecW(type, handle, i, state, &native, message,
                                   static_cast<SQLSMALLINT>(sizeof message / sizeof message[0]),
                                   &length);
      if (!Succeeded(r)) break;
      size_t n = static_cast<size_t>(length);
      if (n >= sizeof message / sizeof message[0]) n = sizeof message / sizeof message[0] - 1;
      std::string line;
      gbk.FromWide(reinterpret_cast<const char16_t*>(message), n, &line);
      std::string code;
      for (int k = 0; k < 5 && state[k]; ++k) code.push_back(static_cast<char>(state[k]));
      text += line + " (SQLSTATE " + code + ")\n";
    }
  }
  return text.empty() ? std::string(fallback) + "\n" : text;
}

bool HasState(SQLSMALLINT type, SQLHANDLE handle, const char* state) {
  for (SQLSMALLINT i = 1; i <= 20; ++i) {
    SQLCHAR got[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLRETURN r = SQLGetDiagRec(type, handle, i, got, &native, nullptr, 0, &length);
    if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) break;
    if (std::memcmp(got, state, std::strlen(state)) == 0) return true;
  }
  return false;
}

void ThrowDriverError(SQLSMALLINT type, SQLHANDLE handle, const char* what) {
  throw DatabaseError(kDriverError, Diagnostics(type, handle, what));
}

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    Reset();
    type_ = other.type_;
    handle_ = other.handle_;
    other.handle_ = SQL_NULL_HANDLE;
  }
  return *this;
}

Handle Handle::Allocate(SQLSMALLINT type, SQLHANDLE parent) {
  SQLHANDLE h = SQL_NULL_HANDLE;
  SQLRETURN r = SQLAllocHandle(type, parent, &h);
  if (!Succeeded(r)) {
    SQLSMALLINT parent_type = type == SQL_HANDLE_STMT ? SQL_HANDLE_DBC : SQL_HANDLE_ENV;
    if (parent == SQL_NULL_HANDLE)
      throw DatabaseError(kDriverError, "The ODBC driver manager could not be started.\n");
    ThrowDriverError(parent_type, parent, "The ODBC driver manager refused a handle.");
  }
  return Handle(type, h);
}

void Handle::Reset() {
  if (handle_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, handle_);
  handle_ = SQL_NULL_HANDLE;
}

}  // namespace odbc
}  // namespace ravelink
