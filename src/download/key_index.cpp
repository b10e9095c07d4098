// KeyIndex: linear probing over a power-of-two table of key numbers.
#include "download/key_index.h"

#include <functional>

namespace ravelink {

KeyIndex::KeyIndex(size_t expected) {
  size_t capacity = 16;
  while (capacity < 2 * expected) capacity *= 2;
  slots_.assign(capacity, 0);
  mask_ = capacity - 1;
  keys_.reserve(expected);
  hashes_.reserve(expected);
}

uint32_t KeyIndex::FindOrAdd(std::string_view key, bool* added) {
  const size_t hash = std::hash<std::string_view>()(key);
  size_t i = hash & mask_;
  for (; slots_[i] != 0; i = (i + 1) & mask_) {
    const uint32_t number = slots_[i] - 1;
    if (hashes_[number] == hash && keys_[number] == key) {
      *added = false;
      return number;
    }
  }
  const uint32_t number = static_cast<uint32_t>(keys_.size());
  keys_.emplace_back(key);
  hashes_.push_back(hash);
  slots_[i] = number + 1;
  if (2 * keys_.size() > slots_.size()) Grow();
  *added = true;
  return number;
}

void KeyIndex::Grow() {
  slots_.assign(slots_.size() * 2, 0);
  mask_ = slots_.size() - 1;
  for (uint32_t number = 0; number < keys_.size(); ++number) {
    size_t i = hashes_[number] & mask_;
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = number + 1;
  }
}

}  // namespace ravelink
