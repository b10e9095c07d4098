// Numbers in dBase fields: reading the decimal text of N and F fields (and
// the binary I, B and Y fields of FoxPro) as doubles, and writing a double
// right-aligned with a field's decimals. Parsing is exact: a text reads as
// the double nearest the decimal number it denotes, whatever the locale.
#ifndef RAVELINK_TABLE_DBASE_DBF_NUMBER_H_
#define RAVELINK_TABLE_DBASE_DBF_NUMBER_H_

#include <cstddef>
#include <cstdint>

namespace ravelink {
namespace dbf {

enum class NumberText {
  kValue,  // *out holds the number
  kNull,   // blank, all NUL, or the overflow marker "*****"
  kJunk,   // anything else: a bare ".", commas, letters, two signs
};

// Reads the n bytes at p as a dBase number: optional blanks (spaces or
// NULs) around an optional sign, digits with at most one decimal point (at
// least one digit), and an optional exponent ("1.5E+03", as F fields hold).
NumberText ParseNumberText(const char* p, size_t n, double* out);

// Writes `value` into the `width` bytes at out as N(width, decimals) text:
// rounded to `decimals` places, right-aligned, padded with spaces. Returns
// false (out untouched) when the text does not fit or value is not finite.
bool FormatNumberText(double value, size_t width, int decimals, char* out);

// FoxPro binary fields (little-endian): I is a 4-byte integer, B an 8-byte
// double, Y an 8-byte integer count of 1/10000 (currency).
double ReadBinaryNumber(char type, const uint8_t* p);
// False (out untouched) when the value cannot be stored exactly enough:
// not finite, not an integer for I, or out of range.
bool WriteBinaryNumber(char type, double value, uint8_t* out);

}  // namespace dbf
}  // namespace ravelink

#endif  // RAVELINK_TABLE_DBASE_DBF_NUMBER_H_
