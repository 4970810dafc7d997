// The session hand-over between two threads: the engine's records and lists
// as the session thread receives them, and hand-overs that are refused
// because an item has the wrong size.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "kaltest/scratch.h"
#include "protocol/zvx_exchange.h"
#include "host/kal_engine.h"
#include "host/kal_session.h"
#include "host/kal_startup.h"
#include "server/trsys.h"

namespace {

struct Element {
  std::vector<std::uint8_t> id, data;
  bool operator==(const Element&) const = default;
};

std::vector<Element> Elements(MV_ListHandle list) {
  std::uint32_t idSize = 0, dataSize = 0;
  (void)MV_ListGetIdSize(list, &idSize);
  (void)MV_ListGetDataSize(list, &dataSize);
  std::vector<Element> out;
  Element e{std::vector<std::uint8_t>(idSize), std::vector<std::uint8_t>(dataSize)};
  for (MV_Status g = MV_ListGetFirst(list, e.id.data(), e.data.data()); g == 0;
       g = MV_ListGetNext(list, e.id.data(), e.data.data()))
    out.push_back(e);
  return out;
}

// The ids of a list of string ids (the bytes after a terminator mean nothing).
std::vector<std::string> Names(MV_ListHandle list) {
  std::vector<std::string> out;
  for (const Element& e : Elements(list)) out.emplace_back(reinterpret_cast<const char*>(e.id.data()));
  return out;
}

// What a session thread holds after its side of the hand-over.
struct Received {
  MV_Status status = 1;
  KALOPTS opts{};
  std::string ini, section;
  bool startArgIsOwn = false;
  std::uint16_t nodeCount = 0;
  std::vector<Element> nodes;
  std::vector<std::string> sections;
  std::vector<std::string> tz;
};

class HandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(install_.drive() + "/db/nodes/01");
    std::filesystem::create_directories(install_.drive() + "/db/nodes/02");
    std::filesystem::create_directories(install_.drive() + "/log");
    kaltest::WriteFile(install_.drive() + "/misc/kalvor.ini",
                       "[SYS]\ndb_dir = /db\n[TIMEZONE]\ndefault = GMT\n[ENG]\nactivity = OTHER\n"
                       "[1]\nname = 01\nversion = A.02.50\n[2]\nname = 02\nversion = A.02.50\ntimezone = CET\n");
    (void)EnableLogging(KalLogTableGet);
    (void)SetLog(MASTER_LOG, 1, "/log/eng.log");
    KALOPTS& o = *KalThreadOpts();
    o = KALOPTS{};
    std::strcpy(o.logDir, "/log");
    std::strcpy(o.logFile, "/log/eng.log");
    TrParams tp;
    TrnSockOpts so;
    ASSERT_EQ(KalReadConfig("/misc/kalvor.ini", "ENG", &o, KalThreadParms(), &tp, &so), 0u);
    KalTimeZoneSet(0, "GMT0");
    KalTimeZoneSet(7, "CET-1CEST");
    ASSERT_EQ(TrnDescExchangePair(&daemonEnd_, &sessionEnd_), 0u);
  }
  void TearDown() override {
    KalFreeParms(KalThreadParms());
    (void)TrnDescDestroy(&daemonEnd_);
    (void)TrnDescDestroy(&sessionEnd_);
    (void)DisableLogging();
  }

  // The session thread's side, run on a thread of its own.
  // logFirst: the thread logs before its hand-over starts its logging (a
  // failure before that has no log of the session's to go to).
  static void Session(TrnDesc* exchange, Received* r, bool logFirst = false) {
    if (logFirst) {
      (void)EnableLogging(KalLogTableGet);
      KalLoggingEndsWithThread();
      (void)SetLog(MASTER_LOG, 1, "/log/eng.log");
    }
    TrSysProcs procs;
    TrSysDaemonParams params;
    r->status = ServerExchangeProc(exchange, &procs, &params);
    if (r->status != 0) return;
    r->opts = *KalThreadOpts();
    r->ini = KalThreadOpts()->iniFile;
    r->section = KalThreadOpts()->section;
    r->startArgIsOwn = params.startArg == KalThreadOpts();
    r->nodeCount = KalThreadParms()->nodeCount;
    r->nodes = Elements(KalThreadParms()->nodeList);
    r->sections = Names(KalThreadParms()->sectionList);
    for (std::uint32_t i = 0; i < KAL_TZ_TABLE_SIZE; ++i) {
      const char* t = KalTimeZoneTable()[i];
      r->tz.push_back(t != nullptr ? t : "");
    }
    KalFreeParms(KalThreadParms());
  }

  std::string Log() const { return kaltest::ReadFile(install_.drive() + "/log/eng.log"); }

  kaltest::ScratchInstall install_;
  TrnDesc* daemonEnd_ = nullptr;
  TrnDesc* sessionEnd_ = nullptr;
};

