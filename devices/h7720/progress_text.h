// The line the progress bar shows, the same on every OS: the caption, a bar
// of 30 cells with '#' for each whole 1/30 done, and the percentage.
#ifndef H7720_PROGRESS_TEXT_H_
#define H7720_PROGRESS_TEXT_H_

#include <string>

namespace h7720 {

// "\r" + caption + " [" + bar + "] " + percent right-aligned in 3 + "%",
// for percent 0 to 100; the caption is passed through as it is (in
// whatever character set the caller writes).
std::string ProgressText(const std::string& caption, int percent);

}  // namespace h7720

#endif  // H7720_PROGRESS_TEXT_H_
