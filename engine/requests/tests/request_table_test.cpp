// The request code table, code by code from 256 to 486: the name the
// statistics report prints, a handler exactly where the code is served, the
// dispatcher's failure text; codes that share a handler share it. Over the
// wire: what a session that has not signed on is served.
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "caldb/status.h"
#include "evwire_fixture.h"
#include "protocol/kal_client_status.h"
#include "protocol/kal_requests.h"
#include "requests/engine.h"
#include "recorddb/records.h"
#include "recorddb/transactions.h"
#include "schema/kalvor.h"
#include "session_internal.h"

namespace {

// Codes served by one handler: the second code of each pair has the first's.
const std::pair<std::uint32_t, std::uint32_t> kSharedHandlers[] = {
    {459, 460}, {461, 462}, {344, 463}, {344, 476}, {375, 468},
    {269, 469}, {361, 470}, {466, 471}, {454, 475}, {395, 481},
};

// The dispatcher's rows are the contract's (protocol/contract/requests.txt):
// its name, a handler exactly where the contract serves the code, its
// failure text.
TEST(RequestTable, EveryCodeHasItsNameHandlerAndFailureText) {
  ASSERT_EQ(std::size(kKalRequests), 486u - 256u + 1u);
  for (std::uint32_t code = 256; code <= 486; ++code) {
    SCOPED_TRACE(code);
    const Request* row = RequestFind(code);
    const KalRequestRow* contract = KalRequestRowFind(code);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(contract, nullptr);
    EXPECT_EQ(row->code, code);
    EXPECT_EQ(contract->code, code);
    const std::string name = contract->name != nullptr ? contract->name : "";
    EXPECT_EQ(row->name != nullptr ? std::string(row->name) : "", name);
    EXPECT_EQ(TrCodeName(code), row->name);
    char buffer[50];
    StatsTrCodeNameGet(code, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), name.empty() ? "unknown, TrCode = " + std::to_string(code) : name);

    const bool served = (contract->flags & KAL_REQ_SERVED) != 0;
    EXPECT_EQ(row->handler != nullptr, served) << "served: " << served;
    if (row->handler == nullptr) continue;
    ASSERT_NE(contract->logName, nullptr);
    EXPECT_EQ(RequestFailureText(*row), std::string("TrExecute: ") + contract->logName);
  }
  for (const auto& [first, second] : kSharedHandlers) {
    EXPECT_STREQ(TrCodeName(first), TrCodeName(second)) << first << " and " << second;
    EXPECT_EQ(RequestFind(first)->handler, RequestFind(second)->handler) << first << " and " << second;
  }
}

