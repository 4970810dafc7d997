// Engine sessions over the wire against a real kalengd on a fresh node: the
// session's opening and closing, the unknown-code path, the system requests
// and the statistics report.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <regex>

#include "caldb/security.h"
#include "engine_fixture.h"
#include "host/kal_engine.h"
#include "pl/bytes.h"
#include "session_internal.h"
#include "protocol/kal_requests.h"

namespace {

using engtest::Call;
using engtest::Identify;
using engtest::VersionGet;
using srvtest::Count;

class Session : public engtest::Engine {
 protected:
  void SetUp() override {
    engtest::Engine::SetUp();
    kaltest::MakeNode(install_, 1, "01");
  }
};

// The calendar layer reads the engine's options from its own record: each
// option arrives in its own field.
TEST(LayerOptions, EveryOptionTheLayerReadsArrivesInItsField) {
  KALOPTS o{};
  std::strcpy(o.dbDir, "/d/db");
  std::strcpy(o.tmpDir, "/d/tmp");
  std::strcpy(o.dbName, "name");
  std::strcpy(o.dbTmpName, "tmpname");
  std::strcpy(o.lockMgrName, "lockmgr");
  std::strcpy(o.tafFile, "/d/db/tmp/x.taf");
  std::strcpy(o.dbLog, "x.log");
  o.notify = 1;
  o.userActivity = 2;
  o.otherActivity = 3;
  o.maxUserLogons = 4;
  o.maxAddrLogons = 5;
  o.setLastTime = 6;
  o.pages = 7;
  o.files = 8;
  o.lockWait = -9;
  o.indexPages = 10;
  o.lockTransport = 11;
  o.openRepeat = 12;
  o.openSleep = 13;
  o.tafMaxRetry = 14;
  o.monitor = 15;
  o.passwordCompare = 16;
  o.signOnFreeFailures = 17;
  o.signOnDelayMs = 18;
  o.signOnDelayMaxMs = 19;
  o.signOnForgetSeconds = 20;
  const CalOptions c = LayerOptions(o);
  EXPECT_STREQ(c.dbDir, "/d/db");
  EXPECT_STREQ(c.tmpDir, "/d/tmp");
  EXPECT_STREQ(c.dbName, "name");
  EXPECT_STREQ(c.dbTmpName, "tmpname");
  EXPECT_STREQ(c.lockMgrName, "lockmgr");
  EXPECT_STREQ(c.tafFile, "/d/db/tmp/x.taf");
  EXPECT_STREQ(c.dbLog, "x.log");
  const std::int64_t numbers[] = {c.notify,
                                  c.userActivity,
                                  c.otherActivity,
                                  c.maxUserLogons,
                                  c.maxAddrLogons,
                                  c.setLastTime,
                                  c.pages,
                                  c.files,
                                  c.lockWait,
                                  c.indexPages,
                                  c.lockTransport,
                                  c.openRepeat,
                                  c.openSleep,
                                  c.tafMaxRetry,
                                  c.monitor,
                                  c.passwordCompare,
                                  c.signOnFreeFailures,
                                  c.signOnDelayMs,
                                  c.signOnDelayMaxMs,
                                  c.signOnForgetSeconds};
  for (std::size_t i = 0; i < std::size(numbers); ++i)
    EXPECT_EQ(std::abs(numbers[i]), static_cast<std::int64_t>(i + 1)) << "option " << i + 1;
}

// The session's files live in db/tmp/<session id> while it runs and are gone
// after it closes.
std::vector<std::string> SessionDirs(const std::string& drive) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(drive + "/users/kalvor/db/tmp"))
    if (e.is_directory()) out.push_back(e.path().filename());
  return out;
}