// Every byte the session receives in KALOPTS but the three pointers.
bool SameTexts(const KALOPTS& a, const KALOPTS& b) {
  return std::memcmp(a.sysOwner, b.sysOwner, offsetof(KALOPTS, parameters) - offsetof(KALOPTS, sysOwner)) == 0;
}

TEST_F(HandOver, TheSessionHoldsTheSameRecordsAndListsAsTheDaemon) {
  Received r;
  std::thread session(Session, sessionEnd_, &r, false);
  TrSysProcs procs;
  TrSysDaemonParams params;
  EXPECT_EQ(DeamonExchangeProc(daemonEnd_, &procs, &params), 0u);
  session.join();
  ASSERT_EQ(r.status, 0u) << Log();

  const KALOPTS& o = *KalThreadOpts();
  EXPECT_TRUE(SameTexts(r.opts, o));
  EXPECT_EQ(r.opts.otherActivity, 1);
  EXPECT_EQ(r.ini, "/misc/kalvor.ini");
  EXPECT_EQ(r.section, "ENG");
  EXPECT_TRUE(r.startArgIsOwn);
  EXPECT_EQ(r.nodeCount, 2);
  EXPECT_EQ(r.nodes, Elements(KalThreadParms()->nodeList));
  EXPECT_EQ(r.sections, Names(KalThreadParms()->sectionList));
  ASSERT_EQ(r.tz.size(), KAL_TZ_TABLE_SIZE);
  EXPECT_EQ(r.tz[0], "GMT0");
  EXPECT_EQ(r.tz[7], "CET-1CEST");
  EXPECT_EQ(r.tz[8], "");
}

// Hand-overs that go wrong on the daemon's side: the session refuses them
// with the message of the item that failed and keeps no list.
TEST_F(HandOver, AnItemOfTheWrongSizeIsRefused) {
  struct Row {
    const char* name;
    void (*daemon)(TrnDesc*);
    const char* message;
    bool logFirst;
  };
  const Row rows[] = {
      {"KALOPTS one byte short",
       [](TrnDesc* d) {
         std::vector<std::uint8_t> opts(sizeof(KALOPTS) - 1);
         (void)ZVX_ExchangeOUT(d, opts.data(), static_cast<std::uint32_t>(opts.size()), 5, 0);
       },
       "ServerExchangeProc: can't read the KALOPTS structure from the exchange descriptor", true},
      {"a node count other than KALPARMS says",
       [](TrnDesc* d) {
         KALOPTS o = *KalThreadOpts();
         KALPARMS p = *KalThreadParms();
         const KALACTIVITY a{};
         const std::uint32_t count = 3;
         (void)ZVX_ExchangeOUT(d, &o, sizeof o, 5, 0);
         (void)ZVX_ExchangeStringOUT(d, "/misc/kalvor.ini", 1023, 5, 0);
         (void)ZVX_ExchangeStringOUT(d, "ENG", 1023, 5, 0);
         (void)ZVX_ExchangeOUT(d, &a, sizeof a, 5, 0);
         (void)ZVX_ExchangeOUT(d, &p, sizeof p, 5, 0);
         (void)ZVX_ExchangeOUT(d, &count, 4, 5, 0);
       },
       "ServerExchangeProc: can't read the nodes list size", false},
  };
  for (const Row& row : rows) {
    Received r;
    TrnDesc *daemonEnd = nullptr, *sessionEnd = nullptr;
    ASSERT_EQ(TrnDescExchangePair(&daemonEnd, &sessionEnd), 0u);
    std::thread session(Session, sessionEnd, &r, row.logFirst);
    row.daemon(daemonEnd);
    (void)TrnDescDestroy(&daemonEnd);
    session.join();
    (void)TrnDescDestroy(&sessionEnd);
    EXPECT_NE(r.status, 0u) << row.name;
    EXPECT_NE(Log().find(std::string("-> ") + row.message + "\n"), std::string::npos) << row.name << "\n" << Log();
  }
}

// The frame's own items: a session thread that cannot read item 7 (here it
// comes three bytes long) logs it and ends without opening the connection.
TEST_F(HandOver, TheFramesItemSevenOfTheWrongSizeEndsTheSession) {
  const std::vector<std::uint32_t> sizes = {sizeof(void*), 260, 4, 4, sizeof(void*), sizeof(void*)};
  for (std::uint32_t size : sizes) {
    std::vector<std::uint8_t> zero(size);
    ASSERT_EQ(ZVX_ExchangeOUT(daemonEnd_, zero.data(), size, 5, 0), 0u);
  }
  ASSERT_EQ(ZVX_ExchangeOUT(daemonEnd_, "abc", 3, 5, 0), 0u);
  EXPECT_NE(TrSysDaemon_child(sessionEnd_), 0u);
  EXPECT_NE(Log().find("-> TrSysDaemon_child: can't read from exchange descriptor(7)\n"), std::string::npos)
      << Log();
  EXPECT_EQ(Log().find("OpenTr"), std::string::npos) << Log();
}

}  // namespace
