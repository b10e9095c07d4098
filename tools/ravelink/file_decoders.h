// The decoders of `ravelink inspect`: each shows one file as tables on the
// terminal (UTF-8) or as one JSON object, or names the file's first
// inconsistency with its byte offset.
#ifndef RAVELINK_TOOLS_RAVELINK_FILE_DECODERS_H_
#define RAVELINK_TOOLS_RAVELINK_FILE_DECODERS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cli_support/text_table.h"
#include "cli_support/work_files.h"
#include "platform/platform.h"

namespace ravelink {
namespace tool {

enum class FileType { kUnknown, kKdata, kIndex, kTqdat, kDbf, kVersion };

struct InspectOptions {
  bool json = false;
  bool csv = false;         // the main table as CSV, without the summary line
  bool all_fields = false;  // kdata.dat: every field of every record
  Platform* platform = nullptr;  // finds a table's .cpg file
};

// Each decoder takes the file's name (for messages) and its bytes. With
// options.json it writes one object to *json (with "error" when the file is
// refused; docs/json-output.md describes the objects); otherwise it prints
// to stdout. Returns false, with *problem set, when the file is damaged.
// Every object has "schema" (the columns: "name" and "width" at least) and
// "rows" (each with "ordinal" and "values", keyed by the schema's names).
// Opens the JSON object of one file with its "file", "type" and
// "ravelink_version" (the version of the tool that read it) members.
void BeginFileObject(tools::JsonWriter* json, const std::string& name, const char* type);
// Prints `table` as the options say: aligned text or CSV.
void PrintTable(const tools::TextTable& table, const InspectOptions& options);
// Writes one entry of "schema".
void SchemaEntry(tools::JsonWriter* json, const std::string& name, int64_t offset, int64_t width);
// Writes the whole JSON object of a refused file: "file", "type" and an
// "error" object with the byte offset (when the fault has one) and what is
// wrong.
void WriteErrorObject(tools::JsonWriter* json, const std::string& name, const char* type,
                      const tools::Problem& problem);

bool InspectKdata(const std::string& name, const std::vector<uint8_t>& data,
                  const InspectOptions& options, tools::JsonWriter* json, tools::Problem* problem);
bool InspectIndex(const std::string& name, const std::vector<uint8_t>& data,
                  const InspectOptions& options, tools::JsonWriter* json, tools::Problem* problem);
bool InspectTqdat(const std::string& name, const std::vector<uint8_t>& data,
                  const InspectOptions& options, tools::JsonWriter* json, tools::Problem* problem);
bool InspectDbf(const std::string& name, const std::vector<uint8_t>& data,
                const InspectOptions& options, tools::JsonWriter* json, tools::Problem* problem);
// banben.dat: the version text, its NUL and each transfer's verdict. False
// (with *problem) when a transfer would refuse it; the object is whole then.
bool InspectVersion(const std::string& name, const std::vector<uint8_t>& data,
                    const InspectOptions& options, tools::JsonWriter* json,
                    tools::Problem* problem);

}  // namespace tool
}  // namespace ravelink

#endif  // RAVELINK_TOOLS_RAVELINK_FILE_DECODERS_H_
