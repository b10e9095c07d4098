// `read` and `read-all`: entering a meter reader's results into kdata.dat
// on the handheld, one consumer at a time or a whole round. The file is
// replaced as a whole (temporary file and rename), so an interrupted entry
// never leaves a half-written records file.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <random>

#include "cli_support/file_bytes.h"
#include "cli_support/result_entry.h"
#include "cli_support/text_convert.h"
#include "cli_support/work_files.h"
#include "formats/consumer_record.h"
#include "formats/text_rules.h"
#include "emulator/handheld_commands.h"

namespace ravelink {
namespace handheld_tool {
namespace {

namespace cr = consumer_record;
using tools::GbkToUtf8;

const char kReadHelp[] =
    "usage: ravelink-handheld read DIR CONS_NO [TYPE=VALUE ...] [OPTIONS]\n"
    "\n"
    "Enters the results of consumer CONS_NO (the first record with that key) into\n"
    "kdata.dat, as a meter reader does: each TYPE=VALUE is this reading for a reading\n"
    "type the consumer has (11, 13, 14, 15, 21 or 31), for example 11=1234.5. The\n"
    "record is marked as read.\n"
    "A type the consumer does not have, or a value that does not fit its field, is\n"
    "refused and nothing is written.\n"
    "\n"
    "options (each writes its result field; fields not given keep their contents):\n"
    "  --status XX      MR_STATUS, two characters\n"
    "  --exception XX   EXCP_TYPE, two characters\n"
    "  --pq N           THIS_PQ, integer\n"
    "  --settle N       SETTLE_PQ, integer\n"
    "  --amount X       THIS_AMT, decimal number\n"
    "  --card N         CARD_PQ, integer\n"
    "  --mode TEXT      ACT_MODE, at most 8 bytes in GBK\n"
    "  --auto N         AUTO_READ, integer\n"
    "  --at \"YYYY-MM-DD HH:MM:SS\"  the moment of reading (THIS_YMD; default now)\n";

const char kReadAllHelp[] =
    "usage: ravelink-handheld read-all DIR [--seed N] [--skip PERCENT] [--at TIME]\n"
    "\n"
    "Runs a whole reading round: every consumer not yet read gets a plausible reading\n"
    "for each of its reading types (at or above its last reading), consumption,\n"
    "amount and time, except about PERCENT of them (default 10), left unread.\n"
    "  --seed N     seed of the round's random choices (default 1): same seed, same round\n"
    "  --skip P     percentage of consumers left unread, 0 to 100\n"
    "  --at TIME    \"YYYY-MM-DD HH:MM:SS\" of the first reading (default now); the\n"
    "               others follow a few minutes apart, 08:30 to 17:30 each day\n";

// Options of the form --name VALUE; positional arguments in order.
struct Parsed {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
};

bool ParseOptions(const std::vector<std::string>& args, const std::vector<std::string>& known,
                  const char* help, Parsed* out, int* status) {
  std::vector<tools::OptionDefinition> accepted;
  for (size_t i = 0; i < known.size(); ++i)
    accepted.push_back({known[i].c_str() + 2, static_cast<int>(256 + i), true});
  tools::CommandLine line;
  if (!ParseArguments(args, accepted, help, &line, status)) return false;
  for (const tools::ParsedOption& o : line.options)
    if (o.key != 'h') out->options["--" + o.name] = o.value;
  out->positional = line.operands;
  return true;
}

bool ParseInt(const std::string& text, long lo, long hi, long* value) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi) return false;
  *value = v;
  return true;
}

bool SaveKdata(const tools::HandheldWork& work, std::string* error) {
  return tools::ReplaceFileBytes(work.kdata_path, work.kdata.data(), work.kdata.size(), error);
}

// A decimal text of `value` that fits `room` characters, with as many of
// `decimals` decimals as fit; "" when even the integer does not fit.
std::string FittingText(double value, int decimals, size_t room) {
  for (int d = decimals; d >= 0; --d) {
    std::string t = FormatFixed(value, d);
    if (t.size() <= room) return t;
  }
  return "";
}

// The moment `seconds` after `t`, within a meter reader's working day: a
// reading that would fall after 17:30 moves to 08:30 of the next day.
std::time_t NextReadingTime(std::time_t t, int seconds) {
  std::time_t next = t + seconds;
  struct tm tm;
  localtime_r(&next, &tm);
  if (tm.tm_hour * 60 + tm.tm_min >= 17 * 60 + 30) {
    tm.tm_mday += 1;
    tm.tm_hour = 8;
    tm.tm_min = 30;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    next = std::mktime(&tm);
  }
  return next;
}

}  // namespace

