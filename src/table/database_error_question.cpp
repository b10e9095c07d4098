// The database-error question.
#include "table/database_error_question.h"

#include "messages/messages.h"

namespace ravelink {

// Formats text and code into one question; an error raised with empty text, such as
// kDataTruncated, is identified by its number 1021 alone.
Answer AskAboutDatabaseError(Platform* platform, const DatabaseError& error) {
  return platform->ShowMessage(FormatText(kMsgDatabaseErrorReport, error.errorText().c_str(),
                                          static_cast<int>(error.returnCode())),
                               MessageKind::kAbortRetryIgnore);
}

}  // namespace ravelink
