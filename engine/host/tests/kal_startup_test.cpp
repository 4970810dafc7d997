// Program start-up and the small utilities beside it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "base/crc16.h"
#include "base/log.h"
#include "base/profile.h"
#include "kaltest/scratch.h"
#include "host/kal_startup.h"

namespace {

// Runs KalStartUp in a scratch installation. A successful start leaves logging on and the process
// in the log directory, so TearDown has to undo both.
class StartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log directory used when the configuration has no log_dir; without it KalStartUp would
    // fail at the change of directory.
    std::filesystem::create_directories(install_.drive() + "/users/kalvor/log");
    cwd_ = std::filesystem::current_path();
  }
  void TearDown() override {
    (void)DisableLogging();
    std::filesystem::current_path(cwd_);
  }

  struct Result {
    MV_Status status;
    KalProgramInfo info;
    std::string ini, section, logDir, logFile, owner;
    std::uint8_t logging;
    std::uint32_t failed;
  };

  // Calls KalStartUp as a program would, with "prog" as argv[0], so the first of args is argv[1].
  // The texts are copied into Result because the buffers end with this call.
  static Result Start(std::uint16_t type, std::vector<const char*> args) {
    args.insert(args.begin(), "prog");
    Result r{};
    r.info.type = type;
    const char* ini = nullptr;
    const char* section = nullptr;
    // The sizes are the ones KalStartUp assumes for its output buffers: 260, 261 and 65 bytes.
    char logDir[260] = {}, logFile[261] = {}, owner[65] = {};
    r.status = KalStartUp(static_cast<int>(args.size()), args.data(), &r.info, &ini, &section, logDir, logFile,
                          owner, &r.logging, &r.failed);
    r.ini = ini != nullptr ? ini : "";
    r.section = section != nullptr ? section : "";
    r.logDir = logDir;
    r.logFile = logFile;
    r.owner = owner;
    return r;
  }

  kaltest::ScratchInstall install_;
  std::filesystem::path cwd_;
};

// No configuration is written, and none is needed, as "-v" returns before the arguments are looked
// at.
TEST_F(StartUp, VersionArgumentGivesTheBareVersionAndReadsNothing) {
  const Result r = Start(1, {"-v"});
  EXPECT_EQ(r.status, KAL_STARTUP_VERSION_ASKED);
  EXPECT_STREQ(r.info.versionLine, "A.02.58");
  EXPECT_EQ(r.logging, 0);
}

// The engine is started with section SNC instead of its own ENG, so the log name can only come
// from the section given on the command line.
TEST_F(StartUp, SectionAndFileComeFromTheProgramsArguments) {
  kaltest::WriteFile(install_.drive() + "/my.ini", "[SNC]\nlog_master = snc-test.log\n[SYS]\nsys_owner = cal\n");
  const Result r = Start(1, {"SNC", "/my.ini"});
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(r.ini, "/my.ini");
  EXPECT_EQ(r.section, "SNC");
  EXPECT_EQ(r.logDir, "/users/kalvor/log");
  EXPECT_EQ(r.logFile, "/users/kalvor/log/snc-test.log");
  EXPECT_EQ(r.owner, "cal");
  EXPECT_EQ(r.logging, 1);
  EXPECT_STREQ(r.info.versionLine, "kalengd version: A.02.58");
  EXPECT_STREQ(r.info.programName, "kalengd");
  // The process sees the real path with the drive in front, whereas logDir and logFile are kept
  // without it.
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(install_.drive() + "/users/kalvor/log"));
  EXPECT_NE(kaltest::ReadFile(install_.drive() + r.logFile).find("kalengd version: A.02.58\n"), std::string::npos);

  (void)DisableLogging();
  // The file has no LCK2 section, but the arguments are settled before the file is read, so these
  // two results hold whatever becomes of the rest of the start.
  const Result lck = Start(2, {"/my.ini", "LCK2"});  // the lock manager's order is the other way round
  EXPECT_EQ(lck.ini, "/my.ini");
  EXPECT_EQ(lck.section, "LCK2");
}

// The log can't exist yet when the directory is missing, so the version line and the message must
// both be on standard error, with failed at 1 and logging at 0.
TEST_F(StartUp, AMissingLogDirectoryIsReportedOnStandardError) {
  kaltest::WriteFile(install_.drive() + "/users/kalvor/misc/kalvor.ini", "[SYS]\nlog_dir = /nowhere\n");
  ::testing::internal::CaptureStderr();
  const Result r = Start(1, {});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.status, 1u);
  EXPECT_EQ(r.failed, 1u);
  EXPECT_EQ(r.logging, 0);
  EXPECT_NE(err.find("kalengd version: A.02.58\n"), std::string::npos) << err;
  EXPECT_NE(err.find("KalStartUp: chdir to logging directory \"/nowhere\" failed\n"), std::string::npos) << err;
}

