// The item selections on a node of 1,200 items, built once for the whole
// program in one transaction: each selection against the same choice made
// over the fixture's own list of what it stored, the X.400 search-key table,
// the resource search's choice of key, and enumerations that never show a
// password.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "caldb/idtypes.h"
#include "caldb/items.h"
#include "recaccess.h"
#include "recclear.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "node_fixture.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "resultsets_internal.h"
#include "itemselect_internal.h"

namespace {

using namespace kalvor;
using caldbtest::kNode;

// Node 9 gets a remote node record in the fixture. Node 77 gets none, so selecting by it must end
// in CAL_NODE_NOT_FOUND.
constexpr std::uint16_t kRemote = 9;
constexpr std::uint16_t kUnknownNode = 77;
constexpr int kUsers = 1100;
constexpr int kResources = 60;
constexpr int kRemoteUsers = 40;
constexpr std::uint32_t kGroup = 5000;       // private, owned by the first user
constexpr std::uint32_t kOtherGroup = 5001;  // private, owned by the second user
constexpr XItemId kOwner{256, kNode};
constexpr XItemId kStranger{257, kNode};

// Seven surnames and five given names: the lengths share no factor, so a running index pairs all
// 35 combinations. Four surnames (indexes 0, 1, 2 and 5) begin with "smith" in some case, and
// "Smith/Jones" holds the character that separates the elements of a search text.
const char* const kSurnames[] = {"Smith", "smithers", "SMITH", "Jones", "Brown", "Smith/Jones", "Taylor"};
const char* const kGiven[] = {"Anne", "Bob", "anne", "Carl", "Dora"};

// What the fixture stored, to choose from in the tests.
struct Stored {
  std::vector<ItemRec> items;  // users, resources and remote copies
  // Members of kGroup, in the order they were connected; kOtherGroup has none.
  std::vector<XItemId> members;
};

// Packs node and item into one number, so {300, 9} becomes 9 * 65536 + 300 = 590124 and stays
// apart from item 300 of another node. The result ignores order and swallows duplicates, which is
// why the tests compare counts as well.
std::set<std::uint32_t> Ids(const std::vector<XItemId>& ids) {
  std::set<std::uint32_t> out;
  for (const XItemId& x : ids) out.insert(static_cast<std::uint32_t>(x.nodeId) << 16 | x.itemId);
  return out;
}

// Lengths are compared first because std::equal reads as many characters from b as a has. The
// casts to unsigned char are needed since std::tolower is undefined for negative values other than
// EOF.
bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
// The length check keeps a short s from passing: "Smithers" as a prefix does not match "Smith",
// while "smith" matches "Smith/Jones".
bool PrefixNoCase(std::string_view prefix, std::string_view s) {
  return s.size() >= prefix.size() && SameNoCase(prefix, s.substr(0, prefix.size()));
}

// Install, session and stored list are static and shared by the tests of this suite, so a test
// must leave the records as it found them. The sets a test creates are removed by Members, which
// ends by deleting the set it has read.
class ItemSelections : public ::testing::Test {
 protected:
  // The node must exist before the session opens on it, and result sets are attached before the
  // transaction starts. The records then go in the order items, groups, rights.
  static void SetUpTestSuite() {
    inst_ = new kaltest::ScratchInstall;
    caldbtest::MakeNode(*inst_);
    s_ = new caldbtest::Session;
    ASSERT_EQ(s_->Open(), 0);
    ASSERT_EQ(ResultSetDbAttach(s_->ctx(), 1), 0u);
    stored_ = new Stored;
    SessionContext& c = s_->ctx();
    ASSERT_EQ(d_trbegin("Fixture", c.task), 0);
    // Derives the text fields from i alone, so a predicate can find them again. For i = 5 the item
    // is "Smith/Jones", "Anne" (5 % 5 = 0), "Globex" (5 % 3 = 2) and "FR". Callers restart i at 0
    // for each batch, so users and resources share the same names.
    const auto item = [&](XItemId id, std::uint16_t type, int i) {
      ItemRec rec{};
      ItemRecordClear(rec, 2);
      rec.xItemId = id;
      rec.itemType = type;
      std::snprintf(rec.x400Name.surname, sizeof rec.x400Name.surname, "%s", kSurnames[i % 7]);
      std::snprintf(rec.x400Name.givenName, sizeof rec.x400Name.givenName, "%s", kGiven[i % 5]);
      std::snprintf(rec.x400Address.org, sizeof rec.x400Address.org, "%s", i % 3 == 0 ? "Acme" : "Globex");
      std::snprintf(rec.x400Address.country, sizeof rec.x400Address.country, "%s", i % 2 == 0 ? "DE" : "FR");
      if (type == ITEM_RESOURCE) {
        // The letter cycles through A to D and the number prefix through 11 to 13: i = 5 gives
        // "Room B5" with number "13-005". Name and number thus cut the resources in different
        // ways.
        std::snprintf(rec.g_478.resourceName, sizeof rec.g_478.resourceName, "Room %c%d", 'A' + i % 4, i);
        std::snprintf(rec.g_478.resourceNumber, sizeof rec.g_478.resourceNumber, "%d-%03d", 11 + i % 3, i);
      }
      // A real value has to be stored here, or the check for zero bytes in Members would pass
      // without proving anything.
      std::strcpy(reinterpret_cast<char*>(rec.PassWord), "secret");
      rec.PassWordNeeded = 1;
      ASSERT_EQ(ItemMakeNew(c, rec), 0u);
      // Reached only when ItemMakeNew succeeded, since a failing ASSERT leaves the lambda first.
      // The list therefore names no item the database refused.
      stored_->items.push_back(rec);
    };
    // Local users take ids 256 to 1355, and the resources follow directly with 1356 to 1415. Ids
    // such as 4000 are therefore free for the tests of unknown items.
    for (int i = 0; i < kUsers; ++i) item({static_cast<std::uint16_t>(256 + i), kNode}, ITEM_USER, i);
    for (int i = 0; i < kResources; ++i) {
      item({static_cast<std::uint16_t>(256 + kUsers + i), kNode}, ITEM_RESOURCE, i);
    }
    RemoteNodeRec node{};
    node.RN_NODEID = kRemote;
    node.RN_ACCESSMETHOD = 1;
    ASSERT_EQ(d_fillnew(REMOTENODEREC, &node, c.task, c.nodeDb), 0);
    // Ids 300 to 339 also exist on the local node, so a selection that compared item ids without
    // the node would pick the wrong records. One in four is a resource: 10 resources and 30 users.
    for (int i = 0; i < kRemoteUsers; ++i) {
      item({static_cast<std::uint16_t>(300 + i), kRemote}, i % 4 == 0 ? ITEM_RESOURCE : ITEM_USER, i);
    }
    // A group of every third user, and another owner's private group.
    for (const std::uint32_t id : {kGroup, kOtherGroup}) {
      GroupRec g{};
      g.xGroupId = {id, kNode, 0};
      g.owner = id == kGroup ? kOwner : kStranger;
      g.private_ = 1;
      std::strcpy(g.name, "team");
      ASSERT_EQ(d_fillnew(GROUPREC, &g, c.task, c.nodeDb), 0);
      // Makes the group just written the current owner of the set. This has to happen before the
      // loop, because each member written there becomes the current record in the group's place.
      ASSERT_EQ(d_setor(GROUPMEMBERSET, c.task, c.nodeDb), 0);
      // The id test sits in the loop condition, so the second group stays empty. For kGroup, i
      // runs 0, 3, ... 1098, which makes 367 members.
      for (int i = 0; id == kGroup && i < kUsers; i += 3) {
        MemberRec m{};
        m.member = {static_cast<std::uint16_t>(256 + i), kNode};
        m.groupId = id;
        m.groupNode = kNode;
        ASSERT_EQ(d_fillnew(MEMBERREC, &m, c.task, c.nodeDb), 0);
        ASSERT_EQ(d_connect(GROUPMEMBERSET, c.task, c.nodeDb), 0);
        stored_->members.push_back(m.member);
      }
    }
    // Rights: the owner grants three kinds to one user and one to another;
    // everybody holds a record too.
    const auto grant = [&](XItemId grantor, XItemId grantee, std::uint32_t type) {
      SecurityRec r{};
      r.securityKey = {grantor, grantee, type};
      ASSERT_EQ(SecurityMakeNew(c, r), 0u);
    };
    // Three records for the same pair: a selection of grantees must still return item 258 once.
    for (const std::uint32_t type : {1u, 3u, 4u}) grant(kOwner, {258, kNode}, type);
    grant(kOwner, {259, kNode}, 2);
    // The empty grantee stands for everybody. It names no item, so it must not turn up among the
    // grantees of the owner.
    grant(kOwner, {}, 1);
    grant({260, kNode}, {258, kNode}, 3);
    // A grantor on the remote node, to be found without a mask and dropped when local items alone
    // are asked for.
    grant({300, kRemote}, {258, kNode}, 3);
    ASSERT_EQ(d_trend(c.task), 0);
  }
  static void TearDownTestSuite() {
    // The result sets are closed through the session's context, so this comes before the session
    // is deleted; the install goes last.
    ResultSetsClose(s_->ctx());
    delete s_;
    delete stored_;
    delete inst_;
  }
  // Group access depends on who is acting. Resetting both items before each test makes kGroup
  // readable and leaves kOtherGroup, owned by kStranger, out of reach.
  void SetUp() override { ctx().actingItem = ctx().signedOnItem = kOwner; }

