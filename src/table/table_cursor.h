// TableCursor: what MeterReadingSet needs of a table backend (the dBase
// reader and updater; later ODBC). Opened by the set, owned by it.
#ifndef RAVELINK_TABLE_TABLE_CURSOR_H_
#define RAVELINK_TABLE_TABLE_CURSOR_H_

namespace ravelink {

class TableCursor {
 public:
  virtual ~TableCursor() = default;
};

}  // namespace ravelink

#endif  // RAVELINK_TABLE_TABLE_CURSOR_H_
