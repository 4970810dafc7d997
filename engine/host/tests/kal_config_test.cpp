// The engine's configuration: every misconfiguration of "kalvor.ini" and the
// message it gives, as one table, and the values the keys give.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "base/log.h"
#include "kaltest/scratch.h"
#include "host/kal_engine.h"

namespace {

// The path as the engine sees it. The tests put install_.drive() in front when they touch the real
// file.
constexpr const char* kIni = "/misc/kalvor.ini";

// One node that is fine; rows add to it or replace it.
constexpr const char* kBase =
    "[SYS]\n"
    "db_dir = /db\n"
    "tmp_dir = /tmp\n"
    "[TIMEZONE]\n"
    "default = GMT\n"
    "[1]\n"
    "name = 01\n"
    "version = A.02.50\n";

// Gives each test a scratch installation with two node directories, and Read() to run
// KalReadConfig on a text. The records are members, so a test can look at them after Read()
// returns.
class Config : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(install_.drive() + "/db/nodes/01");
    // Node 02 has a directory although kBase doesn't use it, so a row that adds a second node
    // fails for its own fault and not for a missing directory. 03 is left out on purpose for the
    // row that needs it missing.
    std::filesystem::create_directories(install_.drive() + "/db/nodes/02");
    std::filesystem::create_directories(install_.drive() + "/log");
    (void)EnableLogging(KalLogTableGet);  // the engine's table, which knows its log ids
  }
  void TearDown() override {
    KalFreeParms(&parms_);
    (void)DisableLogging();
  }

  // Reads ini as the engine's configuration; the log lines it wrote.
  MV_Status Read(const std::string& ini, std::string* log) {
    // A test may call Read() many times; the lists of the previous call are freed before parms_ is
    // filled again. TearDown frees the last ones.
    KalFreeParms(&parms_);
    kaltest::WriteFile(install_.drive() + kIni, ini);
    // Each call logs to a new file, so a message from an earlier row can't satisfy the search of a
    // later one.
    const std::string logName = "/log/eng" + std::to_string(++runs_) + ".log";
    (void)SetLog(MASTER_LOG, 1, logName.c_str());
    opts_ = KALOPTS{};
    // The log directory is an input to KalReadConfig: the expected dbvLogFile, "/log/dbv.log", is
    // built from it.
    std::strcpy(opts_.logDir, "/log");
    const MV_Status st = KalReadConfig(kIni, "ENG", &opts_, &parms_, &params_, &sockOpts_);
    *log = kaltest::ReadFile(install_.drive() + logName);
    return st;
  }

  kaltest::ScratchInstall install_;
  KALOPTS opts_{};
  KALPARMS parms_{};
  TrParams params_{};
  TrnSockOpts sockOpts_{};
  int runs_ = 0;
};

// With stops true, KalReadConfig must return an error; with false, the engine goes on, with or
// without a message. A null message means the log isn't checked.
struct Misconfiguration {
  const char* name;
  std::string ini;
  bool stops;
  const char* message;
};

