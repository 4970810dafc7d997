// Access rights: which security records can be made and changed, who may work
// on behalf of whom, the agenda and operator-granted decisions, records that
// arrive from other nodes in the order of their times, and the requests a
// change leaves for every node that must learn of it.
#include "caldb/security.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "recaccess.h"
#include "caldb/requestq.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "caldb/events.h"
#include "caldb/transactions.h"
#include "kaltest/scratch.h"
#include "node_fixture.h"
#include "pl/paths.h"
#include "recorddb/records.h"
#include "same_bytes.h"
#include "security_rights.h"
#include "timestamp_internal.h"
#include "resultsets_internal.h"

namespace {

using namespace kalvor;
using caldbtest::kNode;

// The two remote nodes get node records in SetUp. kRemote also has items, while kOtherRemote has
// none: it is there to show that a change to everybody's record reaches each remote node.
constexpr std::uint16_t kRemote = 9;
constexpr std::uint16_t kOtherRemote = 11;
constexpr std::uint16_t kUnknownNode = 13;  // items of it exist, the node is not known
// Has no node record, like kUnknownNode, yet the two are told apart: a grantor on 60000 gives
// CAL_NOT_REMOTE_ITEM, one on 13 gives CAL_NODE_NOT_FOUND. The refusal of 60000 therefore does not
// come from the missing node record.
constexpr std::uint16_t kForeign = 60000;

// The zero id has two meanings here. As a grantee it stands for everybody; as the acting item it
// means that nobody is signed on.
constexpr XItemId kNobody{0, 0};
constexpr XItemId kSysop{1, kNode};
constexpr XItemId kZwsop{2, kNode};
// Item number 300 is used again on kRemote and kUnknownNode, and 301 on kRemote. A check that
// compared item numbers without their nodes would mix these items up.
constexpr XItemId kAnn{300, kNode};
constexpr XItemId kBob{301, kNode};
constexpr XItemId kCarl{302, kNode};  // an item without default records
constexpr XItemId kRoom{400, kNode};  // a resource
constexpr XItemId kRemoteAnn{300, kRemote};
constexpr XItemId kRemoteBob{301, kRemote};
constexpr XItemId kStranger{300, kUnknownNode};
constexpr XItemId kForeigner{500, kForeign};

// Builds a record from its key and up to four rights words. Words that are left out are zero,
// which the byte comparisons with stored records count on.
SecurityRec Rec(XItemId grantor, XItemId grantee, std::uint32_t type, std::uint32_t w1 = 0, std::uint32_t w2 = 0,
                std::uint32_t w3 = 0, std::uint32_t w4 = 0) {
  SecurityRec r{};
  r.securityKey = SecurityKey{grantor, grantee, type};
  r.rights[0] = w1;
  r.rights[1] = w2;
  r.rights[2] = w3;
  r.rights[3] = w4;
  return r;
}

// Prepares a node with local, remote and foreign items and then opens the session the tests work
// in. Most operations judge the acting item set with As, so a test calls that first; Stored,
// Exists and Requests then look past the rights checks at what is really in the database.
class SecurityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    caldbtest::MakeNode(inst_);
    {
      // The node's items and remote nodes, written alone in the database.
      caldbtest::Session setup;
      // This first session ends with the block, so the database is free again when the session
      // under test opens it, possibly in another mode.
      ASSERT_EQ(setup.Open(), 0);
      for (const std::uint16_t node : {kRemote, kOtherRemote}) {
        RemoteNodeRec n{};
        n.RN_NODEID = node;
        n.RN_ACCESSMETHOD = 1;
        ASSERT_EQ(d_fillnew(REMOTENODEREC, &n, setup.task(), 0), 0);
      }
      // These six items get default security records. kForeigner gets them too, so a test that
      // sees it refused as grantee knows that the item was not simply missing.
      for (const XItemId id : {kAnn, kBob, kRemoteAnn, kRemoteBob, kStranger, kForeigner}) {
        AddItem(setup.ctx(), id, 2, true);
      }
      AddItem(setup.ctx(), kCarl, 2, false);
      // Item type 1 is a resource, type 2 a user; a resource is refused as grantee.
      AddItem(setup.ctx(), kRoom, 1, true);
    }
    // mode_ is read here and not at construction, so a derived fixture can still change it in its
    // constructor: the framework calls SetUp after the whole object has been built.
    s_ = std::make_unique<caldbtest::Session>(mode_);
    ASSERT_EQ(s_->Open(), 0);
    // Sends the log of the operations to a file of its own, so that tests can demand it stay empty
    // when a call is refused for an expected reason.
    EXPECT_EQ(SetLog(DBOPS_LOG, 1, "\\ops.log"), 0u);
  }

  // Takes the context as an argument because SetUp adds items through its setup session before s_
  // exists. The overload below uses the session under test.
  static void AddItem(SessionContext& ctx, XItemId id, std::uint16_t type, bool defaults) {
    ItemRec item{};
    item.xItemId = id;
    item.itemType = type;
    ASSERT_EQ(ItemMakeNew(ctx, item), 0u);
    if (defaults) {
      ASSERT_EQ(DefaultSecurityForItemAdd(ctx, kNode, id), 0u);
    }
  }
  void AddItem(XItemId id, std::uint16_t type, bool defaults) { AddItem(ctx(), id, type, defaults); }

  SessionContext& ctx() { return s_->ctx(); }
  // Stays in force until the next call, also across the rows of a table.
  void As(XItemId item) { ctx().actingItem = item; }

  // The stored record, or all zero.
  SecurityRec Stored(XItemId grantor, XItemId grantee, std::uint32_t type) {
    // Looks the record up without any rights check. A missing record comes back as zeros, which
    // cannot match an expected record with a real grantor.
    SecurityRec r{};
    const MV_Status st = SecurityGetBySecurityKey(ctx(), SecurityKey{grantor, grantee, type}, &r);
    return st == 0 ? r : SecurityRec{};
  }
  bool Exists(XItemId grantor, XItemId grantee, std::uint32_t type) {
    // Besides answering, the lookup leaves the record it found as the engine's current record; two
    // tests use that to delete a record directly.
    return SecurityKeyExist(ctx(), SecurityKey{grantor, grantee, type}) == 0;
  }
  // Every queued request, in file order.
  std::vector<RequestRec> Requests() {
    std::vector<RequestRec> out;
    // Reads the whole request file and moves the engine's current record while doing so, so it
    // must not come between finding a record and working on it.
    for (DB_STATUS st = d_recfrst(REQUESTREC, s_->task(), 0); st == 0; st = d_recnext(s_->task(), 0)) {
      RequestRec r{};
      EXPECT_EQ(d_recread(&r, s_->task(), 0), 0);
      out.push_back(r);
    }
    return out;
  }
  // The queued requests as (code, node) pairs.
  std::vector<std::pair<std::uint32_t, std::uint16_t>> Queued() {
    // Drops ids and times, which differ from run to run, and keeps what can be compared as a fixed
    // list: what is sent, to which node and in which order.
    std::vector<std::pair<std::uint32_t, std::uint16_t>> out;
    for (const RequestRec& r : Requests()) out.emplace_back(r.TrCode, r.NodeId);
    return out;
  }
  std::string OpsLog() const { return logs_.Read("ops.log"); }

  const char* mode_ = "o";
  // Declared before the session and the logs, which both work inside it. Members are destroyed in
  // reverse order, so the session has closed before the installation is removed.
  kaltest::ScratchInstall inst_;
  std::unique_ptr<caldbtest::Session> s_;
  caldbtest::Logs logs_{inst_};
};

