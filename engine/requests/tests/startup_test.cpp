// The engine's start-up: the time-zone table, the check of each configured
// node, and what the engine makes or removes on a node and in its temporary
// directories before it serves.
#include "caldb/context.h"
#include "recaccess.h"
#include "engine_fixture.h"
#include "recorddb/records.h"
#include "recorddb/transactions.h"
#include "schema/kalvor.h"

namespace {

using srvtest::Count;

class StartUp : public engtest::Engine {};

// Faults of the time-zone rules file stop the start before any node is opened.
TEST_F(StartUp, TimeZoneIndexFaultsStopTheStart) {
  kaltest::MakeNode(install_, 1, "01");
  struct Case {
    const char* rules;
    MV_Status status;
    const char* line;
  };
  const Case cases[] = {
      {"[GMT]\nindex = 1\n[CET]\nname = Central\n", ENG_TZ_MISSING_INDEX,
       "kalengd: missing index for [CET] in \"/users/kalvor/misc/zones.ini\"\n         time-zone table was "
       "probably "
       "not upgraded\n"},
      {"[GMT]\nindex = 256\n", ENG_TZ_BAD_INDEX,
       "kalengd: bad index for [GMT] in \"/users/kalvor/misc/zones.ini\"\n"},
      {"[GMT]\nindex = 0\n", ENG_TZ_BAD_INDEX,
       "kalengd: bad index for [GMT] in \"/users/kalvor/misc/zones.ini\"\n"},
      {"[GMT]\nindex = 5\n[CET]\nindex = 5\n", ENG_TZ_DUPLICATE_INDEX,
       "kalengd: duplicate index for [GMT] and [CET] in \"/users/kalvor/misc/zones.ini\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    std::filesystem::remove(install_.drive() + "/users/kalvor/log/eng.log");
    kaltest::WriteFile(install_.drive() + "/users/kalvor/misc/zones.ini", c.rules);
    WriteIni("", "[1]\nname = 01\nversion = A.02.50\n", "rules = /users/kalvor/misc/zones.ini\n");
    EXPECT_NE(RunToEnd(), 0);  // a start that fails says so in its exit status
    const std::string log = EngLog();
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    char code[16];
    std::snprintf(code, sizeof code, "Ox%X", c.status);
    EXPECT_NE(log.find(std::string(code) + " -> KalDaemonStartUp: tzTableLoad"), std::string::npos) << log;
    EXPECT_EQ(log.find("database OKAY"), std::string::npos) << log;
    EXPECT_EQ(log.find("SYSTEM errno"), std::string::npos) << log;  // a fault of the file, not of a system call
  }
}

// A node without a database is dropped and the others served; with none
// left the start fails. A version other than exactly "A.02.50" stops the
// start without opening anything.
TEST_F(StartUp, NodesThatCannotServeAreDroppedOrStopTheStart) {
  kaltest::MakeNode(install_, 1, "01");
  std::filesystem::create_directories(install_.drive() + "/users/kalvor/db/nodes/02/perm");
  const std::string node2 = "[2]\nname = 02\nversion = A.02.50\n";

  WriteIni("", "[1]\nname = 01\nversion = A.02.50\n" + node2);
  const std::int32_t pid = Start();
  std::string log = EngLog();
  EXPECT_NE(log.find("kalengd: database for node-id [2] does not exist\n         database name is \"02\"\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("kalengd: database OKAY, node-id [1]\n"), std::string::npos) << log;
  Stop(pid);

  std::filesystem::remove(install_.drive() + "/users/kalvor/log/eng.log");
  WriteIni("", node2);
  EXPECT_NE(RunToEnd(), 0);
  log = EngLog();
  EXPECT_NE(log.find("Ox13E04 -> dbDaemonStartUp: unable to initialize any nodes\n"), std::string::npos) << log;

  for (const char* version : {"A.02.51", "A.02.50x"}) {
    std::filesystem::remove(install_.drive() + "/users/kalvor/log/eng.log");
    WriteIni("", std::string("[1]\nname = 01\nversion = ") + version + "\n");
    EXPECT_NE(RunToEnd(), 0);
    log = EngLog();
    EXPECT_NE(log.find(std::string("kalengd: database for node-id [1] not converted to \"A.02.50\"         "
                                   "database name is \"01\"\n         database version is \"") +
                       version + "\"\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("KalDaemonStartUp: dbDaemonStartUp"), std::string::npos) << log;
    EXPECT_EQ(log.find("SYSTEM errno"), std::string::npos) << log;
  }
}

// Deletes item 6 of the node, as a node made before it existed would lack it.
void DropHolidayOp(const std::string& nodeDir, std::uint16_t node) {
  engtest::NodeSession s(nodeDir, node);
  kalvor::ItemRec rec{};
  ASSERT_EQ(ItemGetByXItemId(s.ctx(), kalvor::XItemId{6, node}, &rec), 0u);
  ASSERT_EQ(d_trbegin("drop", s.task()), 0);
  ASSERT_EQ(d_delete(s.task(), 0), 0);
  ASSERT_EQ(d_trend(s.task()), 0);
}

// The item and its default rights are back after a start.
void ExpectHolidayOp(const std::string& nodeDir, std::uint16_t node) {
  engtest::NodeSession s(nodeDir, node);
  SessionContext& ctx = s.ctx();
  kalvor::ItemRec rec{};
  EXPECT_EQ(ItemGetByXItemId(ctx, kalvor::XItemId{6, node}, &rec), 0u);
  EXPECT_STREQ(rec.x400Name.surname, "HOLIDAYOP");
  kalvor::SecurityRec right{};
  const kalvor::SecurityKey everybody1{{6, node}, {0, 0}, 1};
  EXPECT_EQ(SecurityGetBySecurityKey(ctx, everybody1, &right), 0u);
  EXPECT_EQ(right.rights[0], 193u);
  const kalvor::SecurityKey sysop2{{6, node}, {1, node}, 2};
  EXPECT_EQ(SecurityGetBySecurityKey(ctx, sysop2, &right), 0u);
}

TEST_F(StartUp, AMissingHolidayOperatorIsMadeWithItsRights) {
  const std::string dir = kaltest::MakeNode(install_, 1, "01");
  DropHolidayOp(dir, 1);
  WriteIni();
  const std::int32_t pid = Start();
  Stop(pid);
  const std::string log = EngLog();
  EXPECT_NE(log.find("kalengd: HOLIDAYOP created, node-id [1]\n"), std::string::npos) << log;
  ExpectHolidayOp(dir, 1);
  // Present, it is left as it is.
  const std::int32_t pid2 = Start();
  Stop(pid2);
  EXPECT_EQ(Count(EngLog(), "HOLIDAYOP created"), 1u);
  ExpectHolidayOp(dir, 1);
}

// The operators of a new node have no password: said at every start.
TEST_F(StartUp, PasswordlessOperatorsAreWarnedOf) {
  kaltest::MakeNode(install_, 1, "01");
  WriteIni();
  Stop(Start());
  const std::string log = EngLog();
  EXPECT_NE(log.find("kalengd: WARNING: the system operator (SYSOP) of node-id [1] has no password\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("kalengd: WARNING: the propagation operator (ZWSOP) of node-id [1] has no password\n"),
            std::string::npos)
      << log;
}

// A node whose key files are gone (a repair that stopped half-way) cannot
// be served; the log says which node and what mends it, in words.
TEST_F(StartUp, ANodeWithoutItsKeyFilesIsNamedWithTheRepair) {
  for (const char* gone : {"", "tsk.key"}) {  // "": every key file
    SCOPED_TRACE(gone);
    std::filesystem::remove_all(install_.drive() + "/users/kalvor/db/nodes/01");
    std::filesystem::remove(install_.drive() + "/users/kalvor/log/eng.log");
    kaltest::MakeNode(install_, 1, "01");
    const std::string perm = install_.drive() + "/users/kalvor/db/nodes/01/perm";
    for (const auto& e : std::filesystem::directory_iterator(perm))
      if (e.path().extension() == ".key" && (*gone == '\0' || e.path().filename() == gone))
        std::filesystem::remove(e.path());
    WriteIni();
    EXPECT_NE(RunToEnd(), 0);
    const std::string log = EngLog();
    EXPECT_NE(log.find("kalengd: key files of node 1 missing: run kaldbfix -k -n 1\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("database OKAY"), std::string::npos) << log;
  }
}

// The engine's temporary directories are emptied at start; nothing beside
// them is touched, and a link inside them is removed as a link.
TEST_F(StartUp, OnlyTheEnginesTemporaryDirectoriesAreEmptied) {
  kaltest::MakeNode(install_, 1, "01");
  const std::string drive = install_.drive();
  const std::string keep = drive + "/users/kalvor/keep";
  std::filesystem::create_directories(keep);
  kaltest::WriteFile(keep + "/precious", "x");
  kaltest::WriteFile(drive + "/users/kalvor/tmp/old.tmp", "x");
  std::filesystem::create_directories(drive + "/users/kalvor/db/tmp/4711/sub");
  std::filesystem::create_directory_symlink(keep, drive + "/users/kalvor/db/tmp/link");
  WriteIni();
  Stop(Start());
  EXPECT_FALSE(std::filesystem::exists(drive + "/users/kalvor/tmp/old.tmp"));
  EXPECT_FALSE(std::filesystem::exists(drive + "/users/kalvor/db/tmp/4711"));
  EXPECT_FALSE(std::filesystem::is_symlink(drive + "/users/kalvor/db/tmp/link"));
  EXPECT_TRUE(std::filesystem::exists(keep + "/precious"));
}

}  // namespace