  static SessionContext& ctx() { return s_->ctx(); }
  // The whole set, read in pages of 250; no record carries a password.
  static std::vector<XItemId> Members(std::uint32_t setId) {
    std::vector<XItemId> out;
    // Type 1 asks for the first page and type 2 for the ones after it. The 367 group members
    // arrive as 250 and then 117. Each page gets a list of its own, so no record is counted twice.
    for (std::uint32_t type = 1;; type = 2) {
      MV_ListHandle list = nullptr;
      EXPECT_EQ(MV_ListCreate(&list, sizeof(XItemId), sizeof(ItemRec), 0, nullptr, nullptr), 0u);
      std::uint32_t count = 0;
      bool ended = false;
      EXPECT_EQ(db_ItemEnum(ctx(), type, 0, setId, 250, list, &count, &ended), 0u);
      ItemRec rec{};
      for (MV_Status st = MV_ListGetFirst(list, nullptr, &rec); st == 0;
           st = MV_ListGetNext(list, nullptr, &rec)) {
        out.push_back(rec.xItemId);
        for (const std::uint8_t b : rec.PassWord) EXPECT_EQ(b, 0) << "a password left the engine";
      }
      (void)MV_ListDestroy(&list);
      // An empty page also stops the loop, so an enumeration that never reports its end cannot run
      // forever.
      if (ended || count == 0) break;
    }
    // Reading a set uses it up: a second call with the same id would find it deleted. Take the
    // result into a variable if it is needed twice.
    EXPECT_EQ(db_SetDeleteById(ctx(), 0, setId), 0u);
    return out;
  }
  // Applies the predicate to the fixture's own list, without asking the engine. The list holds
  // just what the fixture stored, so the node's operators are missing and need a literal count.
  template <class Pred>
  static std::vector<XItemId> Expected(Pred pred) {
    std::vector<XItemId> out;
    for (const ItemRec& r : stored_->items)
      if (pred(r)) out.push_back(r.xItemId);
    return out;
  }

