// Which device library a call would load (libh7720.so, libhhlink.so) and
// whether it is ours: the platform loads it by the same search as a call
// does, and the file is the one the loader mapped for one of its operations.
// Ours is the one beside the tool or in the tool's library directory, where
// the build and the package put it; only ours serves H7720_DEVICE_DIR.
#ifndef RAVELINK_TOOLS_COMMON_DEVICE_LIBRARY_H_
#define RAVELINK_TOOLS_COMMON_DEVICE_LIBRARY_H_

#include <string>
#include <vector>

#include "platform/platform.h"

namespace ravelink {
namespace tools {

struct DeviceLibrary {
  bool loaded = false;
  std::string error;                 // the loader's reason when it was not loaded
  std::string path;                  // the file that was loaded, when known
  bool ours = false;                 // it lies where ours are installed
  std::vector<std::string> missing;  // operations it does not export
};

// Loads `name` ("H7720.dll", "HhLink.dll") through `platform`, looks up
// each of `operations`, and frees it again. `library_dir` is the tool's
// library directory relative to the tool's own (RAVELINK_TOOLS_LIBRARY_DIR).
DeviceLibrary ProbeDeviceLibrary(Platform* platform, const std::string& name,
                                 const std::vector<const char*>& operations,
                                 const std::string& library_dir);

// Where ours are looked for first: the tool's own directory, then
// `library_dir` relative to it.
std::vector<std::string> OurLibraryDirectories(const std::string& library_dir);

// The five operations of the USB transfer library.
std::vector<const char*> HandheldLibraryOperations();

}  // namespace tools
}  // namespace ravelink

#endif  // RAVELINK_TOOLS_COMMON_DEVICE_LIBRARY_H_
