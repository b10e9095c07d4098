// `init`, `sections` and `consumers`: preparing an empty handheld and
// showing what a download put on it, as the handheld's screens list it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli_support/command_line.h"
#include "cli_support/file_bytes.h"
#include "cli_support/terminal_text.h"
#include "cli_support/text_convert.h"
#include "cli_support/text_table.h"
#include "cli_support/work_files.h"
#include "formats/consumer_record.h"
#include "formats/section_index.h"
#include "emulator/handheld_commands.h"
#include "handheld/handheld_files.h"
#include "handheld/work_files.h"

namespace ravelink {
namespace handheld_tool {
namespace {

namespace cr = consumer_record;
namespace si = section_index;
using tools::GbkToUtf8;

const char kInitHelp[] =
    "usage: ravelink-handheld init DIR\n"
    "\n"
    "Makes DIR an empty handheld: creates it if needed, removes the work files of an\n"
    "earlier download (kdata.dat, index.dat, tqdat.dat, DataBase.dbf) and writes\n"
    "banben.dat with the firmware version K1.760 and a NUL.\n";

const char kSectionsHelp[] =
    "usage: ravelink-handheld sections DIR\n"
    "\n"
    "Lists the section names of tqdat.dat in their order, each with the number of its\n"
    "consumers found through index.dat (the section without a name shows as 其它).\n";

const char kConsumersHelp[] =
    "usage: ravelink-handheld consumers DIR SECTION\n"
    "\n"
    "Lists the consumers of SECTION (a name as 'sections' shows it) in ordinal order:\n"
    "ordinal, consumer number (hhhh), name (yhmc), meter number (dbbh), asset number\n"
    "(zcbh), the reading types with their last readings from kdata.dat, and the\n"
    "readings entered so far.\n";

// The positional arguments; false (after printing) on an unknown option.
bool Positional(const std::vector<std::string>& args, const char* help,
                std::vector<std::string>* out, int* status) {
  tools::CommandLine line;
  if (!ParseArguments(args, {}, help, &line, status)) return false;
  *out = line.operands;
  return true;
}

// "ravelink-handheld read" from the help's first line "usage: ravelink-handheld read ...".
std::string CommandOf(const char* help) {
  std::string first(help, std::strcspn(help, "\n"));
  if (first.compare(0, 7, "usage: ") == 0) first.erase(0, 7);
  const size_t tool_end = first.find(' ');
  const size_t command_end = first.find(' ', tool_end == std::string::npos ? 0 : tool_end + 1);
  if (command_end != std::string::npos) first.resize(command_end);
  return first;
}

}  // namespace

int Refuse(const std::string& text) {
  tools::PutText(stderr, "ravelink-handheld: " + text + "\n");
  return kExitRefused;
}

int UsageError(const std::string& text, const char* help) {
  return tools::UsageError(CommandOf(help), text);
}

bool ParseArguments(const std::vector<std::string>& args,
                    std::vector<tools::OptionDefinition> accepted, const char* help,
                    tools::CommandLine* line, int* status) {
  accepted.push_back({"help", 'h', false});
  std::string error;
  if (!tools::ParseCommandLine(args, accepted, line, &error)) {
    *status = UsageError(error, help);
    return false;
  }
  return true;
}

bool WantsHelp(const std::vector<std::string>& args, const char* help) {
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "--help" || a == "-h") {
      std::fputs(help, stdout);
      return true;
    }
  }
  return false;
}

int RunInit(const std::vector<std::string>& args) {
  if (WantsHelp(args, kInitHelp)) return kExitOk;
  std::vector<std::string> pos;
  int status = 0;
  if (!Positional(args, kInitHelp, &pos, &status)) return status;
  if (pos.size() != 1) return UsageError("init takes one directory", kInitHelp);
  const std::string& dir = pos[0];
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return Refuse("cannot create " + dir + ": " + std::strerror(errno));
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Refuse(dir + " is not a directory");
  }
  for (const char* name :
       {kKdataDevName, kIndexDevName, kTqdatDevName, kTableDevName}) {
    for (;;) {  // every case variant of the name
      std::string path = tools::FindDeviceFile(dir, name);
      if (path.empty()) break;
      if (::unlink(path.c_str()) != 0) {
        return Refuse("cannot remove " + path + ": " + std::strerror(errno));
      }
    }
  }
  std::string version = kRequiredDevVersion;
  version.push_back('\0');
  std::string old = tools::FindDeviceFile(dir, kVersionDevName);
  std::string path = old.empty() ? tools::JoinPath(dir, kVersionDevName) : old;
  std::string error;
  if (!tools::ReplaceFileBytes(path, reinterpret_cast<const uint8_t*>(version.data()),
                               version.size(), &error)) {
    return Refuse(error);
  }
  std::printf("empty handheld in %s (firmware %s)\n", dir.c_str(), kRequiredDevVersion);
  return kExitOk;
}

