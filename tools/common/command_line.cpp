// getopt_long over a copy of a command's arguments.
#include "common/command_line.h"

#include <getopt.h>

#include <cstdio>

#include "common/terminal_text.h"

namespace ravelink {
namespace tools {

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

  // '+' first: stop at the first operand; ':' then: a missing value returns ':'.
  std::string shorts = stop_at_operand ? "+:" : ":";
  std::vector<option> longs;
  for (const OptionDefinition& s : definitions) {
    longs.push_back({s.name, s.takes_value ? required_argument : no_argument, nullptr, s.key});
    if (s.key < 256) {
      shorts += static_cast<char>(s.key);
      if (s.takes_value) shorts += ':';
    }
  }
  longs.push_back({nullptr, 0, nullptr, 0});

  auto definition_of = [&](int key) -> const OptionDefinition* {
    for (const OptionDefinition& s : definitions)
      if (s.key == key) return &s;
    return nullptr;
  };
  // The option text as typed, for messages.
  auto typed = [&](int index) {
    std::string t = index > 0 && index < static_cast<int>(storage.size()) ? argv[index] : "";
    size_t eq = t.find('=');
    if (t.compare(0, 2, "--") == 0 && eq != std::string::npos) t.resize(eq);
    return t;
  };

  opterr = 0;
  optind = 0;  // glibc: start afresh (a previous parse leaves state behind)
  const int argc = static_cast<int>(storage.size());
  for (;;) {
    int long_index = -1;
    const int c = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), &long_index);
    if (c == -1) break;
    if (c == '?') {
      const OptionDefinition* s = optopt != 0 ? definition_of(optopt) : nullptr;
      if (optopt == 0) {
        *error = "unknown option '" + typed(optind - 1) + "'";
      } else if (s != nullptr) {  // "--flag=value" for a flag
        *error = std::string("option '--") + s->name + "' takes no value";
      } else {
        *error = std::string("unknown option '-") + static_cast<char>(optopt) + "'";
      }
      return false;
    }
    if (c == ':') {
      const OptionDefinition* s = definition_of(optopt);
      *error = std::string("option '--") + (s ? s->name : "?") + "' needs a value";
      return false;
    }
    const OptionDefinition* s = definition_of(c);
    if (s == nullptr) {
      *error = "unknown option '" + typed(optind - 1) + "'";
      return false;
    }
    out->options.push_back({c, s->name, s->takes_value && optarg ? optarg : ""});
  }
  for (int i = optind; i < argc; ++i) out->operands.push_back(argv[i]);
  return true;
}

int UsageError(const std::string& program, const std::string& text) {
  PutText(stderr, program + ": " + text + "\ntry '" + program + " --help'\n");
  return kExitUsage;
}

}  // namespace tools
}  // namespace ravelink
