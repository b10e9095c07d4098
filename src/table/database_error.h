// DatabaseError: the error that every MeterReadingSet operation can raise.
// It carries the error's own message text and a signed 16-bit return code:
// a negative code from the data source's driver (with its messages as the
// text), or one of the recordset layer's own codes from 1001 up (with an
// empty text).
#ifndef RAVELINK_TABLE_DATABASE_ERROR_H_
#define RAVELINK_TABLE_DATABASE_ERROR_H_

#include <cstdint>
#include <exception>
#include <string>

namespace ravelink {

// The recordset layer's own return codes.
enum DatabaseErrorCode : int16_t {
  kDriverError = -1,          // the driver reported an error
  kNotInEditMode = 1005,      // Update without Edit
  kUpdateChangedMany = 1006,  // Update changed more than one row
  kNoCurrentRow = 1007,       // Edit at end
  kUpdateChangedNone = 1008,  // Update changed no row
  kNotUpdatable = 1009,       // Edit on a set that cannot be updated
  kNoRows = 1016,             // MoveFirst on an empty set, MoveNext at end
  kDataTruncated = 1021,      // a fetched value did not fit its binding
  kPositionedUpdateFailed = 1024,
};

class DatabaseError : public std::exception {
 public:
  DatabaseError(int16_t return_code, std::string error_text)
      : returnCode_(return_code), errorText_(std::move(error_text)) {}

  int16_t returnCode() const { return returnCode_; }
  const std::string& errorText() const { return errorText_; }
  const char* what() const noexcept override { return errorText_.c_str(); }

 private:
  int16_t returnCode_;
  std::string errorText_;
};

}  // namespace ravelink

#endif  // RAVELINK_TABLE_DATABASE_ERROR_H_
