// KeyIndex: numbers the distinct texts of a pass (the section keys) in the
// order they first occur and finds a text's number again. While the keys
// come in ascending byte order (tables are mostly sorted by section) they
// are only appended, and found again by a binary search; the first key out
// of that order builds an open-addressing table of 32-bit slots beside the
// keys, so a lookup touches one slot and one key; the table doubles before
// it is half full.
#ifndef RAVELINK_DOWNLOAD_KEY_INDEX_H_
#define RAVELINK_DOWNLOAD_KEY_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ravelink {

class KeyIndex {
 public:
  // Room for `expected` keys before the first growth.
  explicit KeyIndex(size_t expected = 0);

  // The number of `key` (0 for the first distinct key, 1 for the next, ...).
  // A key not seen before gets the next number and *added is set true.
  uint32_t FindOrAdd(std::string_view key, bool* added);

  size_t size() const { return keys_.size(); }

 private:
  uint32_t Append(std::string_view key, bool* added);
  // Leaves the ascending order: hashes every key into the table.
  void BuildTable();
  void Grow();

  size_t expected_;
  bool ascending_ = true;          // keys_ in ascending order, no table yet
  std::vector<std::string> keys_;  // by number
  std::vector<size_t> hashes_;     // by number, once the table is built
  std::vector<uint32_t> slots_;    // number + 1; 0 is an empty slot
  size_t mask_ = 0;
};

}  // namespace ravelink

#endif  // RAVELINK_DOWNLOAD_KEY_INDEX_H_
