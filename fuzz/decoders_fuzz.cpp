// Fuzz target: the decoders of `ravelink inspect` (kdata.dat, index.dat,
// tqdat.dat, .dbf tables, banben.dat) on arbitrary bytes, each file read as
// standard input is (`inspect --type TYPE -`), and the upload's own check
// of the version file.
//
// The first byte chooses: byte % 5 the decoder (kdata, index, tqdat, dbf,
// banben), byte / 5 % 5 the output (JSON, text, CSV, text of every field,
// CSV of every field); the rest is the file. No decoder may crash or read
// out of bounds. The JSON must be RFC 8259 in UTF-8 and keep the frame
// docs/json-output.md gives it: "file", "type" and "ravelink_version";
// either "error" (with "what", and "offset" when the fault lies in a byte)
// or "schema" and "rows", each row's "values" keyed by exactly the schema's
// names in their order. A refused file names its fault at an offset inside
// the file or at its end. A version file is always shown whole, with each
// transfer's verdict, and refused exactly when a transfer refuses it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli_support/text_table.h"
#include "cli_support/work_files.h"
#include "json_tree.h"
#include "platform/system_platform.h"
#include "ravelink/file_decoders.h"
#include "upload/usb_fetch.h"

namespace {

using ravelink_fuzz::JsonReader;
using ravelink_fuzz::JsonValue;
using Kind = JsonValue::Kind;

constexpr const char* kTypeWords[] = {"kdata", "index", "tqdat", "dbf", "banben"};
constexpr int kVersionFile = 4;

void Require(bool ok, const char* what, const std::string& detail = std::string()) {
  if (ok) return;
  std::fprintf(stderr, "decoders_fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ",
               detail.c_str());
  std::abort();
}

bool IsInteger(const JsonValue* v) {
  return v != nullptr && v->Is(Kind::kNumber) &&
         v->text.find_first_of(".eE") == std::string::npos;
}

// A refusal names what is wrong, and where, inside the file or at its end.
void CheckProblem(const ravelink::tools::Problem& problem, size_t size) {
  Require(!problem.what.empty(), "a refused file without a description");
  Require(!problem.has_offset || problem.offset <= size, "a fault named past the end of the file",
          std::to_string(problem.offset) + " of " + std::to_string(size) + " bytes");
}

// Each transfer's verdict on a version file: {"accepted", "what", "message"}.
bool VerdictAccepted(const JsonValue& root, const char* transfer) {
  const JsonValue* v = root.Get(transfer);
  Require(v != nullptr && v->Is(Kind::kObject), "no verdict object", transfer);
  const JsonValue* accepted = v->Get("accepted");
  Require(accepted != nullptr && accepted->Is(Kind::kBool), "a verdict without \"accepted\"",
          transfer);
  const JsonValue* what = v->Get("what");
  Require(what != nullptr && (accepted->boolean ? what->Is(Kind::kNull)
                                                : what->Is(Kind::kString) && !what->text.empty()),
          "a verdict's \"what\" does not match \"accepted\"", transfer);
  return accepted->boolean;
}

// `whole`: the decoder wrote the file's schema and rows (an accepted file,
// and a version file either way).
void CheckJson(const std::string& json, const char* type, bool whole,
               const ravelink::tools::Problem& problem) {
  JsonValue root;
  std::string error;
  Require(JsonReader::Read(json, &root, &error), "inspect --json is not JSON", error);
  Require(root.Is(Kind::kObject), "the file's JSON is not an object");
  const JsonValue* file = root.Get("file");
  const JsonValue* t = root.Get("type");
  const JsonValue* version = root.Get("ravelink_version");
  Require(file != nullptr && file->Is(Kind::kString), "no \"file\" string");
  Require(t != nullptr && t->Is(Kind::kString) && t->text == type, "\"type\" is not", type);
  Require(version != nullptr && version->Is(Kind::kString), "no \"ravelink_version\" string");

  const JsonValue* refusal = root.Get("error");
  if (!whole) {
    Require(refusal != nullptr && refusal->Is(Kind::kObject), "a refused file without \"error\"");
    const JsonValue* what = refusal->Get("what");
    Require(what != nullptr && what->Is(Kind::kString) && !what->text.empty(),
            "\"error\" without \"what\"");
    const JsonValue* offset = refusal->Get("offset");
    Require(problem.has_offset ? IsInteger(offset) : offset == nullptr,
            "\"error\" and its \"offset\" disagree");
    Require(root.Get("schema") == nullptr && root.Get("rows") == nullptr,
            "a refused file with \"schema\" or \"rows\"");
    return;
  }
  Require(refusal == nullptr, "a file shown whole with \"error\"");
  const JsonValue* schema = root.Get("schema");
  const JsonValue* rows = root.Get("rows");
  Require(schema != nullptr && schema->Is(Kind::kArray), "no \"schema\" array");
  Require(rows != nullptr && rows->Is(Kind::kArray), "no \"rows\" array");
  std::vector<std::string> names;
  for (const JsonValue& entry : schema->items) {
    Require(entry.Is(Kind::kObject), "a schema entry is not an object");
    const JsonValue* name = entry.Get("name");
    Require(name != nullptr && name->Is(Kind::kString), "a schema entry without \"name\"");
    Require(IsInteger(entry.Get("width")), "a schema entry without an integer \"width\"");
    names.push_back(name->text);
  }
  for (size_t r = 0; r < rows->items.size(); ++r) {
    const JsonValue& row = rows->items[r];
    Require(row.Is(Kind::kObject), "a row is not an object");
    const JsonValue* ordinal = row.Get("ordinal");
    Require(IsInteger(ordinal) && ordinal->text == std::to_string(r),
            "a row's \"ordinal\" is not its position", std::to_string(r));
    const JsonValue* values = row.Get("values");
    Require(values != nullptr && values->Is(Kind::kObject), "a row without \"values\"");
    std::vector<std::string> keys;
    for (const auto& m : values->members) keys.push_back(m.first);
    Require(keys == names, "a row's keys are not the schema's names", std::to_string(r));
  }
}

// The transfers' rules for the version file, restated. The upload reads at
// most 20 bytes (into a buffer of that size) and needs the text before the
// first NUL among them to be exactly "K1.760"; its check is the library's
// UploadVersionMatches, run here as the upload runs it. The download needs
// a file of at least seven bytes whose first six, cut at an earlier NUL,
// are "K1.760".
bool UploadAccepts(const std::vector<uint8_t>& file) {
  uint8_t buffer[ravelink::kVersionBufferSize] = {};
  const size_t count = file.size() < sizeof buffer ? file.size() : sizeof buffer;
  if (count > 0) std::memcpy(buffer, file.data(), count);
  const bool matches = ravelink::UploadVersionMatches(buffer, count);
  const bool expected = count >= 7 && std::memcmp(buffer, "K1.760", 7) == 0;
  Require(matches == expected, "UploadVersionMatches disagrees with its rule");
  return matches;
}

bool DownloadAccepts(const std::vector<uint8_t>& file) {
  return file.size() >= 7 && std::memcmp(file.data(), "K1.760", 6) == 0;
}

void Inspect(int decoder, int output, const std::vector<uint8_t>& file) {
  using namespace ravelink::tool;
  static const std::unique_ptr<ravelink::Platform> platform = [] {
    ravelink::SystemPlatformOptions options;
    options.unattended = ravelink::Answer::kAbort;
    return ravelink::NewSystemPlatform(options);
  }();
  InspectOptions options;
  options.json = output == 0;
  options.csv = output == 2 || output == 4;
  options.all_fields = output >= 3;
  options.platform = platform.get();
  std::string json;
  ravelink::tools::JsonWriter writer(&json);
  ravelink::tools::Problem problem;
  const std::string name = "-";  // standard input: no .cpg file beside a table
  bool accepted = false;
  switch (decoder) {
    case 0: accepted = InspectKdata(name, file, options, &writer, &problem); break;
    case 1: accepted = InspectIndex(name, file, options, &writer, &problem); break;
    case 2: accepted = InspectTqdat(name, file, options, &writer, &problem); break;
    case 3: accepted = InspectDbf(name, file, options, &writer, &problem); break;
    default: accepted = InspectVersion(name, file, options, &writer, &problem); break;
  }
  if (!accepted) CheckProblem(problem, file.size());
  if (!options.json) {
    Require(json.empty(), "JSON written without --json");
    return;
  }
  const bool version_file = decoder == kVersionFile;
  CheckJson(json, kTypeWords[decoder], accepted || version_file, problem);
  if (version_file) {
    JsonValue root;
    std::string error;
    JsonReader::Read(json, &root, &error);
    const bool download = VerdictAccepted(root, "download");
    const bool upload = VerdictAccepted(root, "upload");
    Require(accepted == (download && upload), "refused, yet both transfers accept the file");
    Require(download == DownloadAccepts(file), "the download's verdict is not the download's rule");
    Require(upload == UploadAccepts(file), "the upload's verdict is not the upload's check");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The text and CSV outputs go to standard output; libFuzzer reports on
  // standard error.
  static FILE* const quiet = std::freopen("/dev/null", "w", stdout);
  (void)quiet;
  if (size == 0) return 0;
  const int decoder = data[0] % 5;
  const int output = data[0] / 5 % 5;
  const std::vector<uint8_t> file(data + 1, data + size);
  if (decoder == kVersionFile) UploadAccepts(file);
  Inspect(decoder, output, file);
  return 0;
}