// The rows add one fault each to a configuration that is fine. "[01]" clashes with "[1]" because
// ids are compared as numbers. The socket file name of 126 characters would fit into 130 by
// itself; with "/tmp/" in front it has 131. The ENG2 section lacks a version and a directory, so
// it would stop the start if it were taken for a node.
TEST_F(Config, EveryMisconfigurationIsReportedWithItsMessage) {
  const std::string b = kBase;
  // Leaves out the [TIMEZONE] default, and node 1 has no timezone key of its own, so no zone can
  // be found for it.
  const std::string noTz = "[SYS]\ndb_dir = /db\n[1]\nname = 01\nversion = A.02.50\n";
  const Misconfiguration rows[] = {
      {"node id 0", b + "[0]\nname = 02\nversion = A\n", true,
       "kalengd: node-id [0] exceeds maximum of 65535\n         ini-file \"/misc/kalvor.ini\""},
      {"node id 70000", b + "[70000]\nname = 02\nversion = A\n", true,
       "kalengd: node-id [70000] exceeds maximum of 65535\n         ini-file \"/misc/kalvor.ini\""},
      {"name missing", b + "[2]\nversion = A\n", true,
       "kalengd: keyword \"name\" is missing in node section [2]\n         ini-file \"/misc/kalvor.ini\""},
      {"name of three characters", b + "[2]\nname = 002\nversion = A\n", true,
       "kalengd: length of \"002\" for keyword \"name\" exceeds 2 character maximum\n"
       "         node section [2] in ini-file \"/misc/kalvor.ini\""},
      {"version missing", b + "[2]\nname = 02\n", true,
       "kalengd: keyword \"version\" is missing in node section [2]\n         ini-file \"/misc/kalvor.ini\""},
      {"two nodes of one name", b + "[2]\nname = 01\nversion = A\n", true,
       "kalengd: duplicates of \"name = 01\" in node sections\n         ini-file \"/misc/kalvor.ini\""},
      {"node directory missing", b + "[3]\nname = 03\nversion = A\n", true,
       "kalengd: directory for node-id [3] is missing\n         missing directory is \"/db/nodes/03\""},
      {"authentype not kerberos", b + "[2]\nname = 02\nversion = A\nauthent = TRUE\nauthentype = ntlm\n", true,
       "kalengd: invalid value \"ntlm\" for keyword \"authentype\"\n"
       "         node section [2] in ini-file \"/misc/kalvor.ini\""},
      {"time zone missing", noTz, true, "kalengd: timezone for node-id [1] is missing"},
      {"one node id twice", b + "[01]\nname = 02\nversion = A\n", true,
       "kalengd: duplicates of node section [1]\n         ini-file \"/misc/kalvor.ini\""},
      {"no node sections", "[SYS]\ndb_dir = /db\n[ENG]\n", true,
       "kalengd: no node sections in ini-file \"/misc/kalvor.ini\""},
      {"a section twice", b + "[ENG]\n[ENG]\n", true, "kalengd: duplicate sections in \"/misc/kalvor.ini\""},
      {"activity true", b + "[ENG]\nactivity = true\n", true,
       "kalengd: invalid value \"true\" for keyword \"activity\"\n"
       "         section [ENG] in ini-file \"/misc/kalvor.ini\""},
      {"unknown lock transport", b + "[DB]\ndb_lcktype = LMC_PIGEON\n", true,
       "kalengd: invalid value \"LMC_PIGEON\" for keyword \"db_lcktype\"\n"
       "         section [DB] in ini-file \"/misc/kalvor.ini\""},
      {"passwords", b + "[ENG]\npasswords = Case\n", false,
       "kalengd: invalid value \"Case\" for keyword \"passwords\"\n"
       "         section [ENG] in ini-file \"/misc/kalvor.ini\""},
      {"rnc_lifetime", b + "[ENG]\nrnc_lifetime = always\n", false,
       "kalengd: invalid value \"always\" for keyword \"rnc_lifetime\"\n"
       "         section [ENG] in ini-file \"/misc/kalvor.ini\"\n         using default value"},
      {"a path too long for its field", b + "[ENG]\nrnc_socketfile = " + std::string(126, 's') + "\n", true,
       "exceeds 130 character maximum\n         ini-file \"/misc/kalvor.ini\""},
      {"a section ENG2 is no node", b + "[ENG2]\nname = 09\n", false, nullptr},
  };
  for (const Misconfiguration& row : rows) {
    std::string log;
    const MV_Status st = Read(row.ini, &log);
    // EXPECT and not ASSERT, so one bad row doesn't hide the rows after it; the row's name and its
    // log are printed with the failure.
    EXPECT_EQ(st != 0, row.stops) << row.name << "\n" << log;
    if (row.message != nullptr) {
      // The added newline makes the message end where the row says it does, so extra text after it
      // on the same line would fail. The start is free, which lets a row give only the tail of a
      // message.
      EXPECT_NE(log.find(std::string(row.message) + "\n"), std::string::npos) << row.name << "\n" << log;
    }
  }
}

