// The service table's accessors and the counting of running services.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "kaltest/scratch.h"
#include "nodeadm/admtable.h"
#include "nodeadm/services.h"
#include "pl/process.h"

namespace {

// Checks the accessors of the service table, whose rows run from 0 to 3, and the counting of
// running service processes. The accessors take a row number and report bad rows and short buffers
// through their status. Instance counts are shared state: adm_Kalstatus fills them,
// GetServiceInstances reads them and ResetServiceInstances clears them. Tests that go through the
// hooks call adm_Init first.
TEST(ServiceTable, RowsOutsideTheTableAndSmallBuffersAreRefused) {
  char buf[64];
  for (int row : {-1, 4}) {
    EXPECT_EQ(GetServiceName(row, buf, sizeof buf), ADM_ROW_OUT_OF_RANGE);
    std::uint32_t n = 0;
    EXPECT_EQ(GetServiceInstances(row, &n), ADM_ROW_OUT_OF_RANGE);
  }
  // Row 3 is the last one, so asking for its successor fails; that status ends a walk over the
  // table.
  int row = 3;
  EXPECT_EQ(GetNextService(&row), ADM_ROW_OUT_OF_RANGE);
  EXPECT_EQ(GetServiceName(1, buf, 7), ADM_BUFFER_TOO_SMALL);  // "kalengd" and its NUL need 8
  EXPECT_EQ(GetServiceName(1, buf, 8), 0u);
  EXPECT_STREQ(buf, "kalengd");
  EXPECT_EQ(GetServiceName(1, nullptr, 8), ADM_NULL_BUFFER);
  EXPECT_EQ(GetServiceDisplayName(3, buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "Calendar Zelvane Wide Services");
  EXPECT_EQ(GetServiceStartType(0, buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "Automatic");
}

TEST(ServiceTable, DependenciesAndLookUpByExecutable) {
  ASSERT_EQ(adm_Init(), 0u);  // the look-up splits the path through the hook
  char buf[32];
  const char* cursor = nullptr;
  std::string deps;
  // The end of the list is an empty string with status 0, not an error, so the loop tests both.
  for (MV_Status st = GetFirstServiceDependency(3, &cursor, buf, sizeof buf); st == 0 && buf[0] != '\0';
       st = GetNextServiceDependency(3, &cursor, buf, sizeof buf))
    deps += std::string(buf) + ",";
  EXPECT_EQ(deps, "kallckd,kalengd,kalsncd,");
  EXPECT_EQ(GetFirstServiceDependency(0, &cursor, buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "");
  int row = -1;
  // Directory, extension and letter case do not count in the look-up, but the whole base name must
  // match: "kalengd2" finds nothing.
  EXPECT_EQ(GetServiceByExeName("C:\\USERS\\KALVOR\\BIN\\KALENGD.EXE", &row), 0u);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(GetServiceByExeName("kalengd", &row), 0u);
  EXPECT_EQ(GetServiceByExeName("kalengd2", &row), ADM_NO_SUCH_SERVICE);
}

TEST(ServiceTable, StatusCountsTheRunningCopiesOfEachServiceProgram) {
  EXPECT_EQ(adm_functions.adm_Kalstatus == nullptr, false);
  ASSERT_EQ(adm_Init(), 0u);
  kaltest::ScratchDir dir;
  const std::string exe = dir / "kalsncd";
  // A copy of sleep under the name of row 2's program stands in for the service and lives long
  // enough to be counted.
  std::filesystem::copy_file("/bin/sleep", exe);
  const std::int32_t a = pl::spawn(exe, {"kalsncd", "30"}, pl::SpawnOptions{});
  const std::int32_t b = pl::spawn(exe, {"kalsncd", "30"}, pl::SpawnOptions{});
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  // Other tests on the machine may run the suite's programs too: at least
  // the two copies started here are counted.
  EXPECT_EQ(adm_functions.adm_Kalstatus(), 0u);
  std::uint32_t n = 0;
  EXPECT_EQ(GetServiceInstances(2, &n), 0u);
  EXPECT_GE(n, 2u);
  for (std::int32_t pid : {a, b}) {
    ::kill(pid, SIGKILL);
    int code = 0;
    (void)pl::wait_process(pid, 5000, &code);
  }
  // The zero comes from the reset alone; a new count could still find copies that other tests run.
  ResetServiceInstances();
  EXPECT_EQ(GetServiceInstances(2, &n), 0u);
  EXPECT_EQ(n, 0u);
}

}  // namespace
