// Item deletion, residue clean-up, synchronisation keys and the synchronising
// requests over the wire against a real kalengd: each code's statuses in one
// table, and the foreign user's life through 391, 390 and 393.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "caldb/status.h"
#include "caldb/passwords.h"
#include "itemwire_fixture.h"
#include "schema/records.h"

namespace {

using engtest::Guard;

KalSynchKey Key(const char* text) {
  KalSynchKey k{};
  std::strncpy(k.key, text, sizeof k.key - 1);
  return k;
}

class ItemSyncRequests : public engtest::ItemWire {
 protected:
  MV_Status Synch(std::uint32_t code, std::uint32_t mode, const char* key, std::uint32_t guard,
                  KalItem* item = nullptr) {
    const KalU32 m{mode}, g{guard};
    const KalSynchKey k = Key(key);
    if (code == 390) {
      return Ask(code, {TrPutStruct(I_MODE, &m), TrPutStruct(I_SYNCHKEY, &k), TrPutStruct(I_U32, &g)},
                 {TrGetStruct(I_ITEM, item)});
    }
    if (code == 392) {
      return Ask(code, {TrPutStruct(I_MODE, &m), TrPutStruct(I_SYNCHKEY, &k), TrPutStruct(I_ITEM, item),
                        TrPutStruct(I_U32, &g)});
    }
    return Ask(code, {TrPutStruct(I_MODE, &m), TrPutStruct(I_SYNCHKEY, &k), TrPutStruct(I_U32, &g)});
  }
};

TEST_F(ItemSyncRequests, EachCodeAnswersItsStatuses) {
  const std::uint32_t gGet = Guard("db_SynchronizeItemGet"), gAdd = Guard("db_SynchronizeItemAdd");
  const std::uint32_t gMod = Guard("db_SynchronizeItemMod"), gDel = Guard("db_SynchronizeItemDel");

  // Nobody has signed on: the synchronising requests, with their guard.
  KalItem item{};
  EXPECT_EQ(Synch(391, 1, "ext-1", gAdd + 1), 78345u);
  EXPECT_EQ(Synch(391, 1, "ext-1", gGet), 78345u);  // another operation's value
  EXPECT_EQ(Synch(391, 2, "ext-1", gAdd), 78340u);
  EXPECT_EQ(Synch(391, 1, "", gAdd), 78454u);
  ASSERT_EQ(Synch(391, 1, "ext-1", gAdd), 0u);
  EXPECT_EQ(Synch(391, 1, "ext-1", gAdd), 78456u);
  std::memset(&item, 0x5A, sizeof item);
  ASSERT_EQ(Synch(390, 0, "ext-1", gGet, &item), 0u);
  EXPECT_EQ(item.xItemId.nodeId, 60000u);
  EXPECT_EQ(item.xItemId.itemId, 256u);
  for (const char c : item.passWord) EXPECT_EQ(c, 0);
  EXPECT_EQ(Synch(390, 1, "ext-1", gGet, &item), 78340u);
  EXPECT_EQ(Synch(390, 0, "ext-9", gGet, &item), 78453u);
  EXPECT_EQ(Synch(390, 0, "ext-1", gGet + 1, &item), 78345u);
  // A foreign user is not a local one.
  EXPECT_EQ(Synch(393, 0, "ext-1", gDel), 78460u);
  ASSERT_EQ(Synch(391, 0, "loc-1", gAdd), 0u);
  KalItem local{};
  ASSERT_EQ(Synch(390, 0, "loc-1", gGet, &local), 0u);
  EXPECT_EQ(local.xItemId.nodeId, 1u);
  std::strcpy(local.x400Name.surname, "Sync");
  std::strcpy(local.x400Name.givenName, "Sam");
  EXPECT_EQ(Synch(392, 1, "loc-1", gMod, &local), 78460u);
  EXPECT_EQ(Synch(392, 0, "loc-1", gMod + 1, &local), 78345u);
  EXPECT_EQ(Synch(392, 0, "loc-1", gMod, &local), 0u);
  ASSERT_EQ(Synch(390, 0, "loc-1", gGet, &local), 0u);
  EXPECT_STREQ(local.x400Name.surname, "Sync");
  ASSERT_EQ(Synch(393, 1, "ext-1", gDel), 0u);
  EXPECT_EQ(Synch(390, 0, "ext-1", gGet, &item), 78453u);

  // Signed on, the synchronising requests are refused whatever the guard.
  ASSERT_EQ(SignOnAs(1), 0u);
  EXPECT_EQ(Synch(390, 0, "loc-1", gGet, &item), 78338u);
  EXPECT_EQ(Synch(391, 0, "loc-2", gAdd), 78338u);

  // The key requests and the deletions, as the system operator.
  const KalU32 m0{0}, m1{1}, m2{2};
  const KalXItemId user = local.xItemId;
  const KalXItemId unknown{999, 1}, reserved{5, 1}, remote{300, 7}, none{};
  KalSynchKey got{};
  KalXItemId id{};
  struct Row {
    std::uint32_t code;
    std::vector<TrPutItem> in;
    std::vector<TrGetItem> out;
    std::uint32_t want;
  };
  const KalSynchKey loc1 = Key("loc-1"), other = Key("other"), empty = Key(""), renamed = Key("loc-b");
  std::uint32_t c[3] = {};
  const std::vector<TrGetItem> three = {TrGetStruct<I_U32>(&c[0]), TrGetStruct<I_U32>(&c[1]),
                                        TrGetStruct<I_U32>(&c[2])};
  const std::vector<Row> rows = {
      {385, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &user)}, {TrGetStruct(I_SYNCHKEY, &got)}, 0},
      {385,
       {TrPutStruct(I_MODE, &m1), TrPutStruct(I_XITEMID, &user)},
       {TrGetStruct(I_SYNCHKEY, &got)},
       CAL_BAD_MODE},
      {385, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &unknown)}, {TrGetStruct(I_SYNCHKEY, &got)}, 78455},
      {386, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &user), TrPutStruct(I_SYNCHKEY, &other)}, {}, 78457},
      {386,
       {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &remote), TrPutStruct(I_SYNCHKEY, &other)},
       {},
       78428},
      {386,
       {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &unknown), TrPutStruct(I_SYNCHKEY, &other)},
       {},
       CAL_ITEM_NOT_FOUND},
      {387, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &user), TrPutStruct(I_SYNCHKEY, &empty)}, {}, 78454},
      {387,
       {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &remote), TrPutStruct(I_SYNCHKEY, &other)},
       {},
       78463},
      {387, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &user), TrPutStruct(I_SYNCHKEY, &renamed)}, {}, 0},
      {389, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_SYNCHKEY, &loc1)}, {TrGetStruct(I_XITEMID, &id)}, 78453},
      {389, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_SYNCHKEY, &empty)}, {TrGetStruct(I_XITEMID, &id)}, 78454},
      {389, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_SYNCHKEY, &renamed)}, {TrGetStruct(I_XITEMID, &id)}, 0},
      {388, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &remote)}, {}, 78428},
      {388, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &user)}, {}, 0},
      {388, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &user)}, {}, 78455},
      {262,
       {TrPutStruct(I_XITEMID, &unknown), TrPutStruct(I_XITEMID, &none), TrPutStruct(I_MODE, &m0)},
       three,
       CAL_ITEM_NOT_FOUND},
      {262,
       {TrPutStruct(I_XITEMID, &reserved), TrPutStruct(I_XITEMID, &none), TrPutStruct(I_MODE, &m0)},
       three,
       78356},
      {262,
       {TrPutStruct(I_XITEMID, &user), TrPutStruct(I_XITEMID, &none), TrPutStruct(I_MODE, &m2)},
       three,
       CAL_BAD_MODE},
      {262,
       {TrPutStruct(I_XITEMID, &user), TrPutStruct(I_XITEMID, &user), TrPutStruct(I_MODE, &m0)},
       three,
       CAL_BAD_REPLACEMENT},
      {262,
       {TrPutStruct(I_XITEMID, &user), TrPutStruct(I_XITEMID, &remote), TrPutStruct(I_MODE, &m0)},
       three,
       CAL_BAD_REPLACEMENT},
      {485, {TrPutStruct(I_MODE, &m1), TrPutStruct(I_XITEMID, &none)}, {}, CAL_BAD_MODE},
      {485, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &user)}, {}, 78544},
      {485, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &reserved)}, {}, 78356},
      {485, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &none)}, {}, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(Ask(r.code, r.in, r.out), r.want) << "request " << r.code;

  // The deletion answers its three counts.
  std::uint32_t counts[3] = {9, 9, 9};
  EXPECT_EQ(Ask(262, {TrPutStruct(I_XITEMID, &user), TrPutStruct(I_XITEMID, &none), TrPutStruct(I_MODE, &m0)},
                {TrGetStruct<I_U32>(&counts[0]), TrGetStruct<I_U32>(&counts[1]), TrGetStruct<I_U32>(&counts[2])}),
            0u);
  EXPECT_EQ(counts[0] + counts[1] + counts[2], 0u);

  // A user may delete nothing and clean up nothing.
  KalXItemId someone{}, victim{};
  const KalU16 type{2};
  ASSERT_EQ(Ask(260, {TrPutStruct(261, &type)}, {TrGetStruct(I_XITEMID, &someone)}), 0u);
  ASSERT_EQ(Ask(260, {TrPutStruct(261, &type)}, {TrGetStruct(I_XITEMID, &victim)}), 0u);
  ASSERT_EQ(SignOnAs(someone.itemId), 0u);
  EXPECT_EQ(Ask(262, {TrPutStruct(I_XITEMID, &victim), TrPutStruct(I_XITEMID, &none), TrPutStruct(I_MODE, &m0)},
                three),
            78345u);
  // Signed on, the item itself cannot go.
  EXPECT_EQ(Ask(262, {TrPutStruct(I_XITEMID, &someone), TrPutStruct(I_XITEMID, &none), TrPutStruct(I_MODE, &m0)},
                three),
            78378u);
  EXPECT_EQ(Ask(485, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &none)}), 78345u);
  EXPECT_EQ(Ask(385, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &someone)},
                {TrGetStruct(I_SYNCHKEY, &got)}),
            78345u);
  EXPECT_EQ(Ask(386,
                {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &someone), TrPutStruct(I_SYNCHKEY, &other)}),
            78345u);
}

}  // namespace
