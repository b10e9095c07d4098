// A handheld USB transfer library that exports nothing but DevFileCopyToPC,
// as a site's own library may: it copies a file of the directory named by
// H7720_DEVICE_DIR to the PC path. Test-only; built as libh7720.so in a
// directory of its own, beside the test program that loads it.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <type_traits>

#include "h7720_api.h"

extern "C" __attribute__((visibility("default"))) int32_t RAVELINK_CALL DevFileCopyToPC(
    const char* pc_path, const char* dev_name, int32_t /*option*/, const char* /*progress*/) {
  const char* dir = std::getenv("H7720_DEVICE_DIR");
  if (dir == nullptr || pc_path == nullptr || dev_name == nullptr) return 2;
  std::ifstream in(std::string(dir) + "/" + dev_name, std::ios::binary);
  if (!in) return 3;
  std::ofstream out(pc_path, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  out.close();
  return out.fail() ? 4 : 0;
}

static_assert(std::is_same_v<decltype(&DevFileCopyToPC), ravelink::DevFileCopyToPCFn>);