TEST(RequestTable, CodesOutsideTheRangeHaveNoRowAndNoName) {
  for (std::uint32_t code : {0u, 255u, 487u, 1286u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(RequestFind(code), nullptr);
    EXPECT_EQ(TrCodeName(code), nullptr);
  }
  // The report's name column: the name or the code, cut to the buffer.
  struct Case {
    std::uint32_t code, size;
    const char* text;
  };
  for (const Case& c :
       {Case{487, 50, "unknown, TrCode = 487"}, Case{255, 50, "unknown, TrCode = 255"},
        Case{484, 50, "TimeZoneTableGet"}, Case{485, 10, "dbItemRes"}, Case{4294967295u, 12, "unknown, Tr"}}) {
    char buffer[50] = "untouched";
    StatsTrCodeNameGet(c.code, buffer, c.size);
    EXPECT_STREQ(buffer, c.text) << c.code;
  }
}

// The requests a client sends before it signs on, and those that carry a
// guard of their own: the only ones served to any session. (The remote-node
// echo and kill reach a remote engine's session that is not signed on; only
// their way to another node needs a sign-on.)
const std::set<std::uint32_t> kBeforeSignOn = {256, 257, 258, 259, 324, 325, 326, 327, 329, 330, 331, 332, 353,
                                               368, 379, 390, 391, 392, 393, 428, 432, 450, 472, 483, 484};

TEST(RequestTable, OnlyTheRequestsBeforeASignOnAdmitAnySession) {
  for (std::uint32_t code = 256; code <= 486; ++code) {
    EXPECT_EQ(RequestFind(code)->admits == Admits::kAnySession, kBeforeSignOn.count(code) != 0) << code;
    EXPECT_EQ((KalRequestRowFind(code)->flags & KAL_REQ_ANY_SESSION) != 0, kBeforeSignOn.count(code) != 0) << code;
  }
}

// What a request answers of its operation's status: 0 and an expected wire
// status as they are; any other status, an internal one even where a list
// names it, is logged and answered as the generic failure.
TEST(RequestTable, AnInternalStatusNeverReachesTheWire) {
  static constexpr MV_Status kListed[] = {CAL_ITEM_NOT_FOUND, CAL_DB_FAILED, SET_END, KAL_NOT_CONNECTED};
  const struct {
    MV_Status status, answered;
  } cases[] = {
      {0, 0},
      {CAL_ITEM_NOT_FOUND, CAL_ITEM_NOT_FOUND},
      {CAL_NO_RIGHT, CAL_FAILED},  // a wire status the list does not name
      {CAL_DB_FAILED, CAL_FAILED},
      {SET_END, CAL_FAILED},
      {KAL_NOT_CONNECTED, CAL_FAILED},  // the client library's own
      {CAL_LOCKSET_REFUSED, CAL_FAILED},
  };
  for (const auto& c : cases) EXPECT_EQ(Classify(c.status, kListed, "TR_test", "db_Test"), c.answered) << c.status;

  const MV_Status wire[] = {CAL_FAILED,          CAL_BASE_ALREADY_OPEN,   KAL_ENG_NO_WAITING_REQUEST,
                            ENG_STRING_TOO_LONG, KAL_TZ_CHECKSUM_DIFFERS, CAL_STREAM_NOT_OWNED};
  for (MV_Status st : wire) EXPECT_TRUE(IsWireStatus(st)) << st;
  const MV_Status notWire[] = {CAL_DB_FAILED,
                               CAL_STREAM_CHECK_FAILED,
                               ENG_END_SESSION_SIGNON,
                               STREAM_NOT_FOUND,
                               KAL_NOT_CONNECTED,
                               TR_ABORTED,
                               99999u};
  for (MV_Status st : notWire) EXPECT_FALSE(IsWireStatus(st)) << st;
  // The contract lists wire statuses only.
  for (const KalRequestRow& row : kKalRequests)
    for (MV_Status st : row.expected) EXPECT_TRUE(IsWireStatus(st)) << row.code << ": " << st;
}

// Sessions of Ann and of nobody on a node with two of Ann's tasks, class 0
// and class 1, the first with a comment.
class UnsignedWire : public evwire::EventWire {
 protected:
  void SetUp() override {
    EventWire::SetUp();
    TrHandle ann = PipeSession(Ann());
    for (std::uint32_t cls : {0u, 1u}) {
      KalTsk in{};
      in.taskClass = cls;
      in.weight = 1;
      std::strcpy(in.title, "pack the boxes");
      evwire::Answer a(ann, REQ_dbTskCreate, {TrPutStruct(I_MODE, &m0_), TrPutStruct(I_TSK, &in)});
      tasks_.push_back(a.Get<kalvor::XTskId>(I_XTSKID));
      ASSERT_EQ(a.status(), 0u);
    }
    {
      // The answer is read to its end before its session closes.
      evwire::Answer a(ann, REQ_dbTskCommentReplace,
                       {TrPutStruct(I_MODE, &m0_), TrPutStruct(I_XTSKID, &tasks_[0]),
                        TrPutBinary(kComment, static_cast<std::uint32_t>(std::strlen(kComment)))});
      (void)a.U32();
      ASSERT_EQ(a.status(), 0u);
    }
    Close(ann);
  }

  // A session over the local pipe, where items without a password may sign
  // on: the node open, signed on as `item` (0: nobody).
  TrHandle PipeSession(std::uint16_t item) {
    TrHandle trh = Connect(false);
    EXPECT_NE(trh, TR_NULL);
    const KalU32 mode{1};
    const KalU16 node{1};
    EXPECT_EQ(StatusOf(trh, REQ_dbSchedBaseOpen, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_NODEID, &node)}), 0u);
    if (item != 0) {
      const KalXItemId id{item, 1};
      const KalU32 flags{PassWordCheckValueGet("")};
      EXPECT_EQ(StatusOf(trh, REQ_dbSchedBaseOpenForItem,
                         {TrPutStruct(I_XITEMID, &id), TrPutString(""), TrPutStruct(I_MODE, &flags)}),
                0u);
    }
    return trh;
  }
  // The status of an answer, the rest of which is read away.
  static MV_Status StatusOf(TrHandle trh, std::uint32_t code, std::vector<TrPutItem> in) {
    TrHeader req{code, 0, 0};
    in.push_back(TrPutEnd());
    if (MV_Status st = PutTrRequestVarg(trh, &req, std::span<const TrPutItem>(in))) return st;
    TrHeader resp{};
    MV_Status status = 1;
    if (MV_Status st = GetTrResponseVarg(trh, &resp, TrGetStruct<I_ERRCODE>(&status))) return st;
    if (MV_Status st = FlushTrData(trh, 0)) return st;
    return status;
  }
  // Request 361 by owner, mode 1: how many of the owner's tasks the session
  // is shown.
  static std::uint32_t Shown(TrHandle trh, kalvor::XItemId owner) {
    const KalU32 mode{1}, mask{0};
    const kalvor::XTskId parent{};
    const kalvor::XAttendeeId attendee{};
    const kalvor::XProjectId project{};
    const struct {
      std::uint32_t word;
      std::uint16_t half;
    } pair{};
    evwire::Answer a(trh, REQ_dbTskSelect,
                     {TrPutStruct(I_MODE, &mode), TrPutStruct(I_MASK, &mask), TrPutStruct(I_MASK, &mask),
                      TrPutStruct(I_XITEMID, &owner), TrPutStruct(I_XTSKID, &parent),
                      TrPutStruct(I_XATTENDEEID, &attendee), TrPutStruct(I_XPROJECTID, &project),
                      TrPutStruct(296, &pair)});
    (void)a.Get<KalU32>(I_SETID);
    const std::uint32_t n = a.U32();
    EXPECT_EQ(a.status(), 0u);
    return n;
  }
  // The node's records of the kinds a client reads and changes, counted with
  // the engine stopped.
  std::vector<std::size_t> Records() {
    StopEngine();
    std::vector<std::size_t> counts;
    {
      engtest::NodeSession s(nodeDir_, 1);
      for (std::int32_t type :
           {kalvor::ITEMREC, kalvor::EVENTREC, kalvor::INSTANCEREC, kalvor::ATTENDEEREC, kalvor::TSKREC,
            kalvor::NOTEREC, kalvor::PROJECTREC, kalvor::GROUPREC, kalvor::MEMBERREC, kalvor::SECURITYREC,
            kalvor::STREAMREC, kalvor::REQUESTREC, kalvor::REMOTENODEREC, kalvor::TIMESTAMPREC})
        counts.push_back(engtest::RecordCount(s.ctx(), type));
    }
    engine_ = Start();
    return counts;
  }

  static constexpr const char* kComment = "bring tape";
  const KalU32 m0_{0};
  std::vector<kalvor::XTskId> tasks_;
};

