// Checks of the three work files and the handheld's view of a device
// directory, on top of the layouts and parsers of src/formats.
#include "cli_support/work_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli_support/file_bytes.h"
#include "common/gbk.h"
#include "common/little_endian.h"
#include "formats/section_names.h"
#include "handheld/work_files.h"
#include "messages/messages.h"

namespace ravelink {
namespace tools {
namespace {

namespace cr = consumer_record;
namespace si = section_index;

bool Fail(Problem* problem, size_t offset, std::string what) {
  problem->offset = offset;
  problem->what = std::move(what);
  return false;
}

bool HasNul(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] == 0) return true;
  return false;
}

// The bytes of the zero spans that only end a PC field (one byte each); the
// longer spans (563-572, 589-618) are the handheld's to use.
bool IsFieldEnd(const cr::Field& f) { return f.kind == cr::FieldKind::kZero && f.length == 1; }

bool EqualsAsciiNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The name the handheld shows for an index entry's name.
std::string ShownName(const std::string& entry_name) {
  return entry_name.empty() ? std::string(kTextOtherSection) : entry_name;
}

}  // namespace

std::string ProblemText(const Problem& problem) {
  if (!problem.has_offset) return problem.file + ": " + problem.what;
  return problem.file + ": byte " + std::to_string(problem.offset) + ": " + problem.what;
}

bool CheckKdata(const uint8_t* data, size_t size, Problem* problem) {
  if (size == 0) return Fail(problem, 0, "the file is empty; it must hold at least one record");
  if (size % cr::kRecordSize != 0) {
    size_t whole = size / cr::kRecordSize;
    return Fail(problem, whole * cr::kRecordSize,
                "size " + std::to_string(size) + " is not a multiple of 619: " +
                    std::to_string(whole) + " whole records and a partial one of " +
                    std::to_string(size % cr::kRecordSize) + " bytes");
  }
  const size_t records = size / cr::kRecordSize;
  if (records > si::kMaxConsumers) {
    return Fail(problem, si::kMaxConsumers * cr::kRecordSize,
                std::to_string(records) + " records, more than the 9999 a download can hold");
  }
  for (size_t r = 0; r < records; ++r) {
    const size_t base = r * cr::kRecordSize;
    const uint8_t* rec = data + base;
    const std::string where = "record " + std::to_string(r) + ": ";
    for (const cr::Field& f : cr::kLayout) {
      if (IsFieldEnd(f) && rec[f.offset] != 0) {
        return Fail(problem, base + f.offset,
                    where + "the zero byte that ends the field before it holds " +
                        std::to_string(rec[f.offset]));
      }
      if (f.kind == cr::FieldKind::kResultText && !HasNul(rec + f.offset, f.length)) {
        return Fail(problem, base + f.offset,
                    where + f.name + " is not ended by a NUL inside its " +
                        std::to_string(f.length) + " bytes");
      }
      if (f.kind == cr::FieldKind::kLastReadSlot && rec[f.offset + cr::kLastReadTextLength] != 0) {
        return Fail(problem, base + f.offset + cr::kLastReadTextLength,
                    where + f.name + ": the tenth byte of the slot is not 0");
      }
    }
    if ((rec[cr::kREAD_TYPE_FLAGS.offset] & 0x03) != 0) {
      return Fail(problem, base + cr::kREAD_TYPE_FLAGS.offset,
                  where + "READ_TYPE_FLAGS has an unused bit (0x02 or 0x01) set");
    }
  }
  return true;
}

bool CheckIndex(const uint8_t* data, size_t size, si::ParsedIndex* parsed, Problem* problem) {
  size_t at = 0;
  si::IndexError error = si::ParseIndex(data, size, parsed, &at);
  if (error != si::IndexError::kNone) {
    std::string what = si::IndexErrorText(error);
    if (error == si::IndexError::kBadSize || error == si::IndexError::kTooShort) {
      what += " (file size " + std::to_string(size) + ")";
    } else if (error == si::IndexError::kOrdinalOutOfRange && at + 1 < size) {
      what += " (" + std::to_string(GetU16(data + at)) + " of " +
              std::to_string(GetU16(data + si::kConsumerCountOffset)) + " consumers)";
    }
    return Fail(problem, at, what);
  }
  const uint32_t n = parsed->consumer_count;
  for (const si::ParsedSection& s : parsed->sections) {
    for (size_t j = 1; j < s.ordinals.size(); ++j) {
      if (s.ordinals[j] <= s.ordinals[j - 1]) {
        return Fail(problem, s.list_offset + j * si::kOrdinalSize,
                    "consumer list not in ascending order (" + std::to_string(s.ordinals[j]) +
                        " after " + std::to_string(s.ordinals[j - 1]) + ")");
      }
    }
  }
  for (size_t c = 0; c < si::kColumnCount; ++c) {
    const si::Column& col = si::kColumns[c];
    for (uint32_t k = 0; k < n; ++k) {
      const size_t cell = si::ColumnOffset(c, n) + size_t{k} * col.width;
      if (data[cell + col.width - 1] != 0) {
        return Fail(problem, cell + col.width - 1,
                    std::string("cell of consumer ") + std::to_string(k) + " in column \"" +
                        col.tag + "\" does not end with a NUL");
      }
    }
  }
  return true;
}

