// Item and group requests over the wire against a real kalengd beside a real
// lock manager: allocation, reads that never carry a password, updates under
// the copy rules of who updates, the user-name look-up, the item cursor, and
// the group requests from creation to deletion.
#include <cstring>
#include <string>
#include <vector>

#include "caldb/items.h"
#include "caldb/security.h"
#include "engine_fixture.h"
#include "schema/records.h"
#include "items_internal.h"
#include "protocol/kal_requests.h"

namespace {

using engtest::Call;

// Sends item and group requests over one shared connection, trh_, and checks the answers. Who is
// signed on belongs to that connection, so each SignOnAs decides which rights and copy rules apply
// to the calls after it. The helpers return the transport error if there is one and the answered
// status otherwise, so a test compares a single value. List answers are longer than one read: Page
// takes the status and count, then that many records, then the end flag. GroupRequests builds on
// the item helpers, allocating its users with them and reading its groups through Page.
constexpr KalU32 kMode0{0};

class ItemRequests : public engtest::OpenNode {
 protected:
  MV_Status SignOnAs(std::uint16_t item, const char* password = "") {
    return engtest::SignOn(trh_, item, password);
  }
  // The id is read from the answer even when the status is a refusal; the tests count on it then
  // being zero.
  MV_Status Allocate(std::uint16_t type, KalXItemId* id) {
    const KalU16 t{type};
    MV_Status status = 1;
    const MV_Status st = Call(trh_, REQ_dbItemAllocate, {TrPutStruct(261, &t)},
                              {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_XITEMID, id)});
    return st != 0 ? st : status;
  }
  // A refused read answers with the status alone, so asking for the item as well ends in TR_SHORT.
  // That case is turned back into the status, which stays 1 if not even that arrived.
  MV_Status Read(std::uint16_t item, kalvor::ItemRec* rec) {
    const KalXItemId id{item, 1};
    MV_Status status = 1;
    KalItem got{};
    // Filled with a pattern so that bytes the answer does not set cannot pass for zeros, which
    // matters to the password checks.
    std::memset(&got, 0x5A, sizeof got);
    MV_Status st = Call(trh_, REQ_dbItemGetById, {TrPutStruct(I_XITEMID, &id)},
                        {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_ITEM, &got)});
    if (st == TR_SHORT || (st == 0 && status != 0)) {
      // No item follows a failure.
      EXPECT_EQ(st, TR_SHORT);
      return status;
    }
    // This copies the size of the record, while Update copies the size of the wire struct. The two
    // must have the same size and layout for a record to survive the round trip.
    std::memcpy(rec, &got, sizeof *rec);
    return st != 0 ? st : status;
  }
  MV_Status Update(const kalvor::ItemRec& rec) {
    KalItem in{};
    std::memcpy(&in, &rec, sizeof in);
    MV_Status status = 1;
    const MV_Status st =
        Call(trh_, REQ_dbItemUpdateById, {TrPutStruct(I_ITEM, &in)}, {TrGetStruct<I_ERRCODE>(&status)});
    return st != 0 ? st : status;
  }
  // The id is preset to 9, 9, so a zero id after a failed look-up must have come from the answer.
  MV_Status FindUser(const std::string& name, KalXItemId* id) {
    MV_Status status = 1;
    *id = KalXItemId{9, 9};
    const MV_Status st = Call(trh_, REQ_dbItemIdByUserNameGet,
                              {TrPutString(name.c_str()), TrPutStruct(I_MODE, &kMode0)},
                              {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_XITEMID, id)});
    return st != 0 ? st : status;
  }
  // A new user named by the system operator, who stays signed on.
  KalXItemId NamedUser(const char* surname, const char* given, const char* initials = "") {
    KalXItemId user{};
    EXPECT_EQ(SignOnAs(1), 0u);
    EXPECT_EQ(Allocate(2, &user), 0u);
    kalvor::ItemRec rec{};
    // Update sends a whole record, so the current one is read first and only the names are
    // changed; the defaults given at allocation go back as they were.
    EXPECT_EQ(Read(user.itemId, &rec), 0u);
    std::strcpy(rec.x400Name.surname, surname);
    std::strcpy(rec.x400Name.givenName, given);
    std::strcpy(rec.x400Name.initials, initials);
    EXPECT_EQ(Update(rec), 0u);
    return user;
  }
  // One page of a list answer: status, count, the records, end flag.
  template <class Rec>
  MV_Status Page(std::uint32_t code, std::vector<TrPutItem> in, std::uint32_t structId, std::vector<Rec>* recs,
                 bool* ended) {
    MV_Status status = 1;
    std::uint32_t count = 0;
    // Reads only the fixed head of the answer; the records that follow are fetched one by one
    // below.
    MV_Status st = Call(trh_, code, std::move(in), {TrGetStruct<I_ERRCODE>(&status), TrGetStruct<I_U32>(&count)});
    if (st != 0) return st;
    // Replaces what the vector held, so a refusal with count 0 leaves it empty. After a transport
    // error it keeps its old contents.
    recs->assign(count, Rec{});
    for (Rec& r : *recs) {
      if ((st = GetTrDataFVarg(trh_, TrGetStruct(structId, &r), TrGetEnd())) != 0) return st;
    }
    // 9 is neither of the values 0 and 1, and only an answered 1 counts as the end.
    KalU8 end{9};
    if ((st = GetTrDataFVarg(trh_, TrGetStruct<I_U8>(&end.value), TrGetEnd())) != 0) return st;
    *ended = end.value == 1;
    // The status is returned only after the end flag has been read, so a refused list leaves
    // nothing unread ahead of the next answer.
    return status;
  }
  template <class Rec>
  MV_Status Cursor(std::uint32_t kind, std::vector<Rec>* recs, bool* ended) {
    // Call 1 starts the cursor, and a page limit of 1000 lets the tests expect the whole list at
    // once. Rec must suit the kind: KalItemName for kinds 3 and 4, KalItem otherwise.
    const KalU32 call{1}, k{kind}, max{1000};
    return Page(REQ_dbItemsEnumerate,
                {TrPutStruct(262, &call), TrPutStruct(I_MODE, &k), TrPutStruct(264, &kMode0),
                 TrPutStruct(I_U32, &max)},
                kind == 3 || kind == 4 ? 265u : std::uint32_t{I_ITEM}, recs, ended);
  }
};

