// The frame's start-up, post-open and close callbacks, and the program's
// command line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/ntsys.h"
#include "base/profile.h"
#include "pl/registry.h"
#include "snc_fixture.h"
#include "sncd_status.h"

namespace snctest {
namespace {

// Calls the daemon's start-up, post-open and close callbacks inside the test process, and runs the
// built program as a child to check its exit codes and log. The fixture's constructor fills a
// start-up record; a case then writes ini text with Ini, calls a callback on that record and
// compares the status, the log and the context from SncContextGet. That context is shared by the
// whole process and a second post-open is refused while it exists, so TearDown closes it before
// the base class cleans up.
class SncStartUp : public SncTest {
 protected:
  SncStartUp() {
    record_.head.programType = 8;
    record_.head.versionLine = "kalsncd version: ";
    record_.head.programName = "kalsncd";
    record_.head.programVersion = "A.02.58";
    record_.iniFile = kIni;
    record_.section = "SNC";
    record_.logFile = "/snc.log";
  }
  void TearDown() override {
    (void)SncDaemonClose();
    SncTest::TearDown();
  }
  SncStartUpRecord record_;
};

// The three calls differ only in their input: no record, a number, and a word where a number
// belongs, which comes back as PROFILE_NOT_NUMBER.
TEST_F(SncStartUp, TheStartUpOnlyChecksStartupsleep) {
  EXPECT_EQ(SncDaemonStartUp(nullptr), SNCD_NO_STARTUP_RECORD);
  Ini("[SNC]\nstartupsleep = 600\n");
  EXPECT_EQ(SncDaemonStartUp(&record_), 0u);
  Ini("[SNC]\nstartupsleep = soon\n");
  EXPECT_EQ(SncDaemonStartUp(&record_), PROFILE_NOT_NUMBER);
  // The log is read once, after the last call, so it holds the lines of all three.
  const std::string log = Log();
  EXPECT_NE(log.find("SncDaemonStartUp: application pointer is NULL"), std::string::npos);
  EXPECT_NE(log.find("UNAME: system = "), std::string::npos);
  EXPECT_NE(log.find("SncDaemonStartUp: MV_GetProfileU16(startupsleep)"), std::string::npos);
}

TEST_F(SncStartUp, PostOpenBuildsTheContextOnceAndCloseFreesIt) {
  // The limit of 3 is set below the 2 + 2 connections of the two records, so that the build has to
  // reduce the pools.
  Ini("[SNC]\nrequest_chunk_size = 7\ndebug = TRUE\nmax_socket = 3\n");
  nodes_.records[1] = {Record(12, "peer1", "kaleng", 2), Record(13, "peer1", "kaleng", 2)};
  ASSERT_EQ(SncDaemonStartUpPostOpenSockets(&record_), 0u);
  SncContext* context = SncContextGet();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->descriptorLimit, 50u);
  EXPECT_EQ(context->request_chunk_size, 7u);
  EXPECT_TRUE(context->debug);
  EXPECT_EQ(context->head.programName, "kalsncd");
  EXPECT_EQ(context->logFile, "/snc.log");
  EXPECT_EQ(context->max_socket, 3);
  // The total still tells what the records asked for, 4, while the pools' own counts below add up
  // to the limit of 3.
  EXPECT_EQ(context->configuredTotal, 4u);
  ASSERT_EQ(context->hostlist.size(), 1u);
  std::uint32_t total = 0;
  for (const SncService& s : context->hostlist.front().servicelist) total += s.numToConnect;
  EXPECT_EQ(total, 3u);