TEST_F(Session, ServesRequestsOverTcpAndThePipeAndGoesOnAfterAnUnknownCode) {
  WriteIni();
  const std::int32_t pid = Start();
  for (bool tcp : {true, false}) {
    SCOPED_TRACE(tcp ? "tcp" : "pipe");
    TrHandle trh = Connect(tcp);
    ASSERT_NE(trh, TR_NULL);
    EXPECT_EQ(Identify(trh, "kaltest", "1.0"), 0u);

    // The session id is the session thread's; the session has a directory
    // of its own while it runs.
    const KalU32 mode{0};
    MV_Status status = 1;
    std::uint32_t id = 0;
    ASSERT_EQ(Call(trh, REQ_SessionIdGet, {TrPutStruct(I_MODE, &mode)},
                   {TrGetStruct<I_ERRCODE>(&status), TrGetStruct<I_U32>(&id)}),
              0u);
    EXPECT_EQ(status, 0u);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(SessionDirs(install_.drive()).size(), 1u);

    // Codes without a handler are abandoned; the session serves the next.
    for (const std::uint32_t code :
         {std::uint32_t{REQ_dbEventAddOrUpd}, std::uint32_t{REQ_Available1}, std::uint32_t{REQ_Available3},
          kKalLastRequestCode + 1, kKalFirstRequestCode - 1}) {
      const TrHeader req{code, 0, 0};
      ASSERT_EQ(PutTrRequest(trh, &req), 0u);
      TrHeader resp;
      EXPECT_EQ(GetTrResponse(trh, &resp), TR_ABORTED) << code;
    }
    const engtest::Version v = VersionGet(trh, 10);
    EXPECT_EQ(v.status, 0u);
    EXPECT_EQ(v.text, "A.02.58");
    EXPECT_EQ(TrSysClientClose(&trh), 0u);
  }
  Stop(pid);
  const std::string log = EngLog();
  EXPECT_EQ(Count(log, "TrExecute: unknown transaction code <0x140>, calling AbortTr\n"), 2u) << log;
  EXPECT_EQ(Count(log, "TrExecute: unknown transaction code <0x16C>, calling AbortTr\n"), 2u) << log;
  EXPECT_EQ(Count(log, "TrExecute: unknown transaction code <0xFF>, calling AbortTr\n"), 2u) << log;
  EXPECT_EQ(Count(log, "KalTrEngine"), 0u) << log;  // no session ended by a failure
  const std::string act = ActLog();
  EXPECT_NE(act.find("STARTUP: from 127.0.0.1\n"), std::string::npos) << act;
  EXPECT_EQ(Count(act, "STARTUP: from "), 2u) << act;
  EXPECT_EQ(Count(act, "SHUTDOWN\n"), 2u) << act;
  EXPECT_TRUE(SessionDirs(install_.drive()).empty());
}

// A failing handler ends its session, and the dispatcher's line names the
// handler: one enumeration handler serves 270 and 313, and 379's is logged
// by its request's name.
TEST_F(Session, AFailingHandlerIsLoggedUnderItsHandlersName) {
  WriteIni();
  const std::int32_t pid = Start();
  struct Case {
    std::uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {REQ_dbAttendEnum, "TrExecute: TR_dbEventEnum(db_AttendEnum)"},
      {REQ_dbEventEnum, "TrExecute: TR_dbEventEnum(db_EventEnum)"},
      {REQ_TimeZoneRulesGet, "TrExecute: TR_TimeZoneRulesGet"},
      {REQ_dbEventResidueDeleteByID, "TrExecute: TR_dbEventResidueDeleteById"},
      {REQ_dbEventGetById, "TrExecute: TR_dbEventGetById"},
  };
  ASSERT_NO_FATAL_FAILURE(StartLockManager());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Signed on (over the pipe, as the node's SYSOP), so that every handler
    // is admitted.
    TrHandle trh = Connect(false);
    ASSERT_NE(trh, TR_NULL);
    const KalU32 mode{1}, flags{PassWordCheckValueGet("")};
    KalU16 node{1};
    const KalXItemId sysop{1, 1};
    MV_Status status = 1;
    ASSERT_EQ(engtest::Call(trh, REQ_dbSchedBaseOpen, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_NODEID, &node)},
                            {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_NODEID, &node)}),
              0u);
    ASSERT_EQ(status, 0u);
    ASSERT_EQ(engtest::Call(trh, REQ_dbSchedBaseOpenForItem,
                            {TrPutStruct(I_XITEMID, &sysop), TrPutString(""), TrPutStruct(I_MODE, &flags)},
                            {TrGetStruct<I_ERRCODE>(&status)}),
              0u);
    ASSERT_EQ(status, 0u);
    // A request without its fields: the handler's first read comes up short.
    const TrHeader req{c.code, 0, 0};
    ASSERT_EQ(PutTrRequest(trh, &req), 0u);
    TrHeader resp;
    EXPECT_NE(GetTrResponse(trh, &resp), 0u);
    (void)TrSysClientClose(&trh);  // the session has ended; nothing to say
  }
  Stop(pid);
  const std::string log = EngLog();
  for (const Case& c : cases)
    EXPECT_EQ(Count(log, std::string("ERRCODE Ox11615 -> ") + c.text + "\n"), 1u) << c.code << "\n" << log;
}