// Looks at each byte and not just the first, so characters left behind a leading zero are found as
// well.
bool NoPassword(const KalItem& item) {
  for (char c : item.passWord)
    if (c != 0) return false;
  return true;
}

TEST_F(ItemRequests, AllocateGivesTheNextIdWithTheDefaults) {
  KalXItemId none{};
  EXPECT_EQ(Allocate(2, &none), CAL_NOT_SIGNED_ON) << "nobody signed on";
  ASSERT_EQ(SignOnAs(1), 0u);
  // bad starts at 7, 7 so that the zeros expected after the refused type can be told from an id
  // that was never written.
  KalXItemId a{}, b{}, bad{7, 7};
  ASSERT_EQ(Allocate(2, &a), 0u);
  ASSERT_EQ(Allocate(1, &b), 0u);
  EXPECT_EQ(a.nodeId, 1u);
  EXPECT_GE(a.itemId, 256u);
  // The ids are consecutive although the types differ, so both types draw on the same numbering.
  EXPECT_EQ(b.itemId, a.itemId + 1);
  EXPECT_EQ(Allocate(3, &bad), CAL_ITEM_BAD_TYPE);
  EXPECT_EQ(bad.itemId, 0u);
  EXPECT_EQ(bad.nodeId, 0u);

  kalvor::ItemRec rec{};
  ASSERT_EQ(Read(a.itemId, &rec), 0u);
  EXPECT_EQ(rec.xItemId.itemId, a.itemId);
  EXPECT_EQ(rec.itemType, 2u);
  EXPECT_TRUE(ItemHasDefaults(rec));
  ASSERT_EQ(Read(b.itemId, &rec), 0u);
  EXPECT_EQ(rec.itemType, 1u);
  EXPECT_EQ(Read(999, &rec), CAL_ITEM_NOT_FOUND);
}

