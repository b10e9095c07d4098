// `ravelink inspect FILE...`: shows the handheld's work files, its version
// file and dBase tables readably, or as JSON, and names the first fault of a
// damaged one. A directory stands for the files in it that inspect knows.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli_support/command_line.h"
#include "cli_support/file_bytes.h"
#include "cli_support/terminal_text.h"
#include "cli_support/text_convert.h"
#include "frame/version.h"
#include "handheld/work_files.h"
#include "platform/system_platform.h"
#include "ravelink/commands.h"
#include "ravelink/file_decoders.h"

namespace ravelink {
namespace tool {
namespace {

const char kInspectHelp[] =
    "usage: ravelink inspect [OPTIONS] FILE|DIR...\n"
    "\n"
    "Decodes the handheld's work files kdata.dat, index.dat and tqdat.dat, its version\n"
    "file banben.dat (recognised by name, in any case) and dBase tables (.dbf) into\n"
    "tables on the terminal. A table's texts are read in its code page (a .cpg file\n"
    "beside it, else its language driver), as a download reads them. banben.dat shows\n"
    "its text and whether a download and an upload accept it. A DIR stands for the\n"
    "files in it that inspect knows (a handheld's directory, the work directory).\n"
    "A damaged file, a table in a code page the library refuses and a version file a\n"
    "transfer refuses are named with the reason (a damaged file with its first\n"
    "inconsistency and byte offset); a file of no known type is named and skipped.\n"
    "Every other FILE is still decoded. FILE - reads standard input (give --type).\n"
    "Control characters in the tables are shown as \\t, \\n, \\r or \\xHH.\n"
    "\n"
    "options:\n"
    "  --json          one JSON document: the file's object, or an array for several\n"
    "                  files or a DIR (the keys are described in docs/json-output.md)\n"
    "  --csv           the file's main table as CSV (RFC 4180), one header row; one FILE\n"
    "  --all-fields    kdata.dat: every field of every record, not only the main ones\n"
    "  --type TYPE     kdata, index, tqdat, banben or dbf, for every FILE whatever its\n"
    "                  name (not with a DIR)\n"
    "  -h, --help      show this help\n"
    "\n"
    "exit status: 0 every file was decoded and accepted, 1 a file was refused,\n"
    "             unreadable or of no known type, or a DIR held none, 2 a usage error\n";

enum Key { kHelp = 'h', kJson = 256, kCsv, kAllFields, kType };

const char kProgram[] = "ravelink inspect";
const char kStdin[] = "-";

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
  if (w == "banben") return FileType::kVersion;
  return FileType::kUnknown;
}

FileType TypeByName(const std::string& path) {
  const std::string base = Lower(tools::BaseName(path));
  if (base == kKdataDevName) return FileType::kKdata;
  if (base == kIndexDevName) return FileType::kIndex;
  if (base == kTqdatDevName) return FileType::kTqdat;
  if (base == kVersionDevName) return FileType::kVersion;
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".dbf") == 0) return FileType::kDbf;
  return FileType::kUnknown;
}

const char* TypeWord(FileType type) {
  switch (type) {
    case FileType::kKdata: return "kdata";
    case FileType::kIndex: return "index";
    case FileType::kTqdat: return "tqdat";
    case FileType::kDbf: return "dbf";
    case FileType::kVersion: return "banben";
    case FileType::kUnknown: break;
  }
  return nullptr;
}

// The JSON object of a file that was not decoded for a reason other than
// its contents: "file", "type" (null when unknown), "ravelink_version" and
// "error" with "what".
void WriteRefusal(tools::JsonWriter* json, const std::string& name, FileType type,
                  const std::string& what) {
  json->BeginObject();
  json->Key("file");
  json->String(tools::DisplayName(name));
  json->Key("type");
  if (const char* word = TypeWord(type))
    json->String(word);
  else
    json->Null();
  json->Key("ravelink_version");
  json->String(RAVELINK_VERSION_TEXT);
  json->Key("error");
  json->BeginObject();
  json->Key("what");
  json->String(tools::DisplayName(what));
  json->EndObject();
  json->EndObject();
}