  // The refused second call must leave the first context in place, hence the comparison of the
  // pointer and not just of the status.
  EXPECT_EQ(SncDaemonStartUpPostOpenSockets(&record_), SNCD_CONTEXT_NOT_NULL);
  EXPECT_EQ(SncContextGet(), context);
  EXPECT_EQ(SncDaemonClose(), 0u);
  EXPECT_EQ(SncContextGet(), nullptr);
}

TEST_F(SncStartUp, AFailedPostOpenLeavesNoContext) {
  struct Case {
    const char* name;
    const char* ini;
    MV_Status localFailure;
    MV_Status status;
  };
  const Case cases[] = {
      {"no local nodes", "[SNC]\n", PROFILE_OPEN_FAILED, PROFILE_OPEN_FAILED},
      {"negative max_socket", "[SNC]\nmax_socket = -1\n", 0, PROFILE_RANGE},
      {"malformed debug", "[SNC]\ndebug = maybe\n", 0, PROFILE_NOT_BOOLEAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ini(c.ini);
    // Set anew for each row, so that the first row's failure does not reach the rows that are
    // meant to fail on an ini key.
    nodes_.localFailure = c.localFailure;
    EXPECT_EQ(SncDaemonStartUpPostOpenSockets(&record_), c.status);
    EXPECT_EQ(SncContextGet(), nullptr);
  }
  // A path that would not fit the connect threads' field is refused whole.
  nodes_.localFailure = 0;
  Ini("[SNC]\n");
  // With the slash this makes 128 characters, one more than the longest path accepted.
  record_.iniFile = "/" + std::string(127, 'i');
  EXPECT_EQ(SncDaemonStartUpPostOpenSockets(&record_), PROFILE_RANGE);
  EXPECT_EQ(SncContextGet(), nullptr);
  record_.iniFile = std::string(127, 'i');
  // No file was written under this 127-character name, so the call may fail for another reason;
  // only the range status is ruled out.
  EXPECT_NE(SncDaemonStartUpPostOpenSockets(&record_), PROFILE_RANGE);
}

// The program in a scratch installation: a key of its section that cannot be
// read stops it before the frame opens anything.
TEST(SncProgram, AMalformedKeyOfItsSectionStopsItWithTheKeyInTheLog) {
  kaltest::ScratchInstall install;
  ASSERT_EQ(pl::reg::create_key(pl::reg::Hive::kLocalMachine, kNtSysSuiteKey), 0u);
  // The install value has to point at the scratch drive before the child starts, because the child
  // shares no memory with the test and learns of the drive from outside.
  ASSERT_EQ(pl::reg::write_string(pl::reg::Hive::kLocalMachine, kNtSysSuiteKey, kNtSysInstallValue,
                                  install.drive()),
            0u);
  kaltest::WriteFile(install.drive() + kIni,
                     "[SYS]\nlog_dir = /users/kalvor/log\n[SNC]\nsnc_tr_recv_timeout = soon\n");
  std::filesystem::create_directories(install.drive() + "/users/kalvor/log");
  const int rc = std::system((std::string(KALSNCD_PATH) + " >/dev/null 2>&1").c_str());
  // std::system returns a wait status, from which an exit code can be read only if the child ended
  // by itself.
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 1);
  const std::string log = kaltest::ReadFile(install.drive() + "/users/kalvor/log/snc.log");
  EXPECT_NE(log.find("kalsncd version: A.02.58\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" -> Kalsncd: MV_GetProfileU16(snc_tr_recv_timeout)\n"), std::string::npos) << log;
}

TEST(SncProgram, HelpAndBadArguments) {
  const std::string program = KALSNCD_PATH;
  // A child ended by a signal gives -1, which equals none of the expected codes.
  const auto run = [&](const std::string& args) {
    const int rc = std::system((program + " " + args + " >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  };
  EXPECT_EQ(run("-h"), 0);
  EXPECT_EQ(run("--help"), 0);
  EXPECT_EQ(run("--bogus"), 2);
  // Two positional arguments and one too many: exit code 2 marks a bad command line, while the
  // malformed key above ends with 1.
  EXPECT_EQ(run("SNC kalvor.ini extra"), 2);
}

}  // namespace
}  // namespace snctest