  static kaltest::ScratchInstall* inst_;
  static caldbtest::Session* s_;
  static Stored* stored_;
};
kaltest::ScratchInstall* ItemSelections::inst_ = nullptr;
caldbtest::Session* ItemSelections::s_ = nullptr;
Stored* ItemSelections::stored_ = nullptr;

TEST_F(ItemSelections, ByNodeCountsWhatItSelects) {
  struct Case {
    const char* what;
    std::uint16_t node;
    std::uint32_t include, exclude;
    std::vector<XItemId> want;
  };
  const auto users =
      Expected([](const ItemRec& r) { return r.itemType == ITEM_USER && r.xItemId.nodeId == kNode; });
  const auto resources = Expected([](const ItemRec& r) { return r.itemType == ITEM_RESOURCE; });
  const auto remote = Expected([](const ItemRec& r) { return r.xItemId.nodeId == kRemote; });
  const auto remoteUsers =
      Expected([](const ItemRec& r) { return r.xItemId.nodeId == kRemote && r.itemType == ITEM_USER; });
  // Node 0 means all nodes. Include 0x008 keeps users and 0x004 resources; as an exclude mask,
  // 0x004 drops resources and 0x002 remote items. The sizes to expect are 1100, 70 (60 local and
  // 10 remote), 40, 30 and 1100.
  const Case cases[] = {
      {"local users", kNode, 0x008, 0, users},
      {"resources of every node", 0, 0x004, 0, resources},
      {"everything of the remote node", kRemote, 0, 0, remote},
      {"remote users, no resources", kRemote, 0, 0x004, remoteUsers},
      {"users of every node but the remote ones", 0, 0x008, 0x002, users},
  };
  for (const Case& c : cases) {
    std::uint32_t setId = 0, count = 0, counted = 0, none = 0;
    ASSERT_EQ(db_ItemSelectByNodeId(ctx(), 0, c.node, c.include, c.exclude, &setId, &count), 0u) << c.what;
    // Mode 1 counts without building a set, so the id stays 0 and there is nothing to delete. Its
    // count must agree with that of mode 0.
    ASSERT_EQ(db_ItemSelectByNodeId(ctx(), 1, c.node, c.include, c.exclude, &none, &counted), 0u) << c.what;
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(count, c.want.size()) << c.what;
    EXPECT_EQ(counted, count) << c.what;
    EXPECT_EQ(Ids(Members(setId)), Ids(c.want)) << c.what;
  }
  // The operators are items of the node too.
  std::uint32_t setId = 0, count = 0;
  ASSERT_EQ(db_ItemSelectByNodeId(ctx(), 1, kNode, 0x010, 0, &setId, &count), 0u);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(db_ItemSelectByNodeId(ctx(), 0, kUnknownNode, 0, 0, &setId, &count), CAL_NODE_NOT_FOUND);
  // The call before left count at 4, so a sum of 0 shows that a failing selection resets its
  // outputs.
  EXPECT_EQ(setId + count, 0u);
  EXPECT_EQ(db_ItemSelectByNodeId(ctx(), 2, 0, 0, 0, &setId, &count), CAL_BAD_MODE);
}

TEST_F(ItemSelections, ByGroupOnlyForWhoMaySeeIt) {
  std::uint32_t setId = 0, count = 0;
  ASSERT_EQ(db_ItemSelectByGroupId(ctx(), 0, {kGroup, kNode, 0}, 0, 0, &setId, &count), 0u);
  // The size is compared on its own because Ids would hide a member returned twice.
  EXPECT_EQ(count, stored_->members.size());
  EXPECT_EQ(Ids(Members(setId)), Ids(stored_->members));
  // Masks apply to the members: none of them is a resource.
  ASSERT_EQ(db_ItemSelectByGroupId(ctx(), 0, {kGroup, kNode, 0}, 0x004, 0, &setId, &count), 0u);
  EXPECT_EQ(count, 0u);
  // Selecting nothing is a success, not an error, and the set can still be read and deleted.
  EXPECT_TRUE(Members(setId).empty());
  EXPECT_EQ(db_ItemSelectByGroupId(ctx(), 0, {kOtherGroup, kNode, 0}, 0, 0, &setId, &count), CAL_NO_RIGHT);
  EXPECT_EQ(db_ItemSelectByGroupId(ctx(), 0, {4999, kNode, 0}, 0, 0, &setId, &count), CAL_GROUP_NOT_FOUND);
  // Counting, mode 1 elsewhere, is not offered for groups.
  EXPECT_EQ(db_ItemSelectByGroupId(ctx(), 1, {kGroup, kNode, 0}, 0, 0, &setId, &count), CAL_BAD_MODE);
  EXPECT_EQ(setId + count, 0u);
}

TEST_F(ItemSelections, GrantorsAndGranteesEachOnce) {
  struct Case {
    const char* what;
    // Says which side item is on. When true, item is the grantee and want lists its grantors; when
    // false, item is the grantor and want lists its grantees.
    bool grantee;
    XItemId item;
    std::uint32_t include, exclude;
    std::vector<XItemId> want;
  };
  const Case cases[] = {
      // Three records to one grantee, one to another; everybody names no item.
      {"grantees of the owner", false, kOwner, 0, 0, {{258, kNode}, {259, kNode}}},
      {"grantors of a user", true, {258, kNode}, 0, 0, {kOwner, {260, kNode}, {300, kRemote}}},
      {"local grantors of a user", true, {258, kNode}, 0x001, 0, {kOwner, {260, kNode}}},
  };
  for (const Case& c : cases) {
    // Both functions have the same signature, so one loop can drive them through a pointer.
    const auto select = c.grantee ? db_ItemSelectForGrantee : db_ItemSelectForGrantor;
    std::uint32_t setId = 0, count = 0, counted = 0, none = 0;
    ASSERT_EQ(select(ctx(), 0, c.item, c.include, c.exclude, 0, 0, &setId, &count), 0u) << c.what;
    ASSERT_EQ(select(ctx(), 1, c.item, c.include, c.exclude, 0, 0, &none, &counted), 0u) << c.what;
    EXPECT_EQ(count, c.want.size()) << c.what;
    EXPECT_EQ(counted, count) << c.what;
    const std::vector<XItemId> got = Members(setId);
    // This is the check for "once": if item 258 came back three times, Ids would still match, but
    // the size would be 4 instead of 2.
    EXPECT_EQ(got.size(), c.want.size()) << c.what;
    EXPECT_EQ(Ids(got), Ids(c.want)) << c.what;
  }
  std::uint32_t setId = 0, count = 0;
  EXPECT_EQ(db_ItemSelectForGrantor(ctx(), 0, {4000, kNode}, 0, 0, 0, 0, &setId, &count), CAL_ITEM_NOT_FOUND);
  EXPECT_EQ(db_ItemSelectForGrantee(ctx(), 3, kOwner, 0, 0, 0, 0, &setId, &count), CAL_BAD_MODE);
}

TEST_F(ItemSelections, ByListRefusesOrSkipsUnknownItems) {
  // Deliberately unsorted and spread over both nodes; 1000 and 1300 are local users well inside
  // the stored range.
  const std::vector<XItemId> known = {{300, kRemote}, {256, kNode}, {1000, kNode}, {1300, kNode}};
  std::vector<XItemId> withUnknown = known;
  withUnknown.push_back({4000, kNode});
  std::uint32_t setId = 0, count = 0;
  ASSERT_EQ(db_ItemSelectByXItemIdList(ctx(), 0, known, &setId, &count), 0u);
  EXPECT_EQ(count, known.size());
  EXPECT_EQ(Ids(Members(setId)), Ids(known));
  // Mode 0 refuses the whole list for one unknown item and returns no set. Mode 1 below skips that
  // item and selects the other four.
  EXPECT_EQ(db_ItemSelectByXItemIdList(ctx(), 0, withUnknown, &setId, &count), CAL_ITEM_NOT_FOUND);
  EXPECT_EQ(setId + count, 0u);
  ASSERT_EQ(db_ItemSelectByXItemIdList(ctx(), 1, withUnknown, &setId, &count), 0u);
  EXPECT_EQ(count, known.size());
  EXPECT_EQ(Ids(Members(setId)), Ids(known));
}

// The parsed parts of a search key: the twelve values in index order.
std::vector<std::string> Parts(const X400Search& s) {
  // The length is bounded because a field may have no terminator: a surname of 40 characters with
  // its star kept fills all 41 bytes read here.
  const auto text = [](const char* p, std::size_t n) { return std::string(p, ::strnlen(p, n)); };
  const X400Name& n = s.name;
  const X400Address& a = s.address;
  return {text(n.surname, 41), text(n.givenName, 17), text(n.initials, 6), text(n.generation, 4),
          text(a.ou1, 33),     text(a.ou2, 33),       text(a.ou3, 33),     text(a.ou4, 33),
          text(a.org, 65),     text(a.country, 4),    text(a.admd, 17),    text(a.prmd, 17)};
}

TEST(X400SearchKey, Table) {
  const std::string s40(40, 's');
  struct Row {
    std::string text;
    // The walk key the caller asks for, or 0 to let the text decide. Keys count the values of
    // Parts from 1: surname is 1, given name 2, org 9 and country 10.
    std::uint32_t requested;
    MV_Status status;
    std::uint32_t walkKey;
    // False when the walking part ended in a star. Stars on other parts do not matter here.
    bool exact;
    std::string surname, given, org;  // three of the parts; the others stay "*" or ""
  };
  const std::vector<Row> rows = {
      {"S=Smith*/G=Anne", 0, 0, 1, false, "Smith", "Anne", "*"},
      {"G=Anne/S=Smith*", 0, 0, 2, true, "Smith*", "Anne", "*"},
      {"S=Smith\\/Jones", 0, 0, 1, true, "Smith/Jones", "*", "*"},
      {"O=Acme/S=Smith", 0, 0, 9, true, "Smith", "*", "Acme"},
      {"S=Smith/G=Anne", 2, 0, 1, false, "Smith", "Anne", "*"},  // the request comes too late
      {"G=Anne/S=Smith", 2, 0, 2, true, "Smith", "Anne", "*"},
      {"S=*/G=Anne", 0, 0, 2, true, "*", "Anne", "*"},
      {"O=*", 0, 0, 1, false, "", "*", "*"},  // nothing to walk by: the name key from its start
      {"S=Smith/", 0, 0, 1, true, "Smith", "*", "*"},
      {"", 0, 0, 1, true, "", "", ""},
      {"", 9, 0, 9, true, "", "", ""},
      {"S=" + s40 + "*", 0, 0, 1, false, s40, "*", "*"},
      {"G=Bob/S=" + s40 + "*", 0, 0, 2, true, s40 + "*", "Bob", "*"},
      {"S=" + s40, 0, 0, 1, true, s40, "*", "*"},
      {"S=Smith/S=Jones", 0, CAL_X400_KEY_INVALID, 0, false, "", "", ""},
      {"Q=x", 0, CAL_X400_KEY_INVALID, 0, false, "", "", ""},
      {"s=Smith", 0, CAL_X400_KEY_INVALID, 0, false, "", "", ""},
      {"S=", 0, CAL_X400_KEY_INVALID, 0, false, "", "", ""},
      {"S=Sm*th", 0, CAL_X400_KEY_INVALID, 0, false, "", "", ""},
      {"S=" + s40 + "s", 0, CAL_X400_KEY_INVALID, 0, false, "", "", ""},
      {"S=Smith//G=Anne", 0, CAL_X400_KEY_INVALID, 0, false, "", "", ""},
      {"/S=Smith", 0, CAL_X400_KEY_INVALID, 0, false, "", "", ""},
      {"Smith", 0, CAL_X400_KEY_INVALID, 0, false, "", "", ""},
      {"O=" + std::string(67, 'o'), 0, CAL_X400_KEY_INVALID, 0, false, "", "", ""},  // an element of 68+
      {"C=DEU*", 0, 0, 10, false, "*", "*", "*"},
      {"C=DEUT", 0, CAL_X400_KEY_INVALID, 0, false, "", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // The parser gets a writable copy, so the row's own text stays as it was.
    std::string text = r.text;
    X400Search s{};
    ASSERT_EQ(CheckX400SearchKey(text.data(), r.requested, &s), r.status);
    EXPECT_EQ(s.walkKey, r.walkKey);
    EXPECT_EQ(s.exact, r.exact);
    const std::vector<std::string> parts = Parts(s);
    if (r.status != 0) {
      // A refused text must leave no half-parsed values behind, even where, as in
      // "S=Smith/S=Jones", the first element was good.
      for (const std::string& p : parts) EXPECT_EQ(p, "");
      continue;
    }
    EXPECT_EQ(parts[0], r.surname);
    EXPECT_EQ(parts[1], r.given);
    EXPECT_EQ(parts[8], r.org);
  }
  X400Search s{};
  EXPECT_EQ(CheckX400SearchKey(nullptr, 0, &s), CAL_X400_KEY_INVALID);
}

TEST_F(ItemSelections, ByX400NameWalksAndContinues) {
  struct Case {
    const char* text;
    // This mask leaves items out: 0x004 drops the resources and 0x001 the local items, as the
    // predicates below show.
    std::uint32_t include;
    std::vector<XItemId> want;
  };
  const auto surname = [](const ItemRec& r) { return std::string_view(r.x400Name.surname); };
  const auto given = [](const ItemRec& r) { return std::string_view(r.x400Name.givenName); };
  // Matching ignores case: "S=Smith" finds "Smith" and "SMITH" but not "smithers", which needs the
  // star.
  const Case cases[] = {
      {"S=Smith", 0, Expected([&](const ItemRec& r) { return SameNoCase(surname(r), "Smith"); })},
      {"S=smith*/G=Anne", 0, Expected([&](const ItemRec& r) {
         return PrefixNoCase("smith", surname(r)) && SameNoCase(given(r), "Anne");
       })},
      {"G=anne/S=Smith*", 0x004, Expected([&](const ItemRec& r) {
         return r.itemType != ITEM_RESOURCE && PrefixNoCase("Smith", surname(r)) && SameNoCase(given(r), "anne");
       })},
      {"S=Smith\\/Jones/O=Acme", 0, Expected([&](const ItemRec& r) {
         // The escaped slash belongs to the surname, while the plain one starts the next element.
         // User i = 12 fits both conditions: 12 % 7 = 5 gives "Smith/Jones" and 12 % 3 = 0 gives
         // "Acme".
         return surname(r) == "Smith/Jones" && std::string_view(r.x400Address.org) == "Acme";
       })},
      {"O=Glob*/C=DE", 0x001, Expected([&](const ItemRec& r) {
         return r.xItemId.nodeId != kNode && PrefixNoCase("Glob", r.x400Address.org) &&
                std::string_view(r.x400Address.country) == "DE";
       })},
  };
  for (const Case& c : cases) {
    std::uint32_t setId = 0, count = 0;
    // Starts as true, so the check below passes only if the call clears it.
    bool more = true;
    XItemId last{};
    ASSERT_EQ(db_ItemSelectByX400(ctx(), 0, c.text, c.include, 0, 0, {}, &setId, &count, &more, &last), 0u)
        << c.text;
    EXPECT_FALSE(more) << c.text;
    EXPECT_EQ(count, c.want.size()) << c.text;
    // A case that expects nothing would also pass with a selection that finds nothing, so each
    // must have at least one match.
    ASSERT_FALSE(c.want.empty()) << c.text;
    EXPECT_EQ(Ids(Members(setId)), Ids(c.want)) << c.text;
  }

  // Pages of 100 by maximum count and start item cover the same items once.
  const auto all = Expected([&](const ItemRec& r) { return PrefixNoCase("Smith", surname(r)); });
  std::vector<XItemId> paged;
  XItemId start{};
  // The fixture holds 687 names beginning with "smith", so the pages are six of 100 and one of 87.
  // The limit of 50 rounds ends the test if more never turns false.
  for (int round = 0; round < 50; ++round) {
    std::uint32_t setId = 0, count = 0;
    bool more = false;
    XItemId last{};
    ASSERT_EQ(db_ItemSelectByX400(ctx(), 0, "S=Smith*", 0, 100, 0, start, &setId, &count, &more, &last), 0u);
    const std::vector<XItemId> page = Members(setId);
    EXPECT_EQ(page.size(), count);
    paged.insert(paged.end(), page.begin(), page.end());
    if (!more) break;
    EXPECT_EQ(count, 100u);
    start = last;
  }
  // Sizes are compared besides the ids: an item repeated at a page boundary would vanish in Ids
  // but make this total too large.
  EXPECT_EQ(paged.size(), all.size());
  EXPECT_EQ(Ids(paged), Ids(all));

  std::uint32_t setId = 0, count = 0;
  bool more = false;
  XItemId last{};
  EXPECT_EQ(db_ItemSelectByX400(ctx(), 0, "S=Smith", 0, 0, 0, {4000, kNode}, &setId, &count, &more, &last),
            CAL_ITEM_NOT_FOUND);
  // There are twelve parts, so 13 is the first walk key out of range.
  EXPECT_EQ(db_ItemSelectByX400(ctx(), 0, "S=Smith", 0, 0, 13, {}, &setId, &count, &more, &last),
            CAL_X400_WALK_KEY_INVALID);
  EXPECT_EQ(db_ItemSelectByX400(ctx(), 0, nullptr, 0, 0, 0, {}, &setId, &count, &more, &last),
            CAL_X400_KEY_INVALID);
  EXPECT_EQ(db_ItemSelectByX400(ctx(), 2, "S=Smith", 0, 0, 0, {}, &setId, &count, &more, &last), CAL_BAD_MODE);
  // Counting only: no set.
  ASSERT_EQ(db_ItemSelectByX400(ctx(), 1, "S=Smith*", 0, 0, 0, {}, &setId, &count, &more, &last), 0u);
  EXPECT_EQ(setId, 0u);
  EXPECT_EQ(count, all.size());
}

TEST_F(ItemSelections, ResourcesByNameNumberOrNode) {
  struct Case {
    const char* what;
    std::uint32_t type;
    std::vector<std::uint16_t> nodes;
    const char* name;
    const char* number;
    std::uint32_t maxCount;
    MV_Status status;
    // The database key that ResourceSearchKeyCheck is expected to walk by; 0 in the rows that
    // fail, where it is not compared.
    std::int32_t key;
    std::vector<XItemId> want;
  };
  const auto name = [](const ItemRec& r) { return std::string_view(r.g_478.resourceName); };
  const auto number = [](const ItemRec& r) { return std::string_view(r.g_478.resourceNumber); };
  const auto res = [](const ItemRec& r) { return r.itemType == ITEM_RESOURCE; };
  // With patterns on both fields, the longer one walks and the name wins a tie; a lone star gives
  // no prefix. With two stars, the item type key serves all nodes or a single node, and the name
  // key serves two.
  const Case cases[] = {
      {"number prefix", 0, {}, "*", "12*", 0, 0, ITEMREC_resourceNumber, Expected([&](const ItemRec& r) {
         return res(r) && PrefixNoCase("12", number(r));
       })},
      {"name prefix, any number", 0, {}, "room b*", "*", 0, 0, ITEMREC_resourceName, Expected([&](const ItemRec& r) {
         return res(r) && PrefixNoCase("Room B", name(r));
       })},
      {"a name no shorter than the number walks",
       0,
       {},
       "Room A*",
       "11-0*",
       0,
       0,
       ITEMREC_resourceName,
       Expected([&](const ItemRec& r) {
         // Resource i = 12 fits both patterns as "Room A12" with "11-012"; i = 4, "Room A4" with
         // "12-004", fits the name alone.
         return res(r) && PrefixNoCase("Room A", name(r)) && PrefixNoCase("11-0", number(r));
       })},
      {"a shorter name lets the number walk",
       0,
       {},
       "R*",
       "11-0*",
       0,
       0,
       ITEMREC_resourceNumber,
       Expected([&](const ItemRec& r) {
         // "R" matches all the resources, so the number alone narrows the result.
         return res(r) && PrefixNoCase("R", name(r)) && PrefixNoCase("11-0", number(r));
       })},
      {"every resource of one node",
       1,
       {kRemote},
       "*",
       "*",
       0,
       0,
       ITEMREC_itemTypeKey,
       Expected([&](const ItemRec& r) { return res(r) && r.xItemId.nodeId == kRemote; })},
      {"every resource", 0, {}, "*", "*", 0, 0, ITEMREC_itemTypeKey, Expected(res)},
      {"two nodes walk the name key", 0, {kNode, kRemote}, "*", "*", 0, 0, ITEMREC_resourceName, Expected(res)},
      {"one exact name", 3, {}, "Room C2", "*", 0, 0, ITEMREC_resourceName, Expected([&](const ItemRec& r) {
         return res(r) && name(r) == "Room C2";
       })},
      {"two nodes by node", 1, {kNode, kRemote}, "*", "*", 0, CAL_X400_KEY_INVALID, 0, {}},
      {"an unknown node", 0, {kUnknownNode}, "*", "*", 0, CAL_NODE_NOT_FOUND, 0, {}},
      {"a search type of 4", 4, {}, "*", "*", 0, CAL_RESOURCE_SEARCH_TYPE_INVALID, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MV_ListHandle nodes = nullptr;
    // The keys are the two bytes of a node id, with no data attached; an empty list places no
    // limit on the nodes.
    ASSERT_EQ(MV_ListCreate(&nodes, 2, 0, MV_LIST_UNIQUE | MV_LIST_NODATA, MV_ListCompareBytes, nullptr), 0u);
    for (const std::uint16_t n : c.nodes) ASSERT_EQ(MV_ListAddLast(nodes, &n, nullptr), 0u);
    // Builds the search anew for each call, so the selection starts from the values of the case,
    // whatever the key check did to its own copy.
    const auto search = [&] {
      ResourceSearch s;
      s.searchType = c.type;
      s.nodes = nodes;
      std::strcpy(s.name, c.name);
      std::strcpy(s.number, c.number);
      return s;
    };
    ResourceSearch checked = search();
    ResourceWalk walk;
    ASSERT_EQ(db_SetOpBegin(ctx(), -1, "test"), 0u);
    // Called directly to see which key it picks, so the test must open and close the set operation
    // itself. The status is kept and judged after the operation has ended.
    const MV_Status checkStatus = ResourceSearchKeyCheck(ctx(), checked, &walk);
    ASSERT_EQ(db_SetOpEnd(ctx(), -1, 0, false), 0u);
    EXPECT_EQ(checkStatus, c.status);
    if (c.status == 0) {
      EXPECT_EQ(walk.key, c.key);
    }
    ResourceSearch s = search();
    std::uint32_t setId = 0, count = 0;
    bool more = true;
    // The full selection must fail with the same status as the key check, leaving both outputs at
    // 0.
    ASSERT_EQ(db_ResourceSelect(ctx(), 0, s, 0, 0, c.maxCount, &setId, &count, &more), c.status);
    (void)MV_ListDestroy(&nodes);
    if (c.status != 0) {
      EXPECT_EQ(setId + count, 0u);
      continue;
    }
    EXPECT_FALSE(more);
    ASSERT_FALSE(c.want.empty());
    EXPECT_EQ(count, c.want.size());
    EXPECT_EQ(Ids(Members(setId)), Ids(c.want));
  }
  // A maximum count stops the walk and says so.
  ResourceSearch s;
  std::strcpy(s.name, "*");
  std::strcpy(s.number, "*");
  std::uint32_t setId = 0, count = 0;
  bool more = false;
  // The limit holds in counting mode too: the walk stops at 7 of the 70 resources and reports that
  // more remain.
  ASSERT_EQ(db_ResourceSelect(ctx(), 1, s, 0, 0, 7, &setId, &count, &more), 0u);
  EXPECT_EQ(count, 7u);
  EXPECT_TRUE(more);
}

}  // namespace
