// The remote-node echo and kill and the node connection daemon's requests
// through the engine: their answers on node 1 with a mail node and a TCP
// node known, with no daemon running and with a scripted daemon, the bytes
// of the statistics answer in both record forms, and the session's access
// handle giving back what it holds at the daemon however the session ends.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "caldb/idtypes.h"
#include "caldb/status.h"
#include "evwire_fixture.h"
#include "protocol/kal_requests.h"
#include "recorddb/records.h"
#include "recorddb/transactions.h"
#include "schema/kalvor.h"
#include "snc_fake_daemon.h"

namespace {

using engtest::Call;
using engtest::FakeSncDaemon;

// SetUp writes a node record for 7 and 8 only. Node 21 has to stay without one, since a row of the
// status table expects CAL_NODE_NOT_FOUND for it.
constexpr std::uint16_t kMailNode = 7;
constexpr std::uint16_t kTcpNode = 8;
constexpr std::uint16_t kUnknownNode = 21;
// Access types of the remote-node requests.
constexpr std::uint32_t kNoAccess = 0;
constexpr std::uint32_t kBorrowNow = 4;
constexpr std::uint32_t kBorrowQueued = 5;
// The daemon's socket file as the engine's settings name it.
constexpr char kSocketName[] = "rnctest.sck";
// WriteIni gets the bare name and FakeSncDaemon the full path. Both come from kSocketName, so that
// the engine and the scripted daemon meet at the same file.
const std::string kSocketFile = std::string("/users/kalvor/tmp/") + kSocketName;

// The transport's result wins: when the call itself failed, the status variable still holds its
// starting value and says nothing about the request.
MV_Status Status(MV_Status transport, MV_Status status) { return transport != 0 ? transport : status; }

// Node 7 is reached by mail, node 8 by TCP through the node connection
// daemon, whose pipe the engine looks for at kSocketFile.
class RncWire : public evwire::EventWire {
 protected:
  // The base class has already started an engine. It is stopped, the node records and the settings
  // are written, and only then is it started again. A failed ASSERT leaves SetUp early with the
  // engine down, and the test body is then not run.
  void SetUp() override {
    EventWire::SetUp();
    StopEngine();
    {
      // The inner block ends this direct session on the node database before the engine comes up
      // again.
      engtest::NodeSession s(nodeDir_, 1);
      SessionContext& ctx = s.ctx();
      ASSERT_EQ(d_trbegin("Setup", ctx.task), 0);
      // Access method 1 is mail and 2 is TCP; the CAL_RQ_ACCESS_METHOD answers for node 7 rest on
      // this. Both records have the same host and service, so the method is all that tells the two
      // nodes apart besides the id.
      for (auto [id, method] : {std::pair{kMailNode, 1u}, std::pair{kTcpNode, 2u}}) {
        kalvor::RemoteNodeRec rec{};
        rec.RN_NODEID = id;
        rec.RN_ACCESSMETHOD = method;
        std::strcpy(rec.RN_SERVICE, "kaleng");
        std::strcpy(rec.RN_HOSTNAME, "127.0.0.1");
        ASSERT_EQ(d_fillnew(kalvor::REMOTENODEREC, &rec, ctx.task, ctx.nodeDb), 0);
      }
      ASSERT_EQ(d_trend(ctx.task), 0);
    }
    WriteIni(std::string("rnc_socketfile = ") + kSocketName + "\n");
    engine_ = Start();
  }

