// `ravelink inspect` for dBase tables: the header, the field descriptors and
// every record's values, read by the tools' own read-only lister, with the
// texts in the table's code page converted to GBK as the table reader does.
#include <cstdio>

#include "cli_support/dbf_lister.h"
#include "cli_support/table_texts.h"
#include "cli_support/terminal_text.h"
#include "cli_support/text_convert.h"
#include "ravelink/file_decoders.h"

namespace ravelink {
namespace tool {
namespace {

// The field type for JSON: the type letter, or for a byte that is not
// printable ASCII the one character whose code is that byte (U+0000 to
// U+00FF), which JsonQuote escapes when it is a control character.
std::string TypeText(char type) {
  const unsigned char b = static_cast<unsigned char>(type);
  if (b < 0x80) return std::string(1, type);
  return {static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F))};
}

// The table's texts as GBK: field names and every value.
void ConvertTexts(tools::TableTexts* texts, tools::DbfListing* l) {
  for (tools::DbfColumn& c : l->columns) c.name = texts->ToGbk(c.name);
  for (tools::DbfListing::Record& r : l->records)
    for (auto& v : r.values)
      if (v) *v = texts->ToGbk(*v);
}

}  // namespace

bool InspectDbf(const std::string& name, const std::vector<uint8_t>& data,
                const InspectOptions& options, tools::JsonWriter* json, tools::Problem* problem) {
  using tools::GbkToUtf8;
  tools::DbfListing l;
  if (!tools::ListDbf(data.data(), data.size(), &l, problem)) {
    if (options.json) {
      WriteErrorObject(json, name, "dbf", *problem);
    }
    return false;
  }
  // Standard input has no .cpg file beside it: its language driver counts.
  tools::TableTexts texts;
  std::string error;
  if (!texts.Open(options.platform, name == "-" ? std::string() : name, l.language_driver,
                  &error)) {
    problem->what = tools::DisplayName(error);
    problem->has_offset = false;
    if (options.json) WriteErrorObject(json, name, "dbf", *problem);
    return false;
  }
  ConvertTexts(&texts, &l);
  if (options.json) {
    BeginFileObject(json, name, "dbf");
    json->Key("version");
    json->Int(l.version);
    json->Key("record_count");
    json->Int(l.record_count);
    json->Key("header_length");
    json->Int(l.header_length);
    json->Key("record_length");
    json->Int(l.record_length);
    json->Key("language_driver");
    json->Int(l.language_driver);
    json->Key("code_page");
    json->Int(texts.code_page());
    json->Key("schema");
    json->BeginArray();
    for (const tools::DbfColumn& c : l.columns) {
      json->BeginObject();
      json->Key("name");
      json->String(GbkToUtf8(c.name));
      json->Key("offset");
      json->Int(static_cast<int64_t>(c.offset));
      json->Key("width");
      json->Int(static_cast<int64_t>(c.width));
      json->Key("type");
      json->String(TypeText(c.type));
      json->Key("decimals");
      json->Int(c.decimals);
      json->EndObject();
    }
    json->EndArray();
    json->Key("rows");
    json->BeginArray();
    for (size_t n = 0; n < l.records.size(); ++n) {
      const tools::DbfListing::Record& r = l.records[n];
      json->BeginObject();
      json->Key("ordinal");
      json->Int(static_cast<int64_t>(n));
      json->Key("deleted");
      json->Bool(r.deleted);
      json->Key("values");
      json->BeginObject();
      for (size_t i = 0; i < l.columns.size(); ++i) {
        json->Key(GbkToUtf8(l.columns[i].name));
        if (r.values[i])
          json->String(GbkToUtf8(*r.values[i]));
        else
          json->Null();
      }
      json->EndObject();
      json->EndObject();
    }
    json->EndArray();
    json->EndObject();
    return true;
  }
  if (!options.csv) {
    std::printf("%s: dBase table (version 0x%02X), %u records of %u bytes, %zu fields, "
                "code page %u (%s)\n",
                tools::ForLocale(tools::DisplayName(name)).c_str(), l.version, l.record_count,
                l.record_length, l.columns.size(), texts.code_page(), texts.source());
  }
  std::vector<std::string> headers = {"#"};
  for (const tools::DbfColumn& c : l.columns) headers.push_back(GbkToUtf8(c.name));
  tools::TextTable table(headers);
  for (size_t r = 0; r < l.records.size(); ++r) {
    std::vector<std::string> row = {std::to_string(r) + (l.records[r].deleted ? "*" : "")};
    for (const auto& v : l.records[r].values)
      row.push_back(v ? GbkToUtf8(*v) : options.csv ? "" : "NULL");
    table.AddRow(std::move(row));
  }
  PrintTable(table, options);
  return true;
}

}  // namespace tool
}  // namespace ravelink
