// The serial-link library bound at the first serial call: a USB upload
// never needs it, a missing library or operation is reported and fails only
// the serial upload, and what was loaded is freed after the call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "frame/serial_link_library.h"
#include "upload/upload_world.h"

namespace ravelink {
namespace testing_support {
namespace {

const std::vector<DbfRow> kRows = {MeterRow("1001", "S", "11", 1)};

// A TxGetData standing in for the library's: records its port, sends
// nothing and succeeds.
std::vector<int32_t> g_ports;
int32_t RAVELINK_CALL FakeTxGetData(int32_t port, int32_t /*speed*/, unsigned char** block,
                                    uint32_t* length, int32_t /*option*/) {
  g_ports.push_back(port);
  *block = nullptr;
  *length = 0;
  return 1;
}

struct LinkWorld : UploadWorld {
  LinkWorld() {
    WriteTable(kRows);
    PutOnHandheld(kRows, Blocks({ResultsFor("1001", 1)}));
    g_ports.clear();
  }
  int32_t Run(int32_t mode) {
    return GetDataToDbf(&platform, settings, mode, table.c_str(), LoadedSerialReceive(&platform));
  }
};

TEST(SerialLinkLibraryTest, AUsbUploadNeverLoadsIt) {
  LinkWorld world;
  world.platform.FailAlways(Op::kLoad, kSerialLinkLibraryName);
  EXPECT_EQ(world.Run('V'), 1);
  EXPECT_EQ(world.messages(), std::vector<std::string>{});
  EXPECT_EQ(world.platform.library_loads(), world.platform.library_frees());
}

TEST(SerialLinkLibraryTest, AMissingLibraryOrOperationFailsTheSerialUploadWithAMessage) {
  struct Case {
    const char* what;
    bool library_present;
    const char* message;
  };
  const Case cases[] = {
      {"no library", false, kMsgLoadHhLinkFailed},
      {"library without TxGetData", true, kMsgLoadTxGetDataFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LinkWorld world;
    if (c.library_present)
      world.platform.ProvideLibrary(kSerialLinkLibraryName, {{"TxGetDatum", nullptr}});
    else
      world.platform.FailAlways(Op::kLoad, kSerialLinkLibraryName);
    EXPECT_EQ(world.Run(2), 0);
    EXPECT_EQ(world.messages(), std::vector<std::string>{c.message});
    EXPECT_EQ(ReadFileBytes(world.table), world.before);
    EXPECT_EQ(world.platform.library_loads(), world.platform.library_frees());
  }
}

TEST(SerialLinkLibraryTest, LoadsOnceHandsTheWholeModeOverAndFreesWithTheLastCopy) {
  LinkWorld world;
  world.platform.ProvideLibrary(kSerialLinkLibraryName,
                                {{kTxGetDataName, reinterpret_cast<void*>(&FakeTxGetData)}});
  int loads_before = world.platform.library_loads();
  {
    SerialReceive receive = LoadedSerialReceive(&world.platform);
    EXPECT_EQ(world.platform.library_loads(), loads_before);  // nothing until a call
    SerialReceive copy = receive;
    unsigned char* block = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(receive(0x12345602, kSerialSpeed, &block, &length, kSerialOption), 1);
    EXPECT_EQ(copy(3, kSerialSpeed, &block, &length, kSerialOption), 1);
    EXPECT_EQ(g_ports, (std::vector<int32_t>{0x12345602, 3}));
    EXPECT_EQ(world.platform.library_loads(), loads_before + 1);
    receive = nullptr;
    EXPECT_EQ(world.platform.library_frees(), world.platform.library_loads() - 1);
  }
  EXPECT_EQ(world.platform.library_loads(), world.platform.library_frees());
}

// The real libhhlink.so, found beside this program: a port without a line
// fails the transfer silently, as the link reports it.
TEST(SerialLinkLibraryTest, FindsTheRealLibraryBesideTheProgram) {
  LinkWorld world;
  TempDir dir;
  std::string device = dir.File("no-line-%d");
  ::setenv("HHLINK_DEVICE", device.c_str(), 1);
  EXPECT_EQ(world.Run(2), 0);
  ::unsetenv("HHLINK_DEVICE");
  EXPECT_EQ(world.messages(), std::vector<std::string>{});
  EXPECT_EQ(world.platform.library_loads(), world.platform.library_frees());
}

}  // namespace
}  // namespace testing_support
}  // namespace ravelink
