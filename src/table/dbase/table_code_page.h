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

// True when a .cpg file beside the table at `table_path` (same name,
// extension .cpg or .CPG) declares its code page; TableCodePage reads it
// then. A copy of the table under another name would not be read alike.
bool HasCodePageFile(Platform* platform, const std::string& table_path);

// The code page of the table at `table_path` whose header holds
// `language_driver`: its .cpg file (same name, extension .cpg or .CPG) when
// there is one, else the language driver. False with *error when the .cpg
// file names no known code page.
bool TableCodePage(Platform* platform, const std::string& table_path,
                   uint8_t language_driver, unsigned* code_page, std::string* error);

}  // namespace dbf
}  // namespace ravelink

#endif  // RAVELINK_TABLE_DBASE_TABLE_CODE_PAGE_H_
