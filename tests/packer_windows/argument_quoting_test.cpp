// The packer's and the test driver's argument quoting against the table that the launcher's
// child command line is held to (launcher_unit_test), and every written form read back by
// the system's own parser.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "argument_quoting_cases.h"
#include "packer/tool_process.h"
#include "process_runner.h"

namespace {

using vornix_test::kArgumentQuotingCases;

TEST(ArgumentQuoting, PackerAndDriverWriteWhatTheTableSays) {
  for (const auto& c : kArgumentQuotingCases) {
    SCOPED_TRACE(vornix_test::narrow(c.argument));
    EXPECT_EQ(vornix::packer::quote_windows_argument(c.argument), c.written);
    EXPECT_EQ(vornix_test::quote_argument(c.argument), c.written);
  }
}

TEST(ArgumentQuoting, TheSystemReadsEveryWrittenFormBack) {
  for (const auto& c : kArgumentQuotingCases) {
    SCOPED_TRACE(vornix_test::narrow(c.argument));
    const std::wstring line = std::wstring(L"app.exe ") + c.written + L" next";
    int count = 0;
    wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(count, 3);
    if (count == 3) {
      EXPECT_EQ(std::wstring(split[1]), c.argument);
      EXPECT_EQ(std::wstring(split[2]), L"next");
    }
    LocalFree(split);
  }
}

}  // namespace
