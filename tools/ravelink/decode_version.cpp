// `ravelink inspect` for banben.dat, the handheld's version file: its text,
// where its NUL is, and whether a download and an upload would accept it.
#include <cstdio>

#include "cli_support/terminal_text.h"
#include "cli_support/text_convert.h"
#include "cli_support/version_file.h"
#include "handheld/work_files.h"
#include "ravelink/file_decoders.h"

namespace ravelink {
namespace tool {
namespace {

void VerdictJson(tools::JsonWriter* json, const char* key, const tools::VersionVerdict& v) {
  json->Key(key);
  json->BeginObject();
  json->Key("accepted");
  json->Bool(v.accepted);
  json->Key("what");
  if (v.accepted)
    json->Null();
  else
    json->String(v.what);
  json->Key("message");
  if (v.accepted)
    json->Null();
  else
    json->String(tools::GbkToUtf8(v.message));
  json->EndObject();
}

std::vector<std::string> VerdictRow(const char* transfer, const tools::VersionVerdict& v) {
  return {transfer, v.accepted ? "accepted" : "refused",
          v.accepted ? "" : v.what + " (" + tools::GbkToUtf8(v.message) + ")"};
}

}  // namespace

bool InspectVersion(const std::string& name, const std::vector<uint8_t>& data,
                    const InspectOptions& options, tools::JsonWriter* json,
                    tools::Problem* problem) {
  const tools::VersionFile f = tools::ReadVersionFile(data.data(), data.size());
  if (options.json) {
    BeginFileObject(json, name, "banben");
    json->Key("length");
    json->Int(static_cast<int64_t>(f.length));
    json->Key("nul_offset");
    if (f.nul_offset)
      json->Int(static_cast<int64_t>(*f.nul_offset));
    else
      json->Null();
    json->Key("required");
    json->String(kRequiredDevVersion);
    json->Key("schema");
    json->BeginArray();
    SchemaEntry(json, "version", 0, static_cast<int64_t>(f.text.size()));
    json->EndArray();
    json->Key("rows");
    json->BeginArray();
    json->BeginObject();
    json->Key("ordinal");
    json->Int(0);
    json->Key("offset");
    json->Int(0);
    json->Key("values");
    json->BeginObject();
    json->Key("version");
    json->String(tools::GbkToUtf8(f.text));
    json->EndObject();
    json->EndObject();
    json->EndArray();
    VerdictJson(json, "download", f.download);
    VerdictJson(json, "upload", f.upload);
    json->EndObject();
  } else {
    if (!options.csv) {
      tools::PutText(stdout, tools::DisplayName(name) + ": banben.dat, " +
                                 std::to_string(f.length) + " bytes, " +
                                 tools::VersionFileSummary(f) +
                                 " (required: " + kRequiredDevVersion + ")\n");
    }
    tools::TextTable table({"transfer", "verdict", "why"});
    table.AddRow(VerdictRow("download", f.download));
    table.AddRow(VerdictRow("upload", f.upload));
    PrintTable(table, options);
  }
  if (f.accepted()) return true;
  problem->has_offset = false;
  const char* who = f.download.accepted ? "the upload refuses"
                    : f.upload.accepted ? "the download refuses"
                                        : "the download and the upload refuse";
  problem->what = std::string(who) +
                  " this version file: " + (f.download.accepted ? f.upload.what : f.download.what);
  return false;
}

}  // namespace tool
}  // namespace ravelink
