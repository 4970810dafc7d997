// Groups: who may create and change them, who sees them (the private word),
// PUBLICGROUPSET following that word, member lists changed whole or not at
// all, personal directories cleared when a group goes or hides, the
// selections and their enumeration, and the cascades over an item's groups.
#include "caldb/groups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "caldb/idtypes.h"
#include "recaccess.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "kaltest/scratch.h"
#include "node_fixture.h"
#include "recorddb/records.h"
#include "recorddb/transactions.h"
#include "resultsets_internal.h"
#include "groups_internal.h"

namespace {

using namespace kalvor;
using caldbtest::kNode;

// The Members helper and the tests compare bare itemId values, so 300, 301 and 400 in the expected
// sets below stand for these constants and must change with them.
constexpr XItemId kSysop{1, kNode};
constexpr XItemId kZwsop{2, kNode};
constexpr XItemId kAlice{300, kNode};
constexpr XItemId kBob{301, kNode};
constexpr XItemId kCarol{302, kNode};
constexpr XItemId kRoom{400, kNode};  // a resource

// The id, the owner and g_20 stay zero. That suits db_GroupCreate, but a record meant for
// db_GroupWrite must first get its xGroupId and owner. Both texts are copied without a length
// check, so a name has to fit its field with the terminator.
GroupRec Group(const char* name, std::uint32_t privateWord) {
  GroupRec g{};
  g.private_ = privateWord;
  std::strcpy(g.name, name);
  std::strcpy(g.description, "about it");
  return g;
}

// Every word besides the member id is zero, which db_GroupAddTo requires: the member list test
// sets u32_4 to 1 and expects CAL_GROUP_MEMBER_INVALID.
MemberRec Member(XItemId item) {
  MemberRec m{};
  m.member = item;
  return m;
}

// The third field of the id takes no part in the comparison. Comparing with XGroupId{} is how the
// tests ask for "no group".
bool operator==(XGroupId a, XGroupId b) { return a.id == b.id && a.nodeId == b.nodeId; }

class GroupsTest : public ::testing::Test {
 protected:
  // The result-set database must be attached before a test selects anything, and the log must be
  // directed to ops.log before a test relies on OpsLog being empty. Items and rights are written
  // in one transaction.
  void SetUp() override {
    caldbtest::MakeNode(inst_);
    ASSERT_EQ(s_.Open(), 0);
    ASSERT_EQ(ResultSetDbAttach(ctx(), 1), 0u);
    EXPECT_EQ(SetLog(DBOPS_LOG, 1, "\\ops.log"), 0u);
    ASSERT_EQ(d_trbegin("items", s_.task()), 0);
    for (XItemId id : {kAlice, kBob, kCarol, kRoom}) {
      ItemRec item{};
      item.xItemId = id;
      // Type 1 marks the resource. CreateGuards depends on it, since kRoom acting as itself must
      // be refused where users are not.
      item.itemType = SameItem(id, kRoom) ? 1 : 2;
      ASSERT_EQ(ItemMakeNew(ctx(), item), 0u);
    }
    // Alice may not create public groups; Bob may, and administers SYSOP's.
    ASSERT_EQ(SecurityMakeNew(ctx(), Rights(kAlice, 0)), 0u);
    // Carol gets no such record. The tests rely on what follows from that: she may create public
    // groups of her own, but is refused in mode 1, which creates for SYSOP.
    ASSERT_EQ(SecurityMakeNew(ctx(), Rights(kBob, 0x3)), 0u);
    ASSERT_EQ(d_trend(s_.task()), 0);
    As(kCarol);
  }

  // A right to do with groups is a security record of type 7 granted by SYSOP, with its bits in
  // the first rights word.
  static SecurityRec Rights(XItemId grantee, std::uint32_t w1) {
    SecurityRec r{};
    r.securityKey.grantor = kSysop;
    r.securityKey.grantee = grantee;
    r.securityKey.securityType = 7;
    r.rights[0] = w1;
    return r;
  }

  SessionContext& ctx() { return s_.ctx(); }
  // Both identities move together, so the item acts as itself. A test that needs somebody acting
  // for somebody else must set the two fields directly, as the end of CreateGuards does.
  void As(XItemId item) { ctx().actingItem = ctx().signedOnItem = item; }

