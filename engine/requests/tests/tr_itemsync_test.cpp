// Item deletion, residue clean-up, synchronisation keys and the synchronising
// requests over the wire against a real kalengd: each code's statuses in one
// table, and the foreign user's life through 391, 390 and 393; the guard
// when no secret is set, a short one, and guessed ones.
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "caldb/status.h"
#include "caldb/security.h"
#include "itemwire_fixture.h"
#include "schema/records.h"
#include "protocol/kal_requests.h"

namespace {

using engtest::Guard;

// Runs the synchronising, key, deletion and residue requests against a server under different
// settings for the guard secret. One helper builds the four synchronising requests, and the
// fixtures vary the settings it runs under: a working secret, none at all, and a working one with
// a single free failure. A last fixture tries secrets that must keep the server from starting. The
// synchronising requests have to be sent before a sign-on, while the other requests are tested
// after one, so each test runs in that order. Keys are built here in zeroed storage, which keeps
// them terminated even when a long text is cut.
KalSynchKey Key(const char* text) {
  KalSynchKey k{};
  std::strncpy(k.key, text, sizeof k.key - 1);
  return k;
}

// Four wrong guards are sent by the table test, well below the ten free failures set here, so none
// of its requests is slowed. The derived fixtures reuse the request helper and replace the
// settings.
class ItemSyncRequests : public engtest::ItemWire {
 protected:
  // The table's wrong guards stay within the free failures.
  std::string EngSettings() const override { return ItemWire::EngSettings() + "signon_free_failures = 10\n"; }
  // The item is needed for the get, which fills it, and for the modification, which sends it. The
  // add and the delete leave it at null.
  MV_Status Synch(std::uint32_t code, std::uint32_t mode, const char* key, std::uint32_t guard,
                  KalItem* item = nullptr) {
    // The fields point at these locals, which is enough because the request completes before the
    // function returns.
    const KalU32 m{mode}, g{guard};
    const KalSynchKey k = Key(key);
    if (code == REQ_dbSynchronizeItemGet) {
      return Ask(code, {TrPutStruct(I_MODE, &m), TrPutStruct(I_SYNCHKEY, &k), TrPutStruct(I_U32, &g)},
                 {TrGetStruct(I_ITEM, item)});
    }
    // The item goes between the key and the guard; the fields must be put in the order the request
    // expects.
    if (code == REQ_dbSynchronizeItemMod) {
      return Ask(code, {TrPutStruct(I_MODE, &m), TrPutStruct(I_SYNCHKEY, &k), TrPutStruct(I_ITEM, item),
                        TrPutStruct(I_U32, &g)});
    }
    return Ask(code, {TrPutStruct(I_MODE, &m), TrPutStruct(I_SYNCHKEY, &k), TrPutStruct(I_U32, &g)});
  }
};

TEST_F(ItemSyncRequests, EachCodeAnswersItsStatuses) {
  // A guard belongs to one operation, so four are derived. The value for the get does not open the
  // add, as one of the first checks shows.
  const std::uint32_t gGet = Guard("db_SynchronizeItemGet"), gAdd = Guard("db_SynchronizeItemAdd");
  const std::uint32_t gMod = Guard("db_SynchronizeItemMod"), gDel = Guard("db_SynchronizeItemDel");

  // Nobody has signed on: the synchronising requests, with their guard.
  KalItem item{};
  EXPECT_EQ(Synch(REQ_dbSynchronizeItemAdd, 1, "ext-1", gAdd + 1), CAL_NO_RIGHT);
  EXPECT_EQ(Synch(REQ_dbSynchronizeItemAdd, 1, "ext-1", gGet), CAL_NO_RIGHT);  // another operation's value
  // From here the guard is right, so the mode and then the key are what is refused.
  EXPECT_EQ(Synch(REQ_dbSynchronizeItemAdd, 2, "ext-1", gAdd), CAL_BAD_MODE);
  EXPECT_EQ(Synch(REQ_dbSynchronizeItemAdd, 1, "", gAdd), CAL_SYNCHKEY_EMPTY);
  // Mode 1 makes a foreign user. The checks that follow need it, so a failure here ends the test.
  ASSERT_EQ(Synch(REQ_dbSynchronizeItemAdd, 1, "ext-1", gAdd), 0u);
  EXPECT_EQ(Synch(REQ_dbSynchronizeItemAdd, 1, "ext-1", gAdd), CAL_SYNCHKEY_TAKEN);
  // The buffer is filled with a non-zero pattern first, so the zero password bytes checked below
  // must have come from the reply.
  std::memset(&item, 0x5A, sizeof item);
  ASSERT_EQ(Synch(REQ_dbSynchronizeItemGet, 0, "ext-1", gGet, &item), 0u);
  // The foreign user lives under node 60000, and as the first one made it is expected to get item
  // number 256.
  EXPECT_EQ(item.xItemId.nodeId, 60000u);
  EXPECT_EQ(item.xItemId.itemId, 256u);
  for (const char c : item.passWord) EXPECT_EQ(c, 0);
  // The add and the delete take mode 1 for foreign users, but the get refuses it and finds either
  // kind with mode 0.
  EXPECT_EQ(Synch(REQ_dbSynchronizeItemGet, 1, "ext-1", gGet, &item), CAL_BAD_MODE);
  EXPECT_EQ(Synch(REQ_dbSynchronizeItemGet, 0, "ext-9", gGet, &item), CAL_SYNCHKEY_UNKNOWN);
  EXPECT_EQ(Synch(REQ_dbSynchronizeItemGet, 0, "ext-1", gGet + 1, &item), CAL_NO_RIGHT);
  // A foreign user is not a local one.
  EXPECT_EQ(Synch(REQ_dbSynchronizeItemDel, 0, "ext-1", gDel), CAL_SYNCH_WRONG_KIND);
  ASSERT_EQ(Synch(REQ_dbSynchronizeItemAdd, 0, "loc-1", gAdd), 0u);
  KalItem local{};
  ASSERT_EQ(Synch(REQ_dbSynchronizeItemGet, 0, "loc-1", gGet, &local), 0u);
  EXPECT_EQ(local.xItemId.nodeId, 1u);
  // The record was fetched first, so the fields not changed here go back as the server gave them.
  std::strcpy(local.x400Name.surname, "Sync");
  std::strcpy(local.x400Name.givenName, "Sam");
  // The key is right but mode 1 names the foreign kind, the mirror image of the refused delete
  // above.
  EXPECT_EQ(Synch(REQ_dbSynchronizeItemMod, 1, "loc-1", gMod, &local), CAL_SYNCH_WRONG_KIND);
  EXPECT_EQ(Synch(REQ_dbSynchronizeItemMod, 0, "loc-1", gMod + 1, &local), CAL_NO_RIGHT);
  EXPECT_EQ(Synch(REQ_dbSynchronizeItemMod, 0, "loc-1", gMod, &local), 0u);
  ASSERT_EQ(Synch(REQ_dbSynchronizeItemGet, 0, "loc-1", gGet, &local), 0u);
  EXPECT_STREQ(local.x400Name.surname, "Sync");
  // With the matching mode the foreign user goes, and its key is then unknown. The local user of
  // loc-1 stays, since the rest of the test works on it.
  ASSERT_EQ(Synch(REQ_dbSynchronizeItemDel, 1, "ext-1", gDel), 0u);
  EXPECT_EQ(Synch(REQ_dbSynchronizeItemGet, 0, "ext-1", gGet, &item), CAL_SYNCHKEY_UNKNOWN);

  // Signed on, the synchronising requests are refused whatever the guard.
  ASSERT_EQ(SignOnAs(1), 0u);
  // The guards are right here, so the refusal comes from the sign-on alone.
  EXPECT_EQ(Synch(REQ_dbSynchronizeItemGet, 0, "loc-1", gGet, &item), ENG_SYNCH_SIGNED_ON);
  EXPECT_EQ(Synch(REQ_dbSynchronizeItemAdd, 0, "loc-2", gAdd), ENG_SYNCH_SIGNED_ON);

  // The key requests and the deletions, as the system operator.
  const KalU32 m0{0}, m1{1}, m2{2};
  const KalXItemId user = local.xItemId;
  // Each id fails for its own reason: 999 does not exist on the local node, 5 is a reserved item,
  // and the third belongs to node 7. The zero id stands for no replacement in a deletion.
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
  // A shared place for the three counts of deletions whose numbers are not looked at.
  std::uint32_t c[3] = {};
  const std::vector<TrGetItem> three = {TrGetStruct<I_U32>(&c[0]), TrGetStruct<I_U32>(&c[1]),
                                        TrGetStruct<I_U32>(&c[2])};
  // The rows build on each other. The user starts with the key loc-1, so adding another is
  // refused; the modification renames it to loc-b, after which loc-1 is unknown and loc-b is
  // found. The key is then deleted, and a second delete finds none. All deletions of items in the
  // table are refused, so the user still exists when the residue clean-up is tried on it.
  const std::vector<Row> rows = {
      {REQ_dbSynchKeyForXItemIdGet,
       {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &user)},
       {TrGetStruct(I_SYNCHKEY, &got)},
       0},
      {REQ_dbSynchKeyForXItemIdGet,
       {TrPutStruct(I_MODE, &m1), TrPutStruct(I_XITEMID, &user)},
       {TrGetStruct(I_SYNCHKEY, &got)},
       CAL_BAD_MODE},
      {REQ_dbSynchKeyForXItemIdGet,
       {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &unknown)},
       {TrGetStruct(I_SYNCHKEY, &got)},
       CAL_SYNCHKEY_NONE},
      {REQ_dbSynchKeyForXItemIdAdd,
       {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &user), TrPutStruct(I_SYNCHKEY, &other)},
       {},
       CAL_SYNCHKEY_PRESENT},
      {REQ_dbSynchKeyForXItemIdAdd,
       {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &remote), TrPutStruct(I_SYNCHKEY, &other)},
       {},
       CAL_NOT_LOCAL_ITEM},
      {REQ_dbSynchKeyForXItemIdAdd,
       {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &unknown), TrPutStruct(I_SYNCHKEY, &other)},
       {},
       CAL_ITEM_NOT_FOUND},
      {REQ_dbSynchKeyForXItemIdMod,
       {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &user), TrPutStruct(I_SYNCHKEY, &empty)},
       {},
       CAL_SYNCHKEY_EMPTY},
      {REQ_dbSynchKeyForXItemIdMod,
       {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &remote), TrPutStruct(I_SYNCHKEY, &other)},
       {},
       CAL_NOT_LOCAL_OR_FOREIGN},
      {REQ_dbSynchKeyForXItemIdMod,
       {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &user), TrPutStruct(I_SYNCHKEY, &renamed)},
       {},
       0},
      {REQ_dbXItemIdForSynchKeyGet,
       {TrPutStruct(I_MODE, &m0), TrPutStruct(I_SYNCHKEY, &loc1)},
       {TrGetStruct(I_XITEMID, &id)},
       CAL_SYNCHKEY_UNKNOWN},
      {REQ_dbXItemIdForSynchKeyGet,
       {TrPutStruct(I_MODE, &m0), TrPutStruct(I_SYNCHKEY, &empty)},
       {TrGetStruct(I_XITEMID, &id)},
       CAL_SYNCHKEY_EMPTY},
      {REQ_dbXItemIdForSynchKeyGet,
       {TrPutStruct(I_MODE, &m0), TrPutStruct(I_SYNCHKEY, &renamed)},
       {TrGetStruct(I_XITEMID, &id)},
       0},
      {REQ_dbSynchKeyForXItemIdDel,
       {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &remote)},
       {},
       CAL_NOT_LOCAL_ITEM},
      {REQ_dbSynchKeyForXItemIdDel, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &user)}, {}, 0},
      {REQ_dbSynchKeyForXItemIdDel,
       {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &user)},
       {},
       CAL_SYNCHKEY_NONE},
      {REQ_dbItemDeleteById,
       {TrPutStruct(I_XITEMID, &unknown), TrPutStruct(I_XITEMID, &none), TrPutStruct(I_MODE, &m0)},
       three,
       CAL_ITEM_NOT_FOUND},
      {REQ_dbItemDeleteById,
       {TrPutStruct(I_XITEMID, &reserved), TrPutStruct(I_XITEMID, &none), TrPutStruct(I_MODE, &m0)},
       three,
       CAL_RESERVED_ITEM},
      {REQ_dbItemDeleteById,
       {TrPutStruct(I_XITEMID, &user), TrPutStruct(I_XITEMID, &none), TrPutStruct(I_MODE, &m2)},
       three,
       CAL_BAD_MODE},
      {REQ_dbItemDeleteById,
       {TrPutStruct(I_XITEMID, &user), TrPutStruct(I_XITEMID, &user), TrPutStruct(I_MODE, &m0)},
       three,
       CAL_BAD_REPLACEMENT},
      {REQ_dbItemDeleteById,
       {TrPutStruct(I_XITEMID, &user), TrPutStruct(I_XITEMID, &remote), TrPutStruct(I_MODE, &m0)},
       three,
       CAL_BAD_REPLACEMENT},
      {REQ_dbItemResidueDeleteByID, {TrPutStruct(I_MODE, &m1), TrPutStruct(I_XITEMID, &none)}, {}, CAL_BAD_MODE},
      {REQ_dbItemResidueDeleteByID,
       {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &user)},
       {},
       CAL_ITEM_STILL_EXISTS},
      {REQ_dbItemResidueDeleteByID,
       {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &reserved)},
       {},
       CAL_RESERVED_ITEM},
      {REQ_dbItemResidueDeleteByID, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &none)}, {}, 0},
  };
  // The code is the only label a row has, so rows with the same code are told apart by their
  // expected status.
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
  // Both users are made while the operator is still signed on; the next sign-on gives that up.
  ASSERT_EQ(Ask(260, {TrPutStruct(261, &type)}, {TrGetStruct(I_XITEMID, &someone)}), 0u);
  ASSERT_EQ(Ask(260, {TrPutStruct(261, &type)}, {TrGetStruct(I_XITEMID, &victim)}), 0u);
  ASSERT_EQ(SignOnAs(someone.itemId), 0u);
  EXPECT_EQ(Ask(262, {TrPutStruct(I_XITEMID, &victim), TrPutStruct(I_XITEMID, &none), TrPutStruct(I_MODE, &m0)},
                three),
            CAL_NO_RIGHT);
  // Signed on, the item itself cannot go.
  EXPECT_EQ(Ask(262, {TrPutStruct(I_XITEMID, &someone), TrPutStruct(I_XITEMID, &none), TrPutStruct(I_MODE, &m0)},
                three),
            CAL_ITEM_SIGNED_ON);
  EXPECT_EQ(Ask(485, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &none)}), CAL_NO_RIGHT);
  // The item asked about is the user's own, and even its key is withheld.
  EXPECT_EQ(Ask(385, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &someone)},
                {TrGetStruct(I_SYNCHKEY, &got)}),
            CAL_NO_RIGHT);
  EXPECT_EQ(Ask(386,
                {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &someone), TrPutStruct(I_SYNCHKEY, &other)}),
            CAL_NO_RIGHT);
}

