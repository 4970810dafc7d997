// Records and sets: slot bytes after creation and connection against
// hand-made fixtures, creation and key lookup, field and record rewrites
// (keys, sorted sets, undo of a failed change), deletion, currency and
// navigation calls, the record scan, lock calls, and damaged set chains.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "dio.h"
#include "engine_fixture.h"
#include "keyfcns.h"
#include "recfcns.h"
#include "recorddb/records.h"
#include "task.h"

using namespace rdb;

namespace {

using rdbtest::t_reported;
using rdbtest::Task;

// ------------------------------------------------------------ recs.schema

constexpr std::int32_t kPerson = 10001, kVisit = 10002;
constexpr std::int32_t kPersonId = 1000, kPersonName = 1001, kVisitDay = 2000;
constexpr std::int32_t kPeople = 20000, kVisits = 20001;

// id is at 0, name from 4 and age at 14, which leaves ten bytes for the name. A longer one would
// run into the age. The array starts zeroed, so the name needs no terminator copied.
std::array<std::byte, 16> PersonData(std::int32_t id, const char* name, std::int16_t age) {
  std::array<std::byte, 16> d{};
  put_i32(d.data(), id);
  std::memcpy(d.data() + 4, name, std::strlen(name));
  put_i16(d.data() + 14, age);
  return d;
}

// day is at 0 and the note follows from 4, with room for eight bytes.
std::array<std::byte, 12> VisitData(std::int32_t day, const char* note) {
  std::array<std::byte, 12> d{};
  put_i32(d.data(), day);
  std::memcpy(d.data() + 4, note, std::strlen(note));
  return d;
}

// Returns one page of the file as stored: page 1 of size 256 is bytes 256 to 511. The tests close
// the database before calling it, so that what they compare has been written out. A page starting
// beyond the file's end makes substr throw.
std::string Page(const std::string& file, int page, int size) {
  return kaltest::ReadFile(file).substr(static_cast<std::size_t>(page * size), static_cast<std::size_t>(size));
}

// Writes the dictionary but opens nothing, because its tests open and close the database several
// times themselves.
class SlotFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rdbtest::WriteDictionary(inst_, "/db/recs.dbd", kaltest::ReadFile(rdbtest::DataPath("recs.schema")));
  }
  std::string DataFile() const { return inst_.drive() + "/db/recs.dat"; }

  kaltest::ScratchInstall inst_;
};

// Works in two sessions, each closed before the file is read: the first creates a person, the
// second connects her and adds two visits.
TEST_F(SlotFixtureTest, SlotBytesAfterFillnewAndConnect) {
  {
    Task t;
    ASSERT_EQ(d_open("\\db\\recs", "o", &t), 0);
    ASSERT_EQ(d_initialize(&t, 0), 0);
    // The layout the fixtures assume.
    const SchemaTables& tables = t.get()->context->tables;
    // The fixtures are raw bytes, so a changed layout should fail here with a clear number. The
    // figures fit together: person data is 16 bytes from offset 43, and 43 + 16 = 59 is the slot
    // size.
    ASSERT_EQ(tables.files[0].slot_size, 59);
    ASSERT_EQ(tables.records[1].data_offset, 43);
    ASSERT_EQ(tables.sets[1].pointer_offset, 15);
    ASSERT_EQ(tables.members[0].pointer_offset, 31);
    ASSERT_EQ(tables.records[2].data_offset, 18);
    // The four bytes of the id differ from one another, so the fixture also shows the byte order
    // in which it is stored.
    const auto ann = PersonData(0x01020304, "Ann", 7);
    ASSERT_EQ(d_fillnew(kPerson, ann.data(), &t, 0), 0);
    ASSERT_EQ(d_close(&t), 0);
  }
  EXPECT_TRUE(rdbtest::MatchesFixture(Page(DataFile(), 1, 256),
                                      rdbtest::ReadFixture(rdbtest::DataPath("recs_created.hex"))));
  {
    Task t;
    ASSERT_EQ(d_open("\\db\\recs", "o", &t), 0);
    const std::int32_t id = 0x01020304;
    // The find makes Ann the current record, which the next two calls depend on: d_connect inserts
    // her into kPeople, and d_setor makes her the owner of kVisits. No d_setor names an owner for
    // kPeople in this session; the connection must succeed without one.
    ASSERT_EQ(d_keyfind(kPersonId, &id, &t, 0), 0);
    ASSERT_EQ(d_connect(kPeople, &t, 0), 0);
    ASSERT_EQ(d_setor(kVisits, &t, 0), 0);
    const auto a = VisitData(100, "A");
    const auto b = VisitData(50, "B");
    // Creation leaves the visit current, so each d_connect has to follow its own d_fillnew
    // directly.
    ASSERT_EQ(d_fillnew(kVisit, a.data(), &t, 0), 0);
    ASSERT_EQ(d_connect(kVisits, &t, 0), 0);
    ASSERT_EQ(d_fillnew(kVisit, b.data(), &t, 0), 0);
    ASSERT_EQ(d_connect(kVisits, &t, 0), 0);
    ASSERT_EQ(d_close(&t), 0);
  }
  EXPECT_TRUE(rdbtest::MatchesFixture(Page(DataFile(), 1, 256),
                                      rdbtest::ReadFixture(rdbtest::DataPath("recs_connected.hex"))));
  // Page 0 is the file's header: the delete chain at 0, the next free slot at 4 and the change
  // counter at 8. Nothing was deleted, so the chain is empty.
  const std::string pg0 = Page(DataFile(), 0, 256);
  const auto* z = reinterpret_cast<const std::byte*>(pg0.data());
  EXPECT_EQ(get_i32(z), 0) << "delete chain";
  EXPECT_EQ(get_i32(z + 4), 5) << "next free slot";
  EXPECT_EQ(get_i32(z + 8), 3) << "one advance per change set";
}

// Stamps remembered and stored: records by the file's change counter, the
// "visits" set in its owner's set pointer.
TEST_F(SlotFixtureTest, StampsFollowTheFilesChangeCounter) {
  Task t;
  ASSERT_EQ(d_open("\\db\\recs", "o", &t), 0);
  ASSERT_EQ(d_initialize(&t, 0), 0);
  const auto ann = PersonData(1, "Ann", 7);
  ASSERT_EQ(d_fillnew(kPerson, ann.data(), &t, 0), 0);
  // Starts at a value no stamp has, so a call that returned 0 without storing anything would be
  // noticed.
  std::int32_t stamp = -1;
  ASSERT_EQ(d_utscr(&stamp, &t, 0), 0);
  EXPECT_EQ(stamp, 2);
  ASSERT_EQ(d_setor(kVisits, &t, 0), 0);
  ASSERT_EQ(d_utsco(kVisits, &stamp, &t, 0), 0);
  EXPECT_EQ(stamp, 2);
  ASSERT_EQ(d_utscs(kVisits, &stamp, &t, 0), 0);
  EXPECT_EQ(stamp, 2) << "set stamp given at the owner's creation";
  const auto v = VisitData(1, "x");
  ASSERT_EQ(d_fillnew(kVisit, v.data(), &t, 0), 0);
  ASSERT_EQ(d_connect(kVisits, &t, 0), 0);
  ASSERT_EQ(d_utscm(kVisits, &stamp, &t, 0), 0);
  EXPECT_EQ(stamp, 0) << "a visit carries no stamps";
  // No person has been found in or connected to kPeople, so that set has no current member to take
  // a stamp from.
  EXPECT_EQ(d_utscm(kPeople, &stamp, &t, 0), DBE_NO_MEMBER);
  // A new change set: the next change advances the counter once.
  ASSERT_EQ(d_close(&t), 0);
  ASSERT_EQ(d_open("\\db\\recs", "o", &t), 0);
  const std::int32_t id = 1;
  ASSERT_EQ(d_keyfind(kPersonId, &id, &t, 0), 0);
  const std::int16_t age = 8;
  // Age goes from 7 to 8, a real change, so it is the write that moves the counter from 2 to 3.
  ASSERT_EQ(d_crwrite(1002, &age, &t, 0), 0);
  ASSERT_EQ(d_utscr(&stamp, &t, 0), 0);
  EXPECT_EQ(stamp, 3);
  // Writes the same age again and then disconnects, still within the same change set. The set
  // stamp checked at the end moves from 2 to 3 and not to 4.
  ASSERT_EQ(d_crwrite(1002, &age, &t, 0), 0);
  ASSERT_EQ(d_setor(kVisits, &t, 0), 0);
  ASSERT_EQ(d_findfm(kVisits, &t, 0), 0);
  // The visit is the only member, so nothing follows it and the successful disconnection reports
  // the end of the set.
  ASSERT_EQ(d_discon(kVisits, &t, 0), DB_END_OF_SET);
  ASSERT_EQ(d_utscs(kVisits, &stamp, &t, 0), 0);
  EXPECT_EQ(stamp, 3);
}