  // The starting values are ones no test expects as an answer: status 1 is not success, and the
  // expected positions are 0 and 3, so a 99 shows that no position came back.
  struct Echoed {
    MV_Status status = 1;
    std::uint32_t position = 99;
    std::string data;
  };
  static Echoed Echo(TrHandle trh, std::uint32_t access, std::uint32_t mode, std::uint16_t node,
                     const std::string& data) {
    const KalU32 a{access}, m{mode};
    const KalU16 n{node};
    Echoed e;
    // The 16 spare bytes keep the buffer non-empty for an empty echo and leave room for an answer
    // longer than what was sent, which then fails the comparison instead of being cut to fit.
    std::vector<char> back(data.size() + 16);
    std::uint32_t len = 0;
    const MV_Status st = Call(trh, REQ_RNC_ServerEcho,
                              {TrPutStruct(I_PAGEKIND, &a), TrPutStruct(I_MODE, &m), TrPutStruct(I_NODEID, &n),
                               TrPutBinary(data.data(), static_cast<std::uint32_t>(data.size()))},
                              {TrGetStruct<I_ERRCODE>(&e.status), TrGetStruct<I_U32>(&e.position),
                               TrGetBinary(back.data(), &len, static_cast<std::uint32_t>(back.size()))});
    e.status = Status(st, e.status);
    // The length decides, not a zero byte, so binary data survives. If the call fails before the
    // data item is read, len is still 0 and the data is empty.
    e.data.assign(back.data(), len);
    return e;
  }
  static MV_Status Kill(TrHandle trh, std::uint32_t access, std::uint32_t mode, std::uint16_t node,
                        std::uint32_t* position = nullptr) {
    const KalU32 a{access}, m{mode};
    const KalU16 n{node};
    MV_Status status = 1;
    std::uint32_t pos = 99;
    const MV_Status st = Call(trh, REQ_RNC_ServerKill,
                              {TrPutStruct(I_PAGEKIND, &a), TrPutStruct(I_MODE, &m), TrPutStruct(I_NODEID, &n)},
                              {TrGetStruct<I_ERRCODE>(&status), TrGetStruct<I_U32>(&pos)});
    // The position is handed over whatever the status; 99 means the answer did not reach that
    // item.
    if (position != nullptr) *position = pos;
    return Status(st, status);
  }
  // Request 433: the status; *position the queue position.
  static MV_Status NodeItems(TrHandle trh, std::uint32_t access, std::uint16_t node,
                             std::uint32_t* position = nullptr) {
    // The mode is fixed at 0 here, so tests of this request vary only the access type and the
    // node.
    const KalU32 a{access}, m{0};
    const KalU16 n{node};
    MV_Status status = 1;
    std::uint32_t pos = 99;
    const MV_Status st = Call(trh, REQ_RNC_NodeItemsGet,
                              {TrPutStruct(I_PAGEKIND, &a), TrPutStruct(I_MODE, &m), TrPutStruct(I_NODEID, &n)},
                              {TrGetStruct<I_ERRCODE>(&status), TrGetStruct<I_U32>(&pos)});
    if (position != nullptr) *position = pos;
    return Status(st, status);
  }
  static MV_Status LifeSet(TrHandle trh, std::uint32_t mode, std::uint32_t lifetime) {
    const KalU32 m{mode}, l{lifetime};
    MV_Status status = 1;
    const MV_Status st = Call(trh, REQ_SNC_ConnectionLifeSet, {TrPutStruct(I_MODE, &m), TrPutStruct(I_U32, &l)},
                              {TrGetStruct<I_ERRCODE>(&status)});
    return Status(st, status);
  }
  // Always sends operation 5 for node 8 with a count and a wait of 0. The two I_U32 items are told
  // apart by their order alone. A null host or service is passed on as it is.
  static MV_Status Configure(TrHandle trh, const char* host, const char* service) {
    const KalU32 op{5}, count{0}, wait{0};
    const KalU16 node{kTcpNode};
    MV_Status status = 1;
    const MV_Status st = Call(trh, REQ_SNC_Configure,
                              {TrPutStruct(I_MODE, &op), TrPutStruct(I_NODEID, &node), TrPutStruct(I_U32, &count),
                               TrPutStruct(I_U32, &wait), TrPutString(host), TrPutString(service)},
                              {TrGetStruct<I_ERRCODE>(&status)});
    return Status(st, status);
  }
  // Request 454 or 475: the status; *bytes the whole answer as it came.
  static MV_Status Stats(TrHandle trh, std::uint32_t code, std::uint32_t selector, std::string* bytes = nullptr) {
    // Goes below Call, which takes the answer apart into items: here the header is read first and
    // then the whole data in one piece, so that a test can compare the answer byte for byte.
    TrHeader req{code, 0, 0};
    const KalU32 s{selector};
    const TrPutItem in[] = {TrPutStruct(I_MODE, &s), TrPutEnd()};
    if (MV_Status st = PutTrRequestVarg(trh, &req, in)) return st;
    TrHeader h{};
    if (MV_Status st = GetTrResponse(trh, &h)) return st;
    // The header's datsiz sizes the buffer. len goes in as the room available and the string is
    // then cut to the length that came back.
    std::string data(h.datsiz, '\0');
    std::uint32_t len = h.datsiz;
    if (MV_Status st = GetTrData(trh, data.data(), &len)) return st;
    data.resize(len);
    if (bytes != nullptr) *bytes = data;
    // An answer too short for the leading status word counts as a failure, so it cannot pass for
    // status 0.
    if (data.size() < 4) return 1;
    // The status is the first four bytes, highest byte first: 00 00 01 02 gives 258. The cast to
    // an unsigned byte comes first, because a signed char of 0xff would otherwise widen to
    // 0xffffffff and spoil the higher bytes.
    return static_cast<MV_Status>(static_cast<std::uint8_t>(data[0])) << 24 |
           static_cast<MV_Status>(static_cast<std::uint8_t>(data[1])) << 16 |
           static_cast<MV_Status>(static_cast<std::uint8_t>(data[2])) << 8 | static_cast<std::uint8_t>(data[3]);
  }
  // Whether the engine has ended the session: the next request goes
  // unanswered.
  static bool Ended(TrHandle trh) {
    // Only the transport result counts; a status the engine does answer, even a refusal, means the
    // session is still there.
    MV_Status status = 1;
    return Call(trh, REQ_SessionIdGet, {}, {TrGetStruct<I_ERRCODE>(&status)}) != 0;
  }
};

// No daemon is started here, so a row that wants CAL_RN_CONNECTION_FAILED has passed every earlier
// check. The rows that want another refusal show that those checks come before the daemon is
// tried.
TEST_F(RncWire, EachRequestAnswersItsStatusesWithoutADaemon) {
  TrHandle sysop = Session(kSysopItem);
  TrHandle zwsop = Session(kZwsopItem);
  TrHandle ann = Session(Ann());
  TrHandle nobody = Session(0);
  // 65 characters would fill the 65-byte host field of the statistics record and leave no room for
  // the ending zero.
  const std::string longHost(65, 'h');
  struct Row {
    const char* what;
    std::function<MV_Status()> call;
    MV_Status want;
  };
  // The calls run in the loop below, in table order and on shared sessions, so a row can affect
  // later ones: after the 456 rows sysop keeps lifetime 1 and zwsop lifetime 2. Rights differ by
  // request: SYSOP gets past the rights check for 450 but not for 433, which only ZWSOP passes
  // here.
  const Row rows[] = {
      {"432 node 0 before a sign-on", [&] { return Echo(nobody, kNoAccess, 0, 0, "x").status; }, 0},
      {"432 a remote node before a sign-on", [&] { return Echo(nobody, kBorrowNow, 0, kTcpNode, "x").status; },
       CAL_NOT_SIGNED_ON},
      {"450 a remote node before a sign-on", [&] { return Kill(nobody, kBorrowNow, 2, kTcpNode); },
       CAL_NOT_SIGNED_ON},
      {"455 before a sign-on", [&] { return Configure(nobody, nullptr, nullptr); }, CAL_NOT_SIGNED_ON},
      {"432 node 0 with an access type", [&] { return Echo(ann, kBorrowNow, 0, 0, "x").status; },
       CAL_BAD_PAGE_TYPE},
      {"432 node 0 in mode 1", [&] { return Echo(ann, kNoAccess, 1, 0, "x").status; }, CAL_BAD_MODE},
      {"432 a node this node does not know", [&] { return Echo(ann, kBorrowNow, 0, kUnknownNode, "x").status; },
       CAL_NODE_NOT_FOUND},
      {"432 a mail node", [&] { return Echo(ann, kBorrowNow, 0, kMailNode, "x").status; }, CAL_RQ_ACCESS_METHOD},
      {"432 a TCP node, the daemon not running", [&] { return Echo(ann, kBorrowNow, 0, kTcpNode, "x").status; },
       CAL_RN_CONNECTION_FAILED},
      {"432 a check with nothing pending", [&] { return Echo(ann, 6, 0, kTcpNode, "x").status; },
       CAL_RN_ACCESS_STATE},
      {"450 a user towards a remote node", [&] { return Kill(ann, kBorrowNow, 2, kTcpNode); }, CAL_NO_RIGHT},
      {"450 SYSOP towards a mail node", [&] { return Kill(sysop, kBorrowNow, 2, kMailNode); },
       CAL_RQ_ACCESS_METHOD},
      {"450 ZWSOP towards a TCP node, the daemon not running",
       [&] { return Kill(zwsop, kBorrowNow, 2, kTcpNode); }, CAL_RN_CONNECTION_FAILED},
      {"433 a user", [&] { return NodeItems(ann, kBorrowNow, kTcpNode); }, CAL_NO_RIGHT},
      {"433 SYSOP", [&] { return NodeItems(sysop, kBorrowNow, kTcpNode); }, CAL_NO_RIGHT},
      {"433 ZWSOP from a mail node", [&] { return NodeItems(zwsop, kBorrowNow, kMailNode); },
       CAL_RQ_ACCESS_METHOD},
      {"433 ZWSOP, the daemon not running", [&] { return NodeItems(zwsop, kBorrowNow, kTcpNode); },
       CAL_RN_CONNECTION_FAILED},
      {"456 SYSOP keeps the connection", [&] { return LifeSet(sysop, 0, 1); }, 0},
      {"456 ZWSOP closes it after each use", [&] { return LifeSet(zwsop, 0, 2); }, 0},
      {"456 a user", [&] { return LifeSet(ann, 0, 1); }, CAL_NO_RIGHT},
      {"456 mode 1", [&] { return LifeSet(sysop, 1, 1); }, CAL_BAD_MODE},
      {"456 lifetime 0", [&] { return LifeSet(sysop, 0, 0); }, CAL_RN_BAD_LIFETIME},
      {"456 lifetime 3", [&] { return LifeSet(sysop, 0, 3); }, CAL_RN_BAD_LIFETIME},
      {"455 a user", [&] { return Configure(ann, "127.0.0.1", "kaleng"); }, CAL_NO_RIGHT},
      {"455 a host of 65 characters", [&] { return Configure(sysop, longHost.c_str(), "kaleng"); },
       ENG_STRING_TOO_LONG},
      {"455 the daemon not running", [&] { return Configure(sysop, nullptr, nullptr); }, CAL_RN_CONNECTION_FAILED},
      {"454 a user", [&] { return Stats(ann, REQ_SNC_StatsGet, 0); }, CAL_NO_RIGHT},
      {"475 a user", [&] { return Stats(ann, REQ_SNC_StatsGet_475, 0); }, CAL_NO_RIGHT},
      {"475 the daemon not running", [&] { return Stats(zwsop, REQ_SNC_StatsGet_475, 0); },
       CAL_RN_CONNECTION_FAILED},
  };
  for (const Row& r : rows) EXPECT_EQ(r.call(), r.want) << r.what;
  // Every session is still served.
  for (TrHandle t : {sysop, zwsop, ann, nobody}) EXPECT_EQ(Echo(t, kNoAccess, 0, 0, "").status, 0u);
  Close(nobody);
  Close(ann);
  Close(zwsop);
  Close(sysop);
}

// The daemon runs with an empty script only to prove that it is not asked: its request list must
// still be empty at the end.
TEST_F(RncWire, TheLocalEchoAnswersAtOnceWithTheData) {
  FakeSncDaemon daemon("kaleng", kSocketFile, {});
  TrHandle ann = Session(Ann());
  // The length is given because the data starts with a zero byte, which would end a C string at
  // once. The six bytes are 0, the four letters and 0xff, so both ends of the byte range are
  // covered.
  const std::string data("\0echo\xff", 6);
  // Node 0 and the node's own id 1 both mean the local node.
  for (std::uint16_t node : {std::uint16_t{0}, std::uint16_t{1}}) {
    const Echoed e = Echo(ann, kNoAccess, 0, node, data);
    EXPECT_EQ(e.status, 0u) << node;
    EXPECT_EQ(e.position, 0u) << node;
    EXPECT_EQ(e.data, data) << node;
  }
  const Echoed wrong = Echo(ann, kBorrowNow, 0, 0, data);
  EXPECT_EQ(wrong.status, std::uint32_t{CAL_BAD_PAGE_TYPE});
  EXPECT_EQ(wrong.data, data) << "the data comes back with the refusal";
  // A mail node is refused without a word to the daemon.
  EXPECT_EQ(Echo(ann, kBorrowNow, 0, kMailNode, data).status, std::uint32_t{CAL_RQ_ACCESS_METHOD});
  Close(ann);
  EXPECT_TRUE(daemon.Requests().empty());
}

// Mode 0 and mode 2 answer before the session ends, mode 1 ends it first. A refused access type
// does not spare the session: the caller gets CAL_BAD_PAGE_TYPE and is ended all the same.
TEST_F(RncWire, TheKillOfTheOwnSessionEndsItAnsweredOrNot) {
  const struct {
    const char* what;
    std::uint32_t access, mode;
    std::uint16_t node;
    MV_Status answer;  // 0: unanswered
    bool answered;
  } cases[] = {
      {"mode 0", kNoAccess, 0, 0, 0, true},
      {"the local node's id", kNoAccess, 2, 1, 0, true},
      {"an access type", kBorrowNow, 0, 0, CAL_BAD_PAGE_TYPE, true},
      {"mode 1 before the answer", kNoAccess, 1, 0, 0, false},
  };
  // Each case needs a session of its own, since the kill uses it up.
  for (const auto& c : cases) {
    TrHandle ann = Session(Ann());
    std::uint32_t position = 99;
    const MV_Status st = Kill(ann, c.access, c.mode, c.node, &position);
    if (c.answered) {
      EXPECT_EQ(st, c.answer) << c.what;
      EXPECT_EQ(position, 0u) << c.what;
    } else {
      // With no answer, the result must be a failure of the transport and not a status sent by the
      // engine.
      EXPECT_FALSE(IsWireStatus(st)) << c.what << ": " << st;
    }
    EXPECT_TRUE(Ended(ann)) << c.what;
    (void)TrSysClientClose(&ann);  // the engine's end is gone
  }
  // The engine serves new sessions.
  TrHandle bob = Session(Bob());
  EXPECT_EQ(Echo(bob, kNoAccess, 0, 0, "b").status, 0u);
  Close(bob);
}

// Pool record 1 of the scripted daemon: counters 1 to 13, host "north",
// service "kaleng,8", last reset 0x01020304; one waiting request (5, 6) and
// two lent connections (7, 8) and (9, 10). Totals 4 and 1.
FakeSncDaemon::Script StatsScript() {
  FakeSncDaemon::Script s;
  s.stats.connectTotal = 4;
  s.stats.disconnectTotal = 1;
  SncStatsEntry e;
  // The loop walks from numConnectFail through thirteen counters, so these must stay adjacent
  // 32-bit fields in this order. A field added or moved among them changes the bytes the
  // statistics test expects.
  std::uint32_t* counters = &e.record.numConnectFail;
  for (std::uint32_t i = 0; i < 13; ++i) counters[i] = i + 1;
  std::strcpy(e.record.host, "north");
  std::strcpy(e.record.service, "kaleng,8");
  // Four different bytes, so a wrong byte order shows in the answer. The numbers in the pairs
  // below differ for the same reason.
  e.record.lastReset = 0x01020304;
  e.queued = {{5, 6}};
  e.granted = {{7, 8}, {9, 10}};
  s.stats.entries.push_back(e);
  return s;
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned so that bytes from 0x80 up give a shift result within the digit
  // table; 0xff becomes "ff" and 5 becomes "05".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The field as hex, filled with zero bytes: "north" in 65 bytes gives 10 digits and 120 zeros. The
// text must not be longer than size, or the subtraction wraps round.
std::string Padded(const std::string& text, std::size_t size) {
  return Hex(text) + std::string(2 * (size - text.size()), '0');
}

TEST_F(RncWire, StatisticsAnswerTheShortRecordFor454AndTheWholeFor475) {
  FakeSncDaemon daemon("kaleng", kSocketFile, StatsScript());
  TrHandle zwsop = Session(kZwsopItem);
  // Worked out by hand: status, totals 4 and 1, one record; the record's
  // thirteen counters, host and service in 65 bytes each, (475 only) the last
  // word; the list counts 1 and 2; the pairs.
  const std::string head =
      "00000000"
      "00000004"
      "00000001"
      "00000001";
  std::string counters;
  // One 32-bit word per counter, highest byte first; 13 becomes "0000000d".
  for (int i = 1; i <= 13; ++i) counters += "000000" + Hex(std::string(1, static_cast<char>(i)));
  // The two names take 130 bytes and the next word follows without padding. With 52 bytes of
  // counters the short record has 182 bytes and the whole one 186, which makes answers of 230 and
  // 234 bytes.
  const std::string names = Padded("north", 65) + Padded("kaleng,8", 65);
  const std::string tail =
      "00000001"
      "00000002"
      "0000000500000006"
      "0000000700000008"
      "000000090000000a";
  const struct {
    std::uint32_t code;
    std::string want;
  } cases[] = {
      {REQ_SNC_StatsGet, head + counters + names + tail},
      {REQ_SNC_StatsGet_475, head + counters + names + "01020304" + tail},
  };
  for (const auto& c : cases) {
    std::string bytes;
    EXPECT_EQ(Stats(zwsop, c.code, SNC_STATS_LISTS, &bytes), 0u) << c.code;
    EXPECT_EQ(Hex(bytes), c.want) << c.code;
  }
  Close(zwsop);
  // Two statistics calls at three daemon requests each. The wait is needed because the daemon may
  // note the last disconnect after the client has its answer.
  ASSERT_TRUE(daemon.WaitForRequests(6));
  const std::vector<FakeSncDaemon::Seen> seen = daemon.Requests();
  // On demand: one daemon connection per request.
  const std::vector<std::uint32_t> want = {SNC_CONNECT, SNC_STATSGET, SNC_DISCONNECT,
                                           SNC_CONNECT, SNC_STATSGET, SNC_DISCONNECT};
  EXPECT_EQ(daemon.Codes(), want);
  EXPECT_EQ(seen[1].word, SNC_STATS_LISTS) << "the selector goes to the daemon as it came";
}

// The daemon's list tells the story: one connect serves the first three statistics calls and the
// configure between them, and no disconnect appears until a use after the lifetime is set to 2.
TEST_F(RncWire, APersistentLifetimeKeepsTheDaemonConnectionARefusedOneChangesNothing) {
  FakeSncDaemon daemon("kaleng", kSocketFile, StatsScript());
  TrHandle sysop = Session(kSysopItem);
  ASSERT_EQ(LifeSet(sysop, 0, 1), 0u);
  EXPECT_EQ(Stats(sysop, REQ_SNC_StatsGet, 0), 0u);
  EXPECT_EQ(Configure(sysop, "127.0.0.1", "kaleng"), 0u);
  // If the refused value had replaced the lifetime 1, a disconnect and a new connect would show up
  // around the next statistics call.
  EXPECT_EQ(LifeSet(sysop, 0, 0), std::uint32_t{CAL_RN_BAD_LIFETIME});
  EXPECT_EQ(Stats(sysop, REQ_SNC_StatsGet, 0), 0u);
  // Setting lifetime 2 does not itself drop the kept connection; the next request still uses it
  // and the disconnect follows that.
  ASSERT_EQ(LifeSet(sysop, 0, 2), 0u);
  EXPECT_EQ(Stats(sysop, REQ_SNC_StatsGet, 0), 0u);
  // Awaited while the session is still open, so the disconnect comes from the last request and not
  // from the session's end.
  ASSERT_TRUE(daemon.WaitForRequests(6));
  const std::vector<std::uint32_t> want = {SNC_CONNECT,  SNC_STATSGET, SNC_CONFIGURE,
                                           SNC_STATSGET, SNC_STATSGET, SNC_DISCONNECT};
  EXPECT_EQ(daemon.Codes(), want);
  // Entry 2 is the configure, after the connect and the first statistics request.
  const FakeSncDaemon::Seen configure = daemon.Requests()[2];
  EXPECT_EQ(configure.host, "127.0.0.1");
  EXPECT_EQ(configure.service, "kaleng,8") << "the node id follows the service given";
  Close(sysop);
}

// Both ways of ending a session, the client closing and the session killing itself, must make the
// engine withdraw the queued request before it disconnects. The two cases also cover two different
// requests that can be queued.
TEST_F(RncWire, AClosingSessionCancelsTheRequestItQueuedAtTheDaemon) {
  FakeSncDaemon::Script script;
  script.request = SNC_QUEUED;
  script.position = 3;
  // The id the daemon gives out with the queued answer; the cancel must carry the same one.
  script.requestId = 77;
  FakeSncDaemon daemon("kaleng", kSocketFile, script);
  const struct {
    const char* what;
    std::uint16_t who;
    std::function<MV_Status(TrHandle, std::uint32_t*)> queue;
    std::function<void(TrHandle&)> end;
  } ends[] = {
      {"an echo, the client goes away", Ann(),
       [&](TrHandle t, std::uint32_t* position) {
         const Echoed e = Echo(t, kBorrowQueued, 0, kTcpNode, "q");
         *position = e.position;
         return e.status;
       },
       [&](TrHandle& t) { Close(t); }},
      {"the items of node 8, the session kills itself", kZwsopItem,
       [&](TrHandle t, std::uint32_t* position) { return NodeItems(t, kBorrowQueued, kTcpNode, position); },
       [&](TrHandle& t) {
         // Mode 0 is answered before the session ends, so the status can be checked here.
         EXPECT_EQ(Kill(t, kNoAccess, 0, 0), 0u);
         EXPECT_TRUE(Ended(t));
         (void)TrSysClientClose(&t);
       }},
  };
  // The daemon's list runs on across both cases, so each case looks at its own four entries from
  // here: 0 to 3, then 4 to 7.
  std::size_t before = 0;
  for (const auto& e : ends) {
    TrHandle trh = Session(e.who);
    std::uint32_t position = 0;
    EXPECT_EQ(e.queue(trh, &position), std::uint32_t{CAL_RN_QUEUED}) << e.what;
    EXPECT_EQ(position, 3u) << e.what;
    e.end(trh);
    // The cancel and the disconnect are sent by the engine after the client's end is gone, so they
    // have to be waited for.
    ASSERT_TRUE(daemon.WaitForRequests(before + 4)) << e.what;
    const std::vector<FakeSncDaemon::Seen> seen = daemon.Requests();
    // Stops the test on a wrong count, as the lines below index four entries.
    ASSERT_EQ(seen.size(), before + 4) << e.what;
    EXPECT_EQ(seen[before].code, std::uint32_t{SNC_CONNECT}) << e.what;
    EXPECT_EQ(seen[before + 1].code, std::uint32_t{SNC_REQUEST}) << e.what;
    // The access type kBorrowQueued reaches the daemon as SNC_MODE_QUEUE_END.
    EXPECT_EQ(seen[before + 1].word, std::uint32_t{SNC_MODE_QUEUE_END}) << e.what;
    // Host and service come from node 8's record written in SetUp, with the node id added to the
    // service after a comma.
    EXPECT_EQ(seen[before + 1].host, "127.0.0.1") << e.what;
    EXPECT_EQ(seen[before + 1].service, "kaleng,8") << e.what;
    EXPECT_EQ(seen[before + 2].code, std::uint32_t{SNC_CANCELREQUEST}) << e.what;
    EXPECT_EQ(seen[before + 2].id, 77u) << e.what;
    EXPECT_EQ(seen[before + 3].code, std::uint32_t{SNC_DISCONNECT}) << e.what;
    before = seen.size();
  }
}

}  // namespace
