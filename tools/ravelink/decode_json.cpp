// The JSON framing shared by the decoders of `ravelink inspect`.
#include "cli_support/text_convert.h"
#include "frame/version.h"
#include "ravelink/file_decoders.h"

namespace ravelink {
namespace tool {

void BeginFileObject(tools::JsonWriter* json, const std::string& name, const char* type) {
  json->BeginObject();
  json->Key("file");
  json->String(tools::DisplayName(name));
  json->Key("type");
  json->String(type);
  json->Key("ravelink_version");
  json->String(RAVELINK_VERSION_TEXT);
}

void PrintTable(const tools::TextTable& table, const InspectOptions& options) {
  if (options.csv)
    table.PrintCsv(stdout);
  else
    table.Print(stdout);
}

void SchemaEntry(tools::JsonWriter* json, const std::string& name, int64_t offset, int64_t width) {
  json->BeginObject();
  json->Key("name");
  json->String(name);
  json->Key("offset");
  json->Int(offset);
  json->Key("width");
  json->Int(width);
  json->EndObject();
}

void WriteErrorObject(tools::JsonWriter* json, const std::string& name, const char* type,
                      const tools::Problem& problem) {
  BeginFileObject(json, name, type);
  json->Key("error");
  json->BeginObject();
  if (problem.has_offset) {
    json->Key("offset");
    json->Int(static_cast<int64_t>(problem.offset));
  }
  json->Key("what");
  json->String(tools::DisplayName(problem.what));
  json->EndObject();
  json->EndObject();
}

}  // namespace tool
}  // namespace ravelink
