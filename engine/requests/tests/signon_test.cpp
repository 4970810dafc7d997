// Sign-on and session requests over the wire against a real kalengd beside a
// real lock manager: base open and close, sign-on as the system operator and
// as a user, the logon limits that end the session, the session list, the
// time-zone requests that need a base, and the propagation operator's
// password.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "caldb/security.h"
#include "recaccess.h"
#include "caldb/items.h"
#include "engine_fixture.h"
#include "recorddb/transactions.h"
#include "schema/kalvor.h"
#include "host/kal_engine.h"
#include "session_internal.h"
#include "protocol/kal_requests.h"

namespace {

using engtest::Call;

// A user item (300 on node 1) made with the calendar layer before the engine
// starts.
void MakeUser(const std::string& nodeDir) {
  engtest::NodeSession s(nodeDir, 1);
  kalvor::ItemRec rec{};
  rec.xItemId = kalvor::XItemId{300, 1};
  rec.itemType = 2;
  std::snprintf(rec.x400Name.surname, sizeof rec.x400Name.surname, "Lindqvist");
  std::snprintf(rec.x400Name.givenName, sizeof rec.x400Name.givenName, "Mara");
  ASSERT_EQ(d_trbegin("user", s.task()), 0);
  ASSERT_EQ(ItemMakeNew(s.ctx(), rec), 0u);
  ASSERT_EQ(d_trend(s.task()), 0);
}

class SignOn : public engtest::Engine {
 protected:
  void SetUp() override {
    engtest::Engine::SetUp();
    MakeUser(kaltest::MakeNode(install_, 1, "01"));
    ASSERT_NO_FATAL_FAILURE(StartLockManager(&lockd_));
  }

  static MV_Status SignOnAs(TrHandle trh, std::uint16_t item, const char* password) {
    return engtest::SignOn(trh, item, password);
  }
  static MV_Status BaseClose(TrHandle trh) {
    MV_Status status = 1;
    const MV_Status st = Call(trh, REQ_dbSchedBaseClose, {}, {TrGetStruct<I_ERRCODE>(&status)});
    return st != 0 ? st : status;
  }
  static MV_Status ZwPassword(TrHandle trh, std::string* text, std::uint32_t mode = 0) {
    const KalU32 m{mode};
    MV_Status status = 1;
    char buf[64] = {};
    const MV_Status st = Call(trh, REQ_dbZWPassWordGet, {TrPutStruct(I_MODE, &m)},
                              {TrGetStruct<I_ERRCODE>(&status), TrGetString(buf)});
    if (st != 0 && st != TR_NULL_STRING) return st;
    *text = st == TR_NULL_STRING ? "(null)" : buf;
    return status;
  }

