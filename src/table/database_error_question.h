// The question the download and the upload ask when one row raises a
// DatabaseError: the error's text and code, with Abort, Retry and Ignore.
#ifndef RAVELINK_TABLE_DATABASE_ERROR_QUESTION_H_
#define RAVELINK_TABLE_DATABASE_ERROR_QUESTION_H_

#include "platform/platform.h"
#include "table/database_error.h"

namespace ravelink {

// Shows kMsgDatabaseErrorReport for `error` as an Abort/Retry/Ignore
// question and returns the answer.
Answer AskAboutDatabaseError(Platform* platform, const DatabaseError& error);

}  // namespace ravelink

#endif  // RAVELINK_TABLE_DATABASE_ERROR_QUESTION_H_