TEST_F(UnsignedWire, EveryRequestButThoseBeforeASignOnAnswersNotSignedOnAndChangesNothing) {
  const std::vector<std::size_t> before = Records();
  TrHandle nobody = PipeSession(0);
  const kalvor::XTskId& visible = tasks_[1];
  const KalU32 m0{0}, one{1}, ten{10}, kind{5};
  const KalU16 node{1};
  const KalU16 local{0};  // node 0: the remote-node echo and kill stay here
  const KalXItemId none{0, 0};
  const KalSynchKey key{"no such key"};
  const KalItem item{};
  const KalTsk task{};
  // The task requests name a task nobody could see before, so that an
  // operation that ran would show.
  const std::map<std::uint32_t, std::vector<TrPutItem>> onTask = {
      {358, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_TSK, &task)}},
      {359, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XTSKID, &visible)}},
      {360, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XTSKID, &visible)}},
      {401, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XTSKID, &tasks_[0])}},
      {403, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XTSKID, &visible)}},
      {411, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XTSKID, &visible)}},
      {412, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XTSKID, &visible)}},
  };
  for (std::uint32_t code = 256; code <= 486; ++code) {
    if (RequestFind(code)->handler == nullptr || kBeforeSignOn.count(code) != 0) continue;
    const auto fields = onTask.find(code);
    const MV_Status st =
        StatusOf(nobody, code, fields != onTask.end() ? fields->second : std::vector<TrPutItem>{});
    EXPECT_EQ(st, CAL_NOT_SIGNED_ON) << code;
    if (st != CAL_NOT_SIGNED_ON) {  // the next code on a session of its own
      (void)TrSysClientClose(&nobody);
      nobody = PipeSession(0);
    }
  }

  // The requests before a sign-on run (their own answers, never the refusal);
  // the base close comes last.
  const std::vector<std::pair<std::uint32_t, std::vector<TrPutItem>>> served = {
      {472,
       {TrPutStruct(I_MODE, &m0), TrPutString("kaltest"), TrPutString("1.0"), TrPutString("A.01.01"),
        TrPutString("")}},
      {256, {TrPutStruct(I_MODE, &one), TrPutStruct(I_NODEID, &node)}},
      {259, {TrPutString("Nobody, Known"), TrPutStruct(I_MODE, &m0)}},
      {258, {TrPutStruct(I_XITEMID, &none), TrPutString(""), TrPutStruct(I_MODE, &m0)}},
      {324, {}},
      {326, {TrPutStruct(I_MODE, &m0), TrPutStruct<I_U32>(&ten.value)}},
      {327, {TrPutString("none"), TrPutString("none")}},
      {329,
       {TrPutStruct(I_MODE, &m0), TrPutString("kalvor.ini"), TrPutString("SYS"), TrPutString("x"),
        TrPutStruct<I_U32>(&kind.value), TrPutStruct<I_U32>(&m0.value)}},
      {330,
       {TrPutStruct(I_MODE, &m0), TrPutString("kalvor.ini"), TrPutString("SYS"), TrPutString("x"),
        TrPutString("")}},
      {331, {TrPutStruct(I_MODE, &m0), TrPutString("kalvor.ini"), TrPutString("SYS")}},
      {332, {TrPutStruct(I_MODE, &one), TrPutString("kalvor.ini")}},
      {353, {TrPutStruct(I_MODE, &m0)}},
      {368, {TrPutStruct(I_MODE, &m0)}},
      {379, {TrPutStruct(I_MODE, &m0), TrPutString("GMT")}},
      {390, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_SYNCHKEY, &key), TrPutStruct<I_U32>(&one.value)}},
      {391, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_SYNCHKEY, &key), TrPutStruct<I_U32>(&one.value)}},
      {392,
       {TrPutStruct(I_MODE, &m0), TrPutStruct(I_SYNCHKEY, &key), TrPutStruct(I_ITEM, &item),
        TrPutStruct<I_U32>(&one.value)}},
      {393, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_SYNCHKEY, &key), TrPutStruct<I_U32>(&one.value)}},
      {428, {TrPutStruct(I_MODE, &one)}},
      {432,
       {TrPutStruct(I_PAGEKIND, &m0), TrPutStruct(I_MODE, &m0), TrPutStruct(I_NODEID, &local),
        TrPutBinary("e", 1)}},
      {483, {TrPutStruct(I_MODE, &m0)}},
      {484, {TrPutStruct(I_MODE, &m0)}},
      {257, {}},
  };
  std::set<std::uint32_t> tried = {325};
  for (const auto& [code, fields] : served) {
    tried.insert(code);
    EXPECT_NE(StatusOf(nobody, code, fields), CAL_NOT_SIGNED_ON) << code;
  }
  // The kill of the session itself is answered, and the session ends.
  {
    TrHandle own = PipeSession(0);
    tried.insert(REQ_RNC_ServerKill);
    EXPECT_EQ(StatusOf(own, REQ_RNC_ServerKill,
                       {TrPutStruct(I_PAGEKIND, &m0), TrPutStruct(I_MODE, &m0), TrPutStruct(I_NODEID, &local)}),
              0u);
    (void)TrSysClientClose(&own);  // its engine end is gone
  }
  EXPECT_EQ(tried, kBeforeSignOn);
  // With the base closed there is nothing to sign on to: that is the answer.
  EXPECT_EQ(StatusOf(nobody, REQ_dbTskGetById, onTask.at(360)), CAL_BASE_NOT_OPEN);
  // The echo answers its bytes, no status.
  char echo[4] = {};
  std::uint32_t len = sizeof echo;
  TrHeader req{REQ_Echo, 0, 4}, resp{};
  ASSERT_EQ(PutTrRequest(nobody, &req), 0u);
  ASSERT_EQ(PutTrData(nobody, "ping", 4), 0u);
  ASSERT_EQ(GetTrResponse(nobody, &resp), 0u);
  ASSERT_EQ(GetTrData(nobody, echo, &len), 0u);
  EXPECT_EQ(std::string(echo, len), "ping");
  Close(nobody);

  EXPECT_EQ(Records(), before) << "a refused request changed the node";
  TrHandle ann = PipeSession(Ann());
  EXPECT_EQ(Shown(ann, {Ann(), 1}), 2u);
  Close(ann);
  EXPECT_EQ(srvtest::Count(EngLog(), "TrExecute:"), 0u) << EngLog();
}

