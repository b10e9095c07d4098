// `ravelink inspect` for the handheld's work files: kdata.dat record by
// record and field by field, index.dat's header, cells and section lists,
// and tqdat.dat's names. The layouts are those of src/formats.
#include <cstdio>

#include "cli_support/terminal_text.h"
#include "cli_support/text_convert.h"
#include "formats/consumer_record.h"
#include "formats/section_index.h"
#include "formats/text_rules.h"
#include "ravelink/file_decoders.h"

namespace ravelink {
namespace tool {
namespace {

namespace cr = consumer_record;
namespace si = section_index;
using tools::GbkToUtf8;

std::string Text(const uint8_t* p, size_t n) { return GbkToUtf8(BoundedText(p, n)); }

// "11:1234.50 13:20.00" from the last-reading slots (last) or the
// this-reading fields of the types whose bit is set.
std::string Readings(const uint8_t* rec, bool last) {
  std::string s;
  for (const cr::ReadingType& t : cr::kReadingTypes) {
    if (!cr::HasReading(rec, t)) continue;
    if (!s.empty()) s += ' ';
    s += std::to_string(t.code) + ":" +
         GbkToUtf8(last ? cr::LastReadText(rec, t) : cr::FieldText(rec, t.this_read));
  }
  return s;
}

void FieldJson(tools::JsonWriter* json, const uint8_t* rec, const cr::Field& f) {
  switch (f.kind) {
    case cr::FieldKind::kZero:
      return;
    case cr::FieldKind::kByte:
      json->Key(f.name);
      json->Int(rec[f.offset]);
      return;
    case cr::FieldKind::kResultDate:
      json->Key(f.name);
      json->String(cr::ThisYmdText(rec));
      json->Key("THIS_YMD_BYTES");
      json->BeginArray();
      for (size_t i = 0; i < f.length; ++i) json->Int(static_cast<int8_t>(rec[f.offset + i]));
      json->EndArray();
      return;
    default:
      json->Key(f.name);
      json->String(Text(rec + f.offset, f.length));
  }
}

std::string FieldShown(const uint8_t* rec, const cr::Field& f) {
  switch (f.kind) {
    case cr::FieldKind::kZero: {
      size_t nonzero = 0;
      for (size_t i = 0; i < f.length; ++i) nonzero += rec[f.offset + i] != 0;
      return nonzero == 0 ? "" : std::to_string(nonzero) + " nonzero bytes";
    }
    case cr::FieldKind::kByte: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%u (0x%02X)", rec[f.offset], rec[f.offset]);
      return buf;
    }
    case cr::FieldKind::kResultDate: {
      std::string s = cr::ThisYmdText(rec) + "  [";
      for (size_t i = 0; i < f.length; ++i)
        s += (i ? " " : "") + std::to_string(static_cast<int8_t>(rec[f.offset + i]));
      return s + "]";
    }
    default:
      return Text(rec + f.offset, f.length);
  }
}

}  // namespace

namespace {

const uint8_t* RecordAt(const std::vector<uint8_t>& data, size_t r) {
  return data.data() + r * cr::kRecordSize;
}

// One record's object in the JSON of kdata.dat.
void KdataRowJson(tools::JsonWriter* json, const uint8_t* rec, size_t r) {
  json->BeginObject();
  json->Key("ordinal");
  json->Int(static_cast<int64_t>(r));
  json->Key("offset");
  json->Int(static_cast<int64_t>(r * cr::kRecordSize));
  json->Key("reading_types");
  json->BeginArray();
  for (const cr::ReadingType& t : cr::kReadingTypes)
    if (cr::HasReading(rec, t)) json->Int(t.code);
  json->EndArray();
  json->Key("values");
  json->BeginObject();
  for (const cr::Field& f : cr::kLayout) FieldJson(json, rec, f);
  json->EndObject();
  json->EndObject();
}

// kdata.dat's object: its counts, the schema of its fields and every record.
void KdataJson(const std::string& name, const std::vector<uint8_t>& data, size_t records,
               size_t read, tools::JsonWriter* json) {
  BeginFileObject(json, name, "kdata");
  json->Key("record_count");
  json->Int(static_cast<int64_t>(records));
  json->Key("read_count");
  json->Int(static_cast<int64_t>(read));
  json->Key("schema");
  json->BeginArray();
  for (const cr::Field& f : cr::kLayout) {
    if (f.kind == cr::FieldKind::kZero) continue;
    SchemaEntry(json, f.name, f.offset, f.length);
    if (f.kind == cr::FieldKind::kResultDate)
      SchemaEntry(json, "THIS_YMD_BYTES", f.offset, f.length);
  }
  json->EndArray();
  json->Key("rows");
  json->BeginArray();
  for (size_t r = 0; r < records; ++r) KdataRowJson(json, RecordAt(data, r), r);
  json->EndArray();
  json->EndObject();
}

// One CSV row per record, a column per field that is not a zero filler.
void KdataFieldsCsv(const std::vector<uint8_t>& data, size_t records) {
  std::vector<std::string> headers = {"ordinal"};
  for (const cr::Field& f : cr::kLayout)
    if (f.kind != cr::FieldKind::kZero) headers.push_back(f.name);
  tools::TextTable table(headers);
  for (size_t r = 0; r < records; ++r) {
    const uint8_t* rec = RecordAt(data, r);
    std::vector<std::string> row = {std::to_string(r)};
    for (const cr::Field& f : cr::kLayout)
      if (f.kind != cr::FieldKind::kZero) row.push_back(FieldShown(rec, f));
    table.AddRow(std::move(row));
  }
  table.PrintCsv(stdout);
}

// A table of offset, field and value for each record; zero fillers that
// hold only zeros are left out.
void KdataFieldTables(const std::vector<uint8_t>& data, size_t records) {
  for (size_t r = 0; r < records; ++r) {
    const uint8_t* rec = RecordAt(data, r);
    std::printf("\nrecord %zu (byte %zu)\n", r, r * cr::kRecordSize);
    tools::TextTable table({"offset", "field", "value"});
    for (const cr::Field& f : cr::kLayout) {
      std::string v = FieldShown(rec, f);
      if (f.kind == cr::FieldKind::kZero && v.empty()) continue;
      table.AddRow({std::to_string(f.offset), f.name, v});
    }
    table.Print(stdout);
  }
}

// The main table: a row per record with its key, readings and results.
void KdataSummary(const std::vector<uint8_t>& data, size_t records, const InspectOptions& options) {
  tools::TextTable table({"ordinal", "CONS_NO", "CONS_NAME", "SECT_NO", "last readings", "read",
                          "this readings", "THIS_YMD", "MR_STATUS", "EXCP_TYPE", "THIS_PQ",
                          "THIS_AMT"});
  for (size_t r = 0; r < records; ++r) {
    const uint8_t* rec = RecordAt(data, r);
    bool done = cr::ReadFlag(rec) != 0;
    table.AddRow({std::to_string(r), GbkToUtf8(cr::RecordKey(rec)),
                  GbkToUtf8(cr::FieldText(rec, cr::kCONS_NAME)),
                  GbkToUtf8(cr::FieldText(rec, cr::kSECT_NO)), Readings(rec, true),
                  done ? "yes" : "no", done ? Readings(rec, false) : "",
                  done ? cr::ThisYmdText(rec) : "", GbkToUtf8(cr::FieldText(rec, cr::kMR_STATUS)),
                  GbkToUtf8(cr::FieldText(rec, cr::kEXCP_TYPE)),
                  done ? GbkToUtf8(cr::FieldText(rec, cr::kTHIS_PQ)) : "",
                  done ? GbkToUtf8(cr::FieldText(rec, cr::kTHIS_AMT)) : ""});
  }
  PrintTable(table, options);
}

}  // namespace

bool InspectKdata(const std::string& name, const std::vector<uint8_t>& data,
                  const InspectOptions& options, tools::JsonWriter* json, tools::Problem* problem) {
  if (!tools::CheckKdata(data.data(), data.size(), problem)) {
    if (options.json) WriteErrorObject(json, name, "kdata", *problem);
    return false;
  }
  const size_t records = data.size() / cr::kRecordSize;
  size_t read = 0;
  for (size_t r = 0; r < records; ++r) read += cr::ReadFlag(RecordAt(data, r)) != 0;
  if (options.json) {
    KdataJson(name, data, records, read, json);
    return true;
  }
  if (options.csv && options.all_fields) {
    KdataFieldsCsv(data, records);
    return true;
  }
  if (!options.csv) {
    std::printf("%s: kdata.dat, %zu records of 619 bytes, %zu read\n",
                tools::ForLocale(tools::DisplayName(name)).c_str(), records, read);
  }
  if (options.all_fields) {
    KdataFieldTables(data, records);
    return true;
  }
  KdataSummary(data, records, options);
  return true;
}

namespace {

// One consumer's object in the JSON of index.dat: its cells by tag.
void IndexRowJson(tools::JsonWriter* json, const std::vector<uint8_t>& data, uint32_t n,
                  uint32_t k) {
  json->BeginObject();
  json->Key("ordinal");
  json->Int(k);
  json->Key("values");
  json->BeginObject();
  for (size_t c = 0; c < si::kColumnCount; ++c) {
    json->Key(si::kColumns[c].tag);
    if (c == si::kCbbz) {
      json->Int(data[si::ColumnOffset(c, n) + k]);
    } else {
      json->String(GbkToUtf8(si::CellText(data.data(), n, c, k)));
    }
  }
  json->EndObject();
  json->EndObject();
}

void SectionJson(tools::JsonWriter* json, const si::ParsedSection& s) {
  json->BeginObject();
  json->Key("name");
  json->String(GbkToUtf8(s.name));
  json->Key("size");
  json->Int(s.size);
  json->Key("list_offset");
  json->Int(s.list_offset);
  json->Key("ordinals");
  json->BeginArray();
  for (uint16_t o : s.ordinals) json->Int(o);
  json->EndArray();
  json->EndObject();
}

// index.dat's object: its header, the schema of its columns, the
// consumers' cells and the section lists.
void IndexJson(const std::string& name, const std::vector<uint8_t>& data,
               const si::ParsedIndex& parsed, tools::JsonWriter* json) {
  const uint32_t n = parsed.consumer_count;
  BeginFileObject(json, name, "index");
  json->Key("consumer_count");
  json->Int(n);
  json->Key("section_table_offset");
  json->Int(parsed.section_table_offset);
  json->Key("schema");
  json->BeginArray();
  for (size_t c = 0; c < si::kColumnCount; ++c)
    SchemaEntry(json, si::kColumns[c].tag, si::ColumnOffset(c, n), si::kColumns[c].width);
  json->EndArray();
  json->Key("rows");
  json->BeginArray();
  for (uint32_t k = 0; k < n; ++k) IndexRowJson(json, data, n, k);
  json->EndArray();
  json->Key("sections");
  json->BeginArray();
  for (const si::ParsedSection& s : parsed.sections) SectionJson(json, s);
  json->EndArray();
  json->EndObject();
}

// The consumers' cells as CSV, a column per tag.
void IndexCellsCsv(const std::vector<uint8_t>& data, uint32_t n) {
  std::vector<std::string> headers = {"ordinal"};
  for (size_t c = 0; c < si::kColumnCount; ++c) headers.push_back(si::kColumns[c].tag);
  tools::TextTable cells(headers);
  for (uint32_t k = 0; k < n; ++k) {
    std::vector<std::string> row = {std::to_string(k)};
    for (size_t c = 0; c < si::kColumnCount; ++c) {
      row.push_back(c == si::kCbbz ? std::to_string(data[si::ColumnOffset(c, n) + k])
                                   : GbkToUtf8(si::CellText(data.data(), n, c, k)));
    }
    cells.AddRow(std::move(row));
  }
  cells.PrintCsv(stdout);
}

// A section's ordinals, the first 12 and the last when there are more than 14.
std::string OrdinalsShown(const si::ParsedSection& s) {
  std::string ordinals;
  for (size_t j = 0; j < s.ordinals.size(); ++j) {
    if (j == 12 && s.ordinals.size() > 14) {
      ordinals += " ... " + std::to_string(s.ordinals.back());
      break;
    }
    ordinals += (j ? " " : "") + std::to_string(s.ordinals[j]);
  }
  return ordinals;
}

// The header line, the table of sections and the table of consumers.
void IndexText(const std::string& name, const std::vector<uint8_t>& data,
               const si::ParsedIndex& parsed) {
  const uint32_t n = parsed.consumer_count;
  std::printf("%s: index.dat, %u consumers, %zu sections, section table at byte %u, %zu bytes\n",
              tools::ForLocale(tools::DisplayName(name)).c_str(), n, parsed.sections.size(),
              parsed.section_table_offset, data.size());
  std::printf("\nsections\n");
  tools::TextTable sections({"entry", "name", "size", "list offset", "ordinals"});
  for (size_t e = 0; e < parsed.sections.size(); ++e) {
    const si::ParsedSection& s = parsed.sections[e];
    sections.AddRow({std::to_string(e), s.name.empty() ? "(none)" : GbkToUtf8(s.name),
                     std::to_string(s.size), std::to_string(s.list_offset), OrdinalsShown(s)});
  }
  sections.Print(stdout);
  std::printf("\nconsumers\n");
  tools::TextTable cells({"ordinal", "hhhh", "yhmc", "dbbh", "zcbh", "cbb", "kfc"});
  for (uint32_t k = 0; k < n; ++k) {
    auto cell = [&](size_t c) { return GbkToUtf8(si::CellText(data.data(), n, c, k)); };
    cells.AddRow({std::to_string(k), cell(si::kHhhh), cell(si::kYhmc), cell(si::kDbbh),
                  cell(si::kZcbh), cell(si::kCbb), "[" + cell(si::kKfc) + "]"});
  }
  cells.Print(stdout);
}

}  // namespace

bool InspectIndex(const std::string& name, const std::vector<uint8_t>& data,
                  const InspectOptions& options, tools::JsonWriter* json, tools::Problem* problem) {
  si::ParsedIndex parsed;
  if (!tools::CheckIndex(data.data(), data.size(), &parsed, problem)) {
    if (options.json) WriteErrorObject(json, name, "index", *problem);
    return false;
  }
  if (options.json) {
    IndexJson(name, data, parsed, json);
    return true;
  }
  if (options.csv) {  // the consumers' cells, as the main table
    IndexCellsCsv(data, parsed.consumer_count);
    return true;
  }
  IndexText(name, data, parsed);
  return true;
}

bool InspectTqdat(const std::string& name, const std::vector<uint8_t>& data,
                  const InspectOptions& options, tools::JsonWriter* json, tools::Problem* problem) {
  std::vector<std::string> names;
  if (!tools::CheckTqdat(data.data(), data.size(), &names, problem)) {
    if (options.json) WriteErrorObject(json, name, "tqdat", *problem);
    return false;
  }
  if (options.json) {
    BeginFileObject(json, name, "tqdat");
    json->Key("schema");
    json->BeginArray();
    SchemaEntry(json, "name", 0, 31);
    json->EndArray();
    json->Key("rows");
    json->BeginArray();
    for (size_t k = 0; k < names.size(); ++k) {
      json->BeginObject();
      json->Key("ordinal");
      json->Int(static_cast<int64_t>(k));
      json->Key("offset");
      json->Int(static_cast<int64_t>(k * 31));
      json->Key("values");
      json->BeginObject();
      json->Key("name");
      json->String(GbkToUtf8(names[k]));
      json->EndObject();
      json->EndObject();
    }
    json->EndArray();
    json->EndObject();
    return true;
  }
  if (!options.csv)
    std::printf("%s: tqdat.dat, %zu section names\n", tools::ForLocale(tools::DisplayName(name)).c_str(),
                names.size());
  tools::TextTable table({"slot", "offset", "name"});
  for (size_t k = 0; k < names.size(); ++k) {
    table.AddRow({std::to_string(k), std::to_string(k * 31), GbkToUtf8(names[k])});
  }
  PrintTable(table, options);
  return true;
}

}  // namespace tool
}  // namespace ravelink