  // Acts as the given item for one call and then puts the former acting item back, into both
  // identities. In mode 1 that item is merely the creator and the group belongs to SYSOP. A
  // failure is reported but does not stop the test, so the returned id may then be zero.
  XGroupId Create(XItemId owner, const char* name, std::uint32_t privateWord, std::uint32_t mode = 0) {
    const XItemId was = ctx().actingItem;
    As(owner);
    XGroupId id{};
    EXPECT_EQ(db_GroupCreate(ctx(), mode, Group(name, privateWord), &id), 0u) << name;
    As(was);
    return id;
  }
  // Switches identity for the one read and back again, so it can be called in the middle of a test
  // without disturbing who acts. Without a record pointer the data goes to a local one and the
  // status alone counts.
  MV_Status Get(XItemId who, XGroupId id, GroupRec* rec = nullptr) {
    GroupRec g{};
    const XItemId was = ctx().actingItem;
    As(who);
    const MV_Status st = db_GroupGetById(ctx(), 0, id, rec != nullptr ? rec : &g);
    As(was);
    return st;
  }
  // Walks the set in the record database itself rather than through a selection, so a wrong
  // connection shows even if the selections would hide it. Ids are gathered in a std::set: a group
  // met twice would count once.
  std::set<std::uint32_t> PublicSet() {
    std::set<std::uint32_t> ids;
    DB_STATUS st = d_findfm(PUBLICGROUPSET, s_.task(), 0);
    while (st == 0) {
      GroupRec g{};
      EXPECT_EQ(d_recread(&g, s_.task(), 0), 0);
      ids.insert(g.xGroupId.id);
      st = d_findnm(PUBLICGROUPSET, s_.task(), 0);
    }
    // The walk must stop at the end of the set. Any other status would mean a read error that
    // merely looks like a shorter set.
    EXPECT_EQ(st, DB_END_OF_SET);
    return ids;
  }
  // Asks for the four items of the fixture one by one, and any status but 0 counts as no member. A
  // membership of another item, such as 999, would not show here.
  std::set<std::uint16_t> Members(XGroupId id) {
    std::set<std::uint16_t> items;
    for (XItemId item : {kAlice, kBob, kCarol, kRoom}) {
      if (XItemIdGroupMember(ctx(), item, id) == 0) items.insert(item.itemId);
    }
    return items;
  }
  // XItemIdExist makes the item the current record and d_crwrite then writes one field of it, so
  // nothing may move the current record between the two. The caller must have a transaction open.
  // No group rule is checked, so a directory can be given to a user who may not see the group.
  void SetPersonalDir(XItemId item, XGroupId dir) {
    ASSERT_EQ(XItemIdExist(ctx(), item), 0u);
    ASSERT_EQ(d_crwrite(ITEMREC_personalDirectory, &dir, s_.task(), 0), 0);
  }
  XGroupId PersonalDir(XItemId item) {
    ItemRec rec{};
    EXPECT_EQ(ItemGetByXItemId(ctx(), item, &rec), 0u);
    return rec.personalDirectory;
  }
  // The names in a result set, read page by page.
  std::vector<std::string> Names(std::uint32_t setId, std::uint32_t page = 2) {
    // Type 1 asks for the first page and type 2 for each following one. With 4 groups and a page
    // of 2 that takes a type 1 call and at least one type 2 call, so the continuation is tested as
    // well.
    std::vector<std::string> names;
    for (std::uint32_t type = 1;; type = 2) {
      std::vector<GroupRec> list;
      std::uint32_t count = 0;
      bool ended = false;
      EXPECT_EQ(db_GroupEnum(ctx(), type, 0, setId, page, list, &count, &ended), 0u);
      EXPECT_EQ(list.size(), count);
      for (const GroupRec& g : list) {
        EXPECT_TRUE(IsNobody(g.g_20));
        names.emplace_back(g.name);
      }
      // The test for 0 also ends the loop when a call fails and leaves the count at 0, where ended
      // would not become true.
      if (ended || count == 0) break;
    }
    // Sorting makes the result independent of the order of the set. It goes by character code,
    // capitals first, so an expected list must read "TEAM C", "Team A", "team b".
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string OpsLog() { return logs_.Read("ops.log"); }

  // The order matters: logs_ is built from inst_, and members are destroyed in reverse, so the
  // session goes before the installation it works in.
  kaltest::ScratchInstall inst_;
  caldbtest::Session s_;
  caldbtest::Logs logs_{inst_};
};

TEST_F(GroupsTest, CreateGuards) {
  GroupRec notZero = Group("x", 0);
  notZero.u32_0 = 1;
  GroupRec unterminated = Group("x", 2);
  // Fills the whole field, leaving no terminating zero anywhere in the name.
  std::memset(unterminated.name, 'n', sizeof unterminated.name);
  struct Case {
    const char* what;
    XItemId acting;
    std::uint32_t mode;
    GroupRec group;
    MV_Status want;
  };
  // Each row breaks one rule and is acceptable otherwise, so the status shows which check refused
  // it. Bob stands in the last row because he has the right to create for SYSOP, which leaves the
  // private word as the reason.
  const Case cases[] = {
      {"mode 2", kCarol, 2, Group("x", 2), CAL_BAD_MODE},
      {"not signed on", XItemId{}, 0, Group("x", 2), CAL_NOT_SIGNED_ON},
      {"an operator other than SYSOP", kZwsop, 0, Group("x", 2), CAL_RESERVED_ITEM},
      {"first word not 0", kCarol, 0, notZero, CAL_GROUP_INVALID},
      {"private word 3", kCarol, 0, Group("x", 3), CAL_GROUP_INVALID},
      {"name without its end", kCarol, 0, unterminated, CAL_GROUP_INVALID},
      {"resource acting as itself", kRoom, 0, Group("x", 2), CAL_RESOURCE_REFUSED},
      {"public without the right", kAlice, 0, Group("x", 0), CAL_NO_RIGHT},
      {"for SYSOP without the right", kCarol, 1, Group("x", 0), CAL_NO_RIGHT},
      {"for SYSOP, not public", kBob, 1, Group("x", 2), CAL_GROUP_INVALID},
  };
  for (const Case& c : cases) {
    As(c.acting);
    // Starts as a non-zero id, so that a zero one afterwards proves the call cleared it.
    XGroupId id{1, 1, 0};
    EXPECT_EQ(db_GroupCreate(ctx(), c.mode, c.group, &id), c.want) << c.what;
    EXPECT_TRUE(id == XGroupId{}) << c.what;
  }
  // A context that no session has opened. The group and the mode are valid, so the closed base is
  // what gets reported.
  SessionContext closed;
  XGroupId id{};
  EXPECT_EQ(db_GroupCreate(closed, 0, Group("x", 2), &id), CAL_BASE_NOT_OPEN);
  EXPECT_EQ(OpsLog(), "") << "every refusal is an expected status";
  EXPECT_TRUE(PublicSet().empty());

  // A resource working for somebody else may create groups.
  ctx().actingItem = kRoom;
  ctx().signedOnItem = kCarol;
  EXPECT_EQ(db_GroupCreate(ctx(), 0, Group("room's", 1), &id), 0u);
}

TEST_F(GroupsTest, AnUnterminatedDescriptionIsRefusedAndLogged) {
  const XGroupId id = Create(kCarol, "kept", 2);
  GroupRec g = Group("kept", 2);
  std::memset(g.description, 'd', sizeof g.description);
  As(kCarol);
  XGroupId none{};
  // An unterminated name is refused quietly as CAL_GROUP_INVALID, as CreateGuards shows. The
  // description passes that check and fails in the record layer, hence CAL_FAILED and a line in
  // both logs.
  EXPECT_EQ(db_GroupCreate(ctx(), 0, g, &none), CAL_FAILED);
  // With the id and owner of the stored group the write passes the ownership check, which leaves
  // the description as the reason for the failure.
  g.xGroupId = id;
  g.owner = kCarol;
  EXPECT_EQ(db_GroupWrite(ctx(), 0, g), CAL_FAILED);
  using caldbtest::kRecordHead;
  EXPECT_EQ(logs_.Read("layer.log"),
            kRecordHead + "MORVISK ERRCODE Ox13201 -> GroupMakeNew: text field at 57 not terminated\n" +
                kRecordHead + "MORVISK ERRCODE Ox13201 -> GroupModify: text field at 57 not terminated\n");
  EXPECT_EQ(OpsLog(), kRecordHead + "MORVISK ERRCODE Ox13201 -> db_GroupCreate: GroupMakeNew\n" + kRecordHead +
                          "MORVISK ERRCODE Ox13201 -> db_GroupWrite: GroupModify\n");
  GroupRec got{};
  ASSERT_EQ(Get(kCarol, id, &got), 0u);
  EXPECT_STREQ(got.description, "about it");
  EXPECT_EQ(PublicSet().size(), 0u);
}

TEST_F(GroupsTest, OwnerIsNeverTheSentOneAndTravelsSecond) {
  GroupRec sent = Group("team", 0);
  // Both positions name Bob while Carol acts. The stored record must show neither: the owner comes
  // from the acting item and g_20 is cleared.
  sent.owner = kBob;
  sent.g_20 = kBob;
  As(kCarol);
  XGroupId id{};
  ASSERT_EQ(db_GroupCreate(ctx(), 0, sent, &id), 0u);
  EXPECT_EQ(id.nodeId, kNode);
  EXPECT_GE(id.id, kFirstClientGroupId);
  GroupRec got{};
  ASSERT_EQ(db_GroupGetById(ctx(), 0, id, &got), 0u);
  EXPECT_TRUE(SameItem(got.owner, kCarol));
  EXPECT_TRUE(IsNobody(got.g_20));
  // The swap exchanges owner and g_20. Before it the owner is Carol and g_20 nobody, after it the
  // other way round.
  GroupXItemIdsSwap(&got);
  EXPECT_TRUE(IsNobody(got.owner)) << "the first position carries (0, 0) on the wire";
  EXPECT_TRUE(SameItem(got.g_20, kCarol));
  EXPECT_EQ(PublicSet(), std::set<std::uint32_t>{id.id});

  // Mode 1: owned by SYSOP whoever creates it.
  const XGroupId forSysop = Create(kBob, "sysop's", 0, 1);
  ASSERT_EQ(Get(kBob, forSysop, &got), 0u);
  EXPECT_TRUE(SameItem(got.owner, kSysop));
}

TEST_F(GroupsTest, VisibilityFollowsThePrivateWord) {
  const XGroupId pub = Create(kCarol, "pub", 0);
  const XGroupId priv = Create(kCarol, "priv", 1);
  const XGroupId restr = Create(kCarol, "restr", 2);
  // Bob is made a member of both non-public groups, which separates the two private words:
  // membership opens the restricted group (2) to him but not the private one (1).
  const MemberRec bob[] = {Member(kBob)};
  As(kCarol);
  ASSERT_EQ(db_GroupAddTo(ctx(), 1, priv, bob), 0u);
  ASSERT_EQ(db_GroupAddTo(ctx(), 1, restr, bob), 0u);
  struct Case {
    XGroupId group;
    XItemId who;
    MV_Status want;
  };
  const Case cases[] = {
      {pub, kCarol, 0},
      {pub, kBob, 0},
      {pub, kAlice, 0},
      {pub, XItemId{}, 0},
      {priv, kCarol, 0},
      {priv, kBob, CAL_NO_RIGHT},  // a member of somebody's private group
      {priv, kAlice, CAL_NO_RIGHT},
      {priv, kSysop, CAL_NO_RIGHT},
      {restr, kCarol, 0},
      {restr, kBob, 0},
      {restr, kAlice, CAL_NO_RIGHT},
      {restr, XItemId{}, CAL_NO_RIGHT},
  };
  for (const Case& c : cases) {
    GroupRec got{};
    // A value no group can have, so that the zero expected after a refusal shows that the call
    // cleared the record and did not just leave it alone.
    got.private_ = 9;
    EXPECT_EQ(Get(c.who, c.group, &got), c.want) << c.group.id << " for " << c.who.itemId;
    if (c.want != 0) {
      EXPECT_TRUE(got.private_ == 0 && got.xGroupId.id == 0 && IsNobody(got.owner) && got.name[0] == 0 &&
                  got.description[0] == 0)
          << "all zero on failure";
    }
  }
  // An id that does not exist is told apart from a group that may not be seen, even for a user who
  // owns groups.
  EXPECT_EQ(Get(kCarol, XGroupId{restr.id + 100, kNode, 0}), CAL_GROUP_NOT_FOUND);
  // The node's own group 1, once it exists, is nobody's.
  ASSERT_EQ(d_trbegin("group1", s_.task()), 0);
  // Written through GroupMakeNew because db_GroupCreate hands out ids from kFirstClientGroupId
  // upwards. The word 0 would make any other group visible to all, so the refusals below come from
  // the id alone.
  GroupRec one = Group("foreign ids", 0);
  one.xGroupId = XGroupId{1, kNode, 0};
  one.owner = kSysop;
  ASSERT_EQ(GroupMakeNew(ctx(), one), 0u);
  ASSERT_EQ(d_trend(s_.task()), 0);
  for (XItemId who : {kSysop, kCarol}) EXPECT_EQ(Get(who, one.xGroupId), CAL_NO_RIGHT);
  // SYSOP owns this group and may delete any other group of the node, as the deletion test shows,
  // yet is refused here too.
  As(kSysop);
  EXPECT_EQ(db_GroupDeleteById(ctx(), 0, one.xGroupId), CAL_NO_RIGHT) << "the foreign-id store stays";
  EXPECT_EQ(db_GroupWrite(ctx(), 0, one), CAL_NO_RIGHT);
  EXPECT_EQ(OpsLog(), "");
}

TEST_F(GroupsTest, PublicGroupSetFollowsTheFlag) {
  const XGroupId id = Create(kCarol, "g", 1);
  EXPECT_TRUE(PublicSet().empty());
  As(kCarol);
  // The group starts with word 1, so the steps go 1->0, 0->2, 2->0, 0->1, 1->1 and 1->0. They
  // cover entering and leaving the set from both hidden words, and a rewrite that changes nothing.
  // The last word is 0 on purpose: the deletion then has to take a group out of the set.
  const std::uint32_t steps[] = {0, 2, 0, 1, 1, 0};
  for (std::uint32_t word : steps) {
    GroupRec g = Group("g", word);
    g.xGroupId = id;
    g.owner = kCarol;
    ASSERT_EQ(db_GroupWrite(ctx(), 0, g), 0u) << word;
    EXPECT_EQ(PublicSet().size(), word == 0 ? 1u : 0u) << word;
  }
  ASSERT_EQ(db_GroupDeleteById(ctx(), 0, id), 0u);
  EXPECT_TRUE(PublicSet().empty());
}

TEST_F(GroupsTest, WriteGuards) {
  const XGroupId carols = Create(kCarol, "carol's", 2);
  const XGroupId sysops = Create(kBob, "sysop's", 0, 1);
  // The base of most rows: a record that Carol could write as it stands, and does write at the
  // end. Each variant below changes one thing in it.
  GroupRec g = Group("renamed", 2);
  g.xGroupId = carols;
  g.owner = kCarol;
  struct Case {
    const char* what;
    XItemId acting;
    std::uint32_t mode;
    GroupRec group;
    MV_Status want;
  };
  GroupRec missing = g;
  missing.xGroupId.id += 100;
  GroupRec invalid = g;
  invalid.private_ = 3;
  // The owner in the record must be the stored one. Even the owner cannot hand a group over by
  // writing it.
  GroupRec toBob = g;
  toBob.owner = kBob;
  // Bob may administer SYSOP's public groups, but a private one would be out of his reach, so the
  // change of the word is what gets refused.
  GroupRec sysopsPrivate = Group("sysop's", 1);
  sysopsPrivate.xGroupId = sysops;
  sysopsPrivate.owner = kSysop;
  const Case cases[] = {
      {"mode 1", kCarol, 1, g, CAL_BAD_MODE},
      {"no such group", kCarol, 0, missing, CAL_GROUP_NOT_FOUND},
      {"not the owner", kAlice, 0, g, CAL_NO_RIGHT},
      {"invalid", kCarol, 0, invalid, CAL_GROUP_INVALID},
      {"given to somebody else", kCarol, 0, toBob, CAL_NO_RIGHT},
      {"SYSOP's public group made private by its administrator", kBob, 0, sysopsPrivate, CAL_NO_RIGHT},
  };
  for (const Case& c : cases) {
    As(c.acting);
    EXPECT_EQ(db_GroupWrite(ctx(), c.mode, c.group), c.want) << c.what;
  }
  GroupRec got{};
  ASSERT_EQ(Get(kCarol, carols, &got), 0u);
  EXPECT_STREQ(got.name, "carol's") << "nothing refused was written";
  EXPECT_EQ(OpsLog(), "");

  As(kCarol);
  // Whatever is sent in this position is not stored, just as on creation. The read below must give
  // nobody.
  g.g_20 = kAlice;
  ASSERT_EQ(db_GroupWrite(ctx(), 0, g), 0u);
  ASSERT_EQ(Get(kCarol, carols, &got), 0u);
  EXPECT_STREQ(got.name, "renamed");
  EXPECT_TRUE(IsNobody(got.g_20));
}

TEST_F(GroupsTest, MemberListsChangeWholeOrNotAtAll) {
  const XGroupId id = Create(kCarol, "team", 2);
  const MemberRec first[] = {Member(kAlice), Member(kBob)};
  As(kCarol);
  ASSERT_EQ(db_GroupAddTo(ctx(), 1, id, first), 0u);
  MemberRec reserved = Member(kRoom);
  reserved.u32_4 = 1;
  struct Case {
    const char* what;
    XItemId acting;
    std::uint32_t type;
    std::vector<MemberRec> list;
    MV_Status want;
  };
  // Type 1 adds and type 2 replaces. The lists of two put the acceptable kRoom first, so code that
  // stored entry by entry would leave 400 behind. In the replacing rows, code that emptied the old
  // list before checking the new one would lose 300 and 301.
  const Case cases[] = {
      {"type 3", kCarol, 3, {Member(kRoom)}, CAL_BAD_MODE},
      {"not the manager", kAlice, 1, {Member(kRoom)}, CAL_NO_RIGHT},
      {"already a member", kCarol, 1, {Member(kRoom), Member(kBob)}, CAL_GROUP_ALREADY_MEMBER},
      {"replace with an operator in the list", kCarol, 2, {Member(kRoom), Member(kZwsop)}, CAL_RESERVED_ITEM},
      {"replace with a missing item", kCarol, 2, {Member(kRoom), Member(XItemId{999, kNode})}, CAL_ITEM_NOT_FOUND},
      {"reserved words", kCarol, 2, {reserved}, CAL_GROUP_MEMBER_INVALID},
  };
  for (const Case& c : cases) {
    As(c.acting);
    EXPECT_EQ(db_GroupAddTo(ctx(), c.type, id, c.list), c.want) << c.what;
    EXPECT_EQ(Members(id), (std::set<std::uint16_t>{300, 301})) << c.what;
  }
  As(kCarol);
  EXPECT_EQ(db_GroupAddTo(ctx(), 1, XGroupId{id.id + 1, kNode, 0}, first), CAL_GROUP_NOT_FOUND);
  EXPECT_EQ(OpsLog(), "");
  const MemberRec replacement[] = {Member(kRoom)};
  // The same call with a good list: the two old members go and the room alone remains.
  ASSERT_EQ(db_GroupAddTo(ctx(), 2, id, replacement), 0u);
  EXPECT_EQ(Members(id), std::set<std::uint16_t>{400});
}

TEST_F(GroupsTest, PersonalDirectoriesClearedWhenTheGroupHidesOrGoes) {
  const XGroupId id = Create(kCarol, "dir", 0);
  const XGroupId other = Create(kCarol, "other", 0);
  const MemberRec bob[] = {Member(kBob)};
  As(kCarol);
  ASSERT_EQ(db_GroupAddTo(ctx(), 1, id, bob), 0u);
  const XItemId users[] = {kAlice, kBob, kCarol};
  // Gives all three users the tested group and the room another one, whatever an earlier step
  // cleared. The assertions in this lambda end the lambda, not the test.
  auto useAll = [&] {
    ASSERT_EQ(d_trbegin("dirs", s_.task()), 0);
    for (XItemId u : users) SetPersonalDir(u, id);
    SetPersonalDir(kRoom, other);
    ASSERT_EQ(d_trend(s_.task()), 0);
  };
  auto rewrite = [&](std::uint32_t word) {
    GroupRec g = Group("dir", word);
    g.xGroupId = id;
    g.owner = kCarol;
    ASSERT_EQ(db_GroupWrite(ctx(), 0, g), 0u);
  };
  // Which of alice, bob, carol keep the directory after each change.
  struct Step {
    std::uint32_t from, to;
    // In the order of users: Alice has no tie to the group, Bob is a member and Carol owns it.
    bool keeps[3];
  };
  const Step steps[] = {
      {0, 2, {false, true, true}},                               // restricted: owner and members
      {0, 1, {false, false, true}},                              // private: the owner
      {2, 1, {false, false, true}}, {2, 0, {true, true, true}},  // more visible: nothing
      {1, 2, {true, true, true}},
  };
  for (const Step& s : steps) {
    // The starting word must be written before the directories are set, because this write may
    // itself hide the group and clear some. In the step 0->2 all three then hold the directory,
    // and the second write takes it from Alice alone.
    rewrite(s.from);
    useAll();
    rewrite(s.to);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(PersonalDir(users[i]) == id, s.keeps[i]) << s.from << "->" << s.to << " user " << i;
    }
    // The room's directory names another group, so it shows that the clearing looks at which group
    // is named and does not empty every directory.
    EXPECT_TRUE(PersonalDir(kRoom) == other);
  }
  // The group is restricted at this point, so hiding would spare Bob and Carol. Deletion spares
  // nobody, the owner included.
  useAll();
  ASSERT_EQ(db_GroupDeleteById(ctx(), 0, id), 0u);
  for (XItemId u : users) EXPECT_TRUE(PersonalDir(u) == XGroupId{}) << u.itemId;
  EXPECT_TRUE(PersonalDir(kRoom) == other);
}

TEST_F(GroupsTest, DeletionGuardsAndTheIdComesBack) {
  const XGroupId id = Create(kCarol, "gone", 2);
  const MemberRec bob[] = {Member(kBob)};
  As(kCarol);
  ASSERT_EQ(db_GroupAddTo(ctx(), 1, id, bob), 0u);
  As(kAlice);
  EXPECT_EQ(db_GroupDeleteById(ctx(), 0, id), CAL_NO_RIGHT);
  // Alice has no right to this group either, so the status also shows that the mode is checked
  // before the right.
  EXPECT_EQ(db_GroupDeleteById(ctx(), 1, id), CAL_BAD_MODE);
  As(kSysop);  // SYSOP may delete any group of its node
  ASSERT_EQ(db_GroupDeleteById(ctx(), 0, id), 0u);
  EXPECT_EQ(db_GroupDeleteById(ctx(), 0, id), CAL_GROUP_NOT_FOUND);
  EXPECT_EQ(XItemIdGroupMember(ctx(), kBob, id), CAL_NOT_GROUP_MEMBER);
  EXPECT_EQ(OpsLog(), "");
  const XGroupId again = Create(kCarol, "again", 2);
  // The low 24 bits hold the number and the top byte the generation. The comparison is with the
  // whole first id, so its generation has to be 0; an old reference to the group then does not
  // match the new one.
  EXPECT_EQ(again.id & 0xFFFFFFu, id.id) << "the bin gives the id back";
  EXPECT_NE(again.id, id.id) << "with its next generation";
}

// The function chooses from its arguments alone, so no node or session is set up.
TEST(GroupSelectWalksChoose, TableOfMasks) {
  struct Case {
    bool signedOn;
    std::uint32_t include, exclude;
    bool admin;
    GroupWalks want;
  };
  // The wanted walks are own, public, member and SYSOP's, in that order. Of the mask bits, 0x01 is
  // own, 0x02 public, 0x04 restricted, 0x08 SYSOP's, 0x10 member and 0x20 private. For example,
  // 0x1B includes own, public, SYSOP's and member; excluding 0x0A takes away public and SYSOP's,
  // and own and member remain.
  const Case cases[] = {
      {false, 0x01, 0, true, {false, true, false, false}},    // 1: not signed on
      {true, 0x20, 0, true, {true, false, false, false}},     // 2: private only
      {true, 0x01, 0x06, true, {true, false, false, false}},  // 3: own, neither public nor restricted
      {true, 0, 0x06, true, {true, false, false, false}},     // 3 without O
      {true, 0x06, 0, true, {true, true, true, false}},       // 4
      {true, 0x08, 0, true, {false, false, false, true}},     // 5 with the admin flag ...
      {true, 0x08, 0, false, {false, false, false, false}},   // ... and without
      {true, 0, 0x20, true, {true, true, true, false}},       // 6
      {true, 0, 0, true, {true, true, true, false}},          // 7: nothing asked
      {true, 0, 0x03, true, {false, false, true, true}},      // 7: exclusions only
      {true, 0x12, 0, true, {false, true, true, false}},      // 7: inclusions only
      {true, 0x1B, 0x0A, true, {true, false, true, false}},   // 7: both
      {true, 0x04, 0x02, false, {true, false, true, false}},  // R adds own and member
      {true, 0x22, 0x01, false, {true, true, false, false}},  // V adds own
  };
  for (const Case& c : cases) {
    const GroupWalks w = GroupSelectWalksChoose(c.signedOn, c.include, c.exclude, c.admin);
    // The walks are compared as a whole, so a failure prints all four flags at once.
    EXPECT_EQ(std::vector<bool>({w.own, w.pub, w.member, w.sysop}),
              std::vector<bool>({c.want.own, c.want.pub, c.want.member, c.want.sysop}))
        << c.include << "/" << c.exclude << " admin " << c.admin;
  }
}

TEST_F(GroupsTest, SelectionsByMasksCountEachGroupOnce) {
  // Carol's public groups come last in PUBLICGROUPSET.
  Create(kBob, "b-pub", 0);
  Create(kBob, "b-priv", 1);
  const XGroupId bobsRestr = Create(kBob, "b-restr", 2);
  Create(kBob, "s-pub", 0, 1);
  Create(kCarol, "c-pub1", 0);
  Create(kCarol, "c-pub2", 0);
  Create(kCarol, "c-priv", 1);
  const XGroupId restr = Create(kCarol, "c-restr", 2);
  // Present so that the rows for Bob can show it missing: administering SYSOP's groups extends to
  // s-pub and not to this one.
  Create(kSysop, "s-priv", 1);
  const MemberRec alice[] = {Member(kAlice)};
  As(kCarol);
  ASSERT_EQ(db_GroupAddTo(ctx(), 1, restr, alice), 0u);
  As(kBob);
  ASSERT_EQ(db_GroupAddTo(ctx(), 1, bobsRestr, alice), 0u);
  struct Case {
    XItemId acting;
    std::uint32_t include, exclude;
    std::vector<std::string> want;
  };
  // The wanted names are in sorted order, as Names returns them. Carol owns two of the four public
  // groups, so a selection that walks both her own and the public ones meets c-pub1 and c-pub2
  // twice and must count them once.
  const Case cases[] = {
      {kCarol, 0x02, 0, {"b-pub", "c-pub1", "c-pub2", "s-pub"}},  // public, own ones once
      {kCarol, 0x01, 0, {"c-priv", "c-pub1", "c-pub2", "c-restr"}},
      {kCarol, 0x20, 0, {"c-priv"}},
      {kAlice, 0x10, 0, {"b-restr", "c-restr"}},
      {kAlice, 0x04, 0, {"b-restr", "c-restr"}},
      {kAlice, 0, 0x02, {"b-restr", "c-restr"}},
      {kBob, 0x08, 0, {"s-pub"}},            // SYSOP's public groups for their administrator ...
      {kBob, 0x28, 0, {"b-priv", "s-pub"}},  // ... and never SYSOP's private ones
      {kCarol, 0x08, 0, {}},
      {XItemId{}, 0, 0, {"b-pub", "c-pub1", "c-pub2", "s-pub"}},
  };
  for (const Case& c : cases) {
    As(c.acting);
    std::uint32_t setId = 0;
    std::uint32_t count = 0;
    // Starts as true so that the false expected below must come from the call. A limit of 0 means
    // none.
    bool more = true;
    ASSERT_EQ(db_GroupSelect(ctx(), 0, c.include, c.exclude, 0, &setId, &count, &more), 0u);
    EXPECT_EQ(count, c.want.size()) << c.acting.itemId << " " << c.include << "/" << c.exclude;
    EXPECT_FALSE(more);
    EXPECT_EQ(Names(setId), c.want) << c.acting.itemId << " " << c.include << "/" << c.exclude;
    EXPECT_EQ(db_SetDeleteById(ctx(), 0, setId), 0u);
  }
  // A limit of 3 among 4 public groups.
  As(kCarol);
  std::uint32_t setId = 0;
  std::uint32_t count = 0;
  bool more = false;
  ASSERT_EQ(db_GroupSelect(ctx(), 0, 0x02, 0, 3, &setId, &count, &more), 0u);
  // The count is the number of groups stored, not the number found; the fourth group shows in the
  // flag alone.
  EXPECT_EQ(count, 3u);
  EXPECT_TRUE(more);
  EXPECT_EQ(Names(setId).size(), 3u);
  // Own groups first, then the public ones: Carol's own public groups, met
  // again after the limit is reached, are no further group.
  ASSERT_EQ(db_GroupSelect(ctx(), 0, 0x03, 0, 6, &setId, &count, &more), 0u);
  EXPECT_EQ(count, 6u) << "own and public, each once";
  EXPECT_FALSE(more);
  // Mode 1 only counts.
  ASSERT_EQ(db_GroupSelect(ctx(), 1, 0x02, 0, 0, &setId, &count, &more), 0u);
  // The id still held the set of the selection before, so 0 shows that the call resets it.
  EXPECT_EQ(setId, 0u);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(db_GroupSelect(ctx(), 2, 0, 0, 0, &setId, &count, &more), CAL_BAD_MODE);
  EXPECT_EQ(OpsLog(), "");
}

TEST_F(GroupsTest, EnumerationStatuses) {
  As(kCarol);
  Create(kCarol, "a", 0);
  std::uint32_t groupSet = 0;
  std::uint32_t count = 0;
  bool more = false;
  ASSERT_EQ(db_GroupSelect(ctx(), 0, 0, 0, 0, &groupSet, &count, &more), 0u);
  struct Case {
    std::uint32_t type, mode, setId, max;
    MV_Status want;
  };
  // The row of type 2 needs a set from which no first page has been read. The type 1 rows before
  // it all fail and start nothing; a successful one placed ahead would change its status.
  const Case cases[] = {
      {3, 0, groupSet, 5, CAL_BAD_PAGE_TYPE}, {1, 1, groupSet, 5, CAL_BAD_MODE},
      {1, 0, groupSet, 0, CAL_ZERO_PAGE},     {2, 0, groupSet, 5, CAL_PAGE_NOT_STARTED},
      {1, 0, 999999, 5, CAL_NO_SUCH_SET},
  };
  for (const Case& c : cases) {
    std::vector<GroupRec> list;
    bool ended = true;
    EXPECT_EQ(db_GroupEnum(ctx(), c.type, c.mode, c.setId, c.max, list, &count, &ended), c.want) << c.type;
    EXPECT_TRUE(list.empty());
  }
  EXPECT_EQ(OpsLog(), "");
}

TEST_F(GroupsTest, SelectByNameInAnyCase) {
  Create(kCarol, "Team A", 0);
  Create(kCarol, "team b", 1);
  const XGroupId restr = Create(kCarol, "TEAM C", 2);
  Create(kBob, "teamwork", 2);
  Create(kCarol, "Other", 0);
  const MemberRec alice[] = {Member(kAlice)};
  As(kCarol);
  ASSERT_EQ(db_GroupAddTo(ctx(), 1, restr, alice), 0u);
  struct Case {
    XItemId acting;
    const char* name;
    std::uint32_t max;
    std::vector<std::string> want;
    bool more;
  };
  // A trailing * matches any rest, so "team" alone finds nothing while "team*" also finds
  // teamwork. Visibility applies on top: Carol does not get Bob's teamwork. SYSOP gets all four
  // here, the private one included, though db_GroupGetById refuses him a private group.
  const Case cases[] = {
      {kCarol, "team*", 0, {"TEAM C", "Team A", "team b"}, false},
      {kAlice, "TEAM*", 0, {"TEAM C", "Team A"}, false},  // a member of the restricted one
      {kBob, "team*", 0, {"Team A", "teamwork"}, false},
      {kSysop, "team*", 0, {"TEAM C", "Team A", "team b", "teamwork"}, false},
      {kCarol, "team a", 0, {"Team A"}, false},
      {kCarol, "team", 0, {}, false},
      {kCarol, "*", 0, {"Other", "TEAM C", "Team A", "team b"}, false},
      {kCarol, "team*", 2, {}, true},
  };
  for (const Case& c : cases) {
    As(c.acting);
    GroupSearch search{};
    std::strcpy(search.name, c.name);
    std::uint32_t setId = 0;
    std::uint32_t count = 0;
    bool more = false;
    ASSERT_EQ(db_GroupSelectByName(ctx(), 0, search, 0, 0, c.max, &setId, &count, &more), 0u) << c.name;
    EXPECT_EQ(more, c.more) << c.acting.itemId << " " << c.name;
    // Under a limit it is not fixed which groups are stored, so the number is checked and the
    // wanted list of that row stays empty.
    if (c.more) {
      EXPECT_EQ(count, c.max);
      EXPECT_EQ(Names(setId).size(), c.max);
      continue;
    }
    EXPECT_EQ(Names(setId), c.want) << c.acting.itemId << " " << c.name;
    // Counting alone must agree with the set just stored and must give no set id.
    ASSERT_EQ(db_GroupSelectByName(ctx(), 1, search, 0, 0, 0, &setId, &count, &more), 0u);
    EXPECT_EQ(setId, 0u);
    EXPECT_EQ(count, c.want.size());
  }
  GroupSearch other{};
  std::strcpy(other.name, "team*");
  // The searches above leave this 0 and find the groups of this node. With another node's number
  // the same pattern must find none of them.
  other.nodeId = kNode + 1;
  std::uint32_t setId = 0;
  std::uint32_t count = 0;
  bool more = false;
  ASSERT_EQ(db_GroupSelectByName(ctx(), 1, other, 0, 0, 0, &setId, &count, &more), 0u);
  EXPECT_EQ(count, 0u) << "groups of another node only";
  EXPECT_EQ(OpsLog(), "");
}

TEST_F(GroupsTest, CascadesOverAnItemsGroups) {
  const XGroupId a = Create(kCarol, "a", 0);
  const XGroupId b = Create(kCarol, "b", 2);
  const XGroupId bobs = Create(kBob, "bob's", 2);
  const MemberRec aliceAndBob[] = {Member(kAlice), Member(kBob)};
  const MemberRec alice[] = {Member(kAlice)};
  As(kCarol);
  ASSERT_EQ(db_GroupAddTo(ctx(), 1, a, aliceAndBob), 0u);
  ASSERT_EQ(db_GroupAddTo(ctx(), 1, b, alice), 0u);
  As(kBob);
  ASSERT_EQ(db_GroupAddTo(ctx(), 1, bobs, alice), 0u);

  // The cascades work inside a transaction that the caller opens, unlike the db_ calls above,
  // which are made outside one.
  ASSERT_EQ(d_trbegin("cascades", s_.task()), 0);
  // Alice replaced by Bob: where Bob is already a member one membership stays.
  ASSERT_EQ(GroupMemberChangeAll(ctx(), kAlice, kBob), 0u);
  EXPECT_EQ(Members(a), std::set<std::uint16_t>{301});
  EXPECT_EQ(Members(b), std::set<std::uint16_t>{301});
  EXPECT_EQ(Members(bobs), std::set<std::uint16_t>{301});
  std::uint32_t changed = 0;
  // Carol owns a and b, hence 2. Bob's group is not touched, and the two now belong to Alice.
  ASSERT_EQ(GroupOwnerChangeAll(ctx(), kCarol, kAlice, &changed), 0u);
  EXPECT_EQ(changed, 2u);
  // After the replacement Bob was the one member left in all three groups, including his own, so
  // all three end up empty.
  ASSERT_EQ(GroupMemberDeleteAll(ctx(), kBob), 0u);
  for (XGroupId g : {a, b, bobs}) EXPECT_TRUE(Members(g).empty());
  // Carol no longer owns this group. Her directory must be cleared all the same when the deletion
  // of Alice's groups takes it away.
  SetPersonalDir(kCarol, a);
  ASSERT_EQ(GroupOwnerDeleteAll(ctx(), kAlice), 0u);
  ASSERT_EQ(d_trend(s_.task()), 0);
  // Read as the owner, so a group that still existed would give 0. The status therefore shows
  // deletion, not lack of a right.
  EXPECT_EQ(Get(kAlice, a), CAL_GROUP_NOT_FOUND);
  EXPECT_EQ(Get(kAlice, b), CAL_GROUP_NOT_FOUND);
  EXPECT_EQ(Get(kBob, bobs), 0u);
  EXPECT_TRUE(PersonalDir(kCarol) == XGroupId{}) << "no directory names a deleted group";
  EXPECT_TRUE(PublicSet().empty());
}

}  // namespace