// One table over every rights type and word: the validator decides creation
// (and, with the same rules, every rewrite).
TEST_F(SecurityTest, WhichRecordsAreValid) {
  struct Case {
    XItemId acting;
    SecurityRec rec;
    MV_Status expect;
  };
  // Word 1 of type 1 holds two-bit levels. The value 2 placed in the first four fields gives 2, 8,
  // 32 and 128; the first three are refused and 128 is accepted. The other limits are plain bit
  // counts: 8191 is 13 bits, 511 is 9, 31 is 5 and 268435455 is 28, each with the next higher
  // value refused. Words a type does not use must be zero.
  const Case cases[] = {
      // The local SYSOP grants operator rights and nothing else.
      {kSysop, Rec(kSysop, kAnn, 7, 31), 0},
      {kSysop, Rec(kSysop, kAnn, 7, 32), CAL_SECURITY_INVALID},
      {kSysop, Rec(kSysop, kAnn, 7, 1, 1), CAL_SECURITY_INVALID},
      {kSysop, Rec(kSysop, kAnn, 1, 3), CAL_SECURITY_INVALID},
      {kSysop, Rec(kSysop, kAnn, 2, 2), CAL_SECURITY_INVALID},
      // Agenda levels: 2 never in the first three fields, any value in the last.
      {kAnn, Rec(kAnn, kBob, 1, 3), 0},
      {kAnn, Rec(kAnn, kBob, 1, 2), CAL_SECURITY_INVALID},
      {kAnn, Rec(kAnn, kBob, 1, 8), CAL_SECURITY_INVALID},
      {kAnn, Rec(kAnn, kBob, 1, 32), CAL_SECURITY_INVALID},
      {kAnn, Rec(kAnn, kBob, 1, 128), 0},
      {kAnn, Rec(kAnn, kBob, 1, 8191, 511), 0},
      {kAnn, Rec(kAnn, kBob, 1, 8192), CAL_SECURITY_INVALID},
      {kAnn, Rec(kAnn, kBob, 1, 3, 512), CAL_SECURITY_INVALID},
      {kAnn, Rec(kAnn, kBob, 1, 3, 0, 1), CAL_SECURITY_INVALID},
      {kAnn, Rec(kAnn, kBob, 2, 268435455), 0},
      {kAnn, Rec(kAnn, kBob, 2, 268435456), CAL_SECURITY_INVALID},
      {kAnn, Rec(kAnn, kBob, 2, 2, 1), CAL_SECURITY_INVALID},
      {kAnn, Rec(kAnn, kBob, 3, 31), 0},
      {kAnn, Rec(kAnn, kBob, 3, 32), CAL_SECURITY_INVALID},
      {kAnn, Rec(kAnn, kBob, 3, 22, 0, 0, 1), CAL_SECURITY_INVALID},
      {kAnn, Rec(kAnn, kBob, 4, 0), 0},
      {kAnn, Rec(kAnn, kBob, 4, 1), CAL_SECURITY_INVALID},
      {kAnn, Rec(kAnn, kBob, 5, 1), CAL_SECURITY_INVALID},
      {kAnn, Rec(kAnn, kBob, 6, 1), 0},
      {kAnn, Rec(kAnn, kBob, 6, 2), CAL_SECURITY_INVALID},
      {kAnn, Rec(kAnn, kBob, 7, 1), CAL_SECURITY_INVALID},
      {kAnn, Rec(kAnn, kBob, 0, 0), CAL_SECURITY_INVALID},
      {kAnn, Rec(kAnn, kBob, 8, 0), CAL_SECURITY_INVALID},
  };
  for (const Case& c : cases) {
    const SecurityKey& k = c.rec.securityKey;
    SCOPED_TRACE("acting " + std::to_string(c.acting.itemId) + " type " + std::to_string(k.securityType) + " w1 " +
                 std::to_string(c.rec.rights[0]));
    As(c.acting);
    EXPECT_EQ(db_SecurityCreate(ctx(), 0, c.rec), c.expect);
    // A refused record must not have been stored, and an accepted one must be there byte for byte.
    EXPECT_EQ(Exists(k.grantor, k.grantee, k.securityType), c.expect == 0);
    if (c.expect == 0) {
      EXPECT_TRUE(SameBytes(Stored(k.grantor, k.grantee, k.securityType), c.rec));
      // Clears the way for the next row. The rows reuse the key (Ann, Bob, 1), so without this the
      // second valid one would be answered with CAL_SECURITY_EXISTS.
      EXPECT_EQ(db_SecurityDeleteByKey(ctx(), 0, k), 0u);
    }
  }
  // Everybody's records are rewritten under the same rules.
  As(kAnn);
  // Everybody's record can be neither created nor deleted by key, so its rules are tested through
  // an update. The first field may not be 2, while 195 is 128 + 64 + 3, which puts 3 in the first
  // and the last field.
  EXPECT_EQ(db_SecurityUpdate(ctx(), 0, Rec(kAnn, kNobody, 1, 2)), CAL_SECURITY_INVALID);
  EXPECT_EQ(db_SecurityUpdate(ctx(), 0, Rec(kAnn, kNobody, 1, 195)), 0u);
  EXPECT_EQ(Stored(kAnn, kNobody, 1).rights[0], 195u);
  EXPECT_EQ(OpsLog(), "");  // expected statuses are answered without a log line
}