// Who updates decides what is copied: the item itself sets its password but
// not its type; the system operator the type but never the password. No
// read, by the item or by the operator, carries the password.
TEST_F(ItemRequests, UpdateCopyRulesAndPasswordsStayInside) {
  ASSERT_EQ(SignOnAs(1), 0u);
  KalXItemId user{};
  ASSERT_EQ(Allocate(2, &user), 0u);
  // A newly allocated user has no password yet, so the default empty one signs it on.
  ASSERT_EQ(SignOnAs(user.itemId), 0u);
  kalvor::ItemRec rec{};
  ASSERT_EQ(Read(user.itemId, &rec), 0u);
  std::strcpy(rec.x400Name.surname, "Lindqvist");
  std::strcpy(rec.x400Name.givenName, "Mara");
  rec.itemType = 1;
  EXPECT_EQ(Update(rec), CAL_ITEM_TYPE_FIXED) << "an item may not change its own type";
  // The type goes back to the stored value; otherwise the password update below would be refused
  // for the same reason as the one above.
  rec.itemType = 2;
  std::strcpy(reinterpret_cast<char*>(rec.PassWord), "secret");
  rec.PassWordNeeded = 1;
  ASSERT_EQ(Update(rec), 0u);

  ASSERT_EQ(SignOnAs(1), 0u);
  kalvor::ItemRec seen{};
  ASSERT_EQ(Read(user.itemId, &seen), 0u);
  // The record goes back into wire form because NoPassword checks the field as it was sent.
  KalItem wire{};
  std::memcpy(&wire, &seen, sizeof wire);
  EXPECT_TRUE(NoPassword(wire));
  EXPECT_EQ(seen.PassWordNeeded, 1u) << "the flags stay";
  EXPECT_STREQ(seen.x400Name.surname, "Lindqvist");
  seen.itemType = 1;
  // The operator sends a type, a password and a name together. The update succeeds, but of the
  // three only the password must be ignored, as the two sign-ons below show.
  std::strcpy(reinterpret_cast<char*>(seen.PassWord), "other");
  std::strcpy(seen.x400Name.givenName, "Maria");
  ASSERT_EQ(Update(seen), 0u);

  EXPECT_EQ(SignOnAs(user.itemId, "other"), CAL_NO_RIGHT);
  ASSERT_EQ(SignOnAs(user.itemId, "secret"), 0u);
  ASSERT_EQ(Read(user.itemId, &seen), 0u);
  std::memcpy(&wire, &seen, sizeof wire);
  EXPECT_TRUE(NoPassword(wire));
  EXPECT_EQ(seen.itemType, 1u);
  EXPECT_STREQ(seen.x400Name.givenName, "Maria");

  // Its own record sent back as read keeps the password it does not carry.
  std::strcpy(seen.x400Name.initials, "K");
  // The record was read without its password, so the password field goes back empty. An empty
  // field must therefore mean no change and not a cleared password.
  ASSERT_EQ(Update(seen), 0u);
  ASSERT_EQ(SignOnAs(1), 0u);
  // If the update had cleared the password, this empty sign-on would succeed.
  EXPECT_EQ(SignOnAs(user.itemId, ""), CAL_NO_RIGHT);
  ASSERT_EQ(SignOnAs(user.itemId, "secret"), 0u);

  kalvor::ItemRec bad = seen;
  // Fills the surname to its last byte, leaving no terminating zero, which makes the record
  // invalid.
  std::memset(bad.x400Name.surname, 'x', sizeof bad.x400Name.surname);
  EXPECT_EQ(Update(bad), CAL_ITEM_INVALID);
}