// ------------------------------------------------------------ shop.schema

constexpr std::int32_t kItem = 10001, kPart = 10002;
// kPos is a key group made of x (kX) and the y after it, so it is written and found as one value.
// Item fields end at 1005.
constexpr std::int32_t kCode = 1000, kTag = 1001, kCat = 1002, kPos = 1003, kX = 1004;
// kIx is the compound key over kItemCode and kSeq. The label between them and kIx is field 2002,
// which the tests write as a plain number.
constexpr std::int32_t kItemCode = 2000, kSeq = 2001, kIx = 2003;
// The tests rely on how each set orders its members: kItems puts a new one first, kParts sorts
// upwards by seq, kRParts downwards by seq, and kQueue inserts after the current member.
constexpr std::int32_t kItems = 20000, kParts = 20001, kRParts = 20002, kQueue = 20003;

// Input for ItemData. code must be unique among items, and so must the pair x and y; tag and cat
// may repeat.
struct Item {
  std::int32_t code = 0;
  const char* tag = "";
  std::int16_t cat = 0, x = 0, y = 0;
};

// tag has the eight bytes from 4 to 11, followed by cat at 12, x at 14 and y at 16. Bytes 18 and
// 19 stay zero so that whole records can be compared.
std::array<std::byte, 20> ItemData(const Item& i) {
  std::array<std::byte, 20> d{};
  put_i32(d.data(), i.code);
  std::memcpy(d.data() + 4, i.tag, std::strlen(i.tag));
  put_i16(d.data() + 12, i.cat);
  put_i16(d.data() + 14, i.x);
  put_i16(d.data() + 16, i.y);
  return d;
}

// item is at 0, seq at 4, and label has the six bytes from 6 to the end.
std::array<std::byte, 12> PartData(std::int32_t item, std::int16_t seq, const char* label) {
  std::array<std::byte, 12> d{};
  put_i32(d.data(), item);
  put_i16(d.data() + 4, seq);
  std::memcpy(d.data() + 6, label, std::strlen(label));
  return d;
}

// A compound key value in the caller's form: item code, then sequence.
std::array<std::byte, 6> Ix(std::int32_t item, std::int16_t seq) {
  std::array<std::byte, 6> v{};
  put_i32(v.data(), item);
  put_i16(v.data() + 4, seq);
  return v;
}

// The value of the kPos group in the caller's form: x, then y, without padding.
std::array<std::byte, 4> Pos(std::int16_t x, std::int16_t y) {
  std::array<std::byte, 4> v{};
  put_i16(v.data(), x);
  put_i16(v.data() + 2, y);
  return v;
}

// Opens a fresh shop database for each test. The helpers work through the task's currency, so most
// of them move the current record; a test that needs a certain record afterwards sets it again.
// Some tests change ctx_ directly to create states the calls would not produce.
class ShopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rdbtest::WriteDictionary(inst_, "/db/shop.dbd", kaltest::ReadFile(rdbtest::DataPath("shop.schema")));
    ASSERT_EQ(d_open("\\db\\shop", "o", &t_), 0);
    ASSERT_EQ(d_initialize(&t_, 0), 0);
    ctx_ = t_.get()->context;
  }

  // Leaves the new item current and returns its address. A code or x and y pair already in use
  // fails the expectation, and the address returned is then not that of a new item.
  DB_ADDRESS NewItem(const Item& i) {
    const auto d = ItemData(i);
    EXPECT_EQ(d_fillnew(kItem, d.data(), &t_, 0), 0);
    DB_ADDRESS a = 0;
    EXPECT_EQ(d_crget(&a, &t_, 0), 0);
    return a;
  }
  // The pair of item and seq must be new. `item` is just a stored number: it need not match an
  // existing item, and the part is in no set until Connect is called.
  DB_ADDRESS NewPart(std::int32_t item, std::int16_t seq, const char* label) {
    const auto d = PartData(item, seq, label);
    EXPECT_EQ(d_fillnew(kPart, d.data(), &t_, 0), 0);
    DB_ADDRESS a = 0;
    EXPECT_EQ(d_crget(&a, &t_, 0), 0);
    return a;
  }
  // Makes `owner` the owner of `set` and connects `member` to it.
  void Connect(std::int32_t set, DB_ADDRESS owner, DB_ADDRESS member) {
    // The owner has to be current for d_setor and the member for d_connect, hence the two d_crset
    // calls in this order. Afterwards the member is the current record and `owner` stays the set's
    // current owner.
    ASSERT_EQ(d_crset(&owner, &t_, 0), 0);
    ASSERT_EQ(d_setor(set, &t_, 0), 0);
    ASSERT_EQ(d_crset(&member, &t_, 0), 0);
    ASSERT_EQ(d_connect(set, &t_, 0), 0);
  }
  // The members of `owner`'s occurrence of `set`, first to last.
  std::vector<DB_ADDRESS> Members(std::int32_t set, DB_ADDRESS owner) {
    // Walks with the currency calls, so it leaves the last member current, or the owner if the set
    // is empty, and makes `owner` the set's owner.
    std::vector<DB_ADDRESS> out;
    EXPECT_EQ(d_crset(&owner, &t_, 0), 0);
    EXPECT_EQ(d_setor(set, &t_, 0), 0);
    for (DB_STATUS st = d_findfm(set, &t_, 0); st == 0; st = d_findnm(set, &t_, 0)) {
      DB_ADDRESS a = 0;
      EXPECT_EQ(d_crget(&a, &t_, 0), 0);
      out.push_back(a);
      // Stops a walk over a circular chain; the comparison in the test then fails on the list.
      if (out.size() > 100) break;
    }
    return out;
  }
  // The record a key value finds, 0 for none.
  DB_ADDRESS Find(std::int32_t field, const void* value) {
    // A hit makes the found record current. A miss must be exactly DB_NOT_FOUND, so that an error
    // is not mistaken for an absent value.
    const DB_STATUS st = d_keyfind(field, value, &t_, 0);
    DB_ADDRESS a = 0;
    if (st == 0) {
      EXPECT_EQ(d_crget(&a, &t_, 0), 0);
    } else {
      EXPECT_EQ(st, DB_NOT_FOUND);
    }
    return a;
  }
  // The key layer and the field table work by index, while the d_ calls take field numbers.
  std::int32_t FieldIndex(std::int32_t number) {
    std::int32_t index = -1;
    EXPECT_EQ(field_number_to_index(&index, number, &t_, 0), 0);
    return index;
  }
  // The next slot file 0 would hand out. Read before and after a refused creation, it shows
  // whether a slot was used up.
  std::int32_t NextSlot() { return dio_next_slot(0); }

  kaltest::ScratchInstall inst_;
  Task t_;
  TASK_CONTEXT* ctx_ = nullptr;
};

