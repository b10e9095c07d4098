// The exports: each reads the settings, builds the system platform for this
// one call and runs the export's body. Nothing is kept between calls and no
// exception leaves an export.
#include "ravelink.h"

#include "frame/export_calls.h"
#include "frame/serial_link_library.h"
#include "frame/settings.h"
#include "messages/messages.h"
#include "platform/system_platform.h"

namespace ravelink {
namespace {

// On POSIX an unknown setting value is named once on standard error; on
// Windows the exports show nothing beyond the system's own messages.
void ReportProblems(const Settings& settings) {
#if !defined(_WIN32)
  ReportSettingProblems(settings.problems, kCaption, stderr);
#else
  (void)settings;
#endif
}

std::unique_ptr<Platform> PlatformFor(const Settings& settings) {
  SystemPlatformOptions options;
  options.work_dir = settings.work_dir;
  options.unattended = settings.unattended;
  return NewSystemPlatform(options);
}

}  // namespace
}  // namespace ravelink

extern "C" RAVELINK_API int32_t RAVELINK_CALL TxGetDataToDbf(int32_t mode, void* /*reserved2*/,
                                                             const char* tablePath,
                                                             void* /*reserved4*/) {
  try {
    ravelink::Settings settings = ravelink::ReadSettings();
    ravelink::ReportProblems(settings);
    std::unique_ptr<ravelink::Platform> platform = ravelink::PlatformFor(settings);
    return ravelink::GetDataToDbf(platform.get(), settings, mode, tablePath,
                                  ravelink::LoadedSerialReceive(platform.get()));
  } catch (...) {
    return 0;
  }
}

extern "C" RAVELINK_API int32_t RAVELINK_CALL TxSendDataFromDbf(int32_t mode, void* /*reserved2*/,
                                                                const char* tablePath,
                                                                void* /*reserved4*/) {
  try {
    ravelink::Settings settings = ravelink::ReadSettings();
    ravelink::ReportProblems(settings);
    std::unique_ptr<ravelink::Platform> platform = ravelink::PlatformFor(settings);
    return ravelink::SendDataFromDbf(platform.get(), settings, mode, tablePath);
  } catch (...) {
    return 0;
  }
}
