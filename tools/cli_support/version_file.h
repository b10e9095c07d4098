// The handheld's version file banben.dat as the two transfers read it: the
// version text, where its NUL is, and the verdict of each transfer. The
// upload's verdict is the library's own (UploadVersionMatches); the
// download's follows HandheldFiles::CheckDevVersion, which is tied to the
// device library and so is restated here (the first six bytes, cut at an
// earlier NUL, of a file of at least seven).
#ifndef RAVELINK_TOOLS_COMMON_VERSION_FILE_H_
#define RAVELINK_TOOLS_COMMON_VERSION_FILE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ravelink {
namespace tools {

// What one transfer makes of the file.
struct VersionVerdict {
  bool accepted = false;
  std::string what;     // English, why it is refused; empty when accepted
  std::string message;  // the library's message for the refusal (GBK); empty when accepted
};

struct VersionFile {
  size_t length = 0;
  // The bytes before the first NUL (GBK), at most kShownBytes of them.
  std::string text;
  bool text_cut = false;             // more bytes before the NUL than kShownBytes
  std::optional<size_t> nul_offset;  // the first NUL's offset, if there is one
  VersionVerdict download;
  VersionVerdict upload;

  static constexpr size_t kShownBytes = 64;
  bool accepted() const { return download.accepted && upload.accepted; }
};

// Decodes the whole file's bytes.
VersionFile ReadVersionFile(const uint8_t* data, size_t size);

// "reads 'K1.760' and a NUL" or "reads 'K1.76' without a NUL": the file's
// content in a few words, UTF-8.
std::string VersionFileSummary(const VersionFile& file);

}  // namespace tools
}  // namespace ravelink

#endif  // RAVELINK_TOOLS_COMMON_VERSION_FILE_H_
