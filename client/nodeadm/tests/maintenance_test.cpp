// Node maintenance and the path hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "adm_fixture.h"
#include "nodeadm/maintenance.h"

namespace {

// Checks path splitting and joining against fixed examples, then runs version checks, log
// cleaning, daemon switches and service settings on a scratch installation. Each Maintenance test
// writes the ini text first, calls the functions, and compares status, output value and files on
// the drive. The order of steps inside a test matters, because later calls depend on files that
// earlier ones left behind.
TEST(PathHooks, SplitAndJoinAsTheRunTimeDoes) {
  struct Case {
    const char* path;
    const char* drive;
    const char* dir;
    const char* name;
    const char* ext;
  };
  const Case cases[] = {
      {"C:/users/kalvor/bin/kalengd.exe", "C:", "/users/kalvor/bin/", "kalengd", ".exe"},
      {"C:\\USERS\\KALVOR\\BIN\\KALENGD.EXE", "C:", "\\USERS\\KALVOR\\BIN\\", "KALENGD", ".EXE"},
      {"kalengd", "", "", "kalengd", ""},
      {"/a.b/c", "", "/a.b/", "c", ""},
      {"x.tar.gz", "", "", "x.tar", ".gz"},
  };
  for (const Case& c : cases) {
    char d[8], p[64], n[32], e[8];
    ASSERT_EQ(adm_splitpath(c.path, d, sizeof d, p, sizeof p, n, sizeof n, e, sizeof e), 0u) << c.path;
    EXPECT_STREQ(d, c.drive);
    EXPECT_STREQ(p, c.dir);
    EXPECT_STREQ(n, c.name);
    EXPECT_STREQ(e, c.ext);
  }
  // Both buffers start as "keep" so that a part written can be told from one left alone: the
  // failing call does not take back the drive.
  char d[8] = "keep", n[7] = "keep";
  EXPECT_EQ(adm_splitpath("C:/x/kalengd.exe", d, sizeof d, nullptr, 0, n, sizeof n, nullptr, 0),
            ADM_PATH_TOO_LONG);
  EXPECT_STREQ(d, "C:");    // written
  EXPECT_STREQ(n, "keep");  // "kalengd" and its NUL need 8

  char out[32] = "keep";
  // The drive has no colon, the directory no closing separator and the extension no dot; the call
  // adds all three, and its separator is a backslash even after forward slashes.
  EXPECT_EQ(adm_makepath(out, sizeof out, "C", "/users/kalvor", "kalengd", "exe"), 0u);
  EXPECT_STREQ(out, "C:/users/kalvor\\kalengd.exe");
  // "kalengd.exe" and its NUL need 12 bytes, so 8 are refused and the earlier result stays whole.
  EXPECT_EQ(adm_makepath(out, 8, "", "", "kalengd", ".exe"), ADM_PATH_TOO_LONG);
  EXPECT_STREQ(out, "C:/users/kalvor\\kalengd.exe");
  EXPECT_EQ(adm_makepath(nullptr, 8, "", "", "x", ""), ADM_PATH_NULL_BUFFER);
}

class Maintenance : public admtest::Installation {};

TEST_F(Maintenance, VersionsLogsAndDaemonSwitches) {
  WriteIni("[1]\nname = N1\nversion = A.02.50 ; converted\n[2]\nname = N2\n[ZWS]\nenable = TRUE\n");
  EXPECT_EQ(CheckNodeVersions(), 0u);  // node 1 is reported, node 2 passes

  kaltest::WriteFile(Native("/users/kalvor/log/eng.log"), "old lines");
  EXPECT_EQ(CleanLogs(1, 0, 0), ADM_REMOVE_FILE_FAILED);  // no dbv.log yet
  // The error status does not mean that nothing was done: eng.log is emptied and lck.log exists.
  EXPECT_EQ(Read("/users/kalvor/log/eng.log"), "");
  EXPECT_TRUE(Exists("/users/kalvor/log/lck.log"));
  EXPECT_EQ(CleanLogs(0, 1, 1), 0u);
  EXPECT_TRUE(Exists("/users/kalvor/log/snc.log"));

  // Starts at neither 0 nor 1, so the 0 below must have been written by the call.
  int flag = 7;
  EXPECT_EQ(GetDefaultStartupParams("KALSNCD", &flag), 0u);  // no switch: off, the program not looked for
  EXPECT_EQ(flag, 0);
  // [ZWS] is enabled in the ini above, so here the program is looked for and its absence is an
  // error.
  EXPECT_EQ(GetDefaultStartupParams("kalzwsd", &flag), ADM_NO_ZWS_PROGRAM);
  AddProgram("/bin/true", "kalzwsd");
  EXPECT_EQ(GetDefaultStartupParams("kalzwsd", &flag), 0u);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(ansi_Doesfileexist("/users/kalvor/bin/kalzwsd.exe"), 0u);
  EXPECT_EQ(ansi_Doesfileexist("/users/kalvor/bin/none.exe"), ADM_FILE_NOT_FOUND);
}

TEST_F(Maintenance, ServiceSettingsFromTheIni) {
  WriteIni("[SNC]\nenable = true\nstartupsleep = 4\n[ZWS]\nenable = FALSE\n");
  ASSERT_EQ(LoadServiceSettings(), 0u);
  int automatic = 0;
  std::uint32_t sleep = 0;
  // Row 2 takes its values from [SNC], row 3 from [ZWS].
  EXPECT_EQ(IsServiceAutomatic(2, &automatic), 0u);
  EXPECT_EQ(automatic, 1);
  EXPECT_EQ(GetServiceStartupSleep(2, &sleep), 0u);
  EXPECT_EQ(sleep, 4u);
  EXPECT_EQ(IsServiceAutomatic(3, &automatic), 0u);
  EXPECT_EQ(automatic, 1);  // FALSE does not make an automatic row manual
  char buf[8];
  EXPECT_EQ(GetServiceExePath(1, buf, sizeof buf), ADM_BUFFER_TOO_SMALL);
}

}  // namespace
