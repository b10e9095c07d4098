// `ravelink inspect FILE...`: shows the handheld's work files and dBase
// tables readably, or as JSON, and names the first fault of a damaged one.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/text_convert.h"
#include "frame/version.h"
#include "handheld/work_files.h"
#include "ravelink/commands.h"
#include "ravelink/file_decoders.h"

namespace ravelink {
namespace tool {
namespace {

const char kInspectHelp[] =
    "usage: ravelink inspect [--json] [--all-fields] [--type TYPE] FILE...\n"
    "\n"
    "Decodes the handheld's work files kdata.dat, index.dat and tqdat.dat (recognised\n"
    "by name, in any case) and dBase tables (.dbf) into tables on the terminal, in\n"
    "UTF-8. A damaged file is refused with its first inconsistency and its byte offset.\n"
    "Exits 0 when every file was decoded, 1 when one was refused or unreadable.\n"
    "\n"
    "options:\n"
    "  --json          one JSON document: the file's object, or an array for several\n"
    "  --all-fields    kdata.dat: every field of every record, not only the main ones\n"
    "  --type TYPE     kdata, index, tqdat or dbf, for every FILE whatever its name\n";

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

FileType TypeByWord(const std::string& word) {
  const std::string w = Lower(word);
  if (w == "kdata") return FileType::kKdata;
  if (w == "index") return FileType::kIndex;
  if (w == "tqdat") return FileType::kTqdat;
  if (w == "dbf") return FileType::kDbf;
  return FileType::kUnknown;
}

FileType TypeByName(const std::string& path) {
  const std::string base = Lower(tools::BaseName(path));
  if (base == kKdataDevName) return FileType::kKdata;
  if (base == kIndexDevName) return FileType::kIndex;
  if (base == kTqdatDevName) return FileType::kTqdat;
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".dbf") == 0) return FileType::kDbf;
  return FileType::kUnknown;
}

int Usage(const std::string& text) {
  std::fprintf(stderr, "ravelink: inspect: %s\n\n%s", text.c_str(), kInspectHelp);
  return 2;
}

}  // namespace

int RunInspectCommand(int argc, char** argv) {
  InspectOptions options;
  FileType forced = FileType::kUnknown;
  std::vector<std::string> files;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kInspectHelp, stdout);
      return 0;
    } else if (a == "--json") {
      options.json = true;
    } else if (a == "--all-fields") {
      options.all_fields = true;
    } else if (a == "--type") {
      if (i + 1 >= argc) return Usage("--type needs a value");
      forced = TypeByWord(argv[++i]);
      if (forced == FileType::kUnknown) return Usage("--type takes kdata, index, tqdat or dbf");
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option '" + a + "'");
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) return Usage("no file given");
  std::vector<FileType> types;
  for (const std::string& f : files) {
    FileType t = forced != FileType::kUnknown ? forced : TypeByName(f);
    if (t == FileType::kUnknown) {
      return Usage("cannot tell what " + f +
                   " is (not kdata.dat, index.dat, tqdat.dat or a .dbf); give --type");
    }
    types.push_back(t);
  }

  std::string out;
  tools::JsonWriter json(&out);
  if (options.json && files.size() > 1) json.BeginArray();
  bool all_ok = true;
  for (size_t i = 0; i < files.size(); ++i) {
    std::vector<uint8_t> data;
    std::string error;
    tools::Problem problem;
    problem.file = files[i];
    bool ok;
    if (!tools::ReadFileBytes(files[i], &data, &error)) {
      std::fprintf(stderr, "ravelink: inspect: %s\n", error.c_str());
      if (options.json) {
        json.BeginObject();
        json.Key("file");
        json.String(tools::DisplayName(files[i]));
        json.Key("ravelink_version");
        json.String(RAVELINK_VERSION_TEXT);
        json.Key("error");
        json.BeginObject();
        json.Key("what");
        json.String(error);
        json.EndObject();
        json.EndObject();
      }
      all_ok = false;
      continue;
    }
    if (!options.json && i > 0) std::printf("\n");
    switch (types[i]) {
      case FileType::kKdata:
        ok = InspectKdata(files[i], data, options, &json, &problem);
        break;
      case FileType::kIndex:
        ok = InspectIndex(files[i], data, options, &json, &problem);
        break;
      case FileType::kTqdat:
        ok = InspectTqdat(files[i], data, options, &json, &problem);
        break;
      default:
        ok = InspectDbf(files[i], data, options, &json, &problem);
        break;
    }
    if (!ok) {
      problem.file = files[i];
      std::fprintf(stderr, "ravelink: inspect: %s\n", tools::ProblemText(problem).c_str());
      all_ok = false;
    }
  }
  if (options.json) {
    if (files.size() > 1) json.EndArray();
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
  }
  return all_ok ? 0 : 1;
}

}  // namespace tool
}  // namespace ravelink
