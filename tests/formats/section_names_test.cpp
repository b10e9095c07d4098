// Tests of the section name list: GBK ordering, the name set and its slots.
#include "formats/section_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "messages/messages.h"

namespace ravelink {
namespace section_names {
namespace {

// Checks that a set of section names comes out as sorted 31-byte slots, each name once, with the
// empty name shown as the text below. Most tests insert names, take Slots() and either compare raw
// bytes or read them back with ParseSlots. Names are told apart by their full text, while a slot
// keeps 30 bytes and a closing zero, so two slots may look alike. The last tests call WriteSlot
// and ParseSlots directly.
const std::string kOther = "\xc6\xe4\xcb\xfc";  // 其它

// The names come back through ParseSlots, so they are in slot order and already cut to 30 bytes.
std::vector<std::string> SlotNames(const SectionNameSet& set) {
  std::vector<uint8_t> slots = set.Slots();
  std::vector<std::string> names;
  EXPECT_TRUE(ParseSlots(slots.data(), slots.size(), &names));
  return names;
}

TEST(SectionNameSetTest, OrdersNamesAndListsEachOnce) {
  std::vector<std::string> inserted = {"0102", "", "A1", "0101", "0102", kOther, "A1"};
  // next_permutation stops after the highest order, so the loop must start from the lowest to
  // visit all 7! / (2! * 2!) = 1260 distinct ones. The empty name and kOther count as one name,
  // which leaves four.
  std::sort(inserted.begin(), inserted.end());
  const std::vector<std::string> expected = {"0101", "0102", "A1", kOther};
  // Independent of the order in which the sections occur.
  do {
    SectionNameSet set;
    for (const std::string& name : inserted) set.Insert(name);
    ASSERT_EQ(set.size(), 4u);
    ASSERT_EQ(SlotNames(set), expected);
  } while (std::next_permutation(inserted.begin(), inserted.end()));
}

// Names that come after the set was read join it in their place: one in
// order, one before the others, one listed already.
TEST(SectionNameSetTest, NamesInsertedAfterReadingJoinInOrder) {
  SectionNameSet set;
  set.Insert("B");
  set.Insert("C");
  // Reading the size between the inserts makes the later names arrive after a read.
  ASSERT_EQ(set.size(), 2u);
  set.Insert("D");
  set.Insert("A");
  set.Insert("C");
  EXPECT_EQ(SlotNames(set), (std::vector<std::string>{"A", "B", "C", "D"}));
}

TEST(SectionNameSetTest, MatchesTheFixtureByteForByte) {
  SectionNameSet set;
  for (const char* name : {"0102", "", "A1", "0101"}) set.Insert(name);
  std::ifstream in(RAVELINK_FIXTURES_DIR "/formats/names_four.dat", std::ios::binary);
  std::vector<uint8_t> expected((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  EXPECT_EQ(set.Slots(), expected);
}

TEST(SectionNameSetTest, EmptyNameAloneGivesOneOtherSlot) {
  SectionNameSet set;
  set.Insert("");
  std::vector<uint8_t> slots = set.Slots();
  ASSERT_EQ(slots.size(), 31u);
  std::string expected = kOther + std::string(27, '\0');
  EXPECT_EQ(std::string(slots.begin(), slots.end()), expected);
  EXPECT_EQ(std::string(kTextOtherSection), kOther);
}

TEST(SectionNameSetTest, LongNamesAreDistinctBeforeTheCut) {
  const std::string a = std::string(30, 'K') + "A";
  const std::string b = std::string(30, 'K') + "B";
  SectionNameSet set;
  // The larger name goes in first, and the repeat of the other must not add a third slot.
  set.Insert(b);
  set.Insert(a);
  set.Insert(a);
  ASSERT_EQ(set.size(), 2u);
  std::vector<uint8_t> slots = set.Slots();
  ASSERT_EQ(slots.size(), 62u);
  std::string slot = std::string(30, 'K') + '\0';
  EXPECT_EQ(std::string(slots.begin(), slots.begin() + 31), slot);
  EXPECT_EQ(std::string(slots.begin() + 31, slots.end()), slot);
}

// Names that the ordering cannot tell apart (a trailing lead byte) are
// still distinct values and both listed.
TEST(SectionNameSetTest, NamesDifferingOnlyByATrailingLeadByteStayDistinct) {
  SectionNameSet set;
  // The longer name goes in first, so the expected order cannot come from insertion order.
  set.Insert("A\x81");
  set.Insert("A");
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(SlotNames(set), (std::vector<std::string>{"A", "A\x81"}));
}

TEST(SlotTest, NameIsCutToThirtyBytesAndTheLastByteIsZero) {
  struct Case {
    std::string name, stored;
  };
  const Case cases[] = {
      {std::string(30, 'n'), std::string(30, 'n')},
      {std::string(31, 'n'), std::string(30, 'n')},
      {std::string(29, 'n') + "\xd6\xd0", std::string(29, 'n') + "\xd6"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The extra byte is a guard: it must still hold 0xEE after the write.
    uint8_t slot[kSlotSize + 1];
    std::fill(std::begin(slot), std::end(slot), 0xEE);
    WriteSlot(slot, c.name);
    std::string expected = c.stored;
    expected.resize(31, '\0');
    EXPECT_EQ(std::string(slot, slot + 31), expected) << c.name;
    EXPECT_EQ(slot[31], 0xEE);
  }
}

TEST(ParseSlotsTest, RefusesOddSizesAndUnendedSlots) {
  std::vector<std::string> names;
  std::vector<uint8_t> good(62, 0);
  good[0] = 'A';
  good[31] = 'B';
  ASSERT_TRUE(ParseSlots(good.data(), good.size(), &names));
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
  size_t offset = 0;
  EXPECT_FALSE(ParseSlots(good.data(), 0, &names, &offset));
  EXPECT_FALSE(ParseSlots(good.data(), 61, &names, &offset));
  // Of 61 bytes one slot is whole, so the error is placed where the incomplete second slot begins.
  EXPECT_EQ(offset, 31u);
  EXPECT_FALSE(ParseSlots(good.data(), 30, &names, &offset));
  // Byte 61 is the last of the second slot, which must be zero.
  good[61] = 'x';
  EXPECT_FALSE(ParseSlots(good.data(), good.size(), &names, &offset));
  EXPECT_EQ(offset, 61u);
}

}  // namespace
}  // namespace section_names
}  // namespace ravelink