// Without a secret no guard opens the synchronising requests, not even the
// one derived from the operation's name alone; nothing is made.
class ItemSyncWithoutSecret : public ItemSyncRequests {
 protected:
  // The parent's version is not called, so neither the wire's settings nor the ten free failures
  // apply here.
  std::string EngSettings() const override { return ""; }
};

TEST_F(ItemSyncWithoutSecret, EveryGuardIsRefusedAndNothingChanges) {
  KalItem item{};
  // The second pass uses the secret the other fixtures work with, so a guard that is right
  // elsewhere must fail here as well.
  for (const std::string_view secret : {std::string_view(), engtest::kSynchGuard}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(Synch(REQ_dbSynchronizeItemAdd, 0, "loc-1", Guard("db_SynchronizeItemAdd", secret)), CAL_NO_RIGHT);
    EXPECT_EQ(Synch(REQ_dbSynchronizeItemGet, 0, "loc-1", Guard("db_SynchronizeItemGet", secret), &item),
              CAL_NO_RIGHT);
    EXPECT_EQ(Synch(REQ_dbSynchronizeItemMod, 0, "loc-1", Guard("db_SynchronizeItemMod", secret), &item),
              CAL_NO_RIGHT);
    EXPECT_EQ(Synch(REQ_dbSynchronizeItemDel, 0, "loc-1", Guard("db_SynchronizeItemDel", secret)), CAL_NO_RIGHT);
  }
  ASSERT_EQ(SignOnAs(1), 0u);
  const KalU32 m0{0};
  const KalSynchKey k = Key("loc-1");
  KalXItemId id{};
  // The refused adds used this key. Finding it unknown shows that none of them made a user.
  EXPECT_EQ(Ask(389, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_SYNCHKEY, &k)}, {TrGetStruct(I_XITEMID, &id)}),
            CAL_SYNCHKEY_UNKNOWN);
  // One line for each pass of the loop. The text differs from that of a wrong guard, so the log
  // tells a missing setting from a guess.
  EXPECT_EQ(srvtest::Count(EngLog(), "db_SynchronizeItemAdd (no synch_guard set): refused for item (1,5) from "),
            2u);
}

