// KeyIndex: appended keys and a binary search while they ascend, then
// linear probing over a power-of-two table of key numbers.
#include "download/key_index.h"

#include <algorithm>
#include <functional>

namespace ravelink {

// Numbers distinct keys by their position in keys_. FindOrAdd only appends and searches keys_ by
// halves while each new key sorts after the last; the first one that does not makes BuildTable
// hash them all, and from then on lookups probe slots_. That switch happens once and is not
// undone. Keys stay where they were appended, so a number handed out stays valid when Grow
// rebuilds the slots.
KeyIndex::KeyIndex(size_t expected) : expected_(expected) { keys_.reserve(expected); }

uint32_t KeyIndex::Append(std::string_view key, bool* added) {
  const uint32_t number = static_cast<uint32_t>(keys_.size());
  keys_.emplace_back(key);
  *added = true;
  return number;
}

uint32_t KeyIndex::FindOrAdd(std::string_view key, bool* added) {
  if (ascending_) {
    // The comparison is strict, so a repeat of the last key goes on to the binary search and is
    // not appended twice.
    if (keys_.empty() || std::string_view(keys_.back()) < key) return Append(key, added);
    const auto at = std::lower_bound(keys_.begin(), keys_.end(), key,
                                     [](const std::string& a, std::string_view b) {
                                       return std::string_view(a) < b;
                                     });
    if (at != keys_.end() && *at == key) {
      *added = false;
      return static_cast<uint32_t>(at - keys_.begin());
    }
    BuildTable();  // a new key before the last one
  }
  const size_t hash = std::hash<std::string_view>()(key);
  size_t i = hash & mask_;
  // At least half the slots are empty at this point, so the probe always ends, either at the key
  // or at the free slot it will take.
  for (; slots_[i] != 0; i = (i + 1) & mask_) {
    const uint32_t number = slots_[i] - 1;
    if (hashes_[number] == hash && keys_[number] == key) {
      *added = false;
      return number;
    }
  }
  const uint32_t number = Append(key, added);
  hashes_.push_back(hash);
  slots_[i] = number + 1;
  // With 16 slots the eighth key gives 2 * 8 = 16 and stays; the ninth doubles the table to 32.
  if (2 * keys_.size() > slots_.size()) Grow();
  return number;
}

void KeyIndex::BuildTable() {
  ascending_ = false;
  // The + 1 counts the key FindOrAdd is about to add.
  hashes_.reserve(std::max(expected_, keys_.size() + 1));
  for (const std::string& key : keys_) hashes_.push_back(std::hash<std::string_view>()(key));
  size_t capacity = 16;
  while (capacity < 2 * std::max(expected_, keys_.size() + 1)) capacity *= 2;
  slots_.assign(capacity / 2, 0);  // Grow doubles it and places every key
  Grow();
}

void KeyIndex::Grow() {
  slots_.assign(slots_.size() * 2, 0);
  mask_ = slots_.size() - 1;
  for (uint32_t number = 0; number < keys_.size(); ++number) {
    // The keys are distinct, so placing them needs only the stored hashes and a free slot, no text
    // comparison.
    size_t i = hashes_[number] & mask_;
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = number + 1;
  }
}

}  // namespace ravelink
