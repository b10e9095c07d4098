// KeptUpdates: what a table backend that keeps updates and writes them
// later, in batches, offers a walk that can take their failures afterwards
// (the ODBC cursor on PostgreSQL). A backend that writes at once has none.
#ifndef RAVELINK_TABLE_KEPT_UPDATES_H_
#define RAVELINK_TABLE_KEPT_UPDATES_H_

#include <cstdint>

#include "table/database_error.h"

namespace ravelink {

// A kept update that failed when it was written: the tag it was made under
// and the error that UpdateRow would have thrown for it.
struct UpdateFailure {
  uint32_t tag = 0;
  DatabaseError error{0, ""};
};

class KeptUpdates {
 public:
  virtual ~KeptUpdates() = default;
  // From now on the backend may keep what UpdateRow writes and write it
  // later, in batches; UpdateRow then throws only what it finds before
  // anything is sent. `tag` labels the updates made until the next call.
  virtual void SetUpdateTag(uint32_t tag) = 0;
  // Writes the kept updates first when `write_all` (else only when a
  // batch is full, as UpdateRow does). Returns the first failed update, in
  // the order they were made; the updates kept after it are not written
  // until the failure is taken and DropUpdates has been told which of them
  // to drop. MoveFirst and Close write every kept update first; a failure
  // then drops the updates after it and is thrown.
  virtual bool TakeUpdateFailure(bool write_all, UpdateFailure* failure) = 0;
  // Drops the kept updates made under `tag`, or all of them.
  virtual void DropUpdates(bool all, uint32_t tag) = 0;
};

}  // namespace ravelink

#endif  // RAVELINK_TABLE_KEPT_UPDATES_H_