// In a shared database a record type's lock covers its compound keys too.
TEST_F(ShopTest, ACompoundKeyIsReadUnderItsRecordsLockInASharedDatabase) {
  // The part is made in the unshared database, which is then closed so that a second task can open
  // it shared.
  const DB_ADDRESS part = NewPart(1, 2, "a");
  ASSERT_EQ(d_close(&t_), 0);
  Task s;
  // The lock mode and the user id are set before d_open, which needs them for shared access.
  ASSERT_EQ(d_lockcomm(LMC_INTERNAL, &s), 0);
  ASSERT_EQ(d_dbuserid("reader", &s), 0);
  ASSERT_EQ(d_open("\\db\\shop", "s", &s), 0);
  const LOCK_REQUEST parts[] = {{kPart, 'r'}};
  ASSERT_EQ(d_lock(1, parts, &s, 0), 0);
  const auto v = Ix(1, 2);
  EXPECT_EQ(d_keyfind(kIx, v.data(), &s, 0), 0);
  DB_ADDRESS found = 0;
  EXPECT_EQ(d_crget(&found, &s, 0), 0);
  EXPECT_EQ(found, part);
  EXPECT_EQ(d_freeall(&s), 0);
  // The same find as above, now refused because the lock on parts has been given up; this shows
  // that it was the record lock that allowed it.
  EXPECT_EQ(d_keyfind(kIx, v.data(), &s, 0), DBE_UNLOCKED);
}

// ---------------------------------------------------------------- creation

TEST_F(ShopTest, DuplicateUniqueValuesAreRefusedBeforeASlotIsTaken) {
  const DB_ADDRESS a = NewItem({1, "t", 0, 1, 1});
  const std::int32_t next = NextSlot();
  struct Case {
    const char* what;
    Item item;
  };
  // Each case breaks one rule alone: the first repeats code 1 at the free position 2,2, the second
  // uses the free code 2 at the taken position 1,1.
  for (const Case& c : {Case{"same code", {1, "u", 0, 2, 2}}, Case{"same position group", {2, "u", 0, 1, 1}}}) {
    const auto d = ItemData(c.item);
    EXPECT_EQ(d_fillnew(kItem, d.data(), &t_, 0), DB_DUPLICATE) << c.what;
    EXPECT_EQ(NextSlot(), next) << c.what;
    DB_ADDRESS cur_addr = 0;
    EXPECT_EQ(d_crget(&cur_addr, &t_, 0), 0);
    EXPECT_EQ(cur_addr, a) << "the current record stays";
  }
  const auto p1 = PartData(1, 1, "a");
  ASSERT_EQ(d_fillnew(kPart, p1.data(), &t_, 0), 0);
  EXPECT_EQ(d_fillnew(kPart, p1.data(), &t_, 0), DB_DUPLICATE) << "same compound key";
  EXPECT_TRUE(t_reported.empty()) << "conditions are not reported";
}

TEST_F(ShopTest, AnOptionalKeyIsNotStoredAtCreation) {
  const DB_ADDRESS a = NewItem({1, "same", 0, 1, 1});
  const DB_ADDRESS b = NewItem({2, "same", 0, 2, 2});
  EXPECT_NE(a, b);
  // Sized to the eight bytes the tag takes in the record, with zeros after the text.
  const char same[8] = "same";
  EXPECT_EQ(Find(kTag, same), 0u);
  std::byte* slot = nullptr;
  ASSERT_EQ(dio_read_slot(a, false, &slot), 0);
  EXPECT_EQ(rec_test_optkey_bit(&ctx_->tables.fields[static_cast<std::size_t>(FieldIndex(kTag))], slot), 0);
}

// Stages code, tag and position but leaves out cat, which is neither unique nor optional, so the
// first d_makenew must fail without taking a slot. The tag is optional: staging it neither
// satisfies the call nor puts it into the record.
TEST_F(ShopTest, MakenewNeedsEveryStoredAndEveryUniqueKeyStaged) {
  const std::int32_t code = 7;
  const std::int16_t cat = 3;
  const auto pos = Pos(4, 5);
  ASSERT_EQ(d_stagekey(kCode, &code, &t_, 0), 0);
  const char tag[8] = "tg";
  ASSERT_EQ(d_stagekey(kTag, tag, &t_, 0), 0);
  ASSERT_EQ(d_stagekey(kPos, pos.data(), &t_, 0), 0);
  const std::int32_t next = NextSlot();
  EXPECT_EQ(d_makenew(kItem, &t_, 0), DBE_KEY_REQUIRED) << "the category key is missing";
  EXPECT_EQ(NextSlot(), next);
  ASSERT_EQ(d_stagekey(kCat, &cat, &t_, 0), 0);
  ASSERT_EQ(d_makenew(kItem, &t_, 0), 0);
  std::array<std::byte, 20> data{};
  ASSERT_EQ(d_recread(data.data(), &t_, 0), 0);
  EXPECT_EQ(data, ItemData({7, "", 3, 4, 5})) << "only the keys stored at creation are copied";
  EXPECT_EQ(Find(kTag, tag), 0u);
  EXPECT_NE(Find(kPos, pos.data()), 0u);
  // Code 7 and position 4,5 are still staged and now belong to the item just made, so a second
  // call collides with it.
  EXPECT_EQ(d_makenew(kItem, &t_, 0), DB_DUPLICATE) << "the staged values stay for the next call";

  // Clears what the calls above may have left, so that the check for no reports covers just the
  // two system record calls that follow.
  t_reported.clear();
  ctx_->status = 0;
  EXPECT_EQ(d_makenew(10000, &t_, 0), -22);
  EXPECT_EQ(d_fillnew(10000, data.data(), &t_, 0), -22);
  EXPECT_TRUE(t_reported.empty()) << "the system record is refused without a report";
  EXPECT_EQ(d_makenew(kPart, &t_, 0), -39);
  EXPECT_EQ(d_stagekey(2002, tag, &t_, 0), -17) << "label is not a key";
  EXPECT_EQ(d_makenew(10009, &t_, 0), DBE_BAD_RECORD);
}

// --------------------------------------------------------------------- keys