// A client that connects and closes at once runs the session's open and
// close: its directory is made and removed, and a session of no calls is
// reported.
TEST_F(Session, AnImmediateCloseRunsOpenAndClose) {
  WriteIni("stats = SUMMARY\n");
  const std::int32_t pid = Start();
  TrHandle trh = Connect(false);
  EXPECT_EQ(TrSysClientClose(&trh), 0u);
  ASSERT_TRUE(WaitLogged(install_.drive() + "/users/kalvor/log/act.log", "SHUTDOWN"));
  Stop(pid);
  EXPECT_TRUE(SessionDirs(install_.drive()).empty());
  const std::string report = kaltest::ReadFile(install_.drive() + "/users/kalvor/log/stats.log");
  EXPECT_NE(report.find("CALLS: 0\n"), std::string::npos) << report;
  EXPECT_NE(report.find("NODEID: 0\nSESSION: "), std::string::npos) << report;  // nobody signed on
}

TEST_F(Session, VersionSelectorsAndModes) {
  WriteIni();
  const std::int32_t pid = Start();
  TrHandle trh = Connect(true);
  struct Case {
    std::uint32_t selector, mode;
    MV_Status status;
    const char* text;
  };
  const Case cases[] = {
      {10, 0, 0, "A.02.58"},
      {4, 0, 0, "A.01.01"},
      {19, 0, 0, "A.01.02"},
      {20, 0, 0, "A.01.02"},
      {22, 0, 0, "A.01.01"},
      {23, 0, 0, "A.01.01"},
      {3, 0, 0, "X.00.00 Unavailable"},
      {18, 0, CAL_BASE_NOT_OPEN, ""},  // no base open
      {10, 1, CAL_BAD_MODE, ""},
  };
  for (const Case& c : cases) {
    const engtest::Version v = VersionGet(trh, c.selector, c.mode);
    EXPECT_EQ(v.status, c.status) << c.selector;
    EXPECT_EQ(v.text, c.text) << c.selector;
  }
  const engtest::Version host = VersionGet(trh, 21);
  EXPECT_EQ(host.status, 0u);
  EXPECT_EQ(host.text.rfind("X.00.00 Linux ", 0), 0u) << host.text;
  EXPECT_EQ(TrSysClientClose(&trh), 0u);
  Stop(pid);
}

