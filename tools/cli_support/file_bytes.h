// Whole-file reads and crash-safe whole-file replacement for the tools.
// The tools run on POSIX only and work on files the user names, so they use
// the system calls directly.
#ifndef RAVELINK_TOOLS_COMMON_FILE_BYTES_H_
#define RAVELINK_TOOLS_COMMON_FILE_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ravelink {
namespace tools {

// Reads the whole file at `path` into *bytes. On failure returns false and
// sets *error to a sentence naming the file and the system's reason.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// Replaces the file at `path` with `size` bytes so that a reader sees either
// the old or the new contents, never a mix: the bytes go to a temporary file
// beside it, which is flushed to the disk and renamed over `path`. On
// failure the old file is unchanged, the temporary file is removed, and
// *error says why.
bool ReplaceFileBytes(const std::string& path, const uint8_t* data, size_t size,
                      std::string* error);

// `dir` + "/" + `name` (no doubled separator).
std::string JoinPath(const std::string& dir, const std::string& name);

// The last component of a path.
std::string BaseName(const std::string& path);

}  // namespace tools
}  // namespace ravelink

#endif  // RAVELINK_TOOLS_COMMON_FILE_BYTES_H_