// One configuration sets some keys and leaves others out, so the checks cover both the values
// given and the defaults.
TEST_F(Config, KeysGiveTheEngineItsValues) {
  std::string log;
  ASSERT_EQ(Read(std::string(kBase) +
                     "[ENG]\nactivity = USER\ntr_timeout = 30\ntr_recv_timeout = 5\nnet_socket = e.sck\n"
                     "net_address = 127.0.0.1\n"
                     "rnc_lifetime = persistent\nrnc_inifile = rnc.ini\n[DB]\ndb_lcktype = LMC_NPIPE\n"
                     "[2]\nname = 02\nversion = A.02.51\ntimezone = CET\nauthent = TRUE\n",
                 &log),
            0u)
      << log;
  // activity = USER switches on the user's flag alone; the other one must stay 0.
  EXPECT_EQ(opts_.userActivity, 1);
  EXPECT_EQ(opts_.otherActivity, 0);
  EXPECT_EQ(params_.send_timeout, 30);
  EXPECT_EQ(params_.recv_timeout, 30);
  // No key here sets the block sizes: these are defaults, as are the service, the password
  // comparison and the socket options below.
  EXPECT_EQ(params_.blocksiz, 0u);
  EXPECT_EQ(params_.def_blocksiz, 16384u);
  EXPECT_EQ(opts_.lockTransport, KAL_LMC_NPIPE);
  EXPECT_EQ(opts_.rncLifetime, 1);
  // A relative rnc_inifile is put under /users/kalvor/misc, not beside the file being read, which
  // is in /misc.
  EXPECT_STREQ(opts_.rncIniFile, "/users/kalvor/misc/rnc.ini");
  // A bare socket name goes into tmp_dir, here /tmp.
  EXPECT_STREQ(opts_.socketFile, "/tmp/e.sck");
  EXPECT_STREQ(opts_.listenAddress, "127.0.0.1");
  EXPECT_STREQ(opts_.service, "kaleng");
  EXPECT_STREQ(opts_.tafFile, "/db/tmp/orvia.taf");
  EXPECT_STREQ(opts_.rncSocketFile, "/tmp/kalsnc.sck");
  EXPECT_STREQ(opts_.dbvLogFile, "/log/dbv.log");
  EXPECT_EQ(opts_.passwordCompare, 1);
  // KalReadConfig stores the address of the caller's KALPARMS and no copy, so parms_ must live as
  // long as opts_ is used.
  EXPECT_EQ(opts_.parameters, &parms_);
  EXPECT_EQ(sockOpts_.so_keepalive, 1u);
  EXPECT_EQ(sockOpts_.so_rcvbuf, 0u);
  EXPECT_EQ(sockOpts_.listen_tcp, 1u);
  EXPECT_EQ(sockOpts_.listen_pipe, 1u);

  ASSERT_EQ(parms_.nodeCount, 2);
  KalNode node;
  // The list is keyed by the 16-bit number of the section, not by the node's name "02".
  std::uint16_t id = 2;
  ASSERT_EQ(MV_ListGet(parms_.nodeList, &id, &node), 0u);
  EXPECT_STREQ(node.name, "02");
  EXPECT_STREQ(node.nodeDir, "/db/nodes/02");
  // Unlike nodeDir, dbPath doesn't begin with db_dir: it starts at "nodes".
  EXPECT_STREQ(node.dbPath, "nodes/02/perm\\kalvor");
  EXPECT_STREQ(node.tmpDir, "/db/nodes/02/tmp");
  EXPECT_STREQ(node.permDir, "/db/nodes/02/perm");
  EXPECT_STREQ(node.version, "A.02.51");
  EXPECT_STREQ(node.timeZone, "CET");
  EXPECT_EQ(node.authent, 1u);
  // The node has authent = TRUE and no authentype, so Kerberos is what it gets by default.
  EXPECT_EQ(node.kerberos, 1u);
  id = 1;
  ASSERT_EQ(MV_ListGet(parms_.nodeList, &id, &node), 0u);
  // Node 1 comes from kBase and names no zone.
  EXPECT_STREQ(node.timeZone, "GMT");  // the [TIMEZONE] default
  EXPECT_EQ(node.kerberos, 0u);
  std::uint32_t sections = 0;
  ASSERT_EQ(MV_ListGetElemNum(parms_.sectionList, &sections), 0u);
  EXPECT_EQ(sections, 6u);  // SYS, TIMEZONE, 1, ENG, DB, 2
}

// A session's requests, its first request, its sign-on and its idle time
// are bounded unless the configuration lifts a bound, and unsigned
// connections are bounded per address and for the whole engine.
TEST_F(Config, SessionBoundsAndTheirDefaults) {
  // Eng holds the lines put under [ENG]; the numbers are the results expected from them, where 0
  // stands for no bound.
  struct Row {
    const char* name;
    const char* eng;
    std::uint16_t recv, send, connects, allConnects;
    std::uint32_t first, signOn, idle;
  };
  // The second row gives each key a different value, so two fields filled from each other's keys
  // would show. It also shows that tr_recv_timeout leaves the send timeout at 0. In the third row
  // tr_timeout = 0 takes the receive timeout from its default of 300 to 0.
  const Row rows[] = {
      {"defaults", "", 300, 0, 64, 128, 20, 90, 3600},
      {"set",
       "tr_recv_timeout = 7\nmax_addrconnects = 3\nmax_connects = 9\ntr_first_timeout = 4\nsignon_timeout = 5\n"
       "idle_timeout = 6\n",
       7, 0, 3, 9, 4, 5, 6},
      {"no bounds",
       "tr_timeout = 0\nmax_addrconnects = 0\nmax_connects = 0\ntr_first_timeout = 0\nsignon_timeout = 0\n"
       "idle_timeout = 0\n",
       0, 0, 0, 0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    std::string log;
    // The table is read only if KalReadConfig succeeded; a failure here ends the test, since the
    // values below would mean nothing.
    ASSERT_EQ(Read(std::string(kBase) + "[ENG]\n" + row.eng, &log), 0u) << row.name << "\n" << log;
    EXPECT_EQ(params_.recv_timeout, row.recv) << row.name;
    EXPECT_EQ(params_.send_timeout, row.send) << row.name;
    EXPECT_EQ(opts_.maxAddrConnects, row.connects) << row.name;
    EXPECT_EQ(opts_.maxConnects, row.allConnects) << row.name;
    EXPECT_EQ(opts_.firstRequestSeconds, row.first) << row.name;
    EXPECT_EQ(opts_.signOnSeconds, row.signOn) << row.name;
    EXPECT_EQ(opts_.idleSeconds, row.idle) << row.name;
  }
}

}  // namespace