// The statistics report of a session closed by its client, by the value of
// stats, read at each session's opening.
TEST_F(Session, TheStatisticsReportIsWrittenAtCloseWithTheConfiguredParts) {
  WriteIni();
  const std::int32_t pid = Start();
  const std::string statsLog = install_.drive() + "/users/kalvor/log/stats.log";
  struct Case {
    const char* value;
    bool summary, table;
  };
  for (const Case& c : {Case{"TRUE", true, true}, Case{"SUMMARY", true, false}, Case{"DETAILS", false, true},
                        Case{"summary", false, false}, Case{"NONE", false, false}}) {
    SCOPED_TRACE(c.value);
    std::filesystem::remove(statsLog);
    WriteIni(std::string("stats = ") + c.value + "\n");
    TrHandle trh = Connect(true);
    ASSERT_EQ(Identify(trh, "kaltest", "1.0"), 0u);
    (void)VersionGet(trh, 10);
    (void)VersionGet(trh, 10);
    const TrHeader req{REQ_dbEventAddOrUpd, 0, 0};
    ASSERT_EQ(PutTrRequest(trh, &req), 0u);
    TrHeader resp;
    EXPECT_EQ(GetTrResponse(trh, &resp), TR_ABORTED);
    EXPECT_EQ(TrSysClientClose(&trh), 0u);
    // The report is written before the session's end; wait for the end.
    ASSERT_TRUE(WaitLogged(install_.drive() + "/users/kalvor/log/act.log", "SHUTDOWN"));
    const std::string report = kaltest::ReadFile(statsLog);
    const bool any = c.summary || c.table;
    EXPECT_EQ(!report.empty(), any) << report;
    EXPECT_EQ(report.find("SERVER: \"A.02.58\"\nCLIENT: \"kaltest\", \"1.0\"\nNODEID: 0\n") != std::string::npos,
              c.summary)
        << report;
    // Four requests, each counted with 12 bytes of header each way.
    EXPECT_EQ(report.find("CALLS: 4\n") != std::string::npos, c.summary) << report;
    // Received: identification 37 bytes, two version requests of 8, the
    // unknown code none; sent: 4 and two answers of 14 ("A.02.58"), and
    // the abandoned request nothing.
    EXPECT_EQ(report.find("NETWORK: 181 bytes, 80(snd) + 101(rcv)\n") != std::string::npos, c.summary) << report;
    EXPECT_EQ(std::regex_search(report, std::regex("\nVersionGet  +   2   50  ")), c.table) << report;
    EXPECT_EQ(std::regex_search(report, std::regex("\ndbEventAddOrUpd  +   1   25  ")), c.table) << report;
    EXPECT_EQ(std::regex_search(report, std::regex("\nClientIdentifyToServer  +   1   25  ")), c.table) << report;
    std::filesystem::remove(install_.drive() + "/users/kalvor/log/act.log");
  }
  Stop(pid);
  const std::string log = EngLog();
  EXPECT_NE(log.find(
                "AppOpen: invalid value \"summary\" for keyword \"stats\"\n         section [ENG] in ini-file"),
            std::string::npos)
      << log;
}

// A client that stalls half-way is ended by the receive time-out, and the
// connections of one address that have not signed on are bounded: the one
// over the bound is closed before its handshake, while a signed-on session
// from the same address is never in the way and goes on being served.
class Admission : public Session {
 protected:
  void SetUp() override {
    Session::SetUp();
    ASSERT_NO_FATAL_FAILURE(StartLockManager());
  }

  static constexpr const char* kPassword = "Sesame42";

  static MV_Status BaseOpen(TrHandle trh) { return engtest::BaseOpen(trh, std::uint16_t{0}); }
  static MV_Status SignOnSysop(TrHandle trh, const char* password) { return engtest::SignOn(trh, 1, password); }

  // The engine started with the settings given, and the system operator
  // given a password over the pipe, so that TCP sessions can sign on.
  std::int32_t StartWithPassword(const std::string& eng) {
    WriteIni(eng);
    const std::int32_t pid = Start();
    TrHandle trh = Connect(false);
    EXPECT_NE(trh, TR_NULL);
    if (trh == TR_NULL) return pid;
    EXPECT_EQ(BaseOpen(trh), 0u);
    EXPECT_EQ(SignOnSysop(trh, ""), 0u);
    const KalU32 m0{0};
    const KalXItemId sysop{1, 1};
    MV_Status status = 1;
    EXPECT_EQ(Call(trh, REQ_dbItemPassWordChange,
                   {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &sysop), TrPutString(""),
                    TrPutString(kPassword)},
                   {TrGetStruct<I_ERRCODE>(&status)}),
              0u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(TrSysClientClose(&trh), 0u);
    return pid;
  }

  // A TCP session signed on as the system operator.
  TrHandle SignedOn() {
    TrHandle trh = Connect(true);
    EXPECT_NE(trh, TR_NULL);
    if (trh == TR_NULL) return trh;
    EXPECT_EQ(BaseOpen(trh), 0u);
    EXPECT_EQ(SignOnSysop(trh, kPassword), 0u);
    return trh;
  }