TEST_F(ShopTest, KeyStepsRestartAfterTheEndAndAfterAFindWithoutValue) {
  // Created as 5, 3, 9, so a scan in creation order could not pass for one in key order. The
  // differing x values keep the positions unique.
  const DB_ADDRESS a5 = NewItem({5, "", 0, 5, 0});
  const DB_ADDRESS a3 = NewItem({3, "", 0, 3, 0});
  const DB_ADDRESS a9 = NewItem({9, "", 0, 9, 0});
  auto current = [&] {
    DB_ADDRESS a = 0;
    EXPECT_EQ(d_crget(&a, &t_, 0), 0);
    return a;
  };
  const std::int32_t nine = 9;
  ASSERT_EQ(d_keyfind(kCode, &nine, &t_, 0), 0);
  ASSERT_EQ(d_keyfind(kCode, nullptr, &t_, 0), 0);
  EXPECT_EQ(current(), a9) << "a find without value keeps the current record";
  ASSERT_EQ(d_keynext(kCode, &t_, 0), 0);
  EXPECT_EQ(current(), a3) << "and the next step starts at the first value";
  ASSERT_EQ(d_keynext(kCode, &t_, 0), 0);
  EXPECT_EQ(current(), a5);
  ASSERT_EQ(d_keynext(kCode, &t_, 0), 0);
  EXPECT_EQ(current(), a9);
  EXPECT_EQ(d_keynext(kCode, &t_, 0), DB_NOT_FOUND);
  EXPECT_EQ(current(), a9);
  ASSERT_EQ(d_keynext(kCode, &t_, 0), 0);
  EXPECT_EQ(current(), a3) << "after the end the scan begins again";
  ASSERT_EQ(d_keyfrst(kCode, &t_, 0), 0);
  EXPECT_EQ(current(), a3);
  // The scan stands on the first value, so stepping back runs off the start. That loses the
  // position, and the next step back begins at the other end.
  EXPECT_EQ(d_keyprev(kCode, &t_, 0), DB_NOT_FOUND);
  ASSERT_EQ(d_keyprev(kCode, &t_, 0), 0);
  EXPECT_EQ(current(), a9) << "backwards from no position starts at the last";
  const std::int32_t four = 4;
  // 4 lies between 3 and 5. The miss still leaves a position there, which the following step uses.
  EXPECT_EQ(d_keyfind(kCode, &four, &t_, 0), DB_NOT_FOUND);
  ASSERT_EQ(d_keynext(kCode, &t_, 0), 0);
  EXPECT_EQ(current(), a5) << "after a miss, the first value greater";
  EXPECT_EQ(d_keyfrst(2002, &t_, 0), -17);
  EXPECT_EQ(d_keyfind(1999, &four, &t_, 0), DBE_BAD_FIELD);
  // The item has six fields: 1009 would be the part's compound key, counted
  // on from the item's first field.
  EXPECT_EQ(d_keyfind(1009, &four, &t_, 0), DBE_BAD_FIELD);
  // 1006 is one past the item's last field, 1005.
  std::int32_t read = 0;
  EXPECT_EQ(d_crread(1006, &read, &t_, 0), DBE_BAD_FIELD);
}

TEST_F(ShopTest, CompoundKeysAreFoundByTheCallersFormAndOrderDescendingComponents) {
  const DB_ADDRESS p11 = NewPart(1, 1, "a");
  const DB_ADDRESS p13 = NewPart(1, 3, "b");
  const DB_ADDRESS p12 = NewPart(1, 2, "c");
  const DB_ADDRESS p21 = NewPart(2, 1, "d");
  const auto v = Ix(1, 2);
  EXPECT_EQ(Find(kIx, v.data()), p12);
  std::vector<DB_ADDRESS> order;
  for (DB_STATUS st = d_keyfrst(kIx, &t_, 0); st == 0; st = d_keynext(kIx, &t_, 0)) {
    DB_ADDRESS a = 0;
    EXPECT_EQ(d_crget(&a, &t_, 0), 0);
    order.push_back(a);
  }
  // Item goes up and seq goes down: (1,3), (1,2), (1,1), then (2,1). Plain ascending order would
  // have put p11 first.
  EXPECT_EQ(order, (std::vector<DB_ADDRESS>{p13, p12, p11, p21}));
  std::array<std::byte, 6> read{};
  ASSERT_EQ(d_crset(&p13, &t_, 0), 0);
  ASSERT_EQ(d_crread(kIx, read.data(), &t_, 0), 0);
  EXPECT_EQ(read, Ix(1, 3)) << "a compound key is read in the caller's form";
}

// ------------------------------------------------------------- field writes

TEST_F(ShopTest, FieldWritesKeepKeysAndUniqueness) {
  const DB_ADDRESS a = NewItem({1, "", 0, 1, 1});
  const DB_ADDRESS b = NewItem({2, "", 0, 2, 2});
  ASSERT_EQ(d_crset(&a, &t_, 0), 0);
  const std::int32_t two = 2, three = 3;
  // Code 2 belongs to b. The check has to look that entry up, yet must not leave b as the current
  // record, which the next lines confirm.
  EXPECT_EQ(d_crwrite(kCode, &two, &t_, 0), DB_DUPLICATE);
  DB_ADDRESS now = 0;
  EXPECT_EQ(d_crget(&now, &t_, 0), 0);
  EXPECT_EQ(now, a) << "the check keeps the current record";
  std::int32_t code = 0;
  ASSERT_EQ(d_crread(kCode, &code, &t_, 0), 0);
  EXPECT_EQ(code, 1);
  ASSERT_EQ(d_crwrite(kCode, &three, &t_, 0), 0);
  const std::int32_t one = 1;
  EXPECT_EQ(Find(kCode, &one), 0u);
  EXPECT_EQ(Find(kCode, &three), a);

  // A member of a key group takes the group's key out and back in.
  ASSERT_EQ(d_crset(&a, &t_, 0), 0);
  const std::int16_t x = 7;
  // Only x is written, but it is part of kPos, so the group's entry moves from (1,1) to (7,1).
  ASSERT_EQ(d_crwrite(kX, &x, &t_, 0), 0);
  const auto old_pos = Pos(1, 1), new_pos = Pos(7, 1);
  EXPECT_EQ(Find(kPos, old_pos.data()), 0u);
  EXPECT_EQ(Find(kPos, new_pos.data()), a);
  // The whole group at once, to a value another item holds.
  const auto taken = Pos(2, 2);
  ASSERT_EQ(d_crset(&a, &t_, 0), 0);
  EXPECT_EQ(d_crwrite(kPos, taken.data(), &t_, 0), DB_DUPLICATE);
  const auto free_pos = Pos(8, 8);
  ASSERT_EQ(d_crwrite(kPos, free_pos.data(), &t_, 0), 0);
  EXPECT_EQ(Find(kPos, new_pos.data()), 0u);
  EXPECT_EQ(Find(kPos, free_pos.data()), a);
  EXPECT_EQ(Find(kPos, taken.data()), b);

  // The same value again: neither the slot nor its stamp changes.
  ASSERT_EQ(d_crset(&a, &t_, 0), 0);
  std::int32_t before = 0, after = 0;
  ASSERT_EQ(d_utscr(&before, &t_, 0), 0);
  // Reopening starts a new change set. Within the old one a needless rewrite would get the same
  // counter value and go unnoticed; now it would raise the stamp.
  ASSERT_EQ(d_close(&t_), 0);
  ASSERT_EQ(d_open("\\db\\shop", "o", &t_), 0);
  ASSERT_EQ(d_crset(&a, &t_, 0), 0);
  ASSERT_EQ(d_crwrite(kPos, free_pos.data(), &t_, 0), 0);
  ASSERT_EQ(d_utscr(&after, &t_, 0), 0);
  EXPECT_EQ(after, before);

  struct Refusal {
    std::int32_t field;
    DB_STATUS status;
  };
  const std::int32_t value = 1;
  // The compound key as a whole is refused with -15 and its components with -39, although the
  // current record is an item: the kind of field decides.
  for (const Refusal& r : {Refusal{kIx, -15}, Refusal{kItemCode, -39}, Refusal{kSeq, -39}}) {
    EXPECT_EQ(d_crwrite(r.field, &value, &t_, 0), r.status) << r.field;
  }
  // Address 0 leaves the task without a current record.
  const DB_ADDRESS none = 0;
  ASSERT_EQ(d_crset(&none, &t_, 0), 0);
  EXPECT_EQ(d_crwrite(kCode, &value, &t_, 0), DBE_NO_CURRENT);
}