int RunRead(const std::vector<std::string>& args) {
  if (WantsHelp(args, kReadHelp)) return kExitOk;
  Parsed p;
  int status = 0;
  if (!ParseOptions(args,
                    {"--status", "--exception", "--pq", "--settle", "--amount", "--card", "--mode",
                     "--auto", "--at"},
                    kReadHelp, &p, &status))
    return status;
  if (p.positional.size() < 2)
    return UsageError("read takes a directory and a consumer number", kReadHelp);
  tools::ResultEntry entry;
  for (size_t i = 2; i < p.positional.size(); ++i) {
    tools::Reading r;
    if (!tools::ParseReading(p.positional[i], &r)) {
      return UsageError(
          "'" + p.positional[i] + "' is not TYPE=VALUE with TYPE one of 11, 13, 14, 15, 21, 31",
          kReadHelp);
    }
    for (const tools::Reading& earlier : entry.readings) {
      if (earlier.code == r.code) {
        return UsageError("reading type " + std::to_string(r.code) + " given twice", kReadHelp);
      }
    }
    entry.readings.push_back(r);
  }
  auto opt = [&](const char* name) -> std::optional<std::string> {
    auto it = p.options.find(name);
    if (it == p.options.end()) return std::nullopt;
    return it->second;
  };
  entry.status = opt("--status");
  entry.exception = opt("--exception");
  entry.pq = opt("--pq");
  entry.settle = opt("--settle");
  entry.amount = opt("--amount");
  entry.card = opt("--card");
  entry.auto_read = opt("--auto");
  if (auto mode = opt("--mode")) {
    std::string gbk;
    if (!tools::Utf8ToGbk(*mode, &gbk))
      return Refuse("--mode '" + *mode + "' cannot be written in GBK");
    entry.mode = gbk;
  }
  if (auto at = opt("--at")) {
    if (!tools::ParseMoment(*at, &entry.at)) {
      return UsageError("--at '" + *at + "' is not a valid \"YYYY-MM-DD HH:MM:SS\"", kReadHelp);
    }
  } else {
    entry.at = tools::MomentFromTime(std::time(nullptr));
  }
  std::string cons_no;
  if (!tools::Utf8ToGbk(p.positional[1], &cons_no)) {
    return Refuse("the consumer number '" + p.positional[1] + "' cannot be written in GBK");
  }
  tools::HandheldWork work;
  std::string error;
  if (!tools::LoadHandheldWork(p.positional[0], &work, &error)) return Refuse(error);
  int found = -1;
  for (uint32_t c = 0; c < work.consumer_count(); ++c) {
    if (cr::RecordKey(work.record(c)) == cons_no) {
      found = static_cast<int>(c);
      break;
    }
  }
  if (found < 0) return Refuse("the handheld has no consumer '" + p.positional[1] + "'");
  uint8_t* rec = work.record(static_cast<uint32_t>(found));
  if (!tools::EnterResults(rec, entry, &error)) {
    return Refuse("consumer " + p.positional[1] + ": " + error);
  }
  if (!SaveKdata(work, &error)) return Refuse(error);
  std::printf("consumer %s (%s, ordinal %d) read at %s", GbkToUtf8(cr::RecordKey(rec)).c_str(),
              GbkToUtf8(cr::FieldText(rec, cr::kCONS_NAME)).c_str(), found,
              cr::ThisYmdText(rec).c_str());
  for (const tools::Reading& r : entry.readings) std::printf(" %d=%s", r.code, r.value.c_str());
  std::printf("\n");
  return kExitOk;
}

namespace {

// A round of reading as it goes: its random choices, the share of consumers
// left unread, the clock of the readings and what was done so far.
struct ReadRound {
  std::mt19937 rng;
  long skip = 10;
  std::time_t now = 0;
  size_t entered = 0, readings = 0, skipped = 0, already = 0;