namespace {

// In shared mode every record an operation reads or writes must be under its
// lock set: each operation once, in a session of its own user.
TEST(GroupsShared, EveryOperationRunsUnderItsLockSet) {
  kaltest::ScratchInstall inst;
  caldbtest::MakeNode(inst);
  caldbtest::Logs logs{inst};
  {
    // The items are written in a session of their own, which is closed at the end of this block,
    // before the shared one opens.
    caldbtest::Session o;
    ASSERT_EQ(o.Open(), 0);
    ASSERT_EQ(d_trbegin("items", o.task()), 0);
    for (XItemId id : {kAlice, kBob}) {
      ItemRec item{};
      item.xItemId = id;
      item.itemType = 2;
      ASSERT_EQ(ItemMakeNew(o.ctx(), item), 0u);
    }
    ASSERT_EQ(d_trend(o.task()), 0);
  }
  caldbtest::Session s("s", "alice");
  ASSERT_EQ(s.Open(), 0);
  SessionContext& ctx = s.ctx();
  ASSERT_EQ(ResultSetDbAttach(ctx, 1), 0u);
  ctx.actingItem = ctx.signedOnItem = kAlice;

  XGroupId id{};
  ASSERT_EQ(db_GroupCreate(ctx, 0, Group("shared", 2), &id), 0u);
  const MemberRec bob[] = {Member(kBob)};
  ASSERT_EQ(db_GroupAddTo(ctx, 1, id, bob), 0u);
  GroupRec g{};
  ASSERT_EQ(db_GroupGetById(ctx, 0, id, &g), 0u);
  // The record just read already carries the right id and owner, so it can be written back with
  // the private word alone changed.
  g.private_ = 1;
  ASSERT_EQ(db_GroupWrite(ctx, 0, g), 0u);
  std::uint32_t setId = 0;
  std::uint32_t count = 0;
  bool more = false;
  ASSERT_EQ(db_GroupSelect(ctx, 0, 0, 0, 0, &setId, &count, &more), 0u);
  // The acting user owns the one group there is, and it must be counted once although several
  // walks are made when no mask is given.
  EXPECT_EQ(count, 1u);
  std::vector<GroupRec> list;
  bool ended = false;
  ASSERT_EQ(db_GroupEnum(ctx, 1, 0, setId, 10, list, &count, &ended), 0u);
  EXPECT_EQ(count, 1u);
  GroupSearch search{};
  // Capitals against the stored "shared", so the comparison without regard to case runs under the
  // locks too.
  std::strcpy(search.name, "SH*");
  ASSERT_EQ(db_GroupSelectByName(ctx, 0, search, 0, 0, 0, &setId, &count, &more), 0u);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(db_GroupDeleteById(ctx, 0, id), 0u);
  // The statuses alone are not enough: dbv.log must have stayed empty through all the operations.
  EXPECT_EQ(logs.Read("dbv.log"), "");
}

}  // namespace