  // A TCP connection to the engine from the loopback address `from`, after
  // the handshake; TR_NULL when the engine closed it first.
  TrHandle ConnectFrom(const char* from) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &a.sin_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << from;
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    a.sin_port = htons(port_);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << from;
    TrnDesc* d = nullptr;
    EXPECT_EQ(TrnDescFromFileDescriptor(&d, DESC_ISOCKET, fd), 0u);
    const TrSysClientParams p = srvtest::ClientParams("kaleng", "/users/kalvor/tmp/kaleng.sck", true);
    TrHandle trh = TR_NULL;
    if (OpenTr(&trh, KalStructTableGet, d, TR_PROTO_INET, &p.params, TR_MASTER) != 0) {
      (void)TrnDescDestroy(&d);  // refused: nothing to say
      return TR_NULL;
    }
    return trh;
  }

  // Whether the engine ends the connection within `sec` seconds (the read
  // sees its close) rather than leaving it open.
  static bool EndedWithin(TrHandle trh, std::uint32_t sec) {
    char c;
    std::uint32_t len = 1;
    const MV_Status st = TrnDescRead(trh->sfd, &c, &len, sec, 0);
    return st == SOCK_EOF || st == PIPE_EOF;
  }
};

TEST_F(Admission, StalledSessionsEndAndUnsignedConnectionsAreBounded) {
  const std::int32_t pid = StartWithPassword("tr_recv_timeout = 1\nmax_addrconnects = 2\n");

  TrHandle signedOn = SignedOn();
  ASSERT_NE(signedOn, TR_NULL);
  // Answered only after the sign-on's round of the session loop is over.
  ASSERT_EQ(VersionGet(signedOn, 10).status, 0u);

  // Two sessions that stall: one after a header that announces data, one
  // half-way through a header.
  TrHandle stalled[2] = {Connect(true), Connect(true)};
  ASSERT_NE(stalled[0], TR_NULL);
  ASSERT_NE(stalled[1], TR_NULL);
  const std::uint8_t header[12] = {0, 0, 1, 0x46, 0, 0, 0, 0, 0, 0, 0, 100};  // code 326, 100 bytes
  for (std::uint32_t i = 0; i < 2; ++i) {
    std::uint32_t len = i == 0 ? 12 : 5;
    ASSERT_EQ(TrnDescWrite(stalled[i]->sfd, header, &len, 5, 0), 0u);
  }
  // Both count: a third unsigned connection is refused.
  const TrSysClientParams p = srvtest::ClientParams("kaleng", "/users/kalvor/tmp/kaleng.sck", true);
  TrHandle refused = TR_NULL;
  EXPECT_NE(TrSysClientOpen(&refused, &p, KalStructTableGet), 0u);
  EXPECT_EQ(refused, TR_NULL);

  // The engine ends both stalled sessions: their connections close.
  for (TrHandle& trh : stalled) {
    char c;
    std::uint32_t len = 1;
    EXPECT_EQ(TrnDescRead(trh->sfd, &c, &len, 60, 0), SOCK_EOF);
    (void)TrSysClientClose(&trh);  // the engine has gone; nothing to say
  }
  // Their places are free again.
  TrHandle again = Connect(true);
  ASSERT_NE(again, TR_NULL);
  EXPECT_EQ(VersionGet(again, 10).status, 0u);
  EXPECT_EQ(TrSysClientClose(&again), 0u);
  EXPECT_EQ(VersionGet(signedOn, 10).status, 0u);
  EXPECT_EQ(TrSysClientClose(&signedOn), 0u);
  Stop(pid);

  // The time-outs are no system errors: their records quote none.
  const std::string log = EngLog();
  EXPECT_EQ(Count(log,
                  "MORVISK ERRCODE Ox11702 -> TrSysDaemon_child: too many sessions not yet established from "
                  "the client address\n"),
            1u)
      << log;
  for (const char* step : {"ReadTrDatbuf", "ReadTrHeader"}) {
    const std::regex record(std::string("PID = [0-9]+\nMORVISK ERRCODE Ox1140B -> ") + step + ": SocketRead\n");
    EXPECT_TRUE(std::regex_search(log, record)) << step << "\n" << log;
  }
}

