// The section name list, tqdat.dat: the distinct section names of a download
// in GBK multibyte order, one 31-byte slot each (the name cut to 30 bytes
// and NUL-padded), no header and no trailer.
#ifndef RAVELINK_FORMATS_SECTION_NAMES_H_
#define RAVELINK_FORMATS_SECTION_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/gbk.h"

namespace ravelink {
namespace section_names {

inline constexpr size_t kSlotSize = 31;
inline constexpr size_t kNameLength = 30;  // bytes of a name kept in a slot

// The set's order: CompareGbk (common/gbk.h), and for names it finds equal (they differ
// only by a trailing lead byte) the plain byte order, so that distinct
// values stay distinct.
struct GbkLess {
  bool operator()(std::string_view a, std::string_view b) const;
};

// The ordered set of distinct section names of one download. The names are
// gathered as they come and put in order (duplicates dropped) once, when
// the set is first read: one sort of a contiguous array instead of a tree
// insertion per name, and none when they came in order (sections are
// mostly numbered in table order).
class SectionNameSet {
 public:
  // Adds a trimmed SECT_NO; the empty value stands as "其它". A value
  // already present (compared whole, before any cut) is listed once.
  void Insert(std::string_view sect_no);

  // The distinct names in GbkLess order.
  const std::vector<std::string>& names() const;
  size_t size() const { return names().size(); }

  // The slots in order: size() x kSlotSize bytes.
  std::vector<uint8_t> Slots() const;

 private:
  mutable std::vector<std::string> names_;
  mutable bool ordered_ = true;  // names_ in strictly ascending order
};

// Writes one slot: the first 30 bytes of `name`, NUL-padded to 31.
void WriteSlot(uint8_t* slot, std::string_view name);

// Reads a tqdat.dat image back. False when the size is 0 or not a multiple
// of 31, or a slot's last byte is not 0 (*error_offset, when not null, is
// where). Each name is its slot up to the first NUL.
bool ParseSlots(const uint8_t* data, size_t size, std::vector<std::string>* names,
                size_t* error_offset = nullptr);

}  // namespace section_names
}  // namespace ravelink

#endif  // RAVELINK_FORMATS_SECTION_NAMES_H_