bool CheckTqdat(const uint8_t* data, size_t size, std::vector<std::string>* names,
                Problem* problem) {
  size_t at = 0;
  if (!section_names::ParseSlots(data, size, names, &at)) {
    if (size == 0) return Fail(problem, 0, "the file is empty; it must hold at least one name");
    if (size % section_names::kSlotSize != 0) {
      return Fail(problem, size - size % section_names::kSlotSize,
                  "size " + std::to_string(size) + " is not a multiple of 31");
    }
    return Fail(problem, at, "a name slot does not end with a NUL");
  }
  for (size_t k = 1; k < names->size(); ++k) {
    if (CompareGbk((*names)[k - 1], (*names)[k]) > 0) {
      return Fail(problem, k * section_names::kSlotSize, "names not in GBK order");
    }
  }
  return true;
}

std::string HandheldWork::Cell(size_t column, uint32_t ordinal) const {
  return std::string(si::CellText(index.data(), consumer_count(), column, ordinal));
}

std::string FindDeviceFile(const std::string& dir, const std::string& name) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return "";
  std::string found;
  while (struct dirent* e = ::readdir(d.get())) {
    std::string entry = e->d_name;
    if (entry == name) return JoinPath(dir, entry);  // the exact name wins
    if (found.empty() && EqualsAsciiNoCase(entry, name)) found = JoinPath(dir, entry);
  }
  return found;
}

bool HandheldDirThere(const std::string& dir, std::string* error) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    *error = errno == ENOENT ? "there is no handheld directory " + dir +
                                   "; make one with 'ravelink-handheld init " + dir + "'"
                             : "cannot use " + dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = dir + " is not a directory";
    return false;
  }
  return true;
}

bool LoadHandheldWork(const std::string& dir, HandheldWork* work, std::string* error) {
  work->dir = dir;
  if (!HandheldDirThere(dir, error)) return false;
  std::vector<uint8_t> tqdat;
  struct Wanted {
    const char* name;
    std::vector<uint8_t>* bytes;
    std::string* path;
  };
  std::string index_path, tqdat_path;
  for (const Wanted& w :
       {Wanted{kKdataDevName, &work->kdata, &work->kdata_path},
        Wanted{kIndexDevName, &work->index, &index_path}, Wanted{kTqdatDevName, &tqdat, &tqdat_path}}) {
    *w.path = FindDeviceFile(dir, w.name);
    if (w.path->empty()) {
      *error = "the handheld in " + dir + " holds no " + w.name + " (nothing downloaded yet?)";
      if (FindDeviceFile(dir, kVersionDevName).empty())
        *error += "; it is no handheld yet either (no " + std::string(kVersionDevName) +
                  "): run 'ravelink-handheld init " + dir + "'";
      return false;
    }
    if (!ReadFileBytes(*w.path, w.bytes, error)) return false;
  }
  Problem problem;
  if (!CheckKdata(work->kdata.data(), work->kdata.size(), &problem)) {
    problem.file = kKdataDevName;
    *error = ProblemText(problem);
    return false;
  }
  if (!CheckIndex(work->index.data(), work->index.size(), &work->parsed, &problem)) {
    problem.file = kIndexDevName;
    *error = ProblemText(problem);
    return false;
  }
  if (!CheckTqdat(tqdat.data(), tqdat.size(), &work->slot_names, &problem)) {
    problem.file = kTqdatDevName;
    *error = ProblemText(problem);
    return false;
  }
  const size_t records = work->kdata.size() / cr::kRecordSize;
  if (records < work->consumer_count()) {
    *error = std::string(kKdataDevName) + ": byte " + std::to_string(work->kdata.size()) + ": " +
             std::to_string(records) + " records, but " + kIndexDevName + " names " +
             std::to_string(work->consumer_count()) + " consumers";
    return false;
  }
  work->sections.clear();
  std::vector<bool> used(work->parsed.sections.size(), false);
  for (size_t k = 0; k < work->slot_names.size(); ++k) {
    const std::string& name = work->slot_names[k];
    if (!work->sections.empty() && work->sections.back().name == name) continue;
    HandheldSection section;
    section.name = name;
    for (size_t e = 0; e < work->parsed.sections.size(); ++e) {
      if (ShownName(work->parsed.sections[e].name) != name) continue;
      used[e] = true;
      const auto& o = work->parsed.sections[e].ordinals;
      section.ordinals.insert(section.ordinals.end(), o.begin(), o.end());
    }
    if (section.ordinals.empty()) {
      *error = std::string(kTqdatDevName) + ": byte " + std::to_string(k * section_names::kSlotSize) +
               ": the section named here has no entry in " + kIndexDevName;
      return false;
    }
    std::sort(section.ordinals.begin(), section.ordinals.end());
    work->sections.push_back(std::move(section));
  }
  for (size_t e = 0; e < used.size(); ++e) {
    if (!used[e]) {
      *error = std::string(kIndexDevName) + ": byte " +
               std::to_string(work->parsed.section_table_offset + e * si::kSectionEntrySize) +
               ": this section entry's name is not in " + kTqdatDevName;
      return false;
    }
  }
  return true;
}

}  // namespace tools
}  // namespace ravelink