// One Kerberos node is enough: node 3 has authent = FALSE, and node 12 alone makes the owner
// "root" in place of the configured "cal".
TEST_F(StartUp, AKerberosNodeMakesRootTheEnginesOwner) {
  kaltest::WriteFile(
      install_.drive() + "/users/kalvor/misc/kalvor.ini",
      "[SYS]\nsys_owner = cal\n[3]\nauthent = FALSE\n[12]\nauthent = TRUE\nauthentype = kerberos\n");
  EXPECT_EQ(Start(1, {}).owner, "root");
  (void)DisableLogging();
  EXPECT_EQ(Start(6, {}).owner, "cal");  // only the engine
}

// 0 and 70000 are numbers but lie outside 1 to 65535, and SYS and ENG2 aren't numbers. The file
// has 300 before 12, so the list must sort. As a signed 16-bit value 65535 would be -1 and come
// first.
TEST(LocalNodes, NumericSectionsThatAreNodeIdsInUnsignedOrder) {
  kaltest::ScratchInstall install;
  kaltest::WriteFile(install.drive() + "/k.ini", "[SYS]\n[300]\n[12]\n[0]\n[70000]\n[65535]\n[ENG2]\n");
  MV_ListHandle list = nullptr;
  ASSERT_EQ(GetLocalNodes("/k.ini", &list), 0u);
  std::vector<std::uint16_t> ids;
  std::uint16_t id;
  for (MV_Status g = MV_ListGetFirst(list, &id, nullptr); g == 0; g = MV_ListGetNext(list, &id, nullptr))
    ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{12, 300, 65535}));
  (void)MV_ListDestroy(&list);
}

TEST(LocalNodes, NodeIdParse) {
  const struct {
    const char* text;
    bool ok;
    std::uint16_t id;
  } rows[] = {{"1", true, 1}, {"65535", true, 65535}, {"0", false, 0},  {"65536", false, 0},
              {"", false, 0}, {"12a", false, 0},      {"007", true, 7}, {"99999999999", false, 0}};
  for (const auto& row : rows) {
    // Starts at a value that no row expects, so the rows that fail prove that NodeIdParse stores 0
    // and doesn't leave the variable alone.
    std::uint16_t id = 99;
    EXPECT_EQ(NodeIdParse(row.text, &id), row.ok) << row.text;
    EXPECT_EQ(id, row.id) << row.text;
  }
}

TEST(TimeZoneFile, ChecksumAgainstTheConfiguration) {
  kaltest::ScratchInstall install;
  // The checksum key is decimal: 0x2189 is 8585. The file must hold just these nine characters, as
  // a newline at the end would change the sum.
  kaltest::WriteFile(install.drive() + "/tz.ini", "123456789");  // CRC-16/KERMIT 0x2189
  const struct {
    const char* name;
    std::string ini;
    MV_Status expected;
  } rows[] = {
      {"equal", "[TIMEZONE]\nrules = /tz.ini\nchecksum = 8585\n", 0},
      {"different", "[TIMEZONE]\nrules = /tz.ini\nchecksum = 1\n", KAL_TZ_CHECKSUM_DIFFERS},
      {"unreadable", "[TIMEZONE]\nrules = /none.ini\nchecksum = 1\n", KAL_TZ_FILE_UNREADABLE},
      {"no checksum", "[TIMEZONE]\nrules = /tz.ini\n", PROFILE_NO_KEY},
      {"no section", "[SYS]\n", PROFILE_NO_SECTION},
  };
  for (const auto& row : rows) {
    kaltest::WriteFile(install.drive() + "/k.ini", row.ini);
    char rules[261];
    // A missing key or section comes back as the profile's own status, apart from the two results
    // for a wrong checksum and an unreadable file.
    EXPECT_EQ(TimeZoneFileCheck("/k.ini", rules, sizeof rules), row.expected) << row.name;
  }
}

TEST(Versions, GettersAndFileTime) {
  // Seven characters and the terminator fill the buffer, the smallest one the getters may be
  // given.
  char v[8] = "xxxxxxx";
  EngineVersionGet(v);
  EXPECT_STREQ(v, "A.02.58");
  DirVersionGet(v);
  EXPECT_STREQ(v, "A.02.50");
  UtilityVersionGet(v);
  EXPECT_STREQ(v, "A.02.53");
  TrVersionGet(v);
  EXPECT_STREQ(v, "A.01.01");
  // A null buffer is allowed and nothing is written.
  TrVersionGet(nullptr);
  // The low half is the first member, so the two numbers stand in the reverse of their order in
  // the result.
  EXPECT_EQ(FileTimeToU64({0x89ABCDEFu, 0x01234567u}), 0x0123456789ABCDEFull);
}

}  // namespace