  std::int32_t lockd_ = 0;
};

TEST_F(SignOn, OpenSignOnAndCloseOverTcpAndThePipe) {
  WriteIni();
  const std::int32_t pid = Start();
  ASSERT_NO_FATAL_FAILURE(GivePassWord(300, "Lind-300"));
  ASSERT_NO_FATAL_FAILURE(GivePassWord(1, "Sesame-1"));
  for (bool tcp : {true, false}) {
    SCOPED_TRACE(tcp ? "tcp" : "pipe");
    TrHandle trh = Connect(tcp);
    ASSERT_NE(trh, TR_NULL);
    ASSERT_EQ(engtest::Identify(trh, "kaltest", "1.0"), 0u);
    std::uint16_t node = 0;
    ASSERT_EQ(engtest::BaseOpen(trh, &node), 0u);
    EXPECT_EQ(node, 1u);
    const engtest::Version v = engtest::VersionGet(trh, 18);
    EXPECT_EQ(v.status, 0u);
    EXPECT_EQ(v.text, "A.02.50");
    EXPECT_EQ(SignOnAs(trh, 1, "Sesame-1"), 0u);
    EXPECT_EQ(SignOnAs(trh, 300, "Lind-300"), 0u);
    EXPECT_EQ(SignOnAs(trh, 999, ""), CAL_ITEM_NOT_FOUND);  // refused; the session stays
    // ZWSOP of a fresh node has no password: only the engine's user on the pipe.
    EXPECT_EQ(SignOnAs(trh, 2, ""), tcp ? MV_Status{CAL_NO_RIGHT} : 0u);
    // The pipe's peer runs as the engine's user; loopback TCP is any local
    // user's and no remote node's host.
    std::string zw;
    EXPECT_EQ(ZwPassword(trh, &zw), tcp ? MV_Status{CAL_NO_RIGHT} : 0u);
    EXPECT_EQ(zw, tcp ? "(null)" : "");
    EXPECT_EQ(ZwPassword(trh, &zw, 1), tcp ? CAL_NO_RIGHT : CAL_BAD_MODE);
    EXPECT_EQ(zw, "(null)");

    // Only the caller's own session: none listed (to an operator). A
    // session the test closed just before may still be ending on a busy
    // machine: its entries are passed over and the list asked again.
    EXPECT_EQ(SignOnAs(trh, 1, "Sesame-1"), 0u);
    const KalU32 m0{0};
    MV_Status status = 1;
    std::uint32_t count = 9;
    for (int tries = 0; tries < 100; ++tries) {
      ASSERT_EQ(Call(trh, REQ_dbSessionsInfoGet, {TrPutStruct(I_MODE, &m0)},
                     {TrGetStruct<I_ERRCODE>(&status), TrGetStruct<I_U32>(&count)}),
                0u);
      ASSERT_EQ(FlushTrData(trh, trh->datleft), 0u);
      if (count == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(SignOnAs(trh, 300, "Lind-300"), 0u);

    // A set the session does not have.
    const KalU32 set{4242};
    ASSERT_EQ(Call(trh, REQ_dbSetDeleteById, {TrPutStruct(I_MODE, &m0), TrPutStruct(264, &set)},
                   {TrGetStruct<I_ERRCODE>(&status)}),
              0u);
    EXPECT_EQ(status, CAL_NO_SUCH_SET);

    // An old password of 3000 characters changes nothing.
    const KalXItemId user{300, 1};
    const std::string longOld(3000, 'p');
    ASSERT_EQ(Call(trh, REQ_dbItemPassWordChange,
                   {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &user), TrPutString(longOld.c_str()),
                    TrPutString("new")},
                   {TrGetStruct<I_ERRCODE>(&status)}),
              0u);
    EXPECT_EQ(status, ENG_STRING_TOO_LONG);
    std::uint8_t required = 9;
    ASSERT_EQ(Call(trh, REQ_dbItemPassWordRequired, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &user)},
                   {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(286, &required)}),
              0u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(required, 1u);

    EXPECT_EQ(BaseClose(trh), 0u);
    EXPECT_EQ(BaseClose(trh), CAL_BASE_NOT_OPEN);
    EXPECT_EQ(TrSysClientClose(&trh), 0u);
  }
  Stop(pid);
}

// A wrong password, at the sign-on or tested with 287, is logged with the
// item and the address but never its text; 287 wants a signed-on session.
TEST_F(SignOn, WrongPasswordsAreLoggedWithoutTheirTextAnd287WantsASignOn) {
  WriteIni();
  const std::int32_t pid = Start();
  TrHandle trh = Connect(true);
  std::uint16_t node = 0;
  ASSERT_EQ(engtest::BaseOpen(trh, &node), 0u);
  const KalU32 m0{0};
  const KalXItemId user{300, 1};
  const auto valid = [&](const char* text, std::uint8_t* byte) {
    MV_Status status = 1;
    *byte = 9;
    EXPECT_EQ(Call(trh, REQ_dbItemPassWordValid,
                   {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &user), TrPutString(text)},
                   {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(286, byte)}),
              0u);
    return status;
  };
  std::uint8_t byte = 9;
  EXPECT_EQ(valid("Quokka1", &byte), CAL_NOT_SIGNED_ON);
  EXPECT_EQ(byte, 0u);

