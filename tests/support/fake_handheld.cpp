// The fake handheld and its in-memory USB transfer library.
#include "support/fake_handheld.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/little_endian.h"
#include "h7720_api.h"

namespace ravelink {
namespace testing_support {
namespace {

FakeHandheld* g_current = nullptr;

std::string Normalized(const std::string& name) {
  const char* space = " \t\n\v\f\r";
  size_t begin = name.find_first_not_of(space);
  if (begin == std::string::npos) return std::string();
  size_t end = name.find_last_not_of(space);
  std::string out = name.substr(begin, end - begin + 1);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string Text(const char* s) { return s == nullptr ? std::string() : std::string(s); }

bool ReadWhole(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  *bytes = ss.str();
  return true;
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

const char* ExportName(HandheldOp op) {
  switch (op) {
    case HandheldOp::kGetFileNum:
      return kGetFileNumName;
    case HandheldOp::kGetFileInfo:
      return kGetFileInfoName;
    case HandheldOp::kDevFileCopyToPC:
      return kDevFileCopyToPCName;
    case HandheldOp::kPCFileCopyToDev:
      return kPCFileCopyToDevName;
    case HandheldOp::kDelDevFile:
      return kDelDevFileName;
  }
  return "";
}

}  // namespace

FakeHandheld::FakeHandheld(FakePlatform* platform) : platform_(platform) {
  g_current = this;
  Republish();
}

FakeHandheld::~FakeHandheld() {
  if (g_current == this) g_current = nullptr;
  platform_->ProvideLibrary(kHandheldLibraryName, {});
}

void FakeHandheld::AddFile(const std::string& name, const std::string& bytes,
                           std::optional<uint32_t> reported_length) {
  files_.push_back(FakeDevFile{name, bytes, reported_length});
}

const FakeDevFile* FakeHandheld::Find(const std::string& name) const {
  const std::string wanted = Normalized(name);
  for (const FakeDevFile& f : files_)
    if (Normalized(f.name) == wanted) return &f;
  return nullptr;
}

FakeDevFile* FakeHandheld::FindMutable(const std::string& name) {
  return const_cast<FakeDevFile*>(Find(name));
}

void FakeHandheld::ReportLengthFor(const std::string& name, uint32_t length) {
  length_overrides_[Normalized(name)] = length;
}

uint32_t FakeHandheld::ListedLength(const FakeDevFile& file) const {
  if (file.reported_length) return *file.reported_length;
  auto it = length_overrides_.find(Normalized(file.name));
  if (it != length_overrides_.end()) return it->second;
  return static_cast<uint32_t>(file.bytes.size());
}

void FakeHandheld::Fail(HandheldOp op, int nth, bool sticky, int32_t result) {
  failures_.push_back(Failure{op, nth - 1, sticky, result});
}

void FakeHandheld::Miss(HandheldOp op) {
  missing_.insert(op);
  Republish();
}

std::map<std::string, void*> FakeHandheld::Exports() const {
  std::map<std::string, void*> table = {
      {kGetFileNumName, reinterpret_cast<void*>(&FakeHandheld::GetFileNum)},
      {kGetFileInfoName, reinterpret_cast<void*>(&FakeHandheld::GetFileInfo)},
      {kDevFileCopyToPCName, reinterpret_cast<void*>(&FakeHandheld::DevFileCopyToPC)},
      {kPCFileCopyToDevName, reinterpret_cast<void*>(&FakeHandheld::PCFileCopyToDev)},
      {kDelDevFileName, reinterpret_cast<void*>(&FakeHandheld::DelDevFile)},
  };
  for (HandheldOp op : missing_) table.erase(ExportName(op));
  return table;
}

void FakeHandheld::Republish() { platform_->ProvideLibrary(kHandheldLibraryName, Exports()); }

std::vector<HandheldOp> FakeHandheld::ops() const {
  std::vector<HandheldOp> out;
  for (const HandheldCall& c : calls_) out.push_back(c.op);
  return out;
}

int FakeHandheld::CallCount(HandheldOp op) const {
  return static_cast<int>(std::count_if(calls_.begin(), calls_.end(),
                                        [op](const HandheldCall& c) { return c.op == op; }));
}

std::vector<uint32_t> FakeHandheld::InfoIndices() const {
  std::vector<uint32_t> out;
  for (const HandheldCall& c : calls_)
    if (c.op == HandheldOp::kGetFileInfo) out.push_back(c.first_index);
  return out;
}

int FakeHandheld::CallsWithoutLibrary() const {
  return static_cast<int>(std::count_if(calls_.begin(), calls_.end(),
                                        [](const HandheldCall& c) { return !c.library_held; }));
}

int32_t FakeHandheld::Begin(HandheldCall* call) {
  call->library_held = platform_->library_loads() > platform_->library_frees();
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    if (it->op != call->op) continue;
    if (it->remaining > 0) {
      --it->remaining;
      continue;
    }
    int32_t result = it->result;
    if (!it->sticky) failures_.erase(it);
    return result;
  }
  return 0;
}

int32_t FakeHandheld::Finish(HandheldCall call, int32_t result) {
  call.result = result;
  calls_.push_back(call);
  if (on_call) on_call(calls_.back());
  return result;
}

int32_t RAVELINK_CALL FakeHandheld::GetFileNum(uint32_t* count) {
  FakeHandheld* self = g_current;
  if (self == nullptr) return -1;
  HandheldCall call;
  call.op = HandheldOp::kGetFileNum;
  if (int32_t failed = self->Begin(&call)) return self->Finish(call, failed);
  *count =
      self->reported_count_ ? *self->reported_count_ : static_cast<uint32_t>(self->files_.size());
  return self->Finish(call, 0);
}

int32_t RAVELINK_CALL FakeHandheld::GetFileInfo(uint32_t first_index, void* entries,
                                                uint32_t* ignored) {
  FakeHandheld* self = g_current;
  if (self == nullptr) return -1;
  HandheldCall call;
  call.op = HandheldOp::kGetFileInfo;
  call.first_index = first_index;
  if (int32_t failed = self->Begin(&call)) return self->Finish(call, failed);
  if (ignored != nullptr) *ignored = 0xDEADBEEF;  // scratch: any value
  uint64_t count = self->reported_count_ ? *self->reported_count_ : self->files_.size();
  uint64_t stored =
      count > first_index ? std::min<uint64_t>(kDevFileInfoBlock, count - first_index) : 0;
  if (self->fill_whole_blocks_) stored = kDevFileInfoBlock;
  uint8_t* out = static_cast<uint8_t*>(entries);
  for (uint64_t k = 0; k < stored; ++k) {
    uint8_t* entry = out + k * kDevFileInfoSize;
    std::memset(entry, 0, kDevFileInfoSize);
    uint64_t index = first_index + k;
    if (index < self->files_.size()) {
      const FakeDevFile& f = self->files_[index];
      // Long names are stored cut, unterminated, to the whole name field.
      std::memcpy(entry, f.name.data(), std::min(f.name.size(), kDevFileNameSize));
      PutU32(entry + kDevFileLengthOffset, self->ListedLength(f));
    }
  }
  return self->Finish(call, 0);
}

int32_t RAVELINK_CALL FakeHandheld::DevFileCopyToPC(const char* pc_path, const char* dev_name,
                                                    int32_t option, const char* progress) {
  FakeHandheld* self = g_current;
  if (self == nullptr) return -1;
  HandheldCall call;
  call.op = HandheldOp::kDevFileCopyToPC;
  call.pc_path = Text(pc_path);
  call.dev_name = Text(dev_name);
  call.option = option;
  call.progress = Text(progress);
  if (int32_t failed = self->Begin(&call)) return self->Finish(call, failed);
  const FakeDevFile* f = self->Find(call.dev_name);
  if (f == nullptr) return self->Finish(call, 2);
  if (!WriteWhole(call.pc_path, f->bytes)) {
    std::remove(call.pc_path.c_str());
    return self->Finish(call, 3);
  }
  return self->Finish(call, 0);
}

int32_t RAVELINK_CALL FakeHandheld::PCFileCopyToDev(const char* pc_path, const char* dev_name,
                                                    int32_t option, const char* progress) {
  FakeHandheld* self = g_current;
  if (self == nullptr) return -1;
  HandheldCall call;
  call.op = HandheldOp::kPCFileCopyToDev;
  call.pc_path = Text(pc_path);
  call.dev_name = Text(dev_name);
  call.option = option;
  call.progress = Text(progress);
  if (int32_t failed = self->Begin(&call)) return self->Finish(call, failed);
  std::string bytes;
  if (call.dev_name.empty() || !ReadWhole(call.pc_path, &bytes)) return self->Finish(call, 2);
  if (FakeDevFile* existing = self->FindMutable(call.dev_name)) {
    existing->bytes = bytes;
    existing->reported_length.reset();
  } else {
    self->files_.push_back(FakeDevFile{call.dev_name, bytes, std::nullopt});
  }
  return self->Finish(call, 0);
}

int32_t RAVELINK_CALL FakeHandheld::DelDevFile(const char* dev_name) {
  FakeHandheld* self = g_current;
  if (self == nullptr) return -1;
  HandheldCall call;
  call.op = HandheldOp::kDelDevFile;
  call.dev_name = Text(dev_name);
  if (int32_t failed = self->Begin(&call)) return self->Finish(call, failed);
  const FakeDevFile* f = self->Find(call.dev_name);
  if (f == nullptr) return self->Finish(call, 2);
  self->files_.erase(self->files_.begin() + (f - self->files_.data()));
  return self->Finish(call, 0);
}

}  // namespace testing_support
}  // namespace ravelink
