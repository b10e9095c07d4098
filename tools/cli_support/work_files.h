// The handheld's three work files read back by their layouts: checks that
// name the first inconsistency with its byte offset, and the handheld's
// view of a device directory (sections, their consumers and the records).
// The layouts themselves are those of src/formats; nothing here repeats an
// offset.
#ifndef RAVELINK_TOOLS_COMMON_WORK_FILES_H_
#define RAVELINK_TOOLS_COMMON_WORK_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/consumer_record.h"
#include "formats/section_index.h"

namespace ravelink {
namespace tools {

// The first inconsistency found in a file.
struct Problem {
  std::string file;   // the file's name as the user gave it or the device holds it
  size_t offset = 0;  // byte offset where it was found
  std::string what;   // a short English description
  // False for a fault that is in no byte of the file (a code page that its
  // .cpg file names and the reader refuses): `offset` means nothing then.
  bool has_offset = true;
};

// "FILE: byte OFFSET: WHAT", or "FILE: WHAT" without an offset.
std::string ProblemText(const Problem& problem);

// kdata.dat: a nonzero multiple of 619 bytes, at most 9999 records, each
// record's PC texts ended by their zero byte, each result text ended by a
// NUL inside its field, each last-reading slot's tenth byte 0 and the two
// unused bits of READ_TYPE_FLAGS clear. Returns false with *problem (file
// left empty for the caller) on the first fault.
bool CheckKdata(const uint8_t* data, size_t size, Problem* problem);

// index.dat: everything ParseIndex checks, then that each list is in
// ascending order and that every text cell ends with a NUL and every "cbbz"
// cell is 0. Fills *parsed.
bool CheckIndex(const uint8_t* data, size_t size, section_index::ParsedIndex* parsed,
                Problem* problem);

// tqdat.dat: ParseSlots, then that the names stand in GBK order. Fills
// *names (GBK, each up to its NUL).
bool CheckTqdat(const uint8_t* data, size_t size, std::vector<std::string>* names,
                Problem* problem);

// One section as the handheld shows it.
struct HandheldSection {
  std::string name;                // GBK; the empty section as "其它"
  std::vector<uint16_t> ordinals;  // ascending, from every index entry of this name
};

// A device directory's work, loaded and checked.
struct HandheldWork {
  std::string dir;
  std::string kdata_path;  // the real path of kdata.dat
  std::vector<uint8_t> kdata;
  std::vector<uint8_t> index;
  section_index::ParsedIndex parsed;
  std::vector<std::string> slot_names;    // tqdat.dat's names in file order
  std::vector<HandheldSection> sections;  // in tqdat.dat's order, equal names merged

  uint32_t consumer_count() const { return parsed.consumer_count; }
  uint8_t* record(uint32_t ordinal) {
    return kdata.data() + size_t{ordinal} * consumer_record::kRecordSize;
  }
  const uint8_t* record(uint32_t ordinal) const {
    return kdata.data() + size_t{ordinal} * consumer_record::kRecordSize;
  }
  // The index's text cell of a consumer (GBK).
  std::string Cell(size_t column, uint32_t ordinal) const;
};

// Finds `name` in `dir` regardless of the case of ASCII letters, as the
// handheld does. Returns the path, or "" when there is no such file.
std::string FindDeviceFile(const std::string& dir, const std::string& name);

// Whether `dir` is there as a directory, as the emulator's commands need it;
// false with *error a sentence saying what to do otherwise.
bool HandheldDirThere(const std::string& dir, std::string* error);

// Loads and checks the three work files of `dir`, and that kdata.dat holds
// at least as many records as index.dat names. A tqdat.dat name without an
// index entry is a fault too (its section could not be opened), and so is
// an index section missing from tqdat.dat. On failure returns false with
// *error a complete sentence (with the file and byte offset; for a missing
// directory, or one without banben.dat, what to do).
bool LoadHandheldWork(const std::string& dir, HandheldWork* work, std::string* error);

}  // namespace tools
}  // namespace ravelink

#endif  // RAVELINK_TOOLS_COMMON_WORK_FILES_H_