  ASSERT_NO_FATAL_FAILURE(GivePassWord(300, "Wombat7"));
  ASSERT_EQ(SignOnAs(trh, 300, "Wombat7"), 0u);
  EXPECT_EQ(valid("Quokka2", &byte), 0u);
  EXPECT_EQ(byte, 0u);
  EXPECT_EQ(valid("Wombat7", &byte), 0u);
  EXPECT_EQ(byte, 1u);
  EXPECT_EQ(SignOnAs(trh, 300, "Quokka3"), CAL_NO_RIGHT);
  EXPECT_EQ(SignOnAs(trh, 300, "Wombat7"), 0u);
  EXPECT_EQ(TrSysClientClose(&trh), 0u);
  Stop(pid);

  const std::string eng = EngLog();
  EXPECT_EQ(srvtest::Count(eng, "db_ItemPassWordValid: refused for item (1,300) from 127.0.0.1\n"), 1u) << eng;
  EXPECT_EQ(srvtest::Count(eng, "db_SchedBaseOpenForItem: refused for item (1,300) from 127.0.0.1\n"), 1u) << eng;
  for (const std::string& log : {eng, ActLog()}) {
    EXPECT_EQ(log.find("Quokka"), std::string::npos) << log;
    EXPECT_EQ(log.find("Wombat"), std::string::npos) << log;
  }
}