// A local client that opens the pipe and says nothing holds up nobody: the
// next TCP and pipe clients are served at once, the silent one is sent the
// usual first word of the id exchange (the engine's process id) and is ended
// when its first request is due.
TEST_F(Admission, ASilentPipeConnectionHoldsUpNobodyAndIsEnded) {
  WriteIni("tr_first_timeout = 2\n");
  const std::int32_t pid = Start();
  TrnAddr addr;
  ASSERT_TRUE(TrnAddrPipe(&addr, "/users/kalvor/tmp/kaleng.sck"));
  std::int32_t handle = -1;
  ASSERT_EQ(PipeOpen(&handle, TrnAddrPipeName(addr).c_str()), 0u);
  TrnDesc* silent = nullptr;
  ASSERT_EQ(TrnDescFromFileDescriptor(&silent, DESC_PIPE, handle), 0u);

  for (bool tcp : {true, false}) {
    SCOPED_TRACE(tcp ? "tcp" : "pipe");
    // Short enough that a client stuck behind the silent one fails.
    TrSysClientParams p = srvtest::ClientParams("kaleng", "/users/kalvor/tmp/kaleng.sck", tcp);
    p.params.recv_timeout = 3;
    TrHandle trh = TR_NULL;
    ASSERT_EQ(TrSysClientOpen(&trh, &p, KalStructTableGet), 0u);
    EXPECT_EQ(VersionGet(trh, 10).status, 0u);
    EXPECT_EQ(TrSysClientClose(&trh), 0u);
  }

  std::string got;
  MV_Status st = 0;
  while (st == 0) {
    char buf[16];
    std::uint32_t len = sizeof buf;
    st = TrnDescRead(silent, buf, &len, 15, 0);
    got.append(buf, st == 0 ? len : 0);
  }
  EXPECT_EQ(st, PIPE_EOF);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(pl::get_le32(reinterpret_cast<const std::uint8_t*>(got.data())), static_cast<std::uint32_t>(pid));
  (void)TrnDescDestroy(&silent);
  Stop(pid);
  EXPECT_EQ(Count(EngLog(), "TrSysDaemon_child: TrnDescAcceptIdentity\n"), 1u) << EngLog();
}

// Connections that do not get on are ended within their deadlines, each
// counted from the connection: no first request, no sign-on however busy
// the session, a request trickled byte by byte past the receive time-out,
// and a signed-on session idle too long. A signed-on session at work goes on
// past all of them.
TEST_F(Admission, ConnectionsThatDoNotGetOnAreEndedWithinTheirDeadlines) {
  const std::int32_t pid =
      StartWithPassword("tr_first_timeout = 1\nsignon_timeout = 3\nidle_timeout = 2\ntr_recv_timeout = 2\n");
  // Each case owns one connection and tells whether the engine ended it.
  const auto busy = [](TrHandle trh) {  // requests every 250 ms for 8 s
    for (int i = 0; i < 32; ++i) {
      if (VersionGet(trh, 10).status != 0) return true;
      pl::sleep_ms(250);
    }
    return false;
  };
  const auto trickled = [](TrHandle trh) {                                      // one byte every 250 ms for 8 s
    const std::uint8_t header[12] = {0, 0, 1, 0x46, 0, 0, 0, 0, 0, 0, 0, 100};  // code 326, 100 bytes
    std::uint32_t len = sizeof header;
    if (TrnDescWrite(trh->sfd, header, &len, 5, 0) != 0) return true;
    for (int i = 0; i < 32; ++i) {
      const std::uint8_t byte = 0;
      len = 1;
      if (TrnDescWrite(trh->sfd, &byte, &len, 5, 0) != 0) return true;
      char c;
      len = 1;
      const MV_Status st = TrnDescRead(trh->sfd, &c, &len, 0, 250000);
      if (st != SOCK_READ_TIMEOUT) return true;
    }
    return false;
  };
  struct Case {
    const char* name;
    std::function<bool(TrHandle)> run;
    bool signOn, ended;
  };
  const Case cases[] = {
      {"handshake only", [](TrHandle t) { return EndedWithin(t, 15); }, false, true},
      {"unsigned, busy", busy, false, true},
      {"request trickled", trickled, false, true},
      {"signed on, idle", [](TrHandle t) { return EndedWithin(t, 15); }, true, true},
      {"signed on, busy", busy, true, false},
  };
  std::vector<TrHandle> handles;
  for (const Case& c : cases) handles.push_back(c.signOn ? SignedOn() : Connect(true));
  std::vector<std::future<bool>> ended;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_NE(handles[i], TR_NULL) << cases[i].name;
    ended.push_back(std::async(std::launch::async, cases[i].run, handles[i]));
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(ended[i].get(), cases[i].ended) << cases[i].name;
  for (TrHandle& trh : handles) (void)TrSysClientClose(&trh);  // some the engine has ended: nothing to say
  Stop(pid);

  const std::string log = EngLog();
  for (const char* why : {"no request within 1 s", "not signed on within 3 s", "idle for 2 s"})
    EXPECT_EQ(Count(log, std::string("KalTrEngine: session from 127.0.0.1 ended: ") + why + "\n"), 1u)
        << why << "\n"
        << log;
}

