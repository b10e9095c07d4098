// The ODBC declarations of the platform's driver manager (unixODBC's or
// odbc32's sql.h and sqlext.h), with the wide-character helpers and the
// owned handles the ODBC backend uses.
#ifndef RAVELINK_TABLE_ODBC_ODBC_API_H_
#define RAVELINK_TABLE_ODBC_ODBC_API_H_

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <string>

namespace ravelink {
namespace odbc {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC wide characters are UTF-16");

inline SQLWCHAR* W(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(&s[0]); }
inline SQLWCHAR* W(const char16_t* s) {
  return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(s));
}
// ASCII text as wide characters.
std::u16string Widen(const std::string& ascii);

inline bool Succeeded(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

// The diagnostic records of `handle`, one line each ("message (SQLSTATE
// xxxxx)"), as GBK text; `fallback` when the driver left none.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle, const char* fallback);
// Whether any diagnostic record of `handle` has SQLSTATE `state` (or, for
// a shorter `state`, one that begins with it: "08", a connection error).
bool HasState(SQLSMALLINT type, SQLHANDLE handle, const char* state);

// Throws DatabaseError(-1) with the handle's diagnostics.
[[noreturn]] void ThrowDriverError(SQLSMALLINT type, SQLHANDLE handle, const char* what);

// An owned ODBC handle, freed by the destructor.
class Handle {
 public:
  Handle() = default;
  Handle(SQLSMALLINT type, SQLHANDLE handle) : type_(type), handle_(handle) {}
  Handle(Handle&& other) noexcept : type_(other.type_), handle_(other.handle_) {
    other.handle_ = SQL_NULL_HANDLE;
  }
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Reset(); }

  // Allocates a handle of `type` under `parent`; throws DatabaseError on
  // failure.
  static Handle Allocate(SQLSMALLINT type, SQLHANDLE parent);
  void Reset();
  SQLHANDLE get() const { return handle_; }
  SQLSMALLINT type() const { return type_; }
  explicit operator bool() const { return handle_ != SQL_NULL_HANDLE; }
  // Throws with this handle's diagnostics when `r` is not a success.
  void Check(SQLRETURN r, const char* what) const {
    if (!Succeeded(r)) ThrowDriverError(type_, handle_, what);
  }

 private:
  SQLSMALLINT type_ = SQL_HANDLE_STMT;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

}  // namespace odbc
}  // namespace ravelink

#endif  // RAVELINK_TABLE_ODBC_ODBC_API_H_