TEST_F(ShopTest, ASortFieldChangeMovesTheMemberAheadOfEqualOnes) {
  const DB_ADDRESS item = NewItem({1, "", 0, 0, 0});
  std::vector<DB_ADDRESS> parts;
  std::int32_t code = 10;
  // The item numbers 10 to 13 keep the compound keys unique, since two parts share seq 3.
  for (std::int16_t seq : {5, 3, 1, 3}) parts.push_back(NewPart(code++, seq, "p"));
  for (DB_ADDRESS p : parts) {
    Connect(kParts, item, p);
    Connect(kRParts, item, p);
  }
  // A new member goes ahead of the members equal to it.
  EXPECT_EQ(Members(kParts, item), (std::vector<DB_ADDRESS>{parts[2], parts[3], parts[1], parts[0]}));
  EXPECT_EQ(Members(kRParts, item), (std::vector<DB_ADDRESS>{parts[0], parts[3], parts[1], parts[2]}));

  // The member with 5 becomes 3: behind the smaller, ahead of the equal ones,
  // in both sets; its compound key follows.
  std::array<std::byte, 12> data{};
  ASSERT_EQ(d_crset(&parts[0], &t_, 0), 0);
  ASSERT_EQ(d_recread(data.data(), &t_, 0), 0);
  // Offset 4 is seq in the layout of PartData. Changing it touches the sort field of both sets and
  // the compound key at once.
  put_i16(data.data() + 4, 3);
  ASSERT_EQ(d_recwrite(data.data(), &t_, 0), 0);
  EXPECT_EQ(Members(kParts, item), (std::vector<DB_ADDRESS>{parts[2], parts[0], parts[3], parts[1]}));
  // The order looks the same as before, but for another reason: without parts[0] the chain has seq
  // 3, 3, 1, and its new 3 goes ahead of both equals.
  EXPECT_EQ(Members(kRParts, item), (std::vector<DB_ADDRESS>{parts[0], parts[3], parts[1], parts[2]}));
  const auto old_ix = Ix(10, 5), new_ix = Ix(10, 3);
  EXPECT_EQ(Find(kIx, old_ix.data()), 0u);
  EXPECT_EQ(Find(kIx, new_ix.data()), parts[0]);
  DB_ADDRESS now = 0;
  ASSERT_EQ(d_crget(&now, &t_, 0), 0);
  EXPECT_EQ(now, parts[0]);

  // A compound key taken by another part: nothing changes.
  put_i32(data.data(), 11);
  ASSERT_EQ(d_crset(&parts[0], &t_, 0), 0);
  EXPECT_EQ(d_recwrite(data.data(), &t_, 0), DB_DUPLICATE);
  std::array<std::byte, 12> still{};
  ASSERT_EQ(d_recread(still.data(), &t_, 0), 0);
  EXPECT_EQ(get_i32(still.data()), 10);
  EXPECT_EQ(Find(kIx, new_ix.data()), parts[0]);

  // Through the set's current member, as the current record's write.
  ASSERT_EQ(d_crset(&item, &t_, 0), 0);
  ASSERT_EQ(d_setor(kParts, &t_, 0), 0);
  ASSERT_EQ(d_findfm(kParts, &t_, 0), 0);
  const std::int16_t seq = 1;
  EXPECT_EQ(d_csmwrite(kParts, kSeq, &seq, &t_, 0), -39) << "seq is a compound key component";
  const char new_label[6] = "new";
  EXPECT_EQ(d_csmwrite(kParts, 2002, new_label, &t_, 0), 0);
  // parts[2], with seq 1, is the first member of kParts and so the set's current member after
  // d_findfm; the write must have reached it.
  ASSERT_EQ(d_crset(&parts[2], &t_, 0), 0);
  char label[6] = {};
  ASSERT_EQ(d_crread(2002, label, &t_, 0), 0);
  EXPECT_STREQ(label, "new");
}

// A change whose key insertion fails puts back the entries it had taken out.
// The failure is made by storing the very entry the change is about to
// insert, which the key layer refuses.
TEST_F(ShopTest, FailedChangesPutTheirKeyEntriesBack) {
  const DB_ADDRESS a = NewItem({1, "", 4, 1, 1});
  const std::int16_t planted_cat = 5;
  // Several items may share a category, so no uniqueness check stops the change early. It gets as
  // far as the insertion, which fails because (5, a) is there already.
  ASSERT_EQ(key_insert(FieldIndex(kCat), reinterpret_cast<const std::byte*>(&planted_cat), a), 0);

  ASSERT_EQ(d_crset(&a, &t_, 0), 0);
  EXPECT_EQ(d_crwrite(kCat, &planted_cat, &t_, 0), DBE_SYSTEM);
  std::int16_t cat = 0;
  ASSERT_EQ(d_crread(kCat, &cat, &t_, 0), 0);
  EXPECT_EQ(cat, 4) << "the slot keeps its value";
  const std::int16_t four = 4;
  EXPECT_EQ(Find(kCat, &four), a) << "and its entry is back";

  // A whole-record write fails on its second key: the first comes back.
  auto data = ItemData({2, "", 5, 1, 1});
  ASSERT_EQ(d_crset(&a, &t_, 0), 0);
  EXPECT_EQ(d_recwrite(data.data(), &t_, 0), DBE_SYSTEM);
  const std::int32_t one = 1, two = 2;
  EXPECT_EQ(Find(kCode, &one), a);
  EXPECT_EQ(Find(kCode, &two), 0u);
  EXPECT_EQ(Find(kCat, &four), a);
  std::array<std::byte, 20> now{};
  ASSERT_EQ(d_crset(&a, &t_, 0), 0);
  ASSERT_EQ(d_recread(now.data(), &t_, 0), 0);
  EXPECT_EQ(now, ItemData({1, "", 4, 1, 1}));

  // A delete that finds one of its entries missing puts back the others and
  // leaves the record.
  const auto pos = Pos(1, 1);
  // Takes the position entry out underneath the record layer, so the delete finds one of the
  // entries it must remove gone.
  ASSERT_EQ(key_delete(FieldIndex(kPos), pos.data(), a), 0);
  ASSERT_EQ(d_crset(&a, &t_, 0), 0);
  EXPECT_EQ(d_delete(&t_, 0), -910);
  EXPECT_EQ(Find(kCode, &one), a);
  EXPECT_EQ(Find(kCat, &four), a);
  ASSERT_EQ(d_crset(&a, &t_, 0), 0) << "the record is still there";
}

// ----------------------------------------------------------------- deletion

TEST_F(ShopTest, DeleteRefusesOwnersMembersAndTheSystemRecord) {
  const DB_ADDRESS item = NewItem({1, "", 0, 1, 1});
  const DB_ADDRESS part = NewPart(1, 1, "p");
  Connect(kParts, item, part);
  const DB_ADDRESS sys = ctx_->dbs[0].system_record;
  struct Case {
    DB_ADDRESS addr;
    DB_STATUS status;
  };
  // The system record gives -22, an owner with members -12 and a connected member -13. Each record
  // is still needed below, so a refusal must change nothing.
  for (const Case& c : {Case{sys, -22}, Case{item, -12}, Case{part, -13}}) {
    ASSERT_EQ(d_crset(&c.addr, &t_, 0), 0);
    EXPECT_EQ(d_delete(&t_, 0), c.status);
  }
  ASSERT_EQ(d_crset(&item, &t_, 0), 0);
  ASSERT_EQ(d_setor(kParts, &t_, 0), 0);
  ASSERT_EQ(d_findfm(kParts, &t_, 0), 0);
  ASSERT_EQ(d_discon(kParts, &t_, 0), DB_END_OF_SET);
  ASSERT_EQ(d_crset(&part, &t_, 0), 0);
  ASSERT_EQ(d_delete(&t_, 0), 0);
  DB_ADDRESS now = 0;
  EXPECT_EQ(d_crget(&now, &t_, 0), DBE_NO_CURRENT);
  EXPECT_EQ(d_crset(&part, &t_, 0), DB_DELETED);
  EXPECT_EQ(d_crget(&now, &t_, 0), DBE_NO_CURRENT) << "a deleted record is not made current";
  // Deleting the part must also take out its compound key entry.
  const auto ix = Ix(1, 1);
  EXPECT_EQ(Find(kIx, ix.data()), 0u);

  // The item's stamps become the counter of the change set that deletes it.
  ASSERT_EQ(d_crset(&item, &t_, 0), 0);
  ASSERT_EQ(d_delete(&t_, 0), 0);
  std::byte* slot = nullptr;
  // The slot layer still reads a deleted slot, which lets the test look at its flag and stamps.
  ASSERT_EQ(dio_read_slot(item, false, &slot), 0);
  // Bit 0x8000 in the slot's first two bytes marks it as deleted. The stamps are at offsets 6 and
  // 10.
  EXPECT_NE(get_i16(slot) & 0x8000, 0);
  EXPECT_EQ(get_i32(slot + 6), ctx_->pg0[0].timestamp);
  EXPECT_EQ(get_i32(slot + 10), ctx_->pg0[0].timestamp);
  // Set directly because d_crset refuses a deleted address, as shown above for the part.
  ctx_->current_record = item;  // as if another user had deleted it
  std::array<std::byte, 20> data{};
  EXPECT_EQ(d_recread(data.data(), &t_, 0), DB_DELETED);
  EXPECT_EQ(d_delete(&t_, 0), DB_DELETED);
}