// A reader is shown a task by its id exactly when a selection of the owner's
// tasks shows it: under the default record for everybody both tasks, under a
// record that hides class 0 the class-1 task alone, and with no record for
// the reader nor for everybody (a node that lost them) neither, class 1
// included.
TEST_F(UnsignedWire, ATaskIsReadByItsIdOnlyWhereASelectionShowsIt) {
  const kalvor::XItemId owner{Ann(), 1};
  const auto readable = [&](TrHandle bob, const kalvor::XTskId& task) -> bool {
    const MV_Status byId =
        StatusOf(bob, REQ_dbTskGetById, {TrPutStruct(I_MODE, &m0_), TrPutStruct(I_XTSKID, &task)});
    const MV_Status type =
        StatusOf(bob, REQ_dbTskTypeGet, {TrPutStruct(I_MODE, &m0_), TrPutStruct(I_XTSKID, &task)});
    EXPECT_TRUE(byId == 0 || byId == CAL_NO_RIGHT) << byId;
    EXPECT_EQ(type, byId) << "360 and 412 disagree";
    return byId == 0;
  };
  const auto hideClass0FromBob = [&] {
    TrHandle ann = PipeSession(Ann());
    const KalSecurity r{{{Ann(), 1}, {Bob(), 1}, 3}, {1, 0, 0, 0}};
    EXPECT_EQ(StatusOf(ann, REQ_dbSecurityCreate, {TrPutStruct(I_MODE, &m0_), TrPutStruct(I_SECURITY, &r)}), 0u);
    Close(ann);
  };
  // Over the wire nobody deletes a record for everybody: the node loses
  // Ann's task rights with the engine stopped.
  const auto loseAnnsTaskRights = [&] {
    StopEngine();
    {
      engtest::NodeSession n(nodeDir_, 1);
      SessionContext& ctx = n.ctx();
      ASSERT_EQ(d_trbegin("Lose", ctx.task), 0);
      for (bool found = true; found;) {
        found = false;
        for (DB_STATUS st = d_recfrst(kalvor::SECURITYREC, ctx.task, ctx.nodeDb); st == 0 && !found;
             st = d_recnext(ctx.task, ctx.nodeDb)) {
          kalvor::SecurityRec r{};
          ASSERT_EQ(d_recread(&r, ctx.task, ctx.nodeDb), 0);
          found = r.securityKey.grantor.itemId == Ann() && r.securityKey.securityType == 3;
          if (found) {
            ASSERT_EQ(d_delete(ctx.task, ctx.nodeDb), 0);
          }
        }
      }
      ASSERT_EQ(d_trend(ctx.task), 0);
    }
    engine_ = Start();
  };
  struct Case {
    const char* rights;
    std::function<void()> give;
    bool class0, class1;
  };
  const Case cases[] = {
      {"the default record for everybody", [] {}, true, true},
      {"a record for Bob that hides class 0", hideClass0FromBob, false, true},
      {"no record for Bob nor for everybody", loseAnnsTaskRights, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rights);
    ASSERT_NO_FATAL_FAILURE(c.give());
    TrHandle bob = PipeSession(Bob());
    EXPECT_EQ(Shown(bob, owner), (c.class0 ? 1u : 0u) + (c.class1 ? 1u : 0u));
    EXPECT_EQ(readable(bob, tasks_[0]), c.class0);
    EXPECT_EQ(readable(bob, tasks_[1]), c.class1);
    Close(bob);
  }
}

// A session that has not signed on reads no task's comment nor attached
// file: the refusal, in the answer's own shape, and no internal failure.
TEST_F(UnsignedWire, AnUnsignedCommentOrAttachmentReadIsRefusedWithoutAFailure) {
  TrHandle nobody = PipeSession(0);
  for (std::uint32_t code : {401u, 403u}) {
    evwire::Answer a(nobody, code, {TrPutStruct(I_MODE, &m0_), TrPutStruct(I_XTSKID, &tasks_[0])});
    if (code == REQ_dbTskAttachGet) {
      const KalAttachment description = a.Get<KalAttachment>(I_ATTACHMENT);
      EXPECT_EQ(description.kind, 0u);
    }
    EXPECT_EQ(a.U32(), 0u) << code;  // no bytes follow
    EXPECT_EQ(a.status(), CAL_NOT_SIGNED_ON) << code;
  }
  Close(nobody);
  EXPECT_EQ(srvtest::Count(EngLog(), "TR_dbTsk"), 0u) << EngLog();
}

}  // namespace
