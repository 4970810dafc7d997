// The item selections and the retirement of foreign items over the wire
// against a real kalengd: each code's statuses in one table, the texts and
// lists a handler refuses itself, and a session that goes on after them.
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "caldb/security.h"
#include "caldb/status.h"
#include "itemwire_fixture.h"
#include "schema/records.h"
#include "protocol/kal_requests.h"

namespace {

using engtest::Guard;

// Makes two foreign users, two local users and a private group, then sends each selection and
// retirement request to a running server and compares its status with the expected one. The
// foreign users must be made before anyone signs on, because the synchronising requests are
// refused within a signed-on session. The rows share their request fields, reply buffers and
// server state, so the retirements at the end of the table depend on the rows before them. After
// the table, the test reads what the accepted requests left behind, then signs on as an ordinary
// user to see the rights refused.
class ItemSelectRequests : public engtest::ItemWire {
 protected:
  // A foreign user with the key, made by the synchronisation requests.
  KalXItemId Foreigner(const char* key) {
    // The zeroed key and the copy of at most size minus one characters keep the last byte zero, so
    // the key stays terminated even if the text is cut.
    KalSynchKey k{};
    std::strncpy(k.key, key, sizeof k.key - 1);
    // Each guard is derived from the name of one operation, so the add and the get need their own.
    // The two modes differ on purpose: the add takes 1 to make a foreign user, while the get
    // accepts just 0, even for a foreign key.
    const KalU32 foreign{1}, local{0}, add{Guard("db_SynchronizeItemAdd")}, get{Guard("db_SynchronizeItemGet")};
    EXPECT_EQ(Ask(391, {TrPutStruct(I_MODE, &foreign), TrPutStruct(I_SYNCHKEY, &k), TrPutStruct(I_U32, &add)}),
              0u);
    KalItem item{};
    // The add returns no id, so the new user is read back by its key. If either request fails, the
    // test goes on and the zeroed item yields a zero id.
    EXPECT_EQ(Ask(390, {TrPutStruct(I_MODE, &local), TrPutStruct(I_SYNCHKEY, &k), TrPutStruct(I_U32, &get)},
                  {TrGetStruct(I_ITEM, &item)}),
              0u);
    return item.xItemId;
  }
  KalXItemId User() {
    KalXItemId id{};
    const KalU16 type{2};
    // The reply supplies the new item's id; after a failure the id stays zero and the expectation
    // has already marked the test as failed.
    EXPECT_EQ(Ask(260, {TrPutStruct(261, &type)}, {TrGetStruct(I_XITEMID, &id)}), 0u);
    return id;
  }
};

TEST_F(ItemSelectRequests, EachCodeAnswersItsStatuses) {
  // This has to come before the sign-on below. Two foreigners are needed because the table makes
  // ext-a local and retires ext-b.
  const KalXItemId extA = Foreigner("ext-a"), extB = Foreigner("ext-b");
  ASSERT_EQ(extA.nodeId, 60000u);
  ASSERT_EQ(SignOnAs(1), 0u);
  const KalXItemId u1 = User(), u2 = User();
  // Item 1 makes this group and marks it private. The last check of the test relies on that, when
  // u2 asks for its members.
  KalGroup g{};
  g.privateFlag = 1;
  std::strcpy(g.name, "crew");
  KalXId group{};
  const KalU32 m0{0}, m1{1}, m2{2};
  ASSERT_EQ(Ask(295, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_GROUP, &g)}, {TrGetStruct(I_XGROUPID, &group)}), 0u);
  // Just u1 joins, so u2 stays outside the private group.
  KalMember member{};
  member.member = u1;
  member.group = group;
  // The number of member records that follow in the request; it has to match them.
  const KalU32 one{1};
  ASSERT_EQ(Ask(296, {TrPutStruct(I_MODE, &m1), TrPutStruct(I_XGROUPID, &group), TrPutStruct(I_U32, &one),
                      TrPutStruct(I_MEMBER, &member)}),
            0u);

  // The put items take addresses, so these values and those below must stay in scope until the
  // last request that uses them has run.
  const KalU32 none{0}, users{0x008}, max0{0}, walk13{13}, type1{1}, type3{3}, type4{4}, two{2}, time{100};
  const KalU16 local{1}, unknownNode{77}, remoteNode{9}, anyNode{0};
  const KalXId unknownGroup{4999, 1};
  const KalXItemId unknown{999, 1}, unknownForeign{999, 60000}, noItem{};
  // Both texts are meant to exceed what a handler accepts: 2100 characters as a search text and 40
  // as a resource name.
  const std::string tooLong(2100, 'S');
  const std::string longName(40, 'r');
  // Node 1 is the local node, so mode 1 refuses this item as a replacement. The mode 0 rows send
  // it too, and there the retirement succeeds, so it is not judged in that mode.
  KalItem badReplacement{};
  badReplacement.xItemId = KalXItemId{300, 1};
  KalItem unknownNodeReplacement{};
  unknownNodeReplacement.xItemId = KalXItemId{300, 9};
  // Every selection row writes into these same buffers. The values that matter are read after the
  // separate X.400 selection below the table.
  KalU32 setId{};
  std::uint32_t count = 0;
  std::uint8_t more = 0;
  KalXItemId id{};
  // Three reply layouts, each extending the one before: set id and count, then a further byte,
  // then an item id. A row must use the layout of its request.
  const std::vector<TrGetItem> set = {TrGetStruct(I_SETID, &setId), TrGetStruct<I_U32>(&count)};
  const std::vector<TrGetItem> setMore = {TrGetStruct(I_SETID, &setId), TrGetStruct<I_U32>(&count),
                                          TrGetStruct<I_U8>(&more)};
  std::vector<TrGetItem> setMoreLast = setMore;
  setMoreLast.push_back(TrGetStruct(I_XITEMID, &id));
  // The head comes by value, so the masks are appended to a copy and the caller's fields stay as
  // they were.
  const auto masks2 = [&](std::vector<TrPutItem> head) {
    head.push_back(TrPutStruct(I_MASK, &none));
    head.push_back(TrPutStruct(I_MASK, &none));
    return head;
  };
  // The grantee and grantor selections carry two pairs of masks; applying the helper twice appends
  // all four.
  const auto masks4 = [&](std::vector<TrPutItem> head) { return masks2(masks2(std::move(head))); };
  // The mode is taken by reference because its address goes into the result. A by-value parameter
  // would be gone before the request is sent. The text comes as put items, so a row can pass a
  // missing text.
  const auto x400 = [&](const KalU32& mode, std::vector<TrPutItem> text) {
    std::vector<TrPutItem> in = {TrPutStruct(I_MODE, &mode)};
    in.insert(in.end(), text.begin(), text.end());
    in.push_back(TrPutStruct(I_MASK, &none));
    in.push_back(TrPutStruct(I_U32, &max0));
    return in;
  };
  // The longer form of the X.400 request adds a walk key and a start item after the common fields.
  // Both are references for the same lifetime reason as the mode.
  const auto x400Ext = [&](const char* text, const KalU32& walk, const KalXItemId& start) {
    std::vector<TrPutItem> in = x400(m0, {TrPutString(text)});
    in.push_back(TrPutStruct(I_U32, &walk));
    in.push_back(TrPutStruct(I_XITEMID, &start));
    return in;
  };
  const auto resource = [&](const KalU16& node, const char* name, const char* number) {
    std::vector<TrPutItem> in = masks2({TrPutStruct(I_MODE, &m0), TrPutStruct(I_NODEID, &node)});
    in.push_back(TrPutStruct(I_U32, &max0));
    in.push_back(TrPutString(name));  // null: a missing text
    in.push_back(TrPutString(number));
    return in;
  };
  // A deque keeps its elements in place when one is pushed at the end. A vector could move them
  // and leave earlier rows pointing at freed memory.
  std::deque<KalU32> listSizes;  // each row's node count, alive until the rows ran
  // The node list comes by pointer to a vector of the test body, since the addresses of its
  // elements are kept in the result. The count goes ahead of the ids, so two nodes give the value
  // 2 and then two node fields.
  const auto search = [&](const KalU32& type, std::vector<KalU16> const* nodes, const char* name) {
    std::vector<TrPutItem> in = masks2({TrPutStruct(I_MODE, &m0)});
    in.push_back(TrPutStruct(I_U32, &max0));
    in.push_back(TrPutStruct(I_U32, &type));
    in.push_back(TrPutStruct(I_XITEMID, &noItem));
    listSizes.push_back(KalU32{static_cast<std::uint32_t>(nodes->size())});
    in.push_back(TrPutStruct(I_U32, &listSizes.back()));
    // The loop variable must be a reference; the address of a copy would be dead after each pass.
    for (const KalU16& node : *nodes) in.push_back(TrPutStruct(I_NODEID, &node));
    in.push_back(TrPutString(name));
    in.push_back(TrPutString("*"));
    return in;
  };
  // The last list puts 0 before node 77. Its row expects the unknown node to be reported, which
  // shows that the 0 is passed over and does not end the check.
  const std::vector<KalU16> noNodes, twoNodes = {local, remoteNode}, sameTwice = {local, local},
                                     zeroAndUnknown = {KalU16{0}, unknownNode};
  struct Row {
    const char* what;
    std::uint32_t code;
    std::vector<TrPutItem> in;
    std::vector<TrGetItem> out;
    MV_Status want;
  };
  // The order matters towards the end. The refused retirements of ext-a come before the one that
  // makes it local, and ext-b survives two bad replacements before mode 0 retires it. The same
  // request sent again then finds no item. Moving a successful retirement forward would change the
  // statuses of the rows after it.
  const std::vector<Row> rows = {
      {"every item", REQ_dbItemSelect, masks2({TrPutStruct(I_MODE, &m0)}), set, 0},
      {"a bad mode", REQ_dbItemSelect, masks2({TrPutStruct(I_MODE, &m2)}), set, CAL_BAD_MODE},
      {"local users, counted",
       394,
       {TrPutStruct(I_MODE, &m1), TrPutStruct(I_MASK, &users), TrPutStruct(I_MASK, &none)},
       set,
       0},
      {"by node", REQ_dbItemSelectByNodeId, masks2({TrPutStruct(I_MODE, &m0), TrPutStruct(I_NODEID, &local)}), set,
       0},
      // An unknown node is not among what the request expects.
      {"an unknown node", REQ_dbItemSelectByNodeId,
       masks2({TrPutStruct(I_MODE, &m0), TrPutStruct(I_NODEID, &unknownNode)}), set, CAL_FAILED},
      {"a group", REQ_dbItemSelectByGroupId, masks2({TrPutStruct(I_MODE, &m0), TrPutStruct(I_XGROUPID, &group)}),
       set, 0},
      {"an unknown group", REQ_dbItemSelectByGroupId,
       masks2({TrPutStruct(I_MODE, &m0), TrPutStruct(I_XGROUPID, &unknownGroup)}), set, CAL_GROUP_NOT_FOUND},
      {"a group counted", REQ_dbItemSelectByGroupId,
       masks2({TrPutStruct(I_MODE, &m1), TrPutStruct(I_XGROUPID, &group)}), set, CAL_BAD_MODE},
      {"grantors", REQ_dbItemSelectForGrantee, masks4({TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &u1)}),
       set, 0},
      {"grantors of nobody", REQ_dbItemSelectForGrantee,
       masks4({TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &unknown)}), set, CAL_ITEM_NOT_FOUND},
      {"grantees", REQ_dbItemSelectForGrantor, masks4({TrPutStruct(I_MODE, &m1), TrPutStruct(I_XITEMID, &u1)}),
       set, 0},
      {"grantees, bad mode", REQ_dbItemSelectForGrantor,
       masks4({TrPutStruct(I_MODE, &m2), TrPutStruct(I_XITEMID, &u1)}), set, CAL_BAD_MODE},
      {"an X.400 name", REQ_dbItemSelectByX400, x400(m0, {TrPutString("S=*/G=*")}), setMore, 0},
      {"a key given twice", REQ_dbItemSelectByX400, x400(m0, {TrPutString("S=a/S=b")}), setMore,
       CAL_X400_KEY_INVALID},
      {"no search text", REQ_dbItemSelectByX400, x400(m0, {TrPutString(nullptr)}), setMore, CAL_X400_KEY_INVALID},
      {"a search text too long", REQ_dbItemSelectByX400, x400(m0, {TrPutString(tooLong.c_str())}), setMore,
       ENG_STRING_TOO_LONG},
      {"a walk key of 13", REQ_dbItemSelectByX400_468, x400Ext("S=x", walk13, noItem), setMoreLast,
       CAL_X400_WALK_KEY_INVALID},
      {"a start item that is gone", REQ_dbItemSelectByX400_468, x400Ext("S=x", max0, unknown), setMoreLast,
       CAL_ITEM_NOT_FOUND},
      {"an X.400 name from a start", REQ_dbItemSelectByX400_468, x400Ext("S=*", max0, u1), setMoreLast, 0},
      {"resources", REQ_dbResourceSelect, resource(local, "*", "*"), setMore, 0},
      {"resources without texts", REQ_dbResourceSelect, resource(anyNode, nullptr, nullptr), setMore, 0},
      {"resources of an unknown node", REQ_dbResourceSelect, resource(unknownNode, "*", "*"), setMore,
       CAL_NODE_NOT_FOUND},
      {"a resource name too long", REQ_dbResourceSelect, resource(local, longName.c_str(), "*"), setMore,
       ENG_STRING_TOO_LONG},
      {"a search type of 4", REQ_dbResourceSelect_471, search(type4, &noNodes, "*"), setMore,
       CAL_RESOURCE_SEARCH_TYPE_INVALID},
      {"by node, two nodes", REQ_dbResourceSelect_471, search(type1, &twoNodes, "*"), setMore,
       CAL_X400_KEY_INVALID},
      {"a node twice", REQ_dbResourceSelect_471, search(type1, &sameTwice, "*"), setMore, ENG_NODE_TWICE},
      {"node 0 is skipped", REQ_dbResourceSelect_471, search(type1, &zeroAndUnknown, "*"), setMore,
       CAL_NODE_NOT_FOUND},
      {"a name too long after the nodes", REQ_dbResourceSelect_471, search(type1, &noNodes, longName.c_str()),
       setMore, ENG_STRING_TOO_LONG},
      {"by name", REQ_dbResourceSelect_471, search(type3, &noNodes, "Room*"), setMore, 0},
      {"a list",
       480,
       {TrPutStruct(I_MODE, &m0), TrPutStruct(I_U32, &two), TrPutStruct(I_XITEMID, &u1),
        TrPutStruct(I_XITEMID, &u2)},
       set,
       0},
      {"an item twice",
       480,
       {TrPutStruct(I_MODE, &m0), TrPutStruct(I_U32, &two), TrPutStruct(I_XITEMID, &u1),
        TrPutStruct(I_XITEMID, &u1)},
       set,
       CAL_RD_DUPLICATE_ITEM},
      {"an unknown item listed",
       480,
       {TrPutStruct(I_MODE, &m0), TrPutStruct(I_U32, &two), TrPutStruct(I_XITEMID, &u1),
        TrPutStruct(I_XITEMID, &unknown)},
       set,
       CAL_ITEM_NOT_FOUND},
      {"a local item is no foreigner",
       396,
       {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &u1)},
       {TrGetStruct(I_XITEMID, &id)},
       CAL_NOT_FOREIGN_ITEM},
      {"retire, bad mode",
       396,
       {TrPutStruct(I_MODE, &m2), TrPutStruct(I_XITEMID, &extA)},
       {TrGetStruct(I_XITEMID, &id)},
       CAL_BAD_MODE},
      {"an unknown foreigner",
       396,
       {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &unknownForeign)},
       {TrGetStruct(I_XITEMID, &id)},
       CAL_ITEM_NOT_FOUND},
      {"a foreigner made local",
       396,
       {TrPutStruct(I_MODE, &m1), TrPutStruct(I_XITEMID, &extA)},
       {TrGetStruct(I_XITEMID, &id)},
       0},
      {"a local replacement",
       397,
       {TrPutStruct(I_MODE, &m1), TrPutStruct(I_XITEMID, &extB), TrPutStruct(I_ITEM, &badReplacement),
        TrPutStruct(I_TIME, &time)},
       {},
       CAL_BAD_REPLACEMENT},
      {"a replacement of an unknown node",
       397,
       {TrPutStruct(I_MODE, &m1), TrPutStruct(I_XITEMID, &extB), TrPutStruct(I_ITEM, &unknownNodeReplacement),
        TrPutStruct(I_TIME, &time)},
       {},
       CAL_NODE_NOT_FOUND},
      {"a local item retired from afar",
       397,
       {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &u1), TrPutStruct(I_ITEM, &badReplacement),
        TrPutStruct(I_TIME, &time)},
       {},
       CAL_NOT_FOREIGN_ITEM},
      {"a foreigner retired from afar",
       397,
       {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &extB), TrPutStruct(I_ITEM, &badReplacement),
        TrPutStruct(I_TIME, &time)},
       {},
       0},
      {"retired twice",
       397,
       {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &extB), TrPutStruct(I_ITEM, &badReplacement),
        TrPutStruct(I_TIME, &time)},
       {},
       CAL_ITEM_NOT_FOUND},
  };
  // A failed row is reported with its text and code and the next one still runs, on the same
  // sign-on, so a refusal must leave the session usable.
  for (const Row& r : rows) EXPECT_EQ(Ask(r.code, r.in, r.out), r.want) << r.what << " (" << r.code << ")";

  // The foreigner made local keeps its key and leaves the pseudo-node.
  KalSynchKey key{};
  std::strcpy(key.key, "ext-a");
  // Looking the user up by its old key gives the new id: node 1 in place of 60000, with an item
  // number of at least 256.
  EXPECT_EQ(Ask(389, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_SYNCHKEY, &key)}, {TrGetStruct(I_XITEMID, &id)}),
            0u);
  EXPECT_EQ(id.nodeId, 1u);
  EXPECT_GE(id.itemId, 256u);

  // An X.400 selection's items come without passwords; its count is the set's.
  ASSERT_EQ(Ask(375, x400(m0, {TrPutString("S=*")}), setMore), 0u);
  EXPECT_GE(count, 3u);
  const KalU32 first{1}, page{100};
  std::uint32_t n = 0;
  std::uint8_t ended = 0;
  // The buffers are sized once from the count, before their addresses are taken; growing the
  // vector later would invalidate them.
  std::vector<KalItem> items(count);
  // The expected reply is the number of items, then that many item records, then a closing byte.
  // Its layout is built for exactly count items.
  std::vector<TrGetItem> out = {TrGetStruct<I_U32>(&n)};
  for (KalItem& it : items) out.push_back(TrGetStruct(I_ITEM, &it));
  out.push_back(TrGetStruct<I_U8>(&ended));
  ASSERT_EQ(Ask(294,
                {TrPutStruct(262, &first), TrPutStruct(I_MODE, &m0), TrPutStruct(I_SETID, &setId),
                 TrPutStruct(I_U32, &page)},
                out),
            0u);
  EXPECT_EQ(n, count);
  for (const KalItem& it : items)
    for (const char c : it.passWord) EXPECT_EQ(c, 0);

  // A user may retire nothing.
  ASSERT_EQ(SignOnAs(u2.itemId), 0u);
  // The item ext-b is already retired, yet the answer is the missing right and not an unknown
  // item, so the right is judged first and the user learns nothing about the item.
  EXPECT_EQ(Ask(396, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &extB)}, {TrGetStruct(I_XITEMID, &id)}),
            CAL_NO_RIGHT);
  EXPECT_EQ(Ask(397, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &extB),
                      TrPutStruct(I_ITEM, &badReplacement), TrPutStruct(I_TIME, &time)}),
            CAL_NO_RIGHT);
  // ... nor see another's private group.
  EXPECT_EQ(Ask(300, masks2({TrPutStruct(I_MODE, &m0), TrPutStruct(I_XGROUPID, &group)}), set), CAL_NO_RIGHT);
}

}  // namespace
