// Helpers of the table tests (see table_fixtures.h).
#include "table/table_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "table/meter_reading_set.h"

namespace ravelink {
namespace testing_support {

const std::string& GeneratedTablesDir() {
  static TempDir dir;
  static const bool made = [] {
    std::string cmd = std::string(RAVELINK_PYTHON) + " " + RAVELINK_SOURCE_DIR +
                      "/tests/table/make_tables.py " + dir.path();
    if (RunCommand(cmd) != 0)
      throw std::runtime_error("make_tables.py failed: " + cmd);
    return true;
  }();
  (void)made;
  return dir.path();
}

std::string CopyTable(const TempDir& dir, const std::string& name) {
  std::string bytes = ReadFileBytes(GeneratedTablesDir() + "/" + name);
  if (bytes.empty()) throw std::runtime_error("no generated table " + name);
  std::string path = dir.File(name);
  WriteFileBytes(path, bytes);
  return path;
}

uint32_t GetLe(const std::string& bytes, size_t offset, size_t size) {
  uint32_t v = 0;
  for (size_t i = 0; i < size; ++i)
    v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes.at(offset + i)))
         << (8 * i);
  return v;
}

void PutLe(std::string* bytes, size_t offset, size_t size, uint32_t value) {
  for (size_t i = 0; i < size; ++i)
    (*bytes)[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

size_t HeaderLength(const std::string& b) { return GetLe(b, 8, 2); }
size_t RecordLength(const std::string& b) { return GetLe(b, 10, 2); }

FieldPos FindField(const std::string& b, const std::string& name) {
  size_t offset = 1;
  for (size_t d = 32; d + 32 <= b.size() && b[d] != '\r'; d += 32) {
    std::string n(b.c_str() + d);
    if (n.size() > 11) n.resize(11);
    size_t width = static_cast<uint8_t>(b[d + 16]);
    if (b[d + 11] == 'C') width += static_cast<size_t>(static_cast<uint8_t>(b[d + 17])) << 8;
    if (n == name) return FieldPos{d, offset, width};
    offset += width;
  }
  throw std::runtime_error("no field " + name);
}

void PatchField(std::string* b, uint32_t index, const std::string& name,
                const std::string& text) {
  FieldPos f = FindField(*b, name);
  if (text.size() != f.width) throw std::runtime_error("patch width");
  size_t at = HeaderLength(*b) + index * RecordLength(*b) + f.offset;
  b->replace(at, text.size(), text);
}

std::string RunPython(const std::string& script, const std::string& args) {
  TempDir dir;
  std::string path = dir.File("script.py");
  WriteFileBytes(path, script);
  std::string cmd = std::string(RAVELINK_PYTHON) + " " + path + " " + args;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  if (!pipe) return "<failed>";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  int status = pclose(pipe.release());
  return status == 0 ? out : "<failed>";
}

namespace {

class MemberDumper : public FieldExchange {
 public:
  void Text(const char* name, std::string* member, size_t) override {
    out += std::string(name) + "=" + *member + ";";
  }
  void Number(const char* name, double* member) override {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", *member);
    out += std::string(name) + "=" + buf + ";";
  }
  std::string out;
};

}  // namespace

std::string MemberText(MeterReadingSet* set) {
  MemberDumper d;
  set->DoFieldExchange(&d);
  return d.out;
}

}  // namespace testing_support
}  // namespace ravelink