// One row for each reason to refuse a new record, mostly with a record that breaks a single rule.
// The last rows build on each other: the row named "made" stores the record that "made again" must
// collide with.
TEST_F(SecurityTest, CreateGuards) {
  struct Case {
    const char* what;
    XItemId acting;
    std::uint32_t mode;
    SecurityRec rec;
    MV_Status expect;
  };
  // The foreign grantee is a real item with records, so it is refused for its node. Everybody as
  // grantee looks like a missing item here, since such records come with the item itself. The
  // SYSOP is accepted as grantee, whereas the other operator is refused.
  const Case cases[] = {
      {"mode 1", kAnn, 1, Rec(kAnn, kBob, 1, 3), CAL_BAD_MODE},
      {"not signed on", kNobody, 0, Rec(kAnn, kBob, 1, 3), CAL_NOT_SIGNED_ON},
      {"another grantor", kBob, 0, Rec(kAnn, kBob, 1, 3), CAL_NO_RIGHT},
      {"reserved grantor", kZwsop, 0, Rec(kZwsop, kAnn, 1, 3), CAL_RESERVED_ITEM},
      {"SYSOP to another node", kSysop, 0, Rec(kSysop, kRemoteAnn, 7, 1), CAL_RESERVED_ITEM},
      {"to itself", kAnn, 0, Rec(kAnn, kAnn, 1, 3), CAL_GRANTEE_IS_GRANTOR},
      {"invalid", kAnn, 0, Rec(kAnn, kBob, 1, 2), CAL_SECURITY_INVALID},
      {"foreign grantee", kAnn, 0, Rec(kAnn, kForeigner, 1, 3), CAL_FOREIGN_NODE},
      {"everybody", kAnn, 0, Rec(kAnn, kNobody, 2, 2), CAL_GRANTEE_NOT_FOUND},
      {"missing grantee", kAnn, 0, Rec(kAnn, XItemId{999, kNode}, 1, 3), CAL_GRANTEE_NOT_FOUND},
      {"reserved grantee", kAnn, 0, Rec(kAnn, kZwsop, 1, 3), CAL_GRANTEE_RESERVED},
      {"resource grantee", kAnn, 0, Rec(kAnn, kRoom, 1, 3), CAL_RESOURCE_REFUSED},
      {"to the SYSOP", kAnn, 0, Rec(kAnn, kSysop, 1, 3), 0},
      {"made", kAnn, 0, Rec(kAnn, kBob, 1, 3), 0},
      {"made again", kAnn, 0, Rec(kAnn, kBob, 1, 1), CAL_SECURITY_EXISTS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    As(c.acting);
    EXPECT_EQ(db_SecurityCreate(ctx(), c.mode, c.rec), c.expect);
  }
  // The second attempt carried the value 1. Finding 3 shows that creating does not overwrite a
  // record that exists.
  EXPECT_EQ(Stored(kAnn, kBob, 1).rights[0], 3u);
  SessionContext closed;
  EXPECT_EQ(db_SecurityCreate(closed, 0, Rec(kAnn, kBob, 1, 3)), CAL_BASE_NOT_OPEN);
  EXPECT_EQ(OpsLog(), "");
  EXPECT_TRUE(Requests().empty());  // nothing went to another node
}

// Everybody's records come only with the item; nobody deletes them by key,
// and who may read a record is the grantor, the grantee and the ZWSOP.
TEST_F(SecurityTest, ReadUpdateAndDeleteGuards) {
  As(kAnn);
  // The record that the reads and the refused changes below are tried on. Bob can read it as its
  // grantee, but that gives no right to change it.
  ASSERT_EQ(db_SecurityCreate(ctx(), 0, Rec(kAnn, kBob, 1, 3)), 0u);
  struct Case {
    const char* what;
    XItemId acting;
    SecurityKey key;
    MV_Status expect;
  };
  // Carl may read everybody's record because it is addressed to him as well, but not the one
  // between Ann and Bob. The SYSOP has no special access here, unlike the ZWSOP.
  const Case reads[] = {
      {"grantor", kAnn, {kAnn, kBob, 1}, 0},
      {"grantee", kBob, {kAnn, kBob, 1}, 0},
      {"ZWSOP", kZwsop, {kAnn, kBob, 1}, 0},
      {"everybody's", kCarl, {kAnn, kNobody, 1}, 0},
      {"a third item", kCarl, {kAnn, kBob, 1}, CAL_NO_RIGHT},
      {"the SYSOP", kSysop, {kAnn, kBob, 1}, CAL_NO_RIGHT},
      {"missing", kAnn, {kAnn, kBob, 3}, CAL_SECURITY_NOT_FOUND},
  };
  for (const Case& c : reads) {
    SCOPED_TRACE(c.what);
    As(c.acting);
    // Filled with values that no stored record has, so that it shows whether a failed read clears
    // the caller's buffer or leaves old content in it.
    SecurityRec out = Rec(kCarl, kCarl, 9, 9, 9, 9, 9);
    EXPECT_EQ(db_SecurityGetByKey(ctx(), 0, c.key, &out), c.expect);
    if (c.expect == 0) {
      EXPECT_TRUE(SameBytes(out, Stored(c.key.grantor, c.key.grantee, c.key.securityType)));
    } else {
      EXPECT_TRUE(SameBytes(out, SecurityRec{}));  // cleared on failure
    }
  }
  As(kBob);
  // The grantee may look at the record but neither change nor remove it; that is left to the
  // grantor.
  EXPECT_EQ(db_SecurityUpdate(ctx(), 0, Rec(kAnn, kBob, 1, 1)), CAL_NO_RIGHT);
  EXPECT_EQ(db_SecurityDeleteByKey(ctx(), 0, SecurityKey{kAnn, kBob, 1}), CAL_NO_RIGHT);
  As(kAnn);
  // There is no record of type 3 from Ann to Bob. An update must say so and not create one.
  EXPECT_EQ(db_SecurityUpdate(ctx(), 0, Rec(kAnn, kBob, 3, 1)), CAL_SECURITY_NOT_FOUND);
  EXPECT_EQ(db_SecurityDeleteByKey(ctx(), 0, SecurityKey{kAnn, kNobody, 1}), CAL_NO_RIGHT);
  EXPECT_EQ(db_SecurityDeleteByKey(ctx(), 0, SecurityKey{kAnn, kForeigner, 1}), CAL_FOREIGN_NODE);
  EXPECT_EQ(db_SecurityDeleteByKey(ctx(), 0, SecurityKey{kAnn, kBob, 3}), CAL_SECURITY_NOT_FOUND);
  // The refused deletion a few lines up must have left everybody's record in place, since the item
  // relies on it.
  EXPECT_TRUE(Exists(kAnn, kNobody, 1));
  EXPECT_EQ(db_SecurityDeleteByKey(ctx(), 0, SecurityKey{kAnn, kBob, 1}), 0u);
  EXPECT_FALSE(Exists(kAnn, kBob, 1));
  EXPECT_EQ(OpsLog(), "");
}

// Shows which record decides on the agenda. A record naming the grantee is used alone, even when
// its words are all zero, and everybody's record is consulted when there is none: Bob loses access
// once he has an empty record of his own, while Carl keeps it.
TEST_F(SecurityTest, AGranteesOwnAgendaRecordDecidesEvenWhenItGrantsNothing) {
  bool granted = false;
  // Everybody's default record, word 1 = 193.
  EXPECT_EQ(HasBeenGranted(ctx(), kNode, kAnn, kBob, 1, &granted), 0u);
  EXPECT_TRUE(granted);
  As(kAnn);
  ASSERT_EQ(db_SecurityCreate(ctx(), 0, Rec(kAnn, kBob, 1, 0)), 0u);
  EXPECT_EQ(HasBeenGranted(ctx(), kNode, kAnn, kBob, 1, &granted), 0u);
  EXPECT_FALSE(granted);
  EXPECT_EQ(HasBeenGranted(ctx(), kNode, kAnn, kCarl, 1, &granted), 0u);
  EXPECT_TRUE(granted);

  // The operators need no record; an item without any gives 78411.
  for (const XItemId op : {kSysop, kZwsop}) {
    // Reset for each operator, so that a call which does not set the result cannot pass on the
    // answer of the one before.
    granted = false;
    EXPECT_EQ(HasBeenGranted(ctx(), kNode, kCarl, op, 1, &granted), 0u);
    EXPECT_TRUE(granted);
  }
  // Starts as true to prove that a failing call takes the permission back. A caller that
  // overlooked the status would then refuse and not admit.
  granted = true;
  EXPECT_EQ(HasBeenGranted(ctx(), kNode, kCarl, kAnn, 1, &granted), CAL_SECURITY_NOT_FOUND);
  EXPECT_FALSE(granted);
  // Ann does have records of type 2. The refusal is about the question: this function does not
  // answer for that type.
  EXPECT_EQ(HasBeenGranted(ctx(), kNode, kAnn, kBob, 2, &granted), CAL_SEC_UNKNOWN_RIGHT);
  // The log writes the status in hexadecimal: 1324B is 78411. The exact comparison also shows that
  // the calls which gave an answer wrote nothing.
  EXPECT_EQ(logs_.Read("layer.log"),
            caldbtest::kRecordHead + "MORVISK ERRCODE Ox1324B -> HasBeenGranted: no security record\n" +
                caldbtest::kRecordHead + "MORVISK ERRCODE Ox13A0F -> HasBeenGranted: unknown right\n");
}

// Working on behalf: a record naming the grantee follows the designate rule
// (identified clients are let through unless bits 2 to 27 are all set);
// everybody's record lets anyone through only with the full right.
TEST_F(SecurityTest, WorkingOnBehalf) {
  struct Case {
    const char* what;
    XItemId grantee;
    std::uint32_t everybodyWord;
    bool ownRecord;
    std::uint32_t ownWord;
    bool identified;
    bool expect;
  };
  // Of word 1, the value 2 is the full right. 268435452 is 2^28 - 4, that is bits 2 to 27 all set,
  // and turns even an identified client away; 134217724 is 2^27 - 4, lacks bit 27 and lets it
  // through. The SYSOP rows use the record each item gets for the SYSOP by default, so the rule
  // for a named grantee applies to them. Rows where Bob has no record of his own must stay ahead
  // of those that create one, because nothing removes it afterwards.
  const Case cases[] = {
      {"everybody's default, anonymous", kBob, 0, false, 0, false, false},
      {"everybody's default, identified", kBob, 0, false, 0, true, false},
      {"everybody's with a client bit, identified", kBob, 4, false, 0, true, false},
      {"everybody's full right, anonymous", kBob, 2, false, 0, false, true},
      {"everybody's full right, identified", kBob, 2, false, 0, true, true},
      {"own word 0, anonymous", kBob, 0, true, 0, false, false},
      {"own word 0, identified", kBob, 0, true, 0, true, true},
      {"own full right, anonymous", kBob, 0, true, 2, false, true},
      {"own full right, identified", kBob, 0, true, 2, true, true},
      {"own bits 2 to 27 set, identified", kBob, 2, true, 268435452, true, false},
      {"own bits 2 to 26 set, identified", kBob, 0, true, 134217724, true, true},
      {"the SYSOP's default, anonymous", kSysop, 0, false, 0, false, false},
      {"the SYSOP's default, identified", kSysop, 0, false, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    As(kAnn);
    // Everybody's record keeps the word of the row before, so it is rewritten for each row.
    ASSERT_EQ(db_SecurityUpdate(ctx(), 0, Rec(kAnn, kNobody, 2, c.everybodyWord)), 0u);
    if (c.ownRecord) {
      (void)db_SecurityDeleteByKey(ctx(), 0, SecurityKey{kAnn, c.grantee, 2});  // from an earlier row, or none
      ASSERT_EQ(db_SecurityCreate(ctx(), 0, Rec(kAnn, c.grantee, 2, c.ownWord)), 0u);
    }
    ctx().clientIdentified = c.identified;
    // Set to the opposite of what is expected, so the check fails if the call leaves the result
    // untouched.
    bool may = !c.expect;
    EXPECT_EQ(CanWorkOnBehalf(ctx(), kAnn, c.grantee, &may), 0u);
    EXPECT_EQ(may, c.expect);
  }
  ctx().clientIdentified = true;
  bool may = true;
  // Carl has neither a record for Bob nor one for everybody. That is an error and not a plain no,
  // and the result is still cleared.
  EXPECT_EQ(CanWorkOnBehalf(ctx(), kCarl, kBob, &may), CAL_SECURITY_NOT_FOUND);
  EXPECT_FALSE(may);
}

TEST_F(SecurityTest, OperatorGrantedRights) {
  // The node starts with (SYSOP, everybody, 7) = 9: bits 1 and 8 for all.
  As(kSysop);
  // Gives Bob a record of his own with one right. From here on everybody's record no longer counts
  // for him, and he loses the rights that Ann still has through it.
  ASSERT_EQ(db_SecurityCreate(ctx(), 0, Rec(kSysop, kBob, 7, SYSOP_RIGHT_SYSOP_GROUPS)), 0u);
  struct Case {
    XItemId item;
    std::uint32_t right;
    bool expect;
  };
  // The value 3 asks for bits 1 and 2 together. Ann holds 9, and 9 & 3 leaves 1, so having one of
  // two requested bits is not enough. The SYSOP needs no record for any right, and an acting item
  // of zero gets nothing, not even what everybody has.
  const Case cases[] = {
      {kAnn, SYSOP_RIGHT_PUBLIC_GROUPS, true}, {kAnn, SYSOP_RIGHT_RESERVED, true},
      {kAnn, SYSOP_RIGHT_SYSOP_GROUPS, false}, {kAnn, 3, false},
      {kBob, SYSOP_RIGHT_SYSOP_GROUPS, true},  {kBob, SYSOP_RIGHT_PUBLIC_GROUPS, false},  // its own record decides
      {kSysop, SYSOP_RIGHT_HOLIDAYS, true},    {kNobody, SYSOP_RIGHT_PUBLIC_GROUPS, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.item.itemId) + " bit " + std::to_string(c.right));
    bool held = !c.expect;
    EXPECT_EQ(HasSysopGrantedRight(ctx(), c.item, c.right, &held), 0u);
    EXPECT_EQ(held, c.expect);
  }
  bool held = false;
  // The named questions must agree with the table: Bob's single right answers the first with yes
  // and the second with no, and Ann gets no resource right from everybody's record.
  EXPECT_EQ(CanAdminSysopPublicGroups(ctx(), kBob, &held), 0u);
  EXPECT_TRUE(held);
  EXPECT_EQ(CanCreatePublicGroups(ctx(), kBob, &held), 0u);
  EXPECT_FALSE(held);
  EXPECT_EQ(CanAdminResourceDirectory(ctx(), kAnn, &held), 0u);
  EXPECT_FALSE(held);

  // Without the record for everybody an item that has none gets 78411.
  ASSERT_EQ(SecurityKeyExist(ctx(), SecurityKey{kSysop, kNobody, 7}), 0u);
  ASSERT_EQ(d_delete(s_->task(), 0), 0);
  held = true;
  EXPECT_EQ(CanCreatePublicGroups(ctx(), kAnn, &held), CAL_SECURITY_NOT_FOUND);
  EXPECT_FALSE(held);
}

// Compares two questions for each row. CanManageGroup looks at the group as stored, and
// CanModifyGroup at the step from the stored group to the new one. Bob holds the operator right
// for the SYSOP's public groups and Ann does not, which separates the rows that concern the SYSOP.
TEST_F(SecurityTest, WhoManagesAndModifiesAGroup) {
  As(kSysop);
  ASSERT_EQ(db_SecurityCreate(ctx(), 0, Rec(kSysop, kBob, 7, SYSOP_RIGHT_SYSOP_GROUPS)), 0u);
  // Sets just the owner and the kind, on which the two decisions turn. Kind 0 is public, 1 private
  // and 2 restricted.
  const auto group = [](XItemId owner, std::uint32_t kind) {
    GroupRec g{};
    g.owner = owner;
    g.private_ = kind;
    return g;
  };
  struct Case {
    const char* what;
    XItemId acting;
    GroupRec stored;
    GroupRec next;
    MV_Status manage;
    MV_Status modify;
  };
  // The row "another's group" passes CanModifyGroup, because nothing changes hands, although
  // CanManageGroup refuses it: neither answer can stand in for the other. Giving a group away
  // works towards the SYSOP alone, and there only for a public group and with the right. Taking
  // one over from the SYSOP is allowed even when it turns private.
  const Case cases[] = {
      {"own group", kAnn, group(kAnn, 1), group(kAnn, 2), 0, 0},
      {"another's group", kAnn, group(kBob, 0), group(kBob, 0), CAL_NO_RIGHT, 0},
      {"SYSOP's public, no right", kAnn, group(kSysop, 0), group(kSysop, 0), CAL_NO_RIGHT, 0},
      {"SYSOP's public, right", kBob, group(kSysop, 0), group(kSysop, 0), 0, 0},
      {"SYSOP's public made private", kBob, group(kSysop, 0), group(kSysop, 1), 0, CAL_NO_RIGHT},
      {"SYSOP's private, right", kBob, group(kSysop, 1), group(kSysop, 1), CAL_NO_RIGHT, CAL_NO_RIGHT},
      {"SYSOP its own private", kSysop, group(kSysop, 1), group(kSysop, 1), 0, 0},
      {"given to the SYSOP, public", kBob, group(kBob, 0), group(kSysop, 0), 0, 0},
      {"given to the SYSOP, private", kBob, group(kBob, 1), group(kSysop, 1), 0, CAL_NO_RIGHT},
      {"given to the SYSOP, no right", kAnn, group(kAnn, 0), group(kSysop, 0), 0, CAL_NO_RIGHT},
      {"taken from the SYSOP", kBob, group(kSysop, 0), group(kBob, 1), 0, 0},
      {"given to another", kAnn, group(kAnn, 0), group(kBob, 0), 0, CAL_NO_RIGHT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    As(c.acting);
    EXPECT_EQ(CanManageGroup(ctx(), c.stored), c.manage);
    // The new group goes in first and the stored one second. Both have the same type, so the
    // compiler would not notice them swapped.
    EXPECT_EQ(CanModifyGroup(ctx(), c.next, c.stored), c.modify);
  }
}

// Records from other nodes apply only in the order of their change times.
TEST_F(SecurityTest, IncomingChangesRefuseOlderTimes) {
  As(kZwsop);
  // Two versions under one key with different words, so that the stored bytes tell which of them
  // was applied.
  const SecurityRec v1 = Rec(kRemoteAnn, kBob, 1, 3);
  const SecurityRec v2 = Rec(kRemoteAnn, kBob, 1, 0, 5);
  EXPECT_EQ(db_SecurityAddOrUpdate(ctx(), 0, v1, 1000), 0u);
  // An equal time counts as not newer, so a change that arrives twice is applied once; 1001 is the
  // first time that gets through after 1000.
  EXPECT_EQ(db_SecurityAddOrUpdate(ctx(), 0, v2, 1000), CAL_NOT_NEWER);
  EXPECT_EQ(db_SecurityAddOrUpdate(ctx(), 0, v2, 999), CAL_NOT_NEWER);
  EXPECT_TRUE(SameBytes(Stored(kRemoteAnn, kBob, 1), v1));
  EXPECT_EQ(db_SecurityAddOrUpdate(ctx(), 0, v2, 1001), 0u);
  EXPECT_TRUE(SameBytes(Stored(kRemoteAnn, kBob, 1), v2));
  std::uint32_t time = 0;
  // The time of the last change is kept in a stamp found through the record's key. The next
  // incoming change is measured against it.
  EXPECT_EQ(TimeStampTimeGet(ctx(), TS_SECURITY, &v2.securityKey, &time), 0u);
  EXPECT_EQ(time, 1001u);

  struct Case {
    const char* what;
    XItemId acting;
    SecurityRec rec;
    MV_Status expect;
  };
  // The time 2000 is later than any used so far, so no row can fail for its age. An unknown item,
  // as grantor or grantee, gives CAL_NOT_APPLICABLE, whereas an item on the wrong kind of node is
  // refused as such. Everybody as grantee is accepted.
  const Case cases[] = {
      {"not the ZWSOP", kSysop, Rec(kRemoteAnn, kAnn, 1, 3), CAL_NO_RIGHT},
      {"grantee of another node", kZwsop, Rec(kRemoteAnn, kRemoteBob, 1, 3), CAL_NOT_LOCAL_ITEM},
      {"unknown grantee", kZwsop, Rec(kRemoteAnn, XItemId{999, kNode}, 1, 3), CAL_NOT_APPLICABLE},
      {"local grantor", kZwsop, Rec(kAnn, kBob, 1, 3), CAL_NOT_REMOTE_ITEM},
      {"foreign grantor", kZwsop, Rec(kForeigner, kBob, 1, 3), CAL_NOT_REMOTE_ITEM},
      {"unknown grantor", kZwsop, Rec(XItemId{999, kRemote}, kBob, 1, 3), CAL_NOT_APPLICABLE},
      {"grantor of no known node", kZwsop, Rec(kStranger, kBob, 1, 3), CAL_NODE_NOT_FOUND},
      {"everybody's", kZwsop, Rec(kRemoteAnn, kNobody, 1, 193), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    As(c.acting);
    EXPECT_EQ(db_SecurityAddOrUpdate(ctx(), 0, c.rec, 2000), c.expect);
    const SecurityKey& k = c.rec.securityKey;
    // The refused keys have no record beforehand, so finding one afterwards would mean that the
    // refusal came too late.
    EXPECT_EQ(Exists(k.grantor, k.grantee, k.securityType), c.expect == 0);
  }

  // A deletion from the other node takes the record and its stamp.
  As(kZwsop);
  // A deletion carries no time. It removes the stamp as well, so the key is left without an old
  // time that would hold back a later record.
  EXPECT_EQ(db_SecurityDeleted(ctx(), 0, v2.securityKey), 0u);
  EXPECT_FALSE(Exists(kRemoteAnn, kBob, 1));
  EXPECT_EQ(TimeStampIdExist(ctx(),
                             [&] {
                               TimeStampId id{};
                               EXPECT_TRUE(TimeStampIdXIdSet(TS_SECURITY, &v2.securityKey, &id));
                               return id;
                             }()),
            CAL_TIMESTAMP_NOT_FOUND);
  // Sent again, the deletion finds nothing and says so. A key with a local grantor is refused,
  // since other nodes report on their own items.
  EXPECT_EQ(db_SecurityDeleted(ctx(), 0, v2.securityKey), CAL_SECURITY_NOT_FOUND);
  EXPECT_EQ(db_SecurityDeleted(ctx(), 0, SecurityKey{kAnn, kBob, 1}), CAL_NOT_REMOTE_ITEM);
  EXPECT_TRUE(Requests().empty());  // incoming changes are never sent on
}

// Each change leaves one request for the node that must learn of it, with
// the record's key in its data; everybody's record goes to every remote node.
TEST_F(SecurityTest, ChangesAreQueuedForEveryNodeConcerned) {
  using Q = std::vector<std::pair<std::uint32_t, std::uint16_t>>;
  As(kAnn);
  // Bob's namesake on the remote node is the grantee, so that node has to be told.
  ASSERT_EQ(db_SecurityCreate(ctx(), 0, Rec(kAnn, kRemoteBob, 1, 3)), 0u);
  const std::vector<RequestRec> made = Requests();
  ASSERT_EQ(made.size(), 1u);
  RequestRec expect{};
  // The id and the creation time are given when the request is queued and cannot be known in
  // advance, so they are taken over. The other fields are fixed here, and the comparison runs over
  // the whole record, including fields left at zero.
  expect.RequestId = made[0].RequestId;
  expect.NodeId = kRemote;
  expect.TrCode = TRCODE_ZWSSECURITYADD;
  expect.Status = 2;
  expect.CreatedTime = made[0].CreatedTime;
  // A waiting request carries its creation time in the return code field as well.
  expect.ReturnCode = made[0].CreatedTime;
  expect.XItemId = kAnn;
  expect.DataXItemId = kAnn;
  // The three data words name the record: the grantee's item, the grantee's node and the type. The
  // rights words are not part of them.
  expect.Data1 = kRemoteBob.itemId;
  expect.Data2 = kRemote;
  expect.Data3 = 1;
  EXPECT_TRUE(SameBytes(made[0], expect));

  ASSERT_EQ(db_SecurityUpdate(ctx(), 0, Rec(kAnn, kRemoteBob, 1, 1)), 0u);
  // Everybody's record concerns each remote node, so this single update queues two requests, one
  // for node 9 and one for node 11.
  ASSERT_EQ(db_SecurityUpdate(ctx(), 0, Rec(kAnn, kNobody, 2, 2)), 0u);
  ASSERT_EQ(db_SecurityDeleteByKey(ctx(), 0, SecurityKey{kAnn, kRemoteBob, 1}), 0u);
  // Changes that stay on this node queue nothing.
  ASSERT_EQ(db_SecurityCreate(ctx(), 0, Rec(kAnn, kBob, 1, 3)), 0u);
  ASSERT_EQ(db_SecurityUpdate(ctx(), 0, Rec(kAnn, kBob, 1, 1)), 0u);
  ASSERT_EQ(db_SecurityDeleteByKey(ctx(), 0, SecurityKey{kAnn, kBob, 1}), 0u);
  As(kSysop);
  // This is also a record for everybody, but it holds operator rights of this node and queues
  // nothing.
  ASSERT_EQ(db_SecurityUpdate(ctx(), 0, Rec(kSysop, kNobody, 7, 1)), 0u);
  // The five entries come from four of the changes above: one for the create, one for the first
  // update, two for everybody's record and one for the deletion.
  EXPECT_EQ(Queued(), (Q{{TRCODE_ZWSSECURITYADD, kRemote},
                         {TRCODE_ZWSSECURITYMODIFIED, kRemote},
                         {TRCODE_ZWSSECURITYMODIFIED, kRemote},
                         {TRCODE_ZWSSECURITYMODIFIED, kOtherRemote},
                         {TRCODE_ZWSSECURITYDELETED, kRemote}}));
  const std::vector<RequestRec> all = Requests();
  // Entry 2 is the first of the two requests for everybody's record. The grantee goes out as zero
  // in both words, and the type, 2, tells the receiver which record is meant.
  EXPECT_EQ(all[2].Data1, 0u);  // everybody
  EXPECT_EQ(all[2].Data2, 0u);
  EXPECT_EQ(all[2].Data3, 2u);

  // A failed change queues nothing.
  As(kAnn);
  EXPECT_EQ(db_SecurityCreate(ctx(), 0, Rec(kAnn, kRemoteBob, 1, 2)), CAL_SECURITY_INVALID);
  // Still the five from before: the refused create left no request behind.
  EXPECT_EQ(Queued().size(), 5u);
}

TEST_F(SecurityTest, DefaultRecordsAndTheirRemoval) {
  // A new item's records; a foreign item gives the SYSOP nothing.
  const std::vector<SecurityRec> expect = {Rec(kCarl, kNobody, 1, 193), Rec(kCarl, kNobody, 2),
                                           Rec(kCarl, kNobody, 3),      Rec(kCarl, kNobody, 4),
                                           Rec(kCarl, kNobody, 5),      Rec(kCarl, kNobody, 6),
                                           Rec(kCarl, kSysop, 2, 1)};
  // Carl was set up without records, so this call makes the full set: six for everybody, of which
  // just type 1 carries a value, and one of type 2 for the SYSOP.
  ASSERT_EQ(DefaultSecurityForItemAdd(ctx(), kNode, kCarl), 0u);
  for (const SecurityRec& r : expect) {
    const SecurityKey& k = r.securityKey;
    EXPECT_TRUE(SameBytes(Stored(k.grantor, k.grantee, k.securityType), r)) << k.securityType;
  }
  EXPECT_TRUE(Exists(kForeigner, kNobody, 6));
  // The foreign item has its six records for everybody, while the SYSOP's is left out.
  EXPECT_FALSE(Exists(kForeigner, kSysop, 2));
  // Run again: the first record exists, nothing more is made.
  ASSERT_EQ(SecurityKeyExist(ctx(), SecurityKey{kCarl, kSysop, 2}), 0u);
  // Removes the SYSOP's record, which the lookup above has just made current, so that a second run
  // would have something to fill in.
  ASSERT_EQ(d_delete(s_->task(), 0), 0);
  EXPECT_EQ(DefaultSecurityForItemAdd(ctx(), kNode, kCarl), CAL_DUPLICATE);
  // The second run stops at the first duplicate. It does not repair an incomplete set, so the
  // missing record stays missing.
  EXPECT_FALSE(Exists(kCarl, kSysop, 2));

  // Deleting an item's records: what it granted, and what it was granted.
  As(kAnn);
  // Three extra records: two that Ann grants, one of them to a remote item, and one that Bob
  // grants to her. They separate removal by grantor from removal by grantee.
  ASSERT_EQ(db_SecurityCreate(ctx(), 0, Rec(kAnn, kRemoteBob, 1, 3)), 0u);
  ASSERT_EQ(db_SecurityCreate(ctx(), 0, Rec(kAnn, kBob, 2, 2)), 0u);
  As(kBob);
  ASSERT_EQ(db_SecurityCreate(ctx(), 0, Rec(kBob, kAnn, 1, 3)), 0u);
  const std::size_t queued = Requests().size();
  // Removes what Ann granted, the records for everybody included, which cannot be deleted one by
  // one. Bob, item 301, follows Ann, item 300, in key order, so his records show whether the walk
  // stops at the right place.
  EXPECT_EQ(SecurityDeleteAllForGrantor(ctx(), kAnn), 0u);
  for (std::uint32_t type = 1; type <= 6; ++type) EXPECT_FALSE(Exists(kAnn, kNobody, type));
  EXPECT_FALSE(Exists(kAnn, kRemoteBob, 1));
  EXPECT_FALSE(Exists(kAnn, kSysop, 2));
  EXPECT_TRUE(Exists(kBob, kAnn, 1));
  EXPECT_TRUE(Exists(kBob, kNobody, 1));  // the next grantor's records stay
  // Removes what others granted to Ann, here Bob's one record, and leaves his record for everybody
  // alone although it covered her too.
  EXPECT_EQ(SecurityDeleteAllForGrantee(ctx(), kAnn), 0u);
  EXPECT_FALSE(Exists(kBob, kAnn, 1));
  EXPECT_TRUE(Exists(kBob, kNobody, 1));
  // A record for a remote item was among those removed, and still no request was added. These two
  // functions tell no other node; a caller that needs that has to see to it.
  EXPECT_EQ(Requests().size(), queued);
}

// One right for every member of a group: only users (and the SYSOP) of real
// nodes other than the acting item get it, and remote members' nodes learn
// of each change.
TEST_F(SecurityTest, ARightForEveryMemberOfAGroup) {
  // The group is written straight into the database, since this test is about the rights given
  // through it. It is restricted, so that Carl, who is neither owner nor member, cannot see it.
  constexpr XGroupId kTeam{5000, kNode, 0};
  GroupRec team{};
  team.private_ = 2;  // restricted: owner and members
  team.xGroupId = kTeam;
  team.owner = kAnn;
  std::strcpy(team.name, "team");
  ASSERT_EQ(d_fillnew(GROUPREC, &team, s_->task(), 0), 0);
  // Makes the new group the owner of the member set. The d_connect calls below hang each member on
  // that current owner, so the step must come before the loop.
  ASSERT_EQ(d_setor(GROUPMEMBERSET, s_->task(), 0), 0);
  const XItemId missing{998, kNode};
  // One member of each kind: the owner herself, a user, a resource, both operators, a foreign
  // item, a remote user and an id without an item.
  for (const XItemId m : {kAnn, kBob, kRoom, kZwsop, kSysop, kForeigner, kRemoteBob, missing}) {
    MemberRec member{};
    member.member = m;
    member.groupId = kTeam.id;
    member.groupNode = kNode;
    ASSERT_EQ(d_fillnew(MEMBERREC, &member, s_->task(), 0), 0);
    ASSERT_EQ(d_connect(GROUPMEMBERSET, s_->task(), 0), 0);
  }
  As(kAnn);
  // A member whose item is gone stops everything.
  EXPECT_EQ(db_SecuritySetForGroup(ctx(), 0, Rec(kAnn, kNobody, 3, 22), kTeam), CAL_ITEM_NOT_FOUND);
  // Bob comes before the missing member in the list and still has no record: the call leaves
  // nothing half done.
  EXPECT_FALSE(Exists(kAnn, kBob, 3));
  AddItem(missing, 2, false);

  using Q = std::vector<std::pair<std::uint32_t, std::uint16_t>>;
  // Lists the members that now hold a type 3 record from Ann, in the order of the group. Results
  // show item numbers without nodes, so 301 appears twice, for Bob and for the remote Bob.
  const auto given = [&] {
    std::vector<std::uint16_t> ids;
    for (const XItemId m : {kAnn, kBob, kRoom, kZwsop, kSysop, kForeigner, kRemoteBob, missing}) {
      if (Exists(kAnn, m, 3)) ids.push_back(m.itemId);
    }
    return ids;
  };
  // The grantee in the record is not used: Carl is no member and gets nothing, and the next call
  // passes nobody. Left out are Ann herself, the resource, the ZWSOP and the foreign item.
  EXPECT_EQ(db_SecuritySetForGroup(ctx(), 0, Rec(kAnn, kCarl, 3, 22), kTeam), 0u);
  EXPECT_EQ(given(), (std::vector<std::uint16_t>{kBob.itemId, kSysop.itemId, kRemoteBob.itemId, missing.itemId}));
  EXPECT_EQ(Stored(kAnn, kBob, 3).rights[0], 22u);
  // The records exist already, so this run changes them, and the remote node is sent a
  // modification and not a second addition.
  EXPECT_EQ(db_SecuritySetForGroup(ctx(), 0, Rec(kAnn, kNobody, 3, 6), kTeam), 0u);
  EXPECT_EQ(Stored(kAnn, kRemoteBob, 3).rights[0], 6u);
  // Mode 1 takes the right away from the members. The words are checked even though a removal has
  // no use for them: 32 is beyond the five bits of type 3.
  EXPECT_EQ(db_SecuritySetForGroup(ctx(), 1, Rec(kAnn, kNobody, 3, 32), kTeam), CAL_SECURITY_INVALID);
  EXPECT_EQ(db_SecuritySetForGroup(ctx(), 1, Rec(kAnn, kNobody, 3, 6), kTeam), 0u);
  EXPECT_TRUE(given().empty());
  // One request per successful run, each for the remote Bob. The local members and the skipped
  // foreign item cause none.
  EXPECT_EQ(Queued(), (Q{{TRCODE_ZWSSECURITYADD, kRemote},
                         {TRCODE_ZWSSECURITYMODIFIED, kRemote},
                         {TRCODE_ZWSSECURITYDELETED, kRemote}}));

  struct Case {
    const char* what;
    XItemId acting;
    std::uint32_t mode;
    SecurityRec rec;
    XGroupId group;
    MV_Status expect;
  };
  // In the row "another grantor" Bob owns the record that Ann passes in. Carl is refused for not
  // seeing the group, and not with the status for a missing group.
  const Case cases[] = {
      {"mode 2", kAnn, 2, Rec(kAnn, kNobody, 3, 6), kTeam, CAL_BAD_MODE},
      {"not signed on", kNobody, 0, Rec(kAnn, kNobody, 3, 6), kTeam, CAL_NOT_SIGNED_ON},
      {"the ZWSOP", kZwsop, 0, Rec(kZwsop, kNobody, 3, 6), kTeam, CAL_RESERVED_ITEM},
      {"another grantor", kAnn, 0, Rec(kBob, kNobody, 3, 6), kTeam, CAL_NO_RIGHT},
      {"a group it cannot see", kCarl, 0, Rec(kCarl, kNobody, 3, 6), kTeam, CAL_NO_RIGHT},
      {"no such group", kAnn, 0, Rec(kAnn, kNobody, 3, 6), XGroupId{5001, kNode, 0}, CAL_GROUP_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    As(c.acting);
    EXPECT_EQ(db_SecuritySetForGroup(ctx(), c.mode, c.rec, c.group), c.expect);
  }
  // The refused calls have queued nothing on top of the three.
  EXPECT_EQ(Queued().size(), 3u);
}

// A grantor's records page out of a result set in key order.
TEST_F(SecurityTest, SelectAndEnumerateAGrantorsRecords) {
  const std::string dir = "\\users\\kalvor\\db\\tmp\\sec";
  std::filesystem::create_directories(pl::native_path(dir));
  ResultSetsOpen(ctx(), true, false, IndexSetOptions{}, dir, "kaltmp.ndx");
  // If the index file could not be made, ndx would be null and the sets would go to a database
  // that was never attached here, so the test stops at once.
  ASSERT_NE(ctx().sets.ndx, nullptr);
  As(kAnn);
  ASSERT_EQ(db_SecurityCreate(ctx(), 0, Rec(kAnn, kBob, 2, 2)), 0u);

  std::uint32_t setId = 0;
  std::uint32_t count = 0;
  // Flag 0x01 selects the records for everybody and 0x02 those with the full designate right.
  // Ann's record for the SYSOP has the value 1 in type 2 and so does not count for 0x02; Bob's
  // with 2 does. Without flags there are 6 + 1 + 1 = 8.
  EXPECT_EQ(db_SecuritySelectForGrantor(ctx(), 0, 0x01, 0, kAnn, &setId, &count), 0u);
  EXPECT_EQ(count, 6u);  // everybody's
  EXPECT_EQ(db_SecuritySelectForGrantor(ctx(), 0, 0x02, 0, kAnn, &setId, &count), 0u);
  EXPECT_EQ(count, 1u);  // the full designate right
  EXPECT_EQ(db_SecuritySelectForGrantor(ctx(), 0, 0, 0, kAnn, &setId, &count), 0u);
  EXPECT_EQ(count, 8u);

  MV_ListHandle list = nullptr;
  // The list keeps the security key as the id of an entry and the whole record as its data, which
  // is why the two are compared for each entry further down.
  ASSERT_EQ(MV_ListCreate(&list, sizeof(SecurityKey), sizeof(SecurityRec), 0, nullptr, nullptr), 0u);
  std::uint32_t n = 0;
  bool ended = true;
  // setId now belongs to the last selection, the one with 8 records. Pages of 5 give 5 and then 3
  // with the end reported. Both go into the same list, and the second is added behind the first.
  EXPECT_EQ(db_SecurityEnum(ctx(), 1, 0, setId, 5, list, &n, &ended), 0u);
  EXPECT_EQ(n, 5u);
  EXPECT_FALSE(ended);
  EXPECT_EQ(db_SecurityEnum(ctx(), 2, 0, setId, 5, list, &n, &ended), 0u);
  EXPECT_EQ(n, 3u);
  EXPECT_TRUE(ended);
  // Everybody's records first, then by grantee and type.
  std::vector<SecurityKey> keys;
  SecurityKey id{};
  SecurityRec rec{};
  for (MV_Status st = MV_ListGetFirst(list, &id, &rec); st == 0; st = MV_ListGetNext(list, &id, &rec)) {
    EXPECT_TRUE(SameBytes(id, rec.securityKey));
    keys.push_back(rec.securityKey);
  }
  ASSERT_EQ(keys.size(), 8u);
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_TRUE(SameBytes(keys[i], SecurityKey{kAnn, kNobody, i + 1}));
  // The order is by node before item: everybody has node 0, then come items 1 and 301 of node 7.
  // Within one grantee the type decides.
  EXPECT_TRUE(SameBytes(keys[6], SecurityKey{kAnn, kSysop, 2}));
  EXPECT_TRUE(SameBytes(keys[7], SecurityKey{kAnn, kBob, 2}));
  EXPECT_EQ(MV_ListDestroy(&list), 0u);

  struct Case {
    const char* what;
    XItemId acting;
    XItemId grantor;
    MV_Status expect;
  };
  // A grantor's records are listed for the grantor and the ZWSOP. The missing grantor is asked for
  // by the ZWSOP, so that the lack of a right does not hide the status.
  const Case selects[] = {
      {"another's", kBob, kAnn, CAL_NO_RIGHT},
      {"the ZWSOP", kZwsop, kAnn, 0},
      {"missing grantor", kZwsop, XItemId{999, kNode}, CAL_ITEM_NOT_FOUND},
  };
  for (const Case& c : selects) {
    SCOPED_TRACE(c.what);
    As(c.acting);
    EXPECT_EQ(db_SecuritySelectForGrantor(ctx(), 0, 0, 0, c.grantor, &setId, &count), c.expect);
  }
  // The list is null in these calls: each is refused before a record would have to be put into it.
  EXPECT_EQ(db_SecurityEnum(ctx(), 3, 0, setId, 5, nullptr, &n, &ended), CAL_BAD_PAGE_TYPE);
  EXPECT_EQ(db_SecurityEnum(ctx(), 1, 1, setId, 5, nullptr, &n, &ended), CAL_BAD_MODE);
  EXPECT_EQ(db_SecurityEnum(ctx(), 1, 0, setId, 0, nullptr, &n, &ended), CAL_ZERO_PAGE);
  EXPECT_EQ(db_SecurityEnum(ctx(), 1, 0, 999999, 5, nullptr, &n, &ended), CAL_NO_SUCH_SET);
  EXPECT_EQ(OpsLog(), "");
  // The sets were opened by this test and not by the fixture, so they are closed here, while the
  // session they belong to is still open.
  ResultSetsClose(ctx());
}

// In a shared database every operation reads and writes only under its own
// lock set and inside its transaction: the engine refuses anything else.
class SharedSecurityTest : public SecurityTest {
 protected:
  // Runs before SetUp, which opens the session under test with this mode. The items themselves are
  // still written through the setup session.
  SharedSecurityTest() { mode_ = "s"; }
};

// Runs each kind of change once: a record for a remote item, everybody's record that goes to two
// nodes, a deletion, a read, and an incoming change with its deletion. Between them they touch
// security records, requests, remote nodes and time stamps, so a lock missing for one of these
// makes a call fail.
TEST_F(SharedSecurityTest, EveryChangeRunsUnderItsLockSet) {
  As(kAnn);
  EXPECT_EQ(db_SecurityCreate(ctx(), 0, Rec(kAnn, kRemoteBob, 1, 3)), 0u);
  EXPECT_EQ(db_SecurityUpdate(ctx(), 0, Rec(kAnn, kRemoteBob, 1, 1)), 0u);
  EXPECT_EQ(db_SecurityUpdate(ctx(), 0, Rec(kAnn, kNobody, 2, 2)), 0u);
  EXPECT_EQ(db_SecurityDeleteByKey(ctx(), 0, SecurityKey{kAnn, kRemoteBob, 1}), 0u);
  SecurityRec out{};
  EXPECT_EQ(db_SecurityGetByKey(ctx(), 0, SecurityKey{kAnn, kNobody, 2}, &out), 0u);
  EXPECT_EQ(out.rights[0], 2u);
  As(kZwsop);
  EXPECT_EQ(db_SecurityAddOrUpdate(ctx(), 0, Rec(kRemoteAnn, kBob, 1, 3), 1000), 0u);
  EXPECT_EQ(db_SecurityDeleted(ctx(), 0, SecurityKey{kRemoteAnn, kBob, 1}), 0u);
  EXPECT_EQ(OpsLog(), "");
  // The engine's own log must be empty as well, which catches a complaint that did not come back
  // as a status.
  EXPECT_EQ(logs_.Read("dbv.log"), "");
}

}  // namespace