TEST_F(SignOn, TimeZoneRulesAndTableNeedABaseAndMatchTheChecksum) {
  WriteIni();
  const std::int32_t pid = Start();
  TrHandle trh = Connect(true);
  std::uint16_t node = 0;
  ASSERT_EQ(engtest::BaseOpen(trh, &node), 0u);
  const KalU32 m0{0};
  MV_Status status = 1;
  std::uint16_t zones = 0;
  char key[20] = {}, name[40] = {}, country[20] = {};
  std::uint16_t nb = 0, ne = 0;
  std::uint16_t rule[10] = {};
  ASSERT_EQ(Call(trh, REQ_TimeZoneRulesGet, {TrPutStruct(I_MODE, &m0), TrPutString("EST5EDT")},
                 {TrGetStruct<I_ERRCODE>(&status), TrGetStruct<I_U16>(&zones), TrGetString(key), TrGetString(name),
                  TrGetString(country), TrGetStruct<I_U16>(&nb), TrGetStruct<I_U16>(&ne),
                  TrGetArray<I_U16>(rule, 10)}),
            0u);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(zones, 1u);
  EXPECT_STREQ(key, "EST5EDT");
  EXPECT_STREQ(name, "Eastern Time");
  EXPECT_STREQ(country, "USA");
  EXPECT_EQ(nb, 1u);
  EXPECT_EQ(ne, 1u);
  // Begin: from 1 April 1991 to 1 April 2010 as days since 1991.
  EXPECT_EQ(rule[0], 90u);
  EXPECT_EQ(rule[1], 7030u);
  EXPECT_EQ(rule[2], 180u);  // 3:00
  EXPECT_EQ(rule[3], 0u);    // Sunday
  EXPECT_EQ(rule[4], 240u);  // EDT4
  // End: from 25 October 1991, 1:00, Sunday, EST5.
  EXPECT_EQ(rule[5], 297u);
  EXPECT_EQ(rule[7], 60u);
  EXPECT_EQ(rule[8], 0u);
  EXPECT_EQ(rule[9], 300u);

  // Every zone with an empty name; a 20-character name is refused.
  ASSERT_EQ(Call(trh, REQ_TimeZoneRulesGet, {TrPutStruct(I_MODE, &m0), TrPutString("")},
                 {TrGetStruct<I_ERRCODE>(&status), TrGetStruct<I_U16>(&zones)}),
            0u);
  EXPECT_EQ(zones, 2u);
  ASSERT_EQ(FlushTrData(trh, 0), 0u);
  ASSERT_EQ(Call(trh, REQ_TimeZoneRulesGet, {TrPutStruct(I_MODE, &m0), TrPutString("ABCDEFGHIJKLMNOPQRST")},
                 {TrGetStruct<I_ERRCODE>(&status), TrGetStruct<I_U16>(&zones)}),
            0u);
  EXPECT_EQ(status, ENG_STRING_TOO_LONG);
  EXPECT_EQ(zones, 0u);

  // The table now holds the node's zone in slot 0.
  std::uint32_t count = 0, slot = 9;
  char zone[20] = {};
  ASSERT_EQ(Call(trh, REQ_TimeZoneTableGet, {TrPutStruct(I_MODE, &m0)},
                 {TrGetStruct<I_ERRCODE>(&status), TrGetStruct<I_U32>(&count), TrGetStruct<I_U32>(&slot),
                  TrGetString(zone)}),
            0u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(slot, 0u);
  EXPECT_STREQ(zone, "GMT");
  ASSERT_EQ(FlushTrData(trh, 0), 0u);

  // A rules file that no longer matches its checksum.
  kaltest::WriteFile(install_.drive() + "/users/kalvor/misc/timezone.ini",
                     std::string(engtest::kTimeZones) + "\n");
  ASSERT_EQ(Call(trh, REQ_TimeZoneRulesGet, {TrPutStruct(I_MODE, &m0), TrPutString("")},
                 {TrGetStruct<I_ERRCODE>(&status), TrGetStruct<I_U16>(&zones)}),
            0u);
  EXPECT_EQ(status, KAL_TZ_CHECKSUM_DIFFERS);
  EXPECT_EQ(zones, 0u);
  EXPECT_EQ(TrSysClientClose(&trh), 0u);
  Stop(pid);
}

// Over its logon limit the sign-on answers CAL_TOO_MANY_USER_LOGONS (sessions of one item), and
// then the engine closes the connection. (The address limit counts no
// loopback client: on one host every client is the server's own address.)
TEST_F(SignOn, LogonLimitsAnswerAndEndTheSession) {
  WriteIni("max_addrlogons = 1\nmax_userlogons = 1\n");
  const std::int32_t pid = Start();
  TrHandle first = Connect(true);
  std::uint16_t node = 0;
  ASSERT_EQ(engtest::BaseOpen(first, &node), 0u);

  TrHandle third = Connect(false);
  node = 0;
  ASSERT_EQ(engtest::BaseOpen(third, &node), 0u);
  ASSERT_EQ(SignOnAs(third, 300, ""), 0u);
  TrHandle fourth = Connect(false);
  ASSERT_EQ(engtest::BaseOpen(fourth, &node), 0u);
  EXPECT_EQ(SignOnAs(fourth, 300, ""), CAL_TOO_MANY_USER_LOGONS);
  EXPECT_NE(engtest::VersionGet(fourth, 10).status, 0u);
  (void)TrSysClientClose(&fourth);

  // A refused sign-on of another kind leaves the session open.
  EXPECT_EQ(SignOnAs(first, 999, ""), CAL_ITEM_NOT_FOUND);
  for (TrHandle* trh : {&first, &third}) {
    EXPECT_EQ(engtest::VersionGet(*trh, 10).status, 0u);
    EXPECT_EQ(TrSysClientClose(trh), 0u);
  }
  Stop(pid);
}

#ifdef KAL_PYTHON3
// The address limit counts sessions from one client address that is not the
// server's own: a client bound to 127.0.0.2 is one, so its second base open
// answers CAL_TOO_MANY_ADDR_LOGONS and the engine ends that connection.
TEST_F(SignOn, TheAddressLimitRefusesTheBaseOpenAndEndsTheSession) {
  WriteIni("max_addrlogons = 2\n");
  const std::int32_t pid = Start();
  const std::int32_t py = pl::spawn(KAL_PYTHON3,
                                    {KAL_PYTHON3, KAL_PY_REQUESTS, std::to_string(port_), "--addr-limit", "2"},
                                    {.environment = {std::string("PYTHONPATH=") + KAL_PY_CONTRACT}});
  ASSERT_GT(py, 0);
  int code = -1;
  ASSERT_EQ(pl::wait_process(py, 60000, &code), pl::ProcessWait::kExited);
  EXPECT_EQ(code, 0);
  Stop(pid);
  EXPECT_NE(ActLog().find("DBOPEN: too many concurrent from 127.0.0.2"), std::string::npos) << ActLog();
}
#endif

// An item without a password signs on only through the pipe as the engine's
// own user: over TCP neither an invented password nor none opens it. Once
// the item has a password, that password opens it over TCP too.
TEST_F(SignOn, ItemsWithoutAPasswordSignOnOnlyThroughThePipe) {
  WriteIni("signon_free_failures = 100\n");  // the refusals here are no guessing
  const std::int32_t pid = Start();
  TrHandle tcp = Connect(true);
  TrHandle pipe = Connect(false);
  for (TrHandle trh : {tcp, pipe}) {
    std::uint16_t node = 0;
    ASSERT_EQ(engtest::BaseOpen(trh, &node), 0u);
  }
  for (const std::uint16_t item : {1, 2, 300}) {
    for (const char* text : {"", "invented"}) {
      SCOPED_TRACE(std::to_string(item) + " \"" + text + "\"");
      EXPECT_EQ(SignOnAs(tcp, item, text), CAL_NO_RIGHT);
      EXPECT_EQ(SignOnAs(pipe, item, text), 0u);
    }
  }
  ASSERT_NO_FATAL_FAILURE(GivePassWord(2, "Propagate-2"));
  EXPECT_EQ(SignOnAs(tcp, 2, "Propagate-2"), 0u);
  EXPECT_EQ(SignOnAs(pipe, 2, "invented"), CAL_NO_RIGHT);
  for (TrHandle* trh : {&tcp, &pipe}) EXPECT_EQ(TrSysClientClose(trh), 0u);
  Stop(pid);
  // Two over TCP, and the wrong password on the pipe.
  EXPECT_EQ(srvtest::Count(EngLog(), "db_SchedBaseOpenForItem: refused for item (1,2) from 127.0.0.1\n"), 3u)
      << EngLog();
}

// Beyond the free failures every attempt for the item waits its delay before
// the password is looked at, so that a right one is answered no sooner than
// a wrong one; the waiting session holds nothing another one needs. The
// password test (287) of a signed-on session is a guess the same way.
TEST_F(SignOn, BeyondTheFreeFailuresEveryAttemptWaitsFirstAndHoldsNothing) {
  constexpr std::int64_t kDelayMs = 800;
  WriteIni("signon_free_failures = 1\nsignon_delay = " + std::to_string(kDelayMs) +
           "\nsignon_delay_max = " + std::to_string(kDelayMs) + "\n");
  const std::int32_t pid = Start();
  ASSERT_NO_FATAL_FAILURE(GivePassWord(300, "Wombat7"));
  TrHandle tcp = Connect(true);
  TrHandle pipe = Connect(false);
  for (TrHandle trh : {tcp, pipe}) {
    std::uint16_t node = 0;
    ASSERT_EQ(engtest::BaseOpen(trh, &node), 0u);
  }
  ASSERT_EQ(SignOnAs(pipe, 1, ""), 0u);
  const auto since = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  EXPECT_EQ(SignOnAs(tcp, 300, "Quokka1"), CAL_NO_RIGHT);  // the free failure

  std::atomic<bool> answered{false};
  MV_Status st = 1;
  std::int64_t took = 0;
  std::thread guess([&] {
    const auto start = std::chrono::steady_clock::now();
    st = SignOnAs(tcp, 300, "Wombat7");
    took = since(start);
    answered = true;
  });
  pl::sleep_ms(100);
  // Meanwhile another session reads the item's password flag under its lock.
  const KalU32 m0{0};
  const KalXItemId user{300, 1};
  MV_Status status = 1;
  std::uint8_t required = 9;
  EXPECT_EQ(Call(pipe, REQ_dbItemPassWordRequired, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &user)},
                 {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(286, &required)}),
            0u);
  EXPECT_EQ(status, 0u);
  EXPECT_FALSE(answered) << "the other session waited for the guess";
  guess.join();
  EXPECT_EQ(st, 0u);
  EXPECT_GE(took, kDelayMs) << "a right password after a wrong one is answered at once";

  // Signed on, a password test after a wrong one waits the same, right or wrong.
  const auto test = [&](const char* text, std::uint8_t* byte) {
    status = 1;
    EXPECT_EQ(Call(tcp, REQ_dbItemPassWordValid,
                   {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &user), TrPutString(text)},
                   {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(286, byte)}),
              0u);
    return status;
  };
  std::uint8_t byte = 9;
  EXPECT_EQ(test("Quokka2", &byte), 0u);
  EXPECT_EQ(byte, 0u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(test("Wombat7", &byte), 0u);
  EXPECT_EQ(byte, 1u);
  EXPECT_GE(since(start), kDelayMs);
  for (TrHandle* trh : {&tcp, &pipe}) EXPECT_EQ(TrSysClientClose(trh), 0u);
  Stop(pid);
}