// A wrong guard is a guess like a wrong password: logged, counted for the
// synchronisation item and the address, and beyond the free failures every
// further request, right or wrong, waits before its guard is looked at.
class ItemSyncGuessed : public ItemSyncRequests {
 protected:
  // Serves as both the delay and its maximum, which leaves the wait no room to grow between the
  // timed requests.
  static constexpr std::uint32_t kDelayMs = 400;
  // The wire's settings without the parent's own count of free failures.
  std::string EngSettings() const override {
    // Going through the direct parent would put its count of 10 into the settings ahead of the 1
    // given here.
    return ItemWire::EngSettings() +  // NOLINT(bugprone-parent-virtual-call)
           "signon_free_failures = 1\nsignon_delay = " + std::to_string(kDelayMs) +
           "\nsignon_delay_max = " + std::to_string(kDelayMs) + "\n";
  }
  // The request's status and how long it took.
  std::pair<MV_Status, std::chrono::milliseconds> Timed(std::uint32_t guard) {
    // A steady clock is not moved by changes of the system time. The time includes the round trip,
    // so the tests compare it with a lower bound alone.
    const auto start = std::chrono::steady_clock::now();
    const MV_Status st = Synch(REQ_dbSynchronizeItemAdd, 0, "loc-1", guard);
    // The cast drops fractions, so 399.9 ms counts as 399 and cannot pass for a full wait of 400.
    return {st, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
  }
};

TEST_F(ItemSyncGuessed, WrongGuardsAreLoggedCountedAndSlowed) {
  const std::uint32_t right = Guard("db_SynchronizeItemAdd");
  EXPECT_EQ(Timed(right + 1).first, CAL_NO_RIGHT);  // the free failure
  // The one free failure is used up, so this second wrong guard must wait at least 400 ms.
  const auto [wrong, wrongTook] = Timed(right + 2);
  EXPECT_EQ(wrong, CAL_NO_RIGHT);
  EXPECT_GE(wrongTook.count(), kDelayMs);
  // The right guard waits as well but is then accepted: guessing slows the requests and does not
  // lock them out.
  const auto [st, took] = Timed(right);
  EXPECT_EQ(st, 0u);
  EXPECT_GE(took.count(), kDelayMs) << "the right guard is answered no sooner";
  // Two wrong guards give two lines; the accepted request adds none.
  EXPECT_EQ(srvtest::Count(EngLog(), "db_SynchronizeItemAdd: refused for item (1,5) from "), 2u) << EngLog();
}

// A secret short enough to be found by trying, or too long to be kept whole,
// stops the start, in words that never quote it.
class ItemSyncBadSecret : public engtest::Engine {};

// Builds on the plain engine fixture, since the server is expected to end by itself and no request
// is sent.
TEST_F(ItemSyncBadSecret, TheEngineDoesNotStart) {
  (void)kaltest::MakeNode(install_, 1, "01");
  // The lengths sit just outside the accepted range: 15 is one below 16, and 65 is one above 64.
  // The second member is the wording the log uses, an exact number for the short secret and a
  // bound for the long one.
  const struct {
    std::string secret;
    const char* has;
  } cases[] = {{"fifteen-letters", "15"}, {std::string(65, 'x'), "more than 64"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.has);
    WriteIni("synch_guard = " + c.secret + "\n");
    // The run must end with a non-zero exit status; the log is read after that.
    EXPECT_NE(RunToEnd(), 0);
    const std::string log = EngLog();
    // The searched line contains the wording of its own case, so a line from the other case would
    // not be counted.
    EXPECT_EQ(srvtest::Count(log, "kalengd: keyword \"synch_guard\" has " + std::string(c.has) +
                                      " characters, 16 to 64 are needed"),
              1u)
        << log;
    EXPECT_EQ(srvtest::Count(log, c.secret), 0u) << "the secret is never logged";
  }
}

}  // namespace
