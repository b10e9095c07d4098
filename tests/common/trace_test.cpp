// The call trace: escaping of outside text, the line layout, phases, and the
// thread's current trace (nothing formatted without one).
#include "common/trace.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace ravelink {
namespace {

class Lines : public TraceSink {
 public:
  explicit Lines(std::vector<std::string>* out) : out_(out) {}
  void Write(const std::string& line) override { out_->push_back(line); }

 private:
  std::vector<std::string>* out_;
};

TEST(TraceEscapeTest, PrintableAsciiStaysAsItIs) {
  EXPECT_EQ(TraceEscape(std::string("SELECT \"CONS_NO\" FROM t WHERE x='1'")),
            "SELECT \"CONS_NO\" FROM t WHERE x='1'");
  EXPECT_EQ(TraceEscape(std::string(" ~")), " ~");
}

TEST(TraceEscapeTest, GbkBytesShowAsHex) {
  // "用户" in GBK.
  const std::string name = std::string("\xd3\xc3\xbb\xa7") + "1001";
  EXPECT_EQ(TraceEscape(name), "\\xd3\\xc3\\xbb\\xa71001");
}

TEST(TraceEscapeTest, ControlBytesNulAndDeleteShowAsHex) {
  EXPECT_EQ(TraceEscape(std::string("a\nb\rc\x1b[2J\x7f", 10)), "a\\x0ab\\x0dc\\x1b[2J\\x7f");
  EXPECT_EQ(TraceEscape(std::string("x\0y", 3)), "x\\x00y");
}

TEST(TraceEscapeTest, BackslashIsDoubledSoHexCannotBeForged) {
  EXPECT_EQ(TraceEscape(std::string("C:\\x41")), "C:\\\\x41");
}

TEST(TraceEscapeTest, TextEndsAtItsNulAndNullIsNamed) {
  EXPECT_EQ(TraceEscapeText("\xb1\xed\x01"), "\\xb1\\xed\\x01");
  EXPECT_EQ(TraceEscapeText(nullptr), "(null)");
}

TEST(TraceEscapeTest, WideTextGoesAsUtf8Bytes) {
  EXPECT_EQ(TraceEscape(std::u16string(u"SELECT 1")), "SELECT 1");
  // U+7528 U+6237 ("用户"), U+1F600 (a surrogate pair), a tab.
  EXPECT_EQ(TraceEscape(std::u16string(u"\u7528\u6237\U0001F600\t")),
            "\\xe7\\x94\\xa8\\xe6\\x88\\xb7\\xf0\\x9f\\x98\\x80\\x09");
}

TEST(TraceTest, EachLineHoldsTimeThreadKindAndDetails) {
  std::vector<std::string> lines;
  Trace trace(std::make_unique<Lines>(&lines));
  trace.Line("sql", "prepare SELECT 1");
  ASSERT_EQ(lines.size(), 1u);
  const std::regex layout(R"(^\d+\.\d{3} (\d+) sql prepare SELECT 1\n$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, layout)) << lines[0];
  EXPECT_EQ(std::stoull(m[1].str()), TraceThreadId());
}

TEST(TraceTest, StepsWithoutATraceFormatNothing) {
  ASSERT_EQ(CurrentTrace(), nullptr);
  bool formatted = false;
  TraceStep("file", [&] {
    formatted = true;
    return std::string("x");
  });
  EXPECT_FALSE(formatted);
  TracePhase phase("open");  // nothing to write, nothing to fail
  phase.Next("counting pass");
}

TEST(TraceTest, ScopedTraceIsTheThreadsOwnAndIsRestored) {
  std::vector<std::string> lines;
  Trace trace(std::make_unique<Lines>(&lines));
  {
    ScopedTrace scope(&trace);
    EXPECT_EQ(CurrentTrace(), &trace);
    Trace* seen_elsewhere = &trace;
    std::thread([&] { seen_elsewhere = CurrentTrace(); }).join();
    EXPECT_EQ(seen_elsewhere, nullptr);
    {
      ScopedTrace off(nullptr);
      TraceStep("file", [] { return std::string("hidden"); });
    }
    TraceStep("file", [] { return std::string("shown"); });
  }
  EXPECT_EQ(CurrentTrace(), nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" file shown\n"), std::string::npos);
}

TEST(TraceTest, PhasesBeginAndEndWithTheirTime) {
  std::vector<std::string> lines;
  Trace trace(std::make_unique<Lines>(&lines));
  ScopedTrace scope(&trace);
  {
    TracePhase phase("fetch");
    phase.Next("check");
  }
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find(" phase begin fetch\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(lines[1], std::regex(R"( phase end fetch \d+\.\d{3} ms\n$)")))
      << lines[1];
  EXPECT_NE(lines[2].find(" phase begin check\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(lines[3], std::regex(R"( phase end check \d+\.\d{3} ms\n$)")))
      << lines[3];
}

}  // namespace
}  // namespace ravelink