// Who may have the propagation operator's password: on the pipe only the
// engine's own user and root; over TCP nobody without a base open, whatever
// the address or the item signed on.
TEST(ZwPasswordGate, ThePipeOnlyForTheEnginesUserOrRoot) {
  const std::int64_t own = ::geteuid();
  struct Case {
    std::uint8_t kind;  // 0: no connection
    std::int64_t peerUid;
    std::uint32_t client;
    std::uint16_t signedOn;
    bool allowed;
  };
  const std::uint32_t server = 0x0A010101;  // 10.1.1.1
  for (const Case& c :
       {Case{DESC_PIPE, own, KAL_NO_CLIENT_ADDRESS, 0, true}, Case{DESC_PIPE, 0, KAL_NO_CLIENT_ADDRESS, 0, true},
        Case{DESC_PIPE, own + 1, KAL_NO_CLIENT_ADDRESS, 0, false},
        Case{DESC_PIPE, own + 1, KAL_NO_CLIENT_ADDRESS, 1, false},
        Case{DESC_PIPE, -1, KAL_NO_CLIENT_ADDRESS, 0, false}, Case{DESC_ISOCKET, -1, 0x7F000001, 0, false},
        Case{DESC_ISOCKET, -1, server, 0, false}, Case{DESC_ISOCKET, -1, 0x0A020304, 1, false},
        Case{DESC_ISOCKET, -1, 0x0A020304, 2, false}, Case{DESC_ISOCKET, -1, KAL_NO_CLIENT_ADDRESS, 0, false},
        Case{0, own, KAL_NO_CLIENT_ADDRESS, 0, false}}) {
    SessionContext ctx;
    ctx.serverAddress = server;
    ctx.clientAddress = c.client;
    ctx.nodeId = 1;
    ctx.signedOnItem = kalvor::XItemId{c.signedOn, 1};
    TrnDesc conn;
    conn.kind = c.kind;
    conn.peerUid = c.peerUid;
    EXPECT_EQ(ZwPasswordAllowed(ctx, c.kind == 0 ? nullptr : &conn), c.allowed)
        << int(c.kind) << " " << c.peerUid << " " << std::hex << c.client << " " << c.signedOn;
  }
}

