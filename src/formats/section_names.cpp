// The section name list: GBK multibyte ordering, the ordered name set and
// the 31-byte slots of tqdat.dat.
#include "formats/section_names.h"

#include <algorithm>
#include <cstring>

#include "formats/text_rules.h"
#include "messages/messages.h"

namespace ravelink {
namespace section_names {

bool GbkLess::operator()(std::string_view a, std::string_view b) const {
  int order = CompareGbk(a, b);
  if (order != 0) return order < 0;
  return a < b;
}

void SectionNameSet::Insert(std::string_view sect_no) {
  if (sect_no.empty()) sect_no = kTextOtherSection;
  if (!names_.empty() && names_.back() == sect_no) return;
  if (ordered_ && !names_.empty() && !GbkLess()(names_.back(), sect_no)) ordered_ = false;
  names_.emplace_back(sect_no);
}

const std::vector<std::string>& SectionNameSet::names() const {
  if (!ordered_) {
    // GbkLess is a strict total order (ties of CompareGbk broken by the
    // bytes), so equal neighbours after the sort are exactly the duplicates.
    std::sort(names_.begin(), names_.end(), GbkLess());
    names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
    ordered_ = true;
  }
  return names_;
}

std::vector<uint8_t> SectionNameSet::Slots() const {
  const std::vector<std::string>& names = this->names();
  std::vector<uint8_t> slots(names.size() * kSlotSize);
  uint8_t* slot = slots.data();
  for (const std::string& name : names) {
    WriteSlot(slot, name);
    slot += kSlotSize;
  }
  return slots;
}

void WriteSlot(uint8_t* slot, std::string_view name) {
  WriteTextField(slot, kNameLength, name);
  slot[kNameLength] = 0;
}

bool ParseSlots(const uint8_t* data, size_t size, std::vector<std::string>* names,
                size_t* error_offset) {
  names->clear();
  if (size == 0 || size % kSlotSize != 0) {
    if (error_offset) *error_offset = size - size % kSlotSize;
    return false;
  }
  for (size_t offset = 0; offset < size; offset += kSlotSize) {
    if (data[offset + kNameLength] != 0) {
      if (error_offset) *error_offset = offset + kNameLength;
      return false;
    }
    names->emplace_back(BoundedText(data + offset, kNameLength));
  }
  return true;
}

}  // namespace section_names
}  // namespace ravelink
