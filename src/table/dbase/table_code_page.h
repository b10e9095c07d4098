// The code page a .dbf table declares for its texts: a .cpg file beside it
// (as GDAL and other GIS tools write it: "UTF-8", "936", "CP1252",
// "LDID/77", ...) or, without one, the language driver byte of its header.
#ifndef RAVELINK_TABLE_DBASE_TABLE_CODE_PAGE_H_
#define RAVELINK_TABLE_DBASE_TABLE_CODE_PAGE_H_

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace ravelink {
namespace dbf {

// The system's own code page, GBK: texts in it pass through unchanged.
inline constexpr unsigned kSystemCodePage = 936;

// The Windows code page of a language driver byte. 0 (none) and 0x57 (the
// machine's ANSI code page, GBK on the hosts this system serves) give
// kSystemCodePage, and so does a byte this table does not know.
unsigned LanguageDriverCodePage(uint8_t language_driver);

// The Windows code page a .cpg file's text names, or 0 when it names none
// that is known here.
unsigned CpgCodePage(const std::string& text);

// The code page of the table at `table_path` whose header holds
// `language_driver`: its .cpg file (same name, extension .cpg or .CPG) when
// there is one, else the language driver. A copy of the table under another
// name is read alike when `table_path` names the table it stands for. False
// with *error when the .cpg file cannot be read or names no known code
// page. Only a regular file is read: a FIFO, a device or a directory at the
// .cpg path is refused at once (never waited on), with the path in *error.
bool TableCodePage(Platform* platform, const std::string& table_path,
                   uint8_t language_driver, unsigned* code_page, std::string* error);

// The check of TableCodePage that needs no header: true when the table at
// `table_path` has no .cpg file or one that names a known code page; false
// with *error as TableCodePage gives it otherwise.
bool CheckCodePageFile(Platform* platform, const std::string& table_path, std::string* error);

}  // namespace dbf
}  // namespace ravelink

#endif  // RAVELINK_TABLE_DBASE_TABLE_CODE_PAGE_H_