// Another node's engine asks from the host of its TCP remote-node record;
// the record is read only with a base open, and a mail node's host text
// names no connection.
TEST(ZwPasswordGate, HostsOfTcpRemoteNodesWithABaseOpen) {
  kaltest::ScratchInstall inst;
  engtest::NodeSession s(kaltest::MakeNode(inst, 1, "01"), 1);
  SessionContext& ctx = s.ctx();
  ctx.actingItem = kalvor::XItemId{1, 1};
  const auto node = [](std::uint16_t id, std::uint32_t access, const char* host) {
    kalvor::RemoteNodeRec n{};
    n.RN_NODEID = id;
    n.RN_ACCESSMETHOD = access;
    n.RN_CONNECTIONS = access == 2 ? 1 : 0;
    std::strcpy(n.x400Name.surname, "Postmaster");
    std::strcpy(n.x400Address.country, "DE");
    std::strcpy(n.RN_SERVICE, access == 2 ? "zctzxz" : "");
    std::strcpy(n.RN_HOSTNAME, host);
    return n;
  };
  ASSERT_EQ(db_NodeAdd(ctx, 0, node(8, 1, "10.6.6.6")), 0u);
  ASSERT_EQ(db_NodeAdd(ctx, 0, node(9, 2, "10.5.5.5")), 0u);
  ctx.actingItem = kalvor::XItemId{};
  ctx.serverAddress = 0x0A010101;
  struct Case {
    std::uint32_t client;
    bool baseOpen;
    bool allowed;
  };
  TrnDesc tcp;
  tcp.kind = DESC_ISOCKET;
  for (const Case& c : {Case{0x0A050505, true, true}, Case{0x0A060606, true, false}, Case{0x0A070707, true, false},
                        Case{0x0A050505, false, false}}) {
    ctx.clientAddress = c.client;
    ctx.baseOpen = c.baseOpen;
    EXPECT_EQ(ZwPasswordAllowed(ctx, &tcp), c.allowed) << std::hex << c.client << " " << c.baseOpen;
  }
  ctx.baseOpen = true;
}