bool ReadInput(const std::string& file, std::vector<uint8_t>* data, std::string* error) {
  if (file != kStdin) return tools::ReadFileBytes(file, data, error);
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) data->insert(data->end(), buf, buf + n);
  if (std::ferror(stdin)) {
    *error = "cannot read standard input";
    return false;
  }
  return true;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return path != kStdin && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The files of `dir` that inspect knows by name, in name order. False with
// *error when the directory cannot be listed.
bool KnownFilesIn(const std::string& dir, std::vector<std::string>* files, std::string* error) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) {
    *error = "cannot list " + dir + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d.get())) {
    const std::string name = e->d_name;
    if (TypeByName(name) == FileType::kUnknown) continue;
    struct stat st;
    const std::string path = tools::JoinPath(dir, name);
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(path);
  }
  std::sort(names.begin(), names.end());
  files->insert(files->end(), names.begin(), names.end());
  return true;
}

// What RunInspectCommand's steps return to go on; any other value is the
// command's exit code.
constexpr int kGoOn = -1;

// Reads the options into *options and *forced and the operands into
// *operands; kGoOn, or the exit code (--help, a usage error).
int ParseInspectLine(int argc, char** argv, InspectOptions* options, FileType* forced,
                     std::vector<std::string>* operands) {
  tools::CommandLine line;
  std::string error;
  if (!tools::ParseCommandLine(std::vector<std::string>(argv, argv + argc),
                               {{"help", kHelp, false},
                                {"json", kJson, false},
                                {"csv", kCsv, false},
                                {"all-fields", kAllFields, false},
                                {"type", kType, true}},
                               &line, &error)) {
    return tools::UsageError(kProgram, error);
  }
  for (const tools::ParsedOption& o : line.options) {
    switch (o.key) {
      case kHelp:
        std::fputs(kInspectHelp, stdout);
        return tools::kExitOk;
      case kJson:
        options->json = true;
        break;
      case kCsv:
        options->csv = true;
        break;
      case kAllFields:
        options->all_fields = true;
        break;
      case kType:
        *forced = TypeByWord(o.value);
        if (*forced == FileType::kUnknown)
          return tools::UsageError(kProgram, "--type takes kdata, index, tqdat, banben or dbf");
        break;
    }
  }
  *operands = line.operands;
  return kGoOn;
}

// Checks that the operands and options go together; kGoOn (*any_directory
// telling whether an operand is a directory) or a usage error's exit code.
int CheckOperands(const std::vector<std::string>& operands, const InspectOptions& options,
                  FileType forced, bool* any_directory) {
  if (operands.empty()) return tools::UsageError(kProgram, "no file given");
  if (options.json && options.csv) return tools::UsageError(kProgram, "--json or --csv, not both");
  size_t stdin_count = 0;
  *any_directory = false;
  for (const std::string& f : operands) {
    stdin_count += f == kStdin;
    if (IsDirectory(f)) {
      *any_directory = true;
      if (forced != FileType::kUnknown)
        return tools::UsageError(kProgram, "--type does not apply to a directory ('" +
                                               tools::DisplayName(f) + "')");
    }
  }
  if (options.csv && (operands.size() > 1 || *any_directory))
    return tools::UsageError(kProgram, "--csv takes one file");
  if (stdin_count > 1) return tools::UsageError(kProgram, "standard input (-) can be read once");
  if (stdin_count > 0 && forced == FileType::kUnknown)
    return tools::UsageError(kProgram, "standard input (-) needs --type");
  return kGoOn;
}

