// getopt_long over a copy of a command's arguments.
#include "cli_support/command_line.h"

#include <getopt.h>

#include <cstdio>

#include "cli_support/terminal_text.h"

namespace ravelink {
namespace tools {

namespace {

// getopt_long's short options: '+' first to stop at the first operand, ':'
// then so that a missing value returns ':', and each key below 256.
std::string ShortOptions(const std::vector<OptionDefinition>& definitions, bool stop_at_operand) {
  std::string shorts = stop_at_operand ? "+:" : ":";
  for (const OptionDefinition& s : definitions) {
    if (s.key < 256) {
      shorts += static_cast<char>(s.key);
      if (s.takes_value) shorts += ':';
    }
  }
  return shorts;
}

// getopt_long's long options, ended by the all-zero entry.
std::vector<option> LongOptions(const std::vector<OptionDefinition>& definitions) {
  std::vector<option> longs;
  for (const OptionDefinition& s : definitions)
    longs.push_back({s.name, s.takes_value ? required_argument : no_argument, nullptr, s.key});
  longs.push_back({nullptr, 0, nullptr, 0});
  return longs;
}

const OptionDefinition* DefinitionOf(const std::vector<OptionDefinition>& definitions, int key) {
  for (const OptionDefinition& s : definitions)
    if (s.key == key) return &s;
  return nullptr;
}

// The option text as typed at argv[index], for messages: a long option
// without its "=value".
std::string Typed(const std::vector<char*>& argv, int argc, int index) {
  std::string t = index > 0 && index < argc ? argv[static_cast<size_t>(index)] : "";
  size_t eq = t.find('=');
  if (t.compare(0, 2, "--") == 0 && eq != std::string::npos) t.resize(eq);
  return t;
}

// The message for what getopt_long refused ('?': an unknown option, or a
// value given to a flag; ':': a missing value).
std::string RefusalText(int c, const std::vector<OptionDefinition>& definitions,
                        const std::vector<char*>& argv, int argc) {
  if (c == ':') {
    const OptionDefinition* s = DefinitionOf(definitions, optopt);
    return std::string("option '--") + (s ? s->name : "?") + "' needs a value";
  }
  const OptionDefinition* s = optopt != 0 ? DefinitionOf(definitions, optopt) : nullptr;
  if (optopt == 0) return "unknown option '" + Typed(argv, argc, optind - 1) + "'";
  // "--flag=value" for a flag.
  if (s != nullptr) return std::string("option '--") + s->name + "' takes no value";
  return std::string("unknown option '-") + static_cast<char>(optopt) + "'";
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& args,
                      const std::vector<OptionDefinition>& definitions, CommandLine* out,
                      std::string* error, bool stop_at_operand) {
  // getopt_long permutes its argv: give it copies, with a program name first.
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back("ravelink");
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(&s[0]);
  argv.push_back(nullptr);

  const std::string shorts = ShortOptions(definitions, stop_at_operand);
  const std::vector<option> longs = LongOptions(definitions);

  opterr = 0;
  optind = 0;  // glibc: start afresh (a previous parse leaves state behind)
  const int argc = static_cast<int>(storage.size());
  for (;;) {
    int long_index = -1;
    const int c = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), &long_index);
    if (c == -1) break;
    if (c == '?' || c == ':') {
      *error = RefusalText(c, definitions, argv, argc);
      return false;
    }
    const OptionDefinition* s = DefinitionOf(definitions, c);
    if (s == nullptr) {
      *error = "unknown option '" + Typed(argv, argc, optind - 1) + "'";
      return false;
    }
    out->options.push_back({c, s->name, s->takes_value && optarg ? optarg : ""});
  }
  for (int i = optind; i < argc; ++i) out->operands.push_back(argv[static_cast<size_t>(i)]);
  return true;
}

int UsageError(const std::string& program, const std::string& text) {
  PutText(stderr, program + ": " + text + "\ntry '" + program + " --help'\n");
  return kExitUsage;
}

}  // namespace tools
}  // namespace ravelink