  // A number from [lo, hi), from 27 bits of the generator.
  double Uniform(double lo, double hi) {
    return lo + (hi - lo) * (static_cast<double>(rng() >> 5) / static_cast<double>(1u << 27));
  }
};

// The local time "YYYY-MM-DD HH:MM:SS" names; false when the text is not one.
bool ParseStartTime(const std::string& text, std::time_t* start) {
  tools::Moment m;
  if (!tools::ParseMoment(text, &m)) return false;
  struct tm tm = {};
  tm.tm_year = m[0] * 100 + m[1] - 1900;
  tm.tm_mon = m[2] - 1;
  tm.tm_mday = m[3];
  tm.tm_hour = m[4];
  tm.tm_min = m[5];
  tm.tm_sec = m[6];
  tm.tm_isdst = -1;
  *start = std::mktime(&tm);
  return true;
}

// Reads read-all's options into *dir, *seed, *skip and *start (now unless
// --at gives it); false with *status the exit code when they are not usable.
bool ParseReadAll(const std::vector<std::string>& args, std::string* dir, long* seed, long* skip,
                  std::time_t* start, int* status) {
  Parsed p;
  if (!ParseOptions(args, {"--seed", "--skip", "--at"}, kReadAllHelp, &p, status)) return false;
  if (p.positional.size() != 1) {
    *status = UsageError("read-all takes one directory", kReadAllHelp);
    return false;
  }
  if (p.options.count("--seed") && !ParseInt(p.options["--seed"], 0, 0x7FFFFFFF, seed)) {
    *status = UsageError("--seed takes a number", kReadAllHelp);
    return false;
  }
  if (p.options.count("--skip") && !ParseInt(p.options["--skip"], 0, 100, skip)) {
    *status = UsageError("--skip takes a percentage from 0 to 100", kReadAllHelp);
    return false;
  }
  *start = std::time(nullptr);
  if (p.options.count("--at") && !ParseStartTime(p.options["--at"], start)) {
    *status = UsageError("--at takes \"YYYY-MM-DD HH:MM:SS\"", kReadAllHelp);
    return false;
  }
  *dir = p.positional[0];
  return true;
}

// This reading of each reading type of `rec`: its last reading plus a random
// step, within its field (unchanged when there is no room to go on); the
// consumption of type 11 in *consumption.
void RandomReadings(const uint8_t* rec, ReadRound* round, tools::ResultEntry* entry,
                    double* consumption) {
  for (const cr::ReadingType& t : cr::kReadingTypes) {
    if (!cr::HasReading(rec, t)) continue;
    double last = LeadingDecimal(cr::LastReadText(rec, t));
    if (last < 0) last = 0;  // a blank last reading: a new meter
    double delta = std::floor(round->Uniform(0, t.code == 11 ? 400 : 120) * 100) / 100;
    std::string text = FittingText(last + delta, 2, t.this_read.length - 1u);
    if (text.empty() || LeadingDecimal(text) < last) {
      text = std::string(cr::LastReadText(rec, t));  // no room to go on: unchanged
      delta = 0;
    }
    if (text.empty() || text[0] == '-') text = FittingText(last, 2, t.this_read.length - 1u);
    entry->readings.push_back({t.code, text});
    if (t.code == 11) *consumption = LeadingDecimal(text) - last;
  }
}

// The results of the consumer `rec` that a round enters, the time of
// reading taken from the round's clock.
tools::ResultEntry RandomEntry(const uint8_t* rec, ReadRound* round) {
  tools::ResultEntry entry;
  double consumption = 0;
  RandomReadings(rec, round, &entry, &consumption);
  double factor = LeadingDecimal(cr::FieldText(rec, cr::kT_FACTOR));
  if (factor <= 0) factor = 1;
  double price = LeadingDecimal(cr::FieldText(rec, cr::kT_PRC));
  if (price < 0) price = 0;
  double pq = std::floor(consumption * factor + 0.5);
  entry.pq = FormatFixed(pq, 0);
  entry.settle = FormatFixed(pq, 0);
  entry.amount = FittingText(pq * price, 2, cr::kTHIS_AMT.length - 1u);
  entry.card = "0";
  entry.auto_read = "0";
  entry.status = "01";
  entry.exception = round->rng() % 25 == 0 ? "02" : "01";
  round->now = NextReadingTime(round->now, 40 + static_cast<int>(round->rng() % 200));
  entry.at = tools::MomentFromTime(round->now);
  return entry;
}

// Reads the consumer `rec` in the round, or counts it as read before or
// left unread; false with *error when its results could not be entered.
bool ReadConsumer(uint8_t* rec, ReadRound* round, std::string* error) {
  if (cr::ReadFlag(rec) != 0) {
    ++round->already;
    return true;
  }
  if (static_cast<long>(round->rng() % 100) < round->skip) {
    ++round->skipped;
    return true;
  }
  const tools::ResultEntry entry = RandomEntry(rec, round);
  if (!tools::EnterResults(rec, entry, error)) return false;
  ++round->entered;
  round->readings += entry.readings.size();
  return true;
}

}  // namespace

int RunReadAll(const std::vector<std::string>& args) {
  if (WantsHelp(args, kReadAllHelp)) return kExitOk;
  std::string dir;
  long seed = 1;
  ReadRound round;
  std::time_t start = 0;
  int status = 0;
  if (!ParseReadAll(args, &dir, &seed, &round.skip, &start, &status)) return status;
  tools::HandheldWork work;
  std::string error;
  if (!tools::LoadHandheldWork(dir, &work, &error)) return Refuse(error);

  round.rng.seed(static_cast<uint32_t>(seed));
  round.now = start;
  // In the order the handheld offers them: section by section.
  for (const tools::HandheldSection& section : work.sections) {
    for (uint16_t ordinal : section.ordinals) {
      uint8_t* rec = work.record(ordinal);
      if (!ReadConsumer(rec, &round, &error)) {
        return Refuse("consumer " + GbkToUtf8(cr::RecordKey(rec)) + ": " + error);
      }
    }
  }
  if (!SaveKdata(work, &error)) return Refuse(error);
  std::printf("reading round: %zu consumers read (%zu readings), %zu left unread", round.entered,
              round.readings, round.skipped);
  if (round.already > 0) std::printf(", %zu read before", round.already);
  std::printf(", of %u\n", work.consumer_count());
  return kExitOk;
}

}  // namespace handheld_tool
}  // namespace ravelink