// Sessions that have not signed on are bounded per address and for the
// whole engine, pipe included, while signed-on sessions do not count: the
// signed-on client goes on being served, a session that signs on makes room
// for the next, and once the sign-on time of those that never do is over a
// new sign-on gets in from their very address.
TEST_F(Admission, UnsignedSessionsAreBoundedPerAddressAndForTheWholeEngine) {
  const std::int32_t pid = StartWithPassword("max_addrconnects = 2\nmax_connects = 3\nsignon_timeout = 4\n");
  TrHandle work = SignedOn();
  ASSERT_NE(work, TR_NULL);
  ASSERT_EQ(VersionGet(work, 10).status, 0u);  // after the sign-on's round of the session loop

  TrHandle unsigned2[2] = {ConnectFrom("127.0.0.2"), ConnectFrom("127.0.0.2")};
  for (TrHandle trh : unsigned2) {
    ASSERT_NE(trh, TR_NULL);
    EXPECT_EQ(BaseOpen(trh), 0u);
  }
  EXPECT_EQ(ConnectFrom("127.0.0.2"), TR_NULL);  // over its address's bound
  TrHandle third = ConnectFrom("127.0.0.3");
  ASSERT_NE(third, TR_NULL);
  EXPECT_EQ(BaseOpen(third), 0u);
  // Over the engine's bound: from a fourth address and over the pipe.
  EXPECT_EQ(ConnectFrom("127.0.0.4"), TR_NULL);
  TrSysClientParams pipe = srvtest::ClientParams("kaleng", "/users/kalvor/tmp/kaleng.sck", false);
  TrHandle refused = TR_NULL;
  EXPECT_NE(TrSysClientOpen(&refused, &pipe, KalStructTableGet), 0u);

  EXPECT_EQ(VersionGet(work, 10).status, 0u);
  EXPECT_EQ(SignOnSysop(third, kPassword), 0u);
  EXPECT_EQ(VersionGet(third, 10).status, 0u);
  TrHandle fourth = ConnectFrom("127.0.0.4");
  ASSERT_NE(fourth, TR_NULL);
  EXPECT_EQ(BaseOpen(fourth), 0u);
  EXPECT_EQ(SignOnSysop(fourth, kPassword), 0u);

  for (TrHandle& trh : unsigned2) {
    EXPECT_TRUE(EndedWithin(trh, 15));
    (void)TrSysClientClose(&trh);  // the engine has ended it: nothing to say
  }
  TrHandle again = ConnectFrom("127.0.0.2");
  ASSERT_NE(again, TR_NULL);
  EXPECT_EQ(BaseOpen(again), 0u);
  EXPECT_EQ(SignOnSysop(again, kPassword), 0u);
  for (TrHandle* trh : {&work, &third, &fourth, &again}) EXPECT_EQ(TrSysClientClose(trh), 0u);
  Stop(pid);

  const std::string log = EngLog();
  EXPECT_EQ(Count(log, "TrSysDaemon_child: too many sessions not yet established from the client address\n"), 1u)
      << log;
  EXPECT_EQ(Count(log, "TrSysDaemon_child: too many sessions not yet established\n"), 2u) << log;
}

}  // namespace