int RunSections(const std::vector<std::string>& args) {
  if (WantsHelp(args, kSectionsHelp)) return kExitOk;
  std::vector<std::string> pos;
  int status = 0;
  if (!Positional(args, kSectionsHelp, &pos, &status)) return status;
  if (pos.size() != 1) return UsageError("sections takes one directory", kSectionsHelp);
  tools::HandheldWork work;
  std::string error;
  if (!tools::LoadHandheldWork(pos[0], &work, &error)) return Refuse(error);
  tools::TextTable table({"section", "consumers"});
  for (const tools::HandheldSection& s : work.sections) {
    table.AddRow({GbkToUtf8(s.name), std::to_string(s.ordinals.size())});
  }
  table.Print(stdout);
  std::printf("%zu sections, %u consumers\n", work.sections.size(), work.consumer_count());
  return kExitOk;
}

// "11:1234.50 13:20.00" for the slots whose bit is set (`last`), or the
// entered readings of those types.
std::string ReadingsText(const uint8_t* record, bool last) {
  std::string s;
  for (const cr::ReadingType& t : cr::kReadingTypes) {
    if (!cr::HasReading(record, t)) continue;
    if (!s.empty()) s += ' ';
    std::string_view text = last ? cr::LastReadText(record, t) : cr::FieldText(record, t.this_read);
    s += std::to_string(t.code) + ":" + GbkToUtf8(text);
  }
  return s;
}

int RunConsumers(const std::vector<std::string>& args) {
  if (WantsHelp(args, kConsumersHelp)) return kExitOk;
  std::vector<std::string> pos;
  int status = 0;
  if (!Positional(args, kConsumersHelp, &pos, &status)) return status;
  if (pos.size() != 2)
    return UsageError("consumers takes a directory and a section", kConsumersHelp);
  std::string wanted;
  if (!tools::Utf8ToGbk(pos[1], &wanted)) {
    return Refuse("the section name '" + pos[1] + "' is not UTF-8 text that GBK can hold");
  }
  tools::HandheldWork work;
  std::string error;
  if (!tools::LoadHandheldWork(pos[0], &work, &error)) return Refuse(error);
  const tools::HandheldSection* section = nullptr;
  for (const tools::HandheldSection& s : work.sections) {
    if (s.name == wanted) section = &s;
  }
  if (section == nullptr) {
    std::string names;
    for (const tools::HandheldSection& s : work.sections) {
      names += (names.empty() ? "" : ", ") + GbkToUtf8(s.name);
    }
    return Refuse("the handheld has no section '" + pos[1] + "' (it has: " + names + ")");
  }
  tools::TextTable table({"ordinal", "hhhh", "yhmc", "dbbh", "zcbh", "last readings", "read"});
  size_t read = 0;
  for (uint16_t ordinal : section->ordinals) {
    const uint8_t* rec = work.record(ordinal);
    bool done = cr::ReadFlag(rec) != 0;
    read += done ? 1 : 0;
    table.AddRow({std::to_string(ordinal), GbkToUtf8(work.Cell(si::kHhhh, ordinal)),
                  GbkToUtf8(work.Cell(si::kYhmc, ordinal)),
                  GbkToUtf8(work.Cell(si::kDbbh, ordinal)),
                  GbkToUtf8(work.Cell(si::kZcbh, ordinal)), ReadingsText(rec, true),
                  done ? ReadingsText(rec, false) + " @" + cr::ThisYmdText(rec) : "-"});
  }
  table.Print(stdout);
  std::printf("section %s: %zu consumers, %zu read\n",
              tools::ForLocale(GbkToUtf8(section->name)).c_str(),
              section->ordinals.size(), read);
  return kExitOk;
}

}  // namespace handheld_tool
}  // namespace ravelink
