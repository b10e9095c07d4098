// ProgressText: composes the progress bar's line for device_os_*.cpp.
#include "progress_text.h"

#include <cstdio>

namespace h7720 {

std::string ProgressText(const std::string& caption, int percent) {
  constexpr int kWidth = 30;
  std::string bar(static_cast<size_t>(kWidth), ' ');
  for (int i = 0; i < percent * kWidth / 100; ++i) bar[static_cast<size_t>(i)] = '#';
  char tail[16];
  std::snprintf(tail, sizeof tail, "] %3d%%", percent);
  return "\r" + caption + " [" + bar + tail;
}

}  // namespace h7720