TEST_F(ShopTest, DisdelDisconnectsEverythingAndDeletes) {
  const DB_ADDRESS sys = ctx_->dbs[0].system_record;
  const DB_ADDRESS other = NewItem({9, "", 0, 9, 9});
  const DB_ADDRESS item = NewItem({1, "", 0, 1, 1});
  // The item ends up as a member of one set and the owner of two, with p2 in both of those, so
  // d_disdel has connections to undo in each direction.
  Connect(kItems, sys, other);
  Connect(kItems, sys, item);
  const DB_ADDRESS p1 = NewPart(1, 1, "a"), p2 = NewPart(1, 2, "b");
  Connect(kParts, item, p1);
  Connect(kParts, item, p2);
  Connect(kRParts, item, p2);
  ASSERT_EQ(d_crset(&item, &t_, 0), 0);
  ASSERT_EQ(d_disdel(&t_, 0), 0);
  EXPECT_EQ(Members(kItems, sys), std::vector<DB_ADDRESS>{other});
  for (DB_ADDRESS p : {p1, p2}) {
    ASSERT_EQ(d_crset(&p, &t_, 0), 0) << "members stay";
    EXPECT_EQ(d_setmr(kParts, &t_, 0), -16) << "disconnected";
  }
  ASSERT_EQ(d_crset(&item, &t_, 0), DB_DELETED);
  DB_ADDRESS none = 0;
  // The Connect calls had made p2 the current member of kParts. That currency must not outlive the
  // disconnection.
  EXPECT_EQ(d_csmget(kParts, &none, &t_, 0), DBE_NO_MEMBER);
  const DB_ADDRESS sys_addr = sys;
  ASSERT_EQ(d_crset(&sys_addr, &t_, 0), 0);
  EXPECT_EQ(d_disdel(&t_, 0), -22);
}

// ----------------------------------------------------------------- currency