TEST_F(ItemRequests, FindByUserName) {
  // The user has the initials K, yet is looked up below by surname and given name alone.
  const KalXItemId user = NamedUser("Lindqvist", "Mara", "K");
  struct Case {
    std::string name;
    MV_Status status;
  };
  // The four names are one that exists, one in the right form that nobody has, one without its
  // comma and one of 3000 characters.
  for (const Case& c :
       {Case{"Lindqvist, Mara", 0}, Case{"Nobody, Here", CAL_USER_NOT_FOUND},
        Case{"Lindqvist Mara", CAL_USER_NAME_BAD}, Case{std::string(3000, 'n'), ENG_STRING_TOO_LONG}}) {
    KalXItemId id{};
    EXPECT_EQ(FindUser(c.name, &id), c.status) << c.name.substr(0, 20);
    EXPECT_EQ(id.itemId, c.status == 0 ? user.itemId : 0u) << c.name.substr(0, 20);
  }
  // The over-long name came last in the loop, so this look-up shows that the connection can still
  // be used after it.
  KalXItemId id{};
  EXPECT_EQ(FindUser("Lindqvist, Mara", &id), 0u) << "the session went on";
}

// The cursor walks every item in id order; kinds 3 and 4 send names only.
TEST_F(ItemRequests, CursorInIdOrderWholeOrNamesOnly) {
  // This user is the last item allocated and so has the highest id, which is why it is expected at
  // the back of the list.
  const KalXItemId user = NamedUser("Lindqvist", "Mara");
  ASSERT_EQ(SignOnAs(user.itemId), 0u);
  kalvor::ItemRec rec{};
  ASSERT_EQ(Read(user.itemId, &rec), 0u);
  // Gives the list an item with a password; without one, the NoPassword loop would have nothing to
  // find.
  std::strcpy(reinterpret_cast<char*>(rec.PassWord), "pw");
  ASSERT_EQ(Update(rec), 0u);

  std::vector<KalItem> items;
  bool ended = false;
  ASSERT_EQ(Cursor(1, &items, &ended), 0u);
  EXPECT_TRUE(ended);
  ASSERT_GE(items.size(), 2u);
  for (std::size_t i = 1; i < items.size(); ++i) {
    // Puts the node in the high 16 bits and the item in the low ones, so ids sort by node first:
    // node 1, item 256 gives 65536 + 256 = 65792.
    const auto key = [](const KalItem& it) {
      return (std::uint32_t{it.xItemId.nodeId} << 16) | it.xItemId.itemId;
    };
    // Strictly less, so an item sent twice fails as well as one out of order.
    EXPECT_LT(key(items[i - 1]), key(items[i]));
  }
  for (const KalItem& it : items) EXPECT_TRUE(NoPassword(it)) << it.xItemId.itemId;
  EXPECT_STREQ(items.back().x400Name.surname, "Lindqvist");

  std::vector<KalItemName> names;
  ASSERT_EQ(Cursor(3, &names, &ended), 0u);
  ASSERT_EQ(names.size(), items.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_STREQ(names[i].x400Name.surname, items[i].x400Name.surname);
    EXPECT_EQ(names[i].pair0.itemId, 0u) << "only the name is sent";
  }
  // Asks for the next page of a cursor that has already ended: the answer is success with no
  // records, not an error.
  const KalU32 next{2}, k{1}, max{10};
  EXPECT_EQ(Page(REQ_dbItemsEnumerate,
                 {TrPutStruct(262, &next), TrPutStruct(I_MODE, &k), TrPutStruct(264, &kMode0),
                  TrPutStruct(I_U32, &max)},
                 I_ITEM, &items, &ended),
            0u);
  EXPECT_TRUE(items.empty());
  const KalU32 start{1}, bad{5};
  EXPECT_EQ(Page(REQ_dbItemsEnumerate,
                 {TrPutStruct(262, &start), TrPutStruct(I_MODE, &bad), TrPutStruct(264, &kMode0),
                  TrPutStruct(I_U32, &max)},
                 I_ITEM, &items, &ended),
            CAL_BAD_MODE);
  EXPECT_TRUE(items.empty());
  // A page of an item set the session does not have.
  const KalU32 set{4242};
  EXPECT_EQ(Page(REQ_dbItemEnum,
                 {TrPutStruct(262, &start), TrPutStruct(I_MODE, &kMode0), TrPutStruct(264, &set),
                  TrPutStruct(I_U32, &max)},
                 I_ITEM, &items, &ended),
            CAL_NO_SUCH_SET);
  EXPECT_TRUE(items.empty());
  // A missing set is not reported as a finished list, so a caller has to look at the status and
  // not wait for the end flag.
  EXPECT_FALSE(ended);
}