// The files to inspect: each operand, a directory replaced by the files it
// holds that inspect knows. False (after saying so) when a directory could
// not be listed or holds none.
bool ListFiles(const std::vector<std::string>& operands, std::vector<std::string>* files) {
  bool all_ok = true;
  for (const std::string& f : operands) {
    if (!IsDirectory(f)) {
      files->push_back(f);
      continue;
    }
    std::string list_error;
    const size_t before = files->size();
    if (!KnownFilesIn(f, files, &list_error)) {
      tools::PutText(stderr, "ravelink: inspect: " + tools::DisplayName(list_error) + "\n");
      all_ok = false;
    } else if (files->size() == before) {
      tools::PutText(stderr, "ravelink: inspect: " + tools::DisplayName(f) +
                                 ": no file inspect knows (kdata.dat, index.dat, tqdat.dat, "
                                 "banben.dat or a .dbf)\n");
      all_ok = false;
    }
  }
  return all_ok;
}

bool InspectData(FileType type, const std::string& file, const std::vector<uint8_t>& data,
                 const InspectOptions& options, tools::JsonWriter* json, tools::Problem* problem) {
  switch (type) {
    case FileType::kKdata:
      return InspectKdata(file, data, options, json, problem);
    case FileType::kIndex:
      return InspectIndex(file, data, options, json, problem);
    case FileType::kTqdat:
      return InspectTqdat(file, data, options, json, problem);
    case FileType::kVersion:
      return InspectVersion(file, data, options, json, problem);
    default:
      return InspectDbf(file, data, options, json, problem);
  }
}

// Shows one file as its type says, counting in *printed the files shown as
// text tables; false (after saying why) when it could not be shown.
bool InspectFile(const std::string& file, FileType type, const InspectOptions& options,
                 tools::JsonWriter* json, int* printed) {
  if (type == FileType::kUnknown) {
    const std::string what =
        "not a file inspect knows (kdata.dat, index.dat, tqdat.dat, "
        "banben.dat or a .dbf); give --type";
    tools::PutText(stderr, "ravelink: inspect: " + tools::DisplayName(file) + ": " + what + "\n");
    if (options.json) WriteRefusal(json, file, type, what);
    return false;
  }
  std::vector<uint8_t> data;
  std::string read_error;
  tools::Problem problem;
  problem.file = file;
  if (!ReadInput(file, &data, &read_error)) {
    tools::PutText(stderr, "ravelink: inspect: " + tools::DisplayName(read_error) + "\n");
    if (options.json) WriteRefusal(json, file, type, read_error);
    return false;
  }
  if (!options.json && !options.csv && (*printed)++ > 0) std::printf("\n");
  if (InspectData(type, file, data, options, json, &problem)) return true;
  problem.file = tools::DisplayName(file);
  tools::PutText(stderr,
                 "ravelink: inspect: " + tools::DisplayName(tools::ProblemText(problem)) + "\n");
  return false;
}

}  // namespace

int RunInspectCommand(int argc, char** argv) {
  InspectOptions options;
  FileType forced = FileType::kUnknown;
  std::vector<std::string> operands;
  int status = ParseInspectLine(argc, argv, &options, &forced, &operands);
  if (status != kGoOn) return status;
  bool any_directory = false;
  status = CheckOperands(operands, options, forced, &any_directory);
  if (status != kGoOn) return status;

  // The directories' files take their places among the operands.
  std::vector<std::string> files;
  bool all_ok = ListFiles(operands, &files);
  std::vector<FileType> types;
  for (const std::string& f : files)
    types.push_back(forced != FileType::kUnknown ? forced : TypeByName(f));
  SystemPlatformOptions platform_options;
  const std::unique_ptr<Platform> platform = NewSystemPlatform(platform_options);
  options.platform = platform.get();

  std::string out;
  tools::JsonWriter json(&out);
  const bool array = files.size() != 1 || any_directory;
  if (options.json && array) json.BeginArray();
  int printed = 0;  // files shown as text tables
  for (size_t i = 0; i < files.size(); ++i)
    if (!InspectFile(files[i], types[i], options, &json, &printed)) all_ok = false;
  if (options.json) {
    if (array) json.EndArray();
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
  }
  return all_ok ? tools::kExitOk : tools::kExitFailed;
}

}  // namespace tool
}  // namespace ravelink
