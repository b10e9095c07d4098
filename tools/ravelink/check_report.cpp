// The findings of `ravelink check` as text lines and as JSON.
#include "ravelink/check_report.h"

#include "cli_support/terminal_text.h"
#include "cli_support/text_table.h"
#include "frame/version.h"

namespace ravelink {
namespace tool {
namespace {

const char* StatusWord(CheckStatus status) {
  switch (status) {
    case CheckStatus::kOk:
      return "ok";
    case CheckStatus::kFailed:
      return "failed";
    case CheckStatus::kSkipped:
      return "skipped";
    case CheckStatus::kNote:
      return "note";
  }
  return "";
}

Finding Make(const char* id, const char* name, CheckStatus status, std::string what,
             std::string hint) {
  Finding f;
  f.id = id;
  f.name = name;
  f.status = status;
  f.what = std::move(what);
  f.hint = std::move(hint);
  return f;
}

}  // namespace

void CheckReport::Ok(const char* id, const char* name, std::string what) {
  Add(Make(id, name, CheckStatus::kOk, std::move(what), ""));
}

void CheckReport::Failed(const char* id, const char* name, std::string what, std::string hint) {
  Add(Make(id, name, CheckStatus::kFailed, std::move(what), std::move(hint)));
}

void CheckReport::Skipped(const char* id, const char* name, std::string what) {
  Add(Make(id, name, CheckStatus::kSkipped, std::move(what), ""));
}

void CheckReport::Note(const char* id, const char* name, std::string what) {
  Add(Make(id, name, CheckStatus::kNote, std::move(what), ""));
}

bool CheckReport::AllHold() const {
  for (const Finding& f : findings_)
    if (f.status == CheckStatus::kFailed) return false;
  return true;
}

void CheckReport::PrintText(std::FILE* out) const {
  size_t failed = 0;
  for (const Finding& f : findings_) {
    std::string word = f.status == CheckStatus::kFailed ? "FAILED" : StatusWord(f.status);
    word.resize(9, ' ');
    std::string line = word + f.name + ": " + f.what;
    if (!f.hint.empty()) {
      while (!line.empty() && line.back() == '.') line.pop_back();  // a driver's sentence
      line += "; to fix: " + f.hint;
    }
    tools::PutText(out, tools::TableCell(line) + "\n");
    failed += f.status == CheckStatus::kFailed;
  }
  if (failed == 0) {
    tools::PutText(out, "every check holds\n");
  } else {
    tools::PutText(out, std::to_string(failed) + " of " + std::to_string(findings_.size()) +
                            " checks failed\n");
  }
}

void CheckReport::PrintJson(std::FILE* out) const {
  std::string text;
  tools::JsonWriter json(&text);
  json.BeginObject();
  json.Key("ravelink_version");
  json.String(RAVELINK_VERSION_TEXT);
  json.Key("ok");
  json.Bool(AllHold());
  json.Key("checks");
  json.BeginArray();
  for (const Finding& f : findings_) {
    json.BeginObject();
    json.Key("check");
    json.String(f.id);
    json.Key("name");
    json.String(f.name);
    json.Key("status");
    json.String(StatusWord(f.status));
    json.Key("what");
    json.String(f.what);
    json.Key("hint");
    if (f.hint.empty())
      json.Null();
    else
      json.String(f.hint);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), out);
}

std::string Megabytes(uint64_t bytes) {
  char buf[32];
  if (bytes < (uint64_t{1} << 20))
    std::snprintf(buf, sizeof buf, "%.0f kB", static_cast<double>(bytes) / 1024 + 0.5);
  else if (bytes >= (uint64_t{10} << 30))
    std::snprintf(buf, sizeof buf, "%.0f GB", static_cast<double>(bytes) / (1 << 30));
  else if (bytes >= (uint64_t{1} << 30))
    std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(bytes) / (1 << 30));
  else
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1 << 20));
  return buf;
}

}  // namespace tool
}  // namespace ravelink