class GroupRequests : public ItemRequests {
 protected:
  MV_Status Create(const char* name, std::uint32_t privacy, KalXId* id) {
    KalGroup g{};
    g.privateFlag = privacy;
    std::strcpy(g.name, name);
    MV_Status status = 1;
    const MV_Status st = Call(trh_, REQ_dbGroupCreate, {TrPutStruct(I_MODE, &kMode0), TrPutStruct(I_GROUP, &g)},
                              {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_XGROUPID, id)});
    return st != 0 ? st : status;
  }
  MV_Status Get(const KalXId& id, KalGroup* g) {
    MV_Status status = 1;
    const MV_Status st = Call(trh_, REQ_dbGroupGetById,
                              {TrPutStruct(I_MODE, &kMode0), TrPutStruct(I_XGROUPID, &id)},
                              {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_GROUP, g)});
    return st != 0 ? st : status;
  }
  // The type is sent in the mode position. The records are sized before pointers to them are
  // taken, so they do not move while the list is built.
  MV_Status AddTo(const KalXId& id, std::uint32_t type, const std::vector<KalXItemId>& members) {
    const KalU32 t{type}, n{static_cast<std::uint32_t>(members.size())};
    std::vector<KalMember> recs(members.size());
    std::vector<TrPutItem> in{TrPutStruct(I_MODE, &t), TrPutStruct(I_XGROUPID, &id), TrPutStruct(I_U32, &n)};
    for (std::size_t i = 0; i < members.size(); ++i) {
      recs[i].member = members[i];
      in.push_back(TrPutStruct(291, &recs[i]));
    }
    MV_Status status = 1;
    const MV_Status st = Call(trh_, REQ_dbGroupAddTo, std::move(in), {TrGetStruct<I_ERRCODE>(&status)});
    return st != 0 ? st : status;
  }
  // 301, or 467 with a name: the set's groups through 302.
  MV_Status Select(const char* name, std::uint16_t node, std::vector<KalGroup>* groups) {
    // The include mask has every bit set and the exclude mask none, so the masks filter nothing
    // out.
    const KalU32 include{0xFFFFFFFFu}, exclude{0}, max{0};
    const KalU16 n{node};
    MV_Status status = 1;
    std::uint32_t set = 0, count = 0;
    KalU8 more{9};
    MV_Status st =
        name == nullptr
            ? Call(trh_, REQ_dbGroupSelect,
                   {TrPutStruct(I_MODE, &kMode0), TrPutStruct(289, &include), TrPutStruct(289, &exclude)},
                   {TrGetStruct<I_ERRCODE>(&status), TrGetStruct<I_U32>(&set), TrGetStruct<I_U32>(&count)})
            : Call(trh_, REQ_dbGroupSelectByName,
                   {TrPutStruct(I_MODE, &kMode0), TrPutStruct(I_NODEID, &n), TrPutStruct(289, &include),
                    TrPutStruct(289, &exclude), TrPutStruct(I_U32, &max), TrPutString(name)},
                   {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(264, &set), TrGetStruct<I_U32>(&count),
                    TrGetStruct<I_U8>(&more.value)});
    // After a failure there is no set to page through, so the caller's vector is left as it was.
    if (st != 0 || status != 0) return st != 0 ? st : status;
    const KalU32 call{1}, setId{set}, pageMax{100};
    bool ended = false;
    st = Page(REQ_dbGroupEnum,
              {TrPutStruct(262, &call), TrPutStruct(I_MODE, &kMode0), TrPutStruct(264, &setId),
               TrPutStruct(I_U32, &pageMax)},
              I_GROUP, groups, &ended);
    EXPECT_TRUE(ended);
    // The number announced by the selection must equal the number of groups in the page. This
    // holds for sets of up to 100 groups, the page limit used here.
    EXPECT_EQ(groups->size(), count);
    return st;
  }
};