TEST_F(ShopTest, CurrencyCallsCheckTypesAndConnections) {
  const DB_ADDRESS sys = ctx_->dbs[0].system_record;
  const DB_ADDRESS item = NewItem({1, "", 0, 1, 1});
  const DB_ADDRESS item2 = NewItem({2, "", 0, 2, 2});
  const DB_ADDRESS part = NewPart(1, 1, "p");
  const DB_ADDRESS loose = NewPart(1, 2, "q");
  Connect(kParts, item, part);
  Connect(kItems, sys, item);

  std::int32_t type = 0;
  ASSERT_EQ(d_crset(&item, &t_, 0), 0);
  ASSERT_EQ(d_crtype(&type, &t_, 0), 0);
  EXPECT_EQ(type, kItem);
  // Sets an extra bit in the stored record id. The calls after it have to mask that bit out when
  // they read the type.
  ASSERT_EQ(dio_write_rid_flag(item, 0x4000), 0);
  ASSERT_EQ(d_crtype(&type, &t_, 0), 0);
  EXPECT_EQ(type, kItem) << "the record's flag bit is not part of its type";
  EXPECT_EQ(d_setor(kItems, &t_, 0), -18) << "an item owns no items";
  // The top byte of an address is the file and the rest is the slot: this one is slot 4095 of file
  // 0, far beyond the few in use, and the next one names file 5, which the database lacks.
  const DB_ADDRESS beyond = 0x00000FFFu;
  EXPECT_EQ(d_crset(&beyond, &t_, 0), DBE_BAD_ADDRESS);
  const DB_ADDRESS bad_file = 0x05000001u;
  EXPECT_EQ(d_crset(&bad_file, &t_, 0), DBE_BAD_ADDRESS);

  struct Case {
    const char* what;
    DB_STATUS (*call)(TASK_HANDLE*, DB_ADDRESS);
    DB_ADDRESS arg;
    DB_STATUS status;
  };
  // The order matters at the end: the last case makes the connected part the current member of
  // kParts, which d_csmget and d_setro below build on.
  const Case cases[] = {
      {"csmset of an item in parts", [](TASK_HANDLE* t, DB_ADDRESS a) { return d_csmset(kParts, &a, t, 0); }, item,
       -19},
      {"csmset of a loose part", [](TASK_HANDLE* t, DB_ADDRESS a) { return d_csmset(kParts, &a, t, 0); }, loose,
       -16},
      {"csmset of a connected part", [](TASK_HANDLE* t, DB_ADDRESS a) { return d_csmset(kParts, &a, t, 0); }, part,
       0},
      {"setmr of a loose part",
       [](TASK_HANDLE* t, DB_ADDRESS a) {
         if (DB_STATUS st = d_crset(&a, t, 0)) return st;
         return d_setmr(kParts, t, 0);
       },
       loose, -16},
      {"setmr of a connected part",
       [](TASK_HANDLE* t, DB_ADDRESS a) {
         if (DB_STATUS st = d_crset(&a, t, 0)) return st;
         return d_setmr(kParts, t, 0);
       },
       part, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(&t_, c.arg), c.status) << c.what;
  DB_ADDRESS got = 0;
  ASSERT_EQ(d_csmget(kParts, &got, &t_, 0), 0);
  EXPECT_EQ(got, part);
  ASSERT_EQ(d_setro(kParts, &t_, 0), 0);
  ASSERT_EQ(d_crget(&got, &t_, 0), 0);
  EXPECT_EQ(got, item) << "the owner read from the member pointer";

  // Owner and member moved between sets.
  ASSERT_EQ(d_crset(&sys, &t_, 0), 0);
  ASSERT_EQ(d_setor(kItems, &t_, 0), 0);
  ASSERT_EQ(d_findfm(kItems, &t_, 0), 0);
  // The first argument is the set that changes: the owner of kParts becomes the current member of
  // kItems, here `item`.
  ASSERT_EQ(d_setom(kParts, kItems, &t_, 0), 0);
  EXPECT_EQ(d_csmget(kParts, &got, &t_, 0), DBE_NO_MEMBER) << "setom clears the member";
  ASSERT_EQ(d_findfm(kParts, &t_, 0), 0);
  EXPECT_EQ(d_setom(kItems, kParts, &t_, 0), -18) << "a part owns no items";
  // The reverse of d_setom: the member of kItems becomes the current owner of kParts. The item is
  // connected in kItems, which the call requires.
  ASSERT_EQ(d_setmo(kItems, kParts, &t_, 0), 0);
  ASSERT_EQ(d_csmget(kItems, &got, &t_, 0), 0);
  EXPECT_EQ(got, item);
  ASSERT_EQ(d_crset(&item2, &t_, 0), 0);
  ASSERT_EQ(d_setor(kParts, &t_, 0), 0);
  EXPECT_EQ(d_setmo(kItems, kParts, &t_, 0), -16) << "item2 is in no items set";
  // kRParts has had no owner set in this test, so there is nothing to copy from.
  EXPECT_EQ(d_setmo(kParts, kRParts, &t_, 0), DBE_NO_OWNER);
  ASSERT_EQ(d_crset(&item, &t_, 0), 0);
  ASSERT_EQ(d_setor(kRParts, &t_, 0), 0);
  EXPECT_EQ(d_setmo(kParts, kRParts, &t_, 0), -19) << "an item is no part";

  ASSERT_EQ(d_crset(nullptr, &t_, 0), 0);
  EXPECT_EQ(d_crget(&got, &t_, 0), DBE_NO_CURRENT);
  EXPECT_EQ(d_crtype(&type, &t_, 0), DBE_NO_CURRENT);
  EXPECT_EQ(d_setmr(kParts, &t_, 0), DBE_NO_CURRENT);
  EXPECT_EQ(d_setrm(kRParts, &t_, 0), DBE_NO_MEMBER);
  EXPECT_EQ(d_connect(29, &t_, 0), DBE_BAD_SET);
  // The sets run from 20000 to 20003, so 20004 is the first number beyond them.
  EXPECT_EQ(d_connect(20004, &t_, 0), DBE_BAD_SET);
}

TEST_F(ShopTest, SetNavigationEndsRestartsAndNoticesAMovedMember) {
  const DB_ADDRESS item = NewItem({1, "", 0, 1, 1});
  const DB_ADDRESS item2 = NewItem({2, "", 0, 2, 2});
  const DB_ADDRESS p1 = NewPart(1, 1, "a"), p2 = NewPart(1, 2, "b");
  ASSERT_EQ(d_crset(&item, &t_, 0), 0);
  ASSERT_EQ(d_setor(kParts, &t_, 0), 0);
  DB_ADDRESS now = 0;
  EXPECT_EQ(d_findfm(kParts, &t_, 0), DB_END_OF_SET);
  ASSERT_EQ(d_crget(&now, &t_, 0), 0);
  EXPECT_EQ(now, item) << "an empty set leaves the current record";
  std::int32_t count = -1;
  ASSERT_EQ(d_members(kParts, &count, &t_, 0), 0);
  EXPECT_EQ(count, 0);
  Connect(kParts, item, p1);
  Connect(kParts, item, p2);
  ASSERT_EQ(d_members(kParts, &count, &t_, 0), 0);
  EXPECT_EQ(count, 2);

  // Drops the member that Connect left current, so the first step has no position to go on from.
  ASSERT_EQ(d_csmset(kParts, nullptr, &t_, 0), 0);
  ASSERT_EQ(d_findnm(kParts, &t_, 0), 0) << "no current member: the first";
  ASSERT_EQ(d_crget(&now, &t_, 0), 0);
  EXPECT_EQ(now, p1);
  ASSERT_EQ(d_findnm(kParts, &t_, 0), 0);
  EXPECT_EQ(d_findnm(kParts, &t_, 0), DB_END_OF_SET);
  ASSERT_EQ(d_findnm(kParts, &t_, 0), 0) << "after the end: the first again";
  ASSERT_EQ(d_crget(&now, &t_, 0), 0);
  EXPECT_EQ(now, p1);

  // p1 moves to item2 behind the task's back: its currency in item's set is
  // stale.
  ASSERT_EQ(d_discon(kParts, &t_, 0), 0);
  Connect(kParts, item2, p1);
  ASSERT_EQ(d_crset(&item, &t_, 0), 0);
  ASSERT_EQ(d_setor(kParts, &t_, 0), 0);
  ASSERT_EQ(d_csmset(kParts, &p1, &t_, 0), 0);
  // Index 1 is kParts (20001 - 20000). d_findnm has to compare this owner with the one stored in
  // p1, which is item2.
  ctx_->current_owners[1] = item;  // the task still believes item owns it
  EXPECT_EQ(d_findnm(kParts, &t_, 0), DB_OTHER_OWNER);
  EXPECT_EQ(d_csmget(kParts, &now, &t_, 0), DBE_NO_MEMBER);
  // The refused step cleared the current member, so p1 is put back to show that d_discon makes the
  // same comparison.
  ctx_->current_members[1] = p1;
  EXPECT_EQ(d_discon(kParts, &t_, 0), DB_OTHER_OWNER);
  // p2 is still connected to item, so it is a valid current member again, while p1 becomes the
  // current record for the connection attempt.
  ctx_->current_members[1] = p2;
  ASSERT_EQ(d_crset(&p1, &t_, 0), 0);
  EXPECT_EQ(d_connect(kParts, &t_, 0), -14) << "p1 is owned already";
  ASSERT_EQ(d_discon(kParts, &t_, 0), DB_END_OF_SET) << "the only member";
  ASSERT_EQ(d_members(kParts, &count, &t_, 0), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(d_discon(kParts, &t_, 0), DBE_NO_MEMBER);
  // p2 has just been disconnected, so it is a current member that belongs to no owner; the set's
  // owner is still item.
  ctx_->current_members[1] = p2;
  t_reported.clear();
  EXPECT_EQ(d_discon(kParts, &t_, 0), -16);
  EXPECT_TRUE(t_reported.empty()) << "not connected is not reported";
}

TEST_F(ShopTest, OrderFirstAndNextInsertAtTheirPlaces) {
  const DB_ADDRESS sys = ctx_->dbs[0].system_record;
  std::vector<DB_ADDRESS> items;
  for (std::int32_t c = 1; c <= 3; ++c) items.push_back(NewItem({c, "", 0, static_cast<std::int16_t>(c), 0}));
  for (DB_ADDRESS i : items) Connect(kItems, sys, i);
  // Each new item goes to the front, so the chain is the reverse of the order of connection.
  EXPECT_EQ(Members(kItems, sys), (std::vector<DB_ADDRESS>{items[2], items[1], items[0]}));

  // Order next: after the current member, first when there is none.
  const DB_ADDRESS p1 = NewPart(1, 1, "a"), p2 = NewPart(1, 2, "b"), p3 = NewPart(1, 3, "c");
  Connect(kQueue, sys, p1);
  ASSERT_EQ(d_crset(&p2, &t_, 0), 0);
  // p1 is the current member after Connect. Without clearing it p2 would go behind p1 instead of
  // to the front.
  ASSERT_EQ(d_csmset(kQueue, nullptr, &t_, 0), 0);
  ASSERT_EQ(d_connect(kQueue, &t_, 0), 0);
  ASSERT_EQ(d_crset(&p3, &t_, 0), 0);
  ASSERT_EQ(d_connect(kQueue, &t_, 0), 0) << "after p2, the member connected last";
  // p1 alone, then p2 in front, then p3 after p2: p2, p3, p1.
  EXPECT_EQ(Members(kQueue, sys), (std::vector<DB_ADDRESS>{p2, p3, p1}));
}

// ------------------------------------------------------------- record scan

TEST_F(ShopTest, RecordScanSkipsOtherTypesAndDeletedSlots) {
  // No scan has been started, so there is no record type to step through.
  EXPECT_EQ(d_recnext(&t_, 0), -46);
  EXPECT_EQ(d_recfrst(kItem, &t_, 0), DB_NOT_FOUND);
  const DB_ADDRESS i1 = NewItem({1, "", 0, 1, 1});
  // Lies between the two items in creation order, so the scan has a slot of another type to pass
  // over.
  NewPart(1, 1, "p");
  const DB_ADDRESS i2 = NewItem({2, "", 0, 2, 2});
  const DB_ADDRESS i3 = NewItem({3, "", 0, 3, 3});
  ASSERT_EQ(d_crset(&i2, &t_, 0), 0);
  ASSERT_EQ(d_delete(&t_, 0), 0);
  std::vector<DB_ADDRESS> seen;
  for (DB_STATUS st = d_recfrst(kItem, &t_, 0); st == 0; st = d_recnext(&t_, 0)) {
    DB_ADDRESS a = 0;
    EXPECT_EQ(d_crget(&a, &t_, 0), 0);
    seen.push_back(a);
  }
  EXPECT_EQ(seen, (std::vector<DB_ADDRESS>{i1, i3}));
  ASSERT_EQ(d_recnext(&t_, 0), 0) << "after the end: the first again";
  DB_ADDRESS a = 0;
  ASSERT_EQ(d_crget(&a, &t_, 0), 0);
  EXPECT_EQ(a, i1);
  ASSERT_EQ(d_crset(&i1, &t_, 0), 0);
  // Starts the scan at the current record, i1. The next step must then pass the part and the
  // deleted i2 to reach i3.
  ASSERT_EQ(d_recset(kItem, &t_, 0), 0);
  ASSERT_EQ(d_recnext(&t_, 0), 0);
  ASSERT_EQ(d_crget(&a, &t_, 0), 0);
  EXPECT_EQ(a, i3);
  EXPECT_EQ(d_recfrst(10003, &t_, 0), DBE_BAD_RECORD);
}

// Does not use ShopTest, whose SetUp opens the database: the user id can be set only before that,
// and a later call gives DBE_NOT_OPEN.
TEST(DbUserIdTest, LettersDigitsAndUnderscoreOnlyAtMost47KeptBeforeOpening) {
  kaltest::ScratchInstall inst;
  rdbtest::WriteDictionary(inst, "/db/shop.dbd", kaltest::ReadFile(rdbtest::DataPath("shop.schema")));
  Task t;
  EXPECT_EQ(d_dbuserid("with-hyphen", &t), -42);
  // 60 characters are accepted but cut to the first 47.
  const std::string long_id(60, 'u');
  ASSERT_EQ(d_dbuserid(long_id.c_str(), &t), 0);
  EXPECT_EQ(t.get()->context->user_id, std::string(47, 'u'));
  ASSERT_EQ(d_open("\\db\\shop", "o", &t), 0);
  EXPECT_EQ(d_dbuserid("later", &t), DBE_NOT_OPEN);
}

TEST_F(ShopTest, LockCallsChangeNothingWithoutSharing) {
  // The second request names a number that is no record type and the third an unknown lock kind.
  // Both go through, so without sharing the requests are not examined.
  const LOCK_REQUEST items[] = {{kItem, 'r'}, {20099, 'r'}, {kItem, 'q'}};
  EXPECT_EQ(d_lock(3, items, &t_, 0), 0);
  EXPECT_EQ(d_recfree(kItem, &t_, 0), 0);
  EXPECT_EQ(d_setfree(kParts, &t_, 0), 0);
  EXPECT_TRUE(t_reported.empty());
}

// ----------------------------------------------------------- damaged chains

// Writes a member pointer straight into a slot, as damage on disk would.
void Damage(DB_ADDRESS addr, std::int32_t offset, std::int32_t owner, std::int32_t prev, std::int32_t next) {
  std::byte* slot = nullptr;
  ASSERT_EQ(dio_read_slot(addr, false, &slot), 0);
  put_i32(slot + offset, owner);
  put_i32(slot + offset + 4, prev);
  put_i32(slot + offset + 8, next);
  // The bytes were changed in place in the slot, so no separate buffer is passed.
  ASSERT_EQ(dio_write_slot(addr, nullptr, false), 0);
}

TEST_F(ShopTest, DamagedChainsGiveAStatusInsteadOfAWalkOffTheRails) {
  const DB_ADDRESS item = NewItem({1, "", 0, 1, 1});
  const DB_ADDRESS other = NewItem({2, "", 0, 2, 2});
  const DB_ADDRESS p1 = NewPart(1, 1, "a"), p2 = NewPart(1, 2, "b");
  const DB_ADDRESS loose = NewPart(1, 4, "d");
  const DB_ADDRESS gone = NewPart(1, 5, "e");
  // NewPart left `gone` current, so this deletes it; its address then serves as a link to a
  // deleted slot.
  ASSERT_EQ(d_delete(&t_, 0), 0);
  Connect(kParts, item, p1);
  Connect(kParts, item, p2);
  const std::int32_t parts_offset =
      ctx_->tables.members[static_cast<std::size_t>(ctx_->tables.sets[1].first_member)].pointer_offset;
  const auto owner = static_cast<std::int32_t>(item);
  struct Case {
    const char* what;
    std::int32_t next;
    DB_STATUS status;
  };
  // Each next value breaks a different rule. Addresses that cannot exist give DBE_BAD_ADDRESS; a
  // slot that exists but is not the right neighbour gives DBE_SYSTEM.
  const Case cases[] = {
      {"beyond the file's slots", 0x000FFFFF, DBE_BAD_ADDRESS},
      {"a file the database does not have", 0x09000001, DBE_BAD_ADDRESS},
      {"a record of another type", static_cast<std::int32_t>(other), DBE_SYSTEM},
      {"back to itself", static_cast<std::int32_t>(p1), DBE_SYSTEM},
      {"a deleted slot", static_cast<std::int32_t>(gone), DBE_SYSTEM},
      {"a member that does not point back", static_cast<std::int32_t>(loose), DBE_SYSTEM},
  };
  for (const Case& c : cases) {
    // Owner and prev stay correct, so d_findfm still accepts p1 and the fault appears on the step
    // beyond it. The pointer is written afresh for each case.
    Damage(p1, parts_offset, owner, 0, c.next);
    ASSERT_EQ(d_crset(&item, &t_, 0), 0);
    ASSERT_EQ(d_setor(kParts, &t_, 0), 0);
    ASSERT_EQ(d_findfm(kParts, &t_, 0), 0);
    EXPECT_EQ(d_findnm(kParts, &t_, 0), c.status) << c.what;
    // Taking p1 out needs its neighbour as well, so the same bad link stops it. The refusal must
    // leave p1 in the chain, since the next case starts from it again.
    EXPECT_EQ(d_discon(kParts, &t_, 0), c.status) << c.what;
  }
  // A ring that the member count does not cover: a sorted insertion stops.
  Damage(p1, parts_offset, owner, static_cast<std::int32_t>(p2), static_cast<std::int32_t>(p2));
  Damage(p2, parts_offset, owner, static_cast<std::int32_t>(p1), static_cast<std::int32_t>(p1));
  // seq 9 is greater than the 1 and 2 in the ring, so the search for its place meets no member to
  // stop at and must be ended by the count.
  const DB_ADDRESS p3 = NewPart(1, 9, "c");
  ASSERT_EQ(d_crset(&item, &t_, 0), 0);
  ASSERT_EQ(d_setor(kParts, &t_, 0), 0);
  ASSERT_EQ(d_crset(&p3, &t_, 0), 0);
  EXPECT_EQ(d_connect(kParts, &t_, 0), DBE_SYSTEM);
  // Nothing was changed by the refused connection.
  ASSERT_EQ(d_setmr(kParts, &t_, 0), -16);
}

}  // namespace
