// The daemon's keys of section ZWS: defaults, zero loop counts read as 1,
// the Unix mail and MAPI backends forcing mail reading off, and the password
// of the warnings to the system operator as a setting.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kaltest/scratch.h"
#include "pl/paths.h"
#include "zws/zws.h"

namespace {

// Runs the daemon's key reader on small ini files in a scratch directory. SetUp makes that
// directory the drive root, then each Read call writes one file, parses it into a fresh config and
// hands that back for checking.
class ZwsKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "users/kalvor/misc");
    pl::set_drive_root(dir_.str());
  }
  ZwsConfig Read(const std::string& section, MV_Status* st = nullptr) {
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // reader opens it. Opening truncates, so repeated calls in one test don't mix their keys.
    std::ofstream(dir_.path() / "users/kalvor/misc/zws.ini") << section;
    ZwsConfig cfg;
    std::string failed;
    const MV_Status s = ZwsReadDaemonKeys("/users/kalvor/misc/zws.ini", &cfg, &failed);
    if (st != nullptr) *st = s;
    return cfg;
  }
  kaltest::ScratchDir dir_;
};

TEST_F(ZwsKeysTest, DefaultsWithoutTheSection) {
  // Starts nonzero so that the check for 0 proves a status was stored.
  MV_Status st = 1;
  const ZwsConfig cfg = Read("[SYS]\n", &st);
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(cfg.loopReqMin, 20);
  EXPECT_EQ(cfg.loopReqMax, 50);
  EXPECT_EQ(cfg.loopMailMin, 1);
  EXPECT_EQ(cfg.loopMailMax, 5);
  EXPECT_TRUE(cfg.nomail);
  EXPECT_FALSE(cfg.noreqs);
  EXPECT_EQ(cfg.noreqsleep, 60);
  EXPECT_EQ(cfg.sncbusysleep, 2);
  EXPECT_EQ(cfg.snctries, 10);
  EXPECT_EQ(cfg.warninggap, 43200);
  EXPECT_EQ(cfg.maxmailsleep, 1800);
  EXPECT_EQ(cfg.sysopmailpassword, "pelmar");
}

TEST_F(ZwsKeysTest, ValuesThatChangeWhatIsRead) {
  const ZwsConfig zero = Read("[ZWS]\nloopReqMax = 0\nloopReqMin = 0\nloopMailMax = 0\nloopMailMin = 0\n");
  EXPECT_EQ(zero.loopReqMax, 1);
  EXPECT_EQ(zero.loopReqMin, 1);
  EXPECT_EQ(zero.loopMailMax, 1);
  EXPECT_EQ(zero.loopMailMin, 1);

  // nomail defaults to TRUE, so it is set FALSE here to show the backend key turning it back on;
  // no maildir is named.
  EXPECT_TRUE(Read("[ZWS]\nnomail = FALSE\nunixmail = TRUE\n").nomail);
  EXPECT_TRUE(Read("[ZWS]\nnomail = FALSE\nmapi = TRUE\n").nomail);
  EXPECT_FALSE(Read("[ZWS]\nnomail = FALSE\n").nomail);

  const ZwsConfig set = Read("[ZWS]\nnoreqs = TRUE\nnoreqsleep = 0\nsysopmailpassword = s3cret\n");
  EXPECT_TRUE(set.noreqs);
  // Unlike the loop counts, a zero here stays 0.
  EXPECT_EQ(set.noreqsleep, 0);
  EXPECT_EQ(set.sysopmailpassword, "s3cret");
}

}  // namespace
