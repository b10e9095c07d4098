// The JSON framing shared by the decoders of `ravelink inspect`.
#include "common/text_convert.h"
#include "frame/version.h"
#include "ravelink/file_decoders.h"

namespace ravelink {
namespace tool {

void BeginFileObject(tools::JsonWriter* json, const std::string& name, const char* type) {
  json->BeginObject();
  json->Key("file");
  json->String(tools::DisplayName(name));
  json->Key("type");
  json->String(type);
  json->Key("ravelink_version");
  json->String(RAVELINK_VERSION_TEXT);
}

void WriteErrorObject(tools::JsonWriter* json, const std::string& name, const char* type,
                      const tools::Problem& problem) {
  BeginFileObject(json, name, type);
  json->Key("error");
  json->BeginObject();
  json->Key("offset");
  json->Int(static_cast<int64_t>(problem.offset));
  json->Key("what");
  json->String(problem.what);
  json->EndObject();
  json->EndObject();
}

}  // namespace tool
}  // namespace ravelink
