// Sweeping a directory of the temporary files that a copy which died left
// behind, for the platform's work-directory lock and the device library's
// copies alike. POSIX only (stale_entries_posix.cpp): it works on a
// directory descriptor, so the entries removed are those of the directory
// that was opened (and locked), whatever its path now names.
#ifndef RAVELINK_COMMON_STALE_ENTRIES_H_
#define RAVELINK_COMMON_STALE_ENTRIES_H_

#include <cstddef>
#include <string>

namespace ravelink {

// Removes the entries of the directory `dir_fd` whose names start with
// `prefix` and are `length` bytes long (0: any length). Entries that cannot
// be removed stay; `dir_fd` stays open and its position is not used.
void RemoveEntries(int dir_fd, const std::string& prefix, size_t length);

}  // namespace ravelink

#endif  // RAVELINK_COMMON_STALE_ENTRIES_H_