// The session list over the wire: the other session's id, address, host and
// item, its password left behind.
TEST_F(SignOn, TheSessionListShowsAnotherSessionsItemWithoutItsPassword) {
  WriteIni();
  const std::int32_t pid = Start();
  ASSERT_NO_FATAL_FAILURE(GivePassWord(300, "Lind-300"));
  ASSERT_NO_FATAL_FAILURE(GivePassWord(1, "Sesame-1"));
  TrHandle user = Connect(true);
  TrHandle op = Connect(true);
  ASSERT_NE(user, TR_NULL);
  ASSERT_NE(op, TR_NULL);
  std::uint16_t node = 0;
  ASSERT_EQ(engtest::BaseOpen(user, &node), 0u);
  ASSERT_EQ(engtest::BaseOpen(op, &node), 0u);
  ASSERT_EQ(SignOnAs(user, 300, "Lind-300"), 0u);
  ASSERT_EQ(SignOnAs(op, 1, "Sesame-1"), 0u);
  const KalU32 m0{0};
  MV_Status status = 1;
  std::uint32_t count = 0;
  KalSessionInfo info{};
  std::memset(info.item.passWord, 'x', sizeof info.item.passWord);
  ASSERT_EQ(Call(op, REQ_dbSessionsInfoGet, {TrPutStruct(I_MODE, &m0)},
                 {TrGetStruct<I_ERRCODE>(&status), TrGetStruct<I_U32>(&count), TrGetStruct(I_SESSIONINFO, &info)}),
            0u);
  EXPECT_EQ(status, 0u);
  ASSERT_EQ(count, 1u);
  EXPECT_NE(info.sessionId, 0u);
  EXPECT_EQ(info.clientAddress, 0x7F000001u);
  EXPECT_NE(info.opened, 0u);
  EXPECT_NE(std::string(info.hostName), "");
  EXPECT_EQ(info.item.xItemId.itemId, 300u);
  EXPECT_EQ(info.item.xItemId.nodeId, node);
  EXPECT_EQ(std::string(info.item.passWord, sizeof info.item.passWord),
            std::string(sizeof info.item.passWord, '\0'));
  EXPECT_EQ(TrSysClientClose(&op), 0u);
  EXPECT_EQ(TrSysClientClose(&user), 0u);
  Stop(pid);
}

}  // namespace