TEST_F(GroupRequests, CreateReadMembersSelectAndDelete) {
  ASSERT_EQ(SignOnAs(1), 0u);
  KalXItemId owner{}, a{}, b{};
  ASSERT_EQ(Allocate(2, &owner), 0u);
  ASSERT_EQ(Allocate(2, &a), 0u);
  ASSERT_EQ(Allocate(2, &b), 0u);
  // The groups are created under this sign-on, and that is where the owner checked below comes
  // from.
  ASSERT_EQ(SignOnAs(owner.itemId), 0u);
  KalXId team{}, board{};
  ASSERT_EQ(Create("Team", 0, &team), 0u);
  ASSERT_EQ(Create("Board", 2, &board), 0u);
  EXPECT_GE(team.id, 4096u);
  EXPECT_EQ(board.id, team.id + 1);

  KalGroup g{};
  ASSERT_EQ(Get(team, &g), 0u);
  EXPECT_STREQ(g.name, "Team");
  EXPECT_EQ(g.pair16.itemId, 0u) << "the owner travels in the second position";
  EXPECT_EQ(g.pair20.itemId, owner.itemId);
  EXPECT_EQ(g.pair20.nodeId, 1u);

  // The repeated member refuses the whole list. Had a or b been added before the repeat was
  // noticed, the next call would answer CAL_GROUP_ALREADY_MEMBER.
  EXPECT_EQ(AddTo(board, 1, {a, b, a}), CAL_GROUP_MEMBER_TWICE);
  EXPECT_EQ(AddTo(board, 1, {a, b}), 0u) << "the session went on; nothing was added before";
  EXPECT_EQ(AddTo(board, 1, {a}), CAL_GROUP_ALREADY_MEMBER);

  std::vector<KalGroup> all, star, named;
  ASSERT_EQ(Select(nullptr, 0, &all), 0u);
  // With "*" the list must equal the unfiltered one, although node 9 is sent here and 0 with the
  // other name.
  ASSERT_EQ(Select("*", 9, &star), 0u);
  // The star stands for the rest of the name, so "Bo*" finds Board and leaves out Team.
  ASSERT_EQ(Select("Bo*", 0, &named), 0u);
  ASSERT_EQ(all.size(), 2u);
  ASSERT_EQ(star.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_STREQ(star[i].name, all[i].name);
  ASSERT_EQ(named.size(), 1u);
  EXPECT_STREQ(named[0].name, "Board");
  EXPECT_EQ(named[0].pair20.itemId, owner.itemId);

  MV_Status status = 1;
  ASSERT_EQ(Call(trh_, REQ_dbGroupDeleteById, {TrPutStruct(I_MODE, &kMode0), TrPutStruct(I_XGROUPID, &board)},
                 {TrGetStruct<I_ERRCODE>(&status)}),
            0u);
  EXPECT_EQ(status, 0u);
  // The pattern makes sure that the zeros checked below come from the answer. Unlike an item read,
  // a failed group read still sends its record.
  std::memset(&g, 0x5A, sizeof g);
  EXPECT_EQ(Get(board, &g), CAL_GROUP_NOT_FOUND);
  EXPECT_EQ(g.pair20.itemId, 0u) << "a zero group on failure";
  EXPECT_EQ(g.name[0], '\0');
}

}  // namespace
