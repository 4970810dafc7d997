/*
 * Exercises the MV_List library through its C interface and, for cursor and link checks, through
 * mvlist::Inspect from the internal header. Fixed cases come first: comparators, string helpers,
 * status codes, adding, walking, deleting, sorting, flags, copying, and parsing from text. A
 * randomized run then applies the same operations to a list and to a simple vector model and
 * compares contents and cursor after each step. The List wrapper owns a handle in most tests. The
 * walk helpers move the list's own cursor and leave it with no current element, so the order of
 * calls around them matters.
 */
#include "base/mv_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../src/mv_list_internal.h"

namespace {

// Owns a list for the length of a test.
struct List {
  // Starts null, so the destructor can run even when no list was ever created; destroying a null
  // handle only returns a status.
  MV_ListHandle h = nullptr;
  // For tests in which the call under test creates the list and writes it to h.
  List() = default;
  List(std::uint32_t idSize, std::uint32_t dataSize, std::uint32_t flags, MV_ListCompareFn idCmp = nullptr,
       MV_ListCompareFn dataCmp = nullptr) {
    // EXPECT, because the ASSERT macros of gtest cannot be used in a constructor.
    EXPECT_EQ(MV_ListCreate(&h, idSize, dataSize, flags, idCmp, dataCmp), 0u);
  }
  // A copy would hold the same handle and destroy the list a second time.
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  // (void): a clean-up status is not what these tests check.
  ~List() { (void)MV_ListDestroy(&h); }
  // Lets a List be passed wherever a handle is read. Calls that write a handle need &l.h instead.
  operator MV_ListHandle() const { return h; }
};

std::uint32_t Count(MV_ListHandle l) {
  std::uint32_t n = 0;
  EXPECT_EQ(MV_ListGetElemNum(l, &n), 0u);
  return n;
}

// Walks a list of 32-bit ids (moves the cursor).
std::vector<std::int32_t> WalkIds(MV_ListHandle l) {
  std::vector<std::int32_t> out;
  std::int32_t id = 0;
  // Any status other than 0 ends the walk, so a failure halfway shows as a result that is too
  // short. After the normal end the next MV_ListGetNext begins again at the head.
  for (MV_Status st = MV_ListGetFirst(l, &id, nullptr); st == 0; st = MV_ListGetNext(l, &id, nullptr)) {
    out.push_back(id);
  }
  return out;
}

// Walks a list of string ids with string data as "id=data" (moves the cursor).
std::vector<std::string> WalkPairs(MV_ListHandle l) {
  std::uint32_t idSize = 0;
  std::uint32_t dataSize = 0;
  EXPECT_EQ(MV_ListGetIdSize(l, &idSize), 0u);
  EXPECT_EQ(MV_ListGetDataSize(l, &dataSize), 0u);
  std::vector<char> id(idSize);
  // One byte extra, so that data() points at real storage even when the list holds no data.
  std::vector<char> data(dataSize + 1);
  std::vector<std::string> out;
  for (MV_Status st = MV_ListGetFirst(l, id.data(), data.data()); st == 0;
       st = MV_ListGetNext(l, id.data(), data.data())) {
    // Relies on the stored ids and data being terminated, which holds for lists with the string
    // flags. The "=" part appears only when the list has a data size.
    out.push_back(std::string(id.data()) + (dataSize ? "=" + std::string(data.data()) : ""));
  }
  return out;
}

// Adds an id without data and returns the status as a signed number, so that it compares with
// plain literals without mixing signedness.
std::int32_t AddInt(MV_ListHandle l, std::int32_t id) {
  return static_cast<std::int32_t>(MV_ListAddTo(l, &id, nullptr));
}

// ---------------------------------------------------------------------------

TEST(MvListCompare, Comparators) {
  const unsigned char lo[] = {0x01, 0x02, 0x03};
  const unsigned char hi[] = {0x01, 0x82, 0x00};
  // Gives -128. Read as signed bytes, 0x82 would be -126 and the order would turn around.
  EXPECT_EQ(MV_ListCompareBytes(lo, hi, 3), 0x02 - 0x82);  // unsigned bytes, first difference
  EXPECT_EQ(MV_ListCompareBytes(hi, lo, 3), 0x80);
  EXPECT_EQ(MV_ListCompareBytes(lo, hi, 1), 0);
  EXPECT_EQ(MV_ListCompareBytes(lo, hi, 0), 0);

  struct Case {
    const char* a;
    const char* b;
    std::uint32_t n;
    int sign;
  } cases[] = {
      {"abc", "abd", 8, -1}, {"abc", "abc", 8, 0}, {"abc", "abcd", 8, -1}, {"abcX", "abcY", 3, 0},
      {"", "", 8, 0},        {"b", "a", 8, 1},     {"\xe9", "z", 8, 1},    {"same\0x", "same\0y", 8, 0},
  };
  // The count is an upper limit: "abcX" and "abcY" are equal over 3 characters. A terminator ends
  // the comparison earlier, so bytes behind it play no part, and characters count as unsigned,
  // which puts 0xE9 above "z".
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const int r = MV_ListCompareStr(c.a, c.b, c.n);
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
  EXPECT_EQ(MV_ListCompareStr("ab", "ad", 8), 'b' - 'd');

  const std::int16_t s16[] = {-2, 1, 1};
  // The 16-bit and 32-bit comparators are held to exactly -1, 0 and 1, unlike the byte and string
  // ones above, which return the difference.
  EXPECT_EQ(MV_ListCompareS16(&s16[0], &s16[1], 2), -1);
  EXPECT_EQ(MV_ListCompareS16(&s16[1], &s16[0], 2), 1);
  EXPECT_EQ(MV_ListCompareS16(&s16[1], &s16[2], 2), 0);
  const std::int32_t s32[] = {-70000, 70000, 70000};
  EXPECT_EQ(MV_ListCompareS32(&s32[0], &s32[1], 4), -1);
  EXPECT_EQ(MV_ListCompareS32(&s32[1], &s32[0], 4), 1);
  EXPECT_EQ(MV_ListCompareS32(&s32[1], &s32[2], 4), 0);
}

// The size given to MV_StrCopy and MV_StrAppend is that of the whole buffer with its terminator,
// so 8 leaves room for 7 characters: "abcde" plus "fghij" ends as "abcdefg", and appending to a
// full buffer changes nothing.
TEST(MvListHelpers, StrCopyAndAppend) {
  struct Case {
    const char* initial;
    const char* src;
    bool append;
    const char* expected;
  } cases[] = {
      {"", "abc", false, "abc"},  {"", "abcdefgh", false, "abcdefg"},  {"", "", false, ""},
      {"ab", "cd", true, "abcd"}, {"abcde", "fghij", true, "abcdefg"}, {"abcdefg", "x", true, "abcdefg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.initial) + (c.append ? " + " : " <- ") + c.src);
    // Two guard bytes behind the 8 that the helpers may use; the first is checked after each case.
    char buf[8 + 2];
    std::memset(buf, '#', sizeof buf);
    std::strcpy(buf, c.initial);
    // An exactly sized source shows that nothing past its bound is read.
    std::unique_ptr<char[]> src(new char[std::strlen(c.src) + 1]);
    std::strcpy(src.get(), c.src);
    if (c.append) {
      MV_StrAppend(buf, src.get(), 8);
    } else {
      MV_StrCopy(buf, src.get(), 8);
      // Starts at the terminator and runs to the end of the 8 bytes: the copy has to clear the
      // whole rest, not just end the string.
      for (std::size_t i = std::strlen(c.expected); i < 8; ++i) EXPECT_EQ(buf[i], 0) << i;  // zero-filled
    }
    EXPECT_STREQ(buf, c.expected);
    EXPECT_EQ(buf[8], '#');  // stays within its n bytes
  }

  // With room for one byte only the terminator fits.
  char one[1] = {'x'};
  MV_StrCopy(one, "abc", 1);
  EXPECT_EQ(one[0], '\0');

  unsigned char mem[6] = {1, 2, 3, 4, 5, 6};
  MV_MemFill(mem + 1, 0xAB, 3);
  EXPECT_EQ(mem[0], 1);
  EXPECT_EQ(mem[3], 0xAB);
  EXPECT_EQ(mem[4], 5);
  // After the fill the bytes are 1, AB, AB, AB, 5, 6 in hex. Copying the last three over the first
  // three, two ranges that do not overlap, leaves AB, 5, 6 in front.
  MV_MemCopy(mem, mem + 3, 3);
  EXPECT_EQ(mem[0], 0xAB);
  EXPECT_EQ(mem[2], 6);
}

TEST(MvListVersion, NumbersAndText) {
  char letter = 0;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  // Not empty at the start, so the empty string expected below must have been written by the call.
  char comment[8] = "junk";
  char text[16] = {};
  EXPECT_EQ(MV_ListGetVersion(&letter, &major, &minor, comment, text), 0u);
  EXPECT_EQ(letter, 65);
  EXPECT_EQ(major, 1u);
  EXPECT_EQ(minor, 5u);
  EXPECT_STREQ(comment, "");
  EXPECT_STREQ(text, "A.01.06");
  EXPECT_EQ(MV_ListGetVersion(nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
}

// ---------------------------------------------------------------------------

TEST(MvList, NullHandleCodes) {
  MV_ListHandle n = nullptr;
  const int id = 1;
  int out = 0;
  std::uint32_t u = 0;
  // The calls run while the table is being built, so the loop only compares statuses already
  // collected. Most operations have a code of their own for a null handle; the three size queries
  // share 86050.
  struct Case {
    const char* name;
    MV_Status got;
    MV_Status expected;
  } cases[] = {
      {"AddTo", MV_ListAddTo(n, &id, nullptr), 86019},
      {"InsertBefore", MV_ListInsertBefore(n, &id, nullptr, &id, nullptr), 86022},
      {"InsertAfter", MV_ListInsertAfter(n, &id, nullptr, &id, nullptr), 86025},
      {"AddLast", MV_ListAddLast(n, &id, nullptr), 86027},
      {"UpdateCurrent", MV_ListUpdateCurrent(n, &id, nullptr), 86043},
      {"Get", MV_ListGet(n, &id, &out), 86049},
      {"GetElemNum", MV_ListGetElemNum(n, &u), 86050},
      {"GetDataSize", MV_ListGetDataSize(n, &u), 86050},
      {"GetIdSize", MV_ListGetIdSize(n, &u), 86050},
      {"GetNext", MV_ListGetNext(n, &out, nullptr), 86051},
      {"GetFirst", MV_ListGetFirst(n, &out, nullptr), 86053},
      {"GetPrev", MV_ListGetPrev(n, &out, nullptr), 86060},
      {"GetLast", MV_ListGetLast(n, &out, nullptr), 86061},
      {"SetFlag", MV_ListSetFlag(n, MV_LIST_SORTED, 1), 86085},
      {"SetCompare", MV_ListSetCompare(n, nullptr, nullptr), 86086},
      {"DeleteAll", MV_ListDeleteAll(n), 86138},
      {"DeleteFrom", MV_ListDeleteFrom(n, &id, nullptr), 86139},
      {"DeleteCurrent", MV_ListDeleteCurrent(n), 86140},
      {"QuickSort", MV_ListQuickSort(n, nullptr, nullptr), 86176},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
  EXPECT_EQ(out, 0);  // nothing touched

  List a(4, 0, 0);
  // Merging tells a null target (86112) from a null source (86123).
  EXPECT_EQ(MV_ListMerge(n, a), 86112u);
  EXPECT_EQ(MV_ListMerge(a, n), 86123u);
  // Begins with a live handle to show that a failed copy overwrites it. The list itself is still
  // owned by a.
  MV_ListHandle copy = a.h;  // overwritten with null on failure
  EXPECT_EQ(MV_ListCopy(&copy, n), 86122u);
  EXPECT_EQ(copy, nullptr);

  MV_ListHandle gone = nullptr;
  EXPECT_EQ(MV_ListDestroy(&gone), 86080u);
  EXPECT_EQ(gone, nullptr);
}

TEST(MvList, CreateAndDestroy) {
  // Any non-null value serves here: a create that fails must replace it with null. It is no list
  // and must not be used as one.
  MV_ListHandle h = reinterpret_cast<MV_ListHandle>(&h);
  EXPECT_EQ(MV_ListCreate(&h, 0, 4, 0, nullptr, nullptr), 86082u);
  EXPECT_EQ(h, nullptr);

  ASSERT_EQ(MV_ListCreate(&h, 6, 10, 0, nullptr, nullptr), 0u);
  std::uint32_t v = 0;
  EXPECT_EQ(MV_ListGetIdSize(h, &v), 0u);
  EXPECT_EQ(v, 6u);
  EXPECT_EQ(MV_ListGetDataSize(h, &v), 0u);
  EXPECT_EQ(v, 10u);
  EXPECT_EQ(Count(h), 0u);
  // Without the string flags values are plain bytes of fixed size, so exactly 6 and 10 bytes are
  // stored and the literals' terminators are left out.
  EXPECT_EQ(MV_ListAddTo(h, "abcdef", "0123456789"), 0u);
  EXPECT_EQ(MV_ListDestroy(&h), 0u);
  EXPECT_EQ(h, nullptr);
}

// Adds 3, 1, 2 in three ways. The plain add puts new elements at the head and thus reverses them,
// the last add keeps their order, and a sorted list goes by its comparator.
TEST(MvList, AddingOrders) {
  struct Case {
    const char* name;
    std::uint32_t flags;
    bool last;
    std::vector<std::int32_t> expected;
  } cases[] = {
      {"AddTo unsorted", 0, false, {2, 1, 3}},
      {"AddLast", 0, true, {3, 1, 2}},
      {"AddTo sorted", MV_LIST_SORTED, false, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    List l(4, 0, c.flags, MV_ListCompareS32);
    for (std::int32_t id : {3, 1, 2}) {
      EXPECT_EQ(c.last ? MV_ListAddLast(l, &id, nullptr) : MV_ListAddTo(l, &id, nullptr), 0u);
    }
    EXPECT_EQ(WalkIds(l), c.expected);
  }
}

TEST(MvList, SortedTiesPutTheNewestFirst) {
  // The data comparator looks at the first character only, so "a1" and "a2"
  // tie and their order shows which came first.
  auto firstChar = [](const void* a, const void* b, std::uint32_t) {
    // Captures nothing, so it converts to the plain function pointer the list expects.
    return int(*static_cast<const unsigned char*>(a)) - int(*static_cast<const unsigned char*>(b));
  };
  List l(4, 8, MV_LIST_SORTED | MV_LIST_STRING_ID | MV_LIST_STRING_DATA, nullptr, firstChar);
  EXPECT_EQ(MV_ListAddTo(l, "5", "b"), 0u);
  EXPECT_EQ(MV_ListAddTo(l, "5", "a1"), 0u);
  EXPECT_EQ(MV_ListAddTo(l, "5", "a2"), 0u);
  EXPECT_EQ(MV_ListAddTo(l, "4", "z"), 0u);
  // "a2" came after "a1" and stands before it: a sorted insert stops in front of the first element
  // that is not smaller than the new one.
  EXPECT_EQ(WalkPairs(l), (std::vector<std::string>{"4=z", "5=a2", "5=a1", "5=b"}));

  // With plain string data the case reads (5,a), (5,a), (5,b).
  List m(4, 8, MV_LIST_SORTED | MV_LIST_STRING_ID | MV_LIST_STRING_DATA);
  for (const char* d : {"b", "a", "a"}) EXPECT_EQ(MV_ListAddTo(m, "5", d), 0u);
  EXPECT_EQ(WalkPairs(m), (std::vector<std::string>{"5=a", "5=a", "5=b"}));
}

// Adds a second 7 with each of the four adding calls under each flag setting. Without flags it
// goes in; ignoring reports success but adds nothing; unique fails with 86017, also when both
// flags are set.
TEST(MvList, DuplicateRuleForEveryAddingOperation) {
  enum Op { kAddTo, kAddLast, kBefore, kAfter };
  struct Case {
    std::uint32_t flags;
    MV_Status expected;
  } cases[] = {
      {0, 0},
      {MV_LIST_IGNORE_DUPLICATES, 0},
      {MV_LIST_UNIQUE, 86017},
      {MV_LIST_UNIQUE | MV_LIST_IGNORE_DUPLICATES, 86017},  // unique wins
  };
  for (const Case& c : cases) {
    for (Op op : {kAddTo, kAddLast, kBefore, kAfter}) {
      SCOPED_TRACE("flags " + std::to_string(c.flags) + " op " + std::to_string(op));
      List l(4, 4, c.flags, MV_ListCompareS32);
      const std::int32_t one = 1;
      const std::int32_t seven = 7;
      // Marks the elements added first, so the lookup below can tell the old 7 from the new one,
      // whose data is 1.
      const std::int32_t other = 99;
      ASSERT_EQ(MV_ListAddTo(l, &one, &other), 0u);
      ASSERT_EQ(MV_ListAddTo(l, &seven, &other), 0u);
      MV_Status st = 0;
      switch (op) {
        case kAddTo: st = MV_ListAddTo(l, &seven, &one); break;
        case kAddLast: st = MV_ListAddLast(l, &seven, &one); break;
        // The list reads 7, 1 at this point. Both inserts go next to the 1 and thus land behind
        // the old 7.
        case kBefore: st = MV_ListInsertBefore(l, &one, nullptr, &seven, &one); break;
        case kAfter: st = MV_ListInsertAfter(l, &one, nullptr, &seven, &one); break;
      }
      EXPECT_EQ(st, c.expected);
      EXPECT_EQ(Count(l), c.flags == 0 ? 3u : 2u);
      std::int32_t data = 0;
      EXPECT_EQ(MV_ListGet(l, &seven, &data), 0u);
      // A lookup returns the first match. Only the plain add puts the new 7 in front of the old
      // one, at the head, so only there is the new data found.
      EXPECT_EQ(data, c.flags == 0 && op == kAddTo ? 1 : 99);  // the first 7 found
    }
  }

  // The sorted insert applies the rule too.
  List s(4, 0, MV_LIST_SORTED | MV_LIST_IGNORE_DUPLICATES, MV_ListCompareS32);
  EXPECT_EQ(AddInt(s, 5), 0);
  EXPECT_EQ(AddInt(s, 5), 0);
  EXPECT_EQ(Count(s), 1u);
  // The flag is accepted since the list holds a single 5; from then on the ignore rule gives way
  // to the unique one.
  EXPECT_EQ(MV_ListSetFlag(s, MV_LIST_UNIQUE, 1), 0u);
  EXPECT_EQ(AddInt(s, 5), 86017);
}

// The anchor is looked up by id, and by data as well when data is given. From 1, 2, 2 the list
// grows to 1, 2, 100, 2, then 1, 2, 200, 100, 2, and the two missing anchors add 300 at the head
// and 400 at the end.
TEST(MvList, InsertBeforeAndAfter) {
  List l(4, 4, 0, MV_ListCompareS32);
  auto add = [&](std::int32_t id, std::int32_t data) { ASSERT_EQ(MV_ListAddLast(l, &id, &data), 0u); };
  add(1, 10);
  add(2, 20);
  add(2, 21);
  const std::int32_t two = 2, d21 = 21, absent = 42;
  const std::int32_t n1 = 100, n2 = 200, n3 = 300, n4 = 400;
  EXPECT_EQ(MV_ListInsertBefore(l, &two, &d21, &n1, nullptr), 0u);        // matches id and data
  EXPECT_EQ(MV_ListInsertAfter(l, &two, nullptr, &n2, nullptr), 0u);      // first id match
  EXPECT_EQ(MV_ListInsertBefore(l, &absent, nullptr, &n3, nullptr), 0u);  // no match: head
  EXPECT_EQ(MV_ListInsertAfter(l, &absent, nullptr, &n4, nullptr), 0u);   // no match: end
  EXPECT_EQ(WalkIds(l), (std::vector<std::int32_t>{300, 1, 2, 200, 100, 2, 400}));
  std::int32_t data = -1;
  EXPECT_EQ(MV_ListGet(l, &n1, &data), 0u);
  EXPECT_EQ(data, 0);  // no data given: zeros

  List s(4, 0, MV_LIST_SORTED);
  // A sorted list chooses the place itself, so the calls that name one are refused, each with its
  // own code, and nothing is added.
  EXPECT_EQ(MV_ListInsertBefore(s, &two, nullptr, &n1, nullptr), 86032u);
  EXPECT_EQ(MV_ListInsertAfter(s, &two, nullptr, &n1, nullptr), 86029u);
  EXPECT_EQ(MV_ListAddLast(s, &two, nullptr), 86035u);
  EXPECT_EQ(Count(s), 0u);
}

TEST(MvList, WalkEnds) {
  List l(4, 4, 0, MV_ListCompareS32);
  std::int32_t id = 77;
  std::int32_t data = 77;
  EXPECT_EQ(MV_ListGetFirst(l, &id, &data), 86048u);
  // At an end the id output is cleared but the data output is not touched, so callers must go by
  // the status and not by the data.
  EXPECT_EQ(id, 0);
  EXPECT_EQ(data, 77);  // data left alone
  id = 77;
  EXPECT_EQ(MV_ListGetLast(l, &id, nullptr), 86048u);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(MV_ListGetNext(l, nullptr, nullptr), 86048u);
  EXPECT_EQ(MV_ListGetPrev(l, nullptr, nullptr), 86048u);

  for (std::int32_t v : {1, 2, 3}) ASSERT_EQ(MV_ListAddLast(l, &v, &v), 0u);
  EXPECT_EQ(MV_ListGetLast(l, &id, &data), 0u);
  EXPECT_EQ(id, 3);
  id = data = 77;
  // Running off the end also drops the current element, which is why going back fails next and
  // going forward begins at the head.
  EXPECT_EQ(MV_ListGetNext(l, &id, &data), 86048u);  // past the end
  EXPECT_EQ(id, 0);
  EXPECT_EQ(data, 77);
  EXPECT_EQ(MV_ListGetPrev(l, &id, nullptr), 86048u);  // no current element
  EXPECT_EQ(MV_ListGetNext(l, &id, &data), 0u);        // starts again
  EXPECT_EQ(id, 1);
  // Unlike at the far end, a failed step back keeps the cursor: the next step forward gives 2, not
  // 1.
  EXPECT_EQ(MV_ListGetPrev(l, &id, nullptr), 86048u);  // nothing before the first
  EXPECT_EQ(MV_ListGetNext(l, &id, nullptr), 0u);      // cursor still on the first
  EXPECT_EQ(id, 2);
  EXPECT_EQ(MV_ListGetPrev(l, &id, nullptr), 0u);
  EXPECT_EQ(id, 1);
}

TEST(MvList, DeleteCurrent) {
  List l(4, 0, 0, MV_ListCompareS32);
  for (std::int32_t v : {1, 2, 3, 4}) ASSERT_EQ(MV_ListAddLast(l, &v, nullptr), 0u);
  std::int32_t id = 0;
  // The status tells two states apart: 86048 when there is no current element, and 86141 further
  // down when the current element has already been deleted.
  EXPECT_EQ(MV_ListDeleteCurrent(l), 86048u);  // no current element yet

  // The first element: the walk restarts at the new head, and there is no
  // current element to delete again.
  ASSERT_EQ(MV_ListGetFirst(l, &id, nullptr), 0u);
  EXPECT_EQ(MV_ListDeleteCurrent(l), 0u);
  EXPECT_EQ(MV_ListDeleteCurrent(l), 86048u);
  EXPECT_EQ(MV_ListGetNext(l, &id, nullptr), 0u);
  EXPECT_EQ(id, 2);

  // A middle element: a second delete reports it, the walk goes on behind it,
  // and the previous element is the one before the deleted one.
  ASSERT_EQ(MV_ListGetNext(l, &id, nullptr), 0u);  // 3
  EXPECT_EQ(MV_ListDeleteCurrent(l), 0u);
  EXPECT_EQ(MV_ListDeleteCurrent(l), 86141u);
  // Updating needs a live current element, so the gap left by a delete is refused here too.
  EXPECT_EQ(MV_ListUpdateCurrent(l, &id, nullptr), 86044u);
  EXPECT_EQ(MV_ListGetNext(l, &id, nullptr), 0u);
  EXPECT_EQ(id, 4);
  EXPECT_EQ(MV_ListGetPrev(l, &id, nullptr), 0u);
  EXPECT_EQ(id, 2);

  // The last element: last moves back, the walk ends.
  ASSERT_EQ(MV_ListGetLast(l, &id, nullptr), 0u);
  EXPECT_EQ(MV_ListDeleteCurrent(l), 0u);
  EXPECT_EQ(MV_ListGetNext(l, &id, nullptr), 86048u);
  EXPECT_EQ(MV_ListGetLast(l, &id, nullptr), 0u);
  EXPECT_EQ(id, 2);
  // By now 2 is the only element, so this delete has to clear the first and the last link at once.
  EXPECT_EQ(MV_ListDeleteCurrent(l), 0u);
  EXPECT_EQ(Count(l), 0u);
  EXPECT_EQ(MV_ListGetLast(l, &id, nullptr), 86048u);
  EXPECT_TRUE(mvlist::Inspect(l).ok);
}

TEST(MvList, DeleteFrom) {
  List l(4, 4, 0, MV_ListCompareS32);
  // The pair (5,1) sits both at the head and in the middle, so one call has to remove two elements
  // that are not neighbours.
  const std::int32_t pairs[][2] = {{5, 1}, {2, 0}, {5, 2}, {5, 1}, {3, 0}};
  for (const auto& p : pairs) ASSERT_EQ(MV_ListAddLast(l, &p[0], &p[1]), 0u);
  const std::int32_t five = 5, one = 1, absent = 9;
  EXPECT_EQ(MV_ListDeleteFrom(l, &five, &one), 0u);  // both (5,1)
  // The 5 that is left is the one with data 2.
  EXPECT_EQ(WalkIds(l), (std::vector<std::int32_t>{2, 5, 3}));
  EXPECT_EQ(MV_ListAddTo(l, &five, &one), 0u);
  EXPECT_EQ(MV_ListDeleteFrom(l, &five, nullptr), 0u);  // any data
  EXPECT_EQ(WalkIds(l), (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(MV_ListDeleteFrom(l, &absent, nullptr), 86160u);
  // The call above has removed each 5, so repeating it finds nothing and reports that as a
  // failure.
  EXPECT_EQ(MV_ListDeleteFrom(l, &five, nullptr), 86160u);

  // Three equal ids, one of them current: all go and the walk goes on behind.
  List m(4, 0, 0, MV_ListCompareS32);
  for (std::int32_t v : {7, 5, 5, 8, 5}) ASSERT_EQ(MV_ListAddLast(m, &v, nullptr), 0u);
  std::int32_t id = 0;
  EXPECT_EQ(MV_ListGetFirst(m, &id, nullptr), 0u);
  EXPECT_EQ(MV_ListGetNext(m, &id, nullptr), 0u);
  EXPECT_EQ(MV_ListGetNext(m, &id, nullptr), 0u);  // the second 5
  EXPECT_EQ(MV_ListDeleteFrom(m, &five, nullptr), 0u);
  // Leaves 7 and 8. The current element was among those deleted, so the cursor falls back to 7 and
  // the step forward below gives 8.
  EXPECT_EQ(Count(m), 2u);
  EXPECT_TRUE(mvlist::Inspect(m).ok);
  EXPECT_EQ(MV_ListGetNext(m, &id, nullptr), 0u);
  EXPECT_EQ(id, 8);
  EXPECT_EQ(MV_ListGetPrev(m, &id, nullptr), 0u);
  EXPECT_EQ(id, 7);
}

TEST(MvList, MoveToFront) {
  List l(4, 4, MV_LIST_MOVE_TO_FRONT, MV_ListCompareS32);
  for (std::int32_t v : {1, 2, 3, 4}) ASSERT_EQ(MV_ListAddLast(l, &v, &v), 0u);
  std::int32_t id = 0;
  EXPECT_EQ(MV_ListGetFirst(l, &id, nullptr), 0u);
  EXPECT_EQ(MV_ListGetNext(l, &id, nullptr), 0u);  // cursor on 2, previous 1
  const std::int32_t three = 3, absent = 9;
  std::int32_t data = 0;
  EXPECT_EQ(MV_ListGet(l, &three, &data), 0u);
  EXPECT_EQ(data, 3);
  EXPECT_EQ(WalkIds(l), (std::vector<std::int32_t>{3, 1, 2, 4}));
  // A lookup that fails neither moves an element nor touches the output.
  EXPECT_EQ(MV_ListGet(l, &absent, &data), 86160u);
  EXPECT_EQ(data, 3);

  // The cursor stays on its element and its predecessor follows the move.
  EXPECT_EQ(MV_ListGetLast(l, &id, nullptr), 0u);  // 4, previous 2
  const std::int32_t two = 2;
  // Order before: 3, 1, 2, 4 with the cursor on 4. Taking 2 to the front gives 2, 3, 1, 4, so the
  // element before the cursor is now 1.
  EXPECT_EQ(MV_ListGet(l, &two, nullptr), 0u);
  EXPECT_EQ(MV_ListGetPrev(l, &id, nullptr), 0u);
  EXPECT_EQ(id, 1);
  const std::int32_t one1 = 1;
  EXPECT_EQ(MV_ListGet(l, &one1, nullptr), 0u);  // the current element itself
  // The current element has become the head: nothing lies before it, and 2 comes next.
  EXPECT_EQ(MV_ListGetPrev(l, &id, nullptr), 86048u);
  EXPECT_EQ(MV_ListGetNext(l, &id, nullptr), 0u);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(WalkIds(l), (std::vector<std::int32_t>{1, 2, 3, 4}));

  List one(4, 0, MV_LIST_MOVE_TO_FRONT, MV_ListCompareS32);
  ASSERT_EQ(AddInt(one, 8), 0);
  const std::int32_t eight = 8;
  // The element found is already the head; moving it must not link it to itself or lose it.
  EXPECT_EQ(MV_ListGet(one, &eight, nullptr), 0u);
  EXPECT_EQ(WalkIds(one), std::vector<std::int32_t>{8});
  EXPECT_TRUE(mvlist::Inspect(one).ok);

  // Without the flag nothing moves.
  List still(4, 0, 0, MV_ListCompareS32);
  for (std::int32_t v : {1, 2, 3}) ASSERT_EQ(MV_ListAddLast(still, &v, nullptr), 0u);
  EXPECT_EQ(MV_ListGet(still, &three, nullptr), 0u);
  EXPECT_EQ(WalkIds(still), (std::vector<std::int32_t>{1, 2, 3}));
}

TEST(MvList, StringValuesAreCutAndTerminated) {
  // A string value is stored with its terminator inside the given size, so 8 bytes keep 7
  // characters of the id and 6 bytes keep 5 of the data: "longdata" becomes "longd".
  List l(8, 6, MV_LIST_STRING_ID | MV_LIST_STRING_DATA);
  // Exactly sized sources: nothing past the stored part may be read.
  const std::string longId = "abcdefghijkl";
  std::unique_ptr<char[]> id(new char[longId.size()]);  // not even terminated
  std::memcpy(id.get(), longId.data(), longId.size());
  std::unique_ptr<char[]> data(new char[3]);
  std::memcpy(data.get(), "xy", 3);
  ASSERT_EQ(MV_ListAddTo(l, id.get(), data.get()), 0u);
  ASSERT_EQ(MV_ListAddTo(l, "short", "longdata"), 0u);
  EXPECT_EQ(WalkPairs(l), (std::vector<std::string>{"short=longd", "abcdefg=xy"}));

  char out[8];
  // Filled with a visible character, so a missing terminator in the output makes the comparison
  // fail.
  std::memset(out, '#', sizeof out);
  ASSERT_EQ(MV_ListGet(l, "abcdefg", out), 0u);
  EXPECT_STREQ(out, "xy");
}

TEST(MvList, ChangeDataAndUpdateCurrent) {
  // String data: the element is replaced by one of another size in the same
  // place, and first, last and the cursor follow it.
  List l(4, 16, MV_LIST_STRING_DATA, MV_ListCompareS32);
  for (std::int32_t v : {1, 2, 3}) ASSERT_EQ(MV_ListAddLast(l, &v, "x"), 0u);
  std::int32_t id = 0;
  EXPECT_EQ(MV_ListGetFirst(l, &id, nullptr), 0u);
  EXPECT_EQ(MV_ListGetNext(l, &id, nullptr), 0u);  // on 2
  const std::int32_t one = 1, two = 2, three = 3, absent = 9;
  // The three changes hit the element before the cursor, the current one and the last one, in turn
  // the places where links or cursor could be left pointing at a replaced element.
  EXPECT_EQ(MV_ListChangeData(l, &one, nullptr, "a much longer"), 0u);
  EXPECT_EQ(MV_ListChangeData(l, &two, "x", "b"), 0u);
  // The id exists but its data is "x", so giving other data to match makes this a miss.
  EXPECT_EQ(MV_ListChangeData(l, &three, "nomatch", "c"), 86160u);
  EXPECT_EQ(MV_ListChangeData(l, &absent, nullptr, "c"), 86160u);
  EXPECT_EQ(MV_ListChangeData(l, &three, nullptr, "ccc"), 0u);
  mvlist::Shape s = mvlist::Inspect(l);
  EXPECT_TRUE(s.ok);
  // Positions count from 0: the cursor is still on the second element, with the first one before
  // it.
  EXPECT_EQ(s.current, 1);
  EXPECT_EQ(s.previous, 0);
  const std::int32_t twenty = 20;
  // Replaces the id as well as the data; the old 2 is then found as 20.
  EXPECT_EQ(MV_ListUpdateCurrent(l, &twenty, "new"), 0u);
  char data[16] = {};
  EXPECT_EQ(MV_ListGetNext(l, &id, data), 0u);
  EXPECT_EQ(id, 3);
  EXPECT_STREQ(data, "ccc");
  EXPECT_EQ(MV_ListGetPrev(l, &id, data), 0u);
  EXPECT_EQ(id, 20);
  EXPECT_STREQ(data, "new");
  EXPECT_EQ(MV_ListGetPrev(l, &id, data), 0u);
  EXPECT_STREQ(data, "a much longer");

  // Fixed sizes change in place.
  List f(4, 4, 0, MV_ListCompareS32);
  std::int32_t v = 5;
  ASSERT_EQ(MV_ListAddTo(f, &v, &v), 0u);
  EXPECT_EQ(MV_ListUpdateCurrent(f, &v, &v), 86048u);  // no current element
  const std::int32_t fifty = 50;
  EXPECT_EQ(MV_ListChangeData(f, &v, nullptr, &fifty), 0u);
  EXPECT_EQ(MV_ListGetFirst(f, &id, &v), 0u);
  EXPECT_EQ(v, 50);
  const std::int32_t six = 6, sixty = 60;
  EXPECT_EQ(MV_ListUpdateCurrent(f, &six, &sixty), 0u);
  EXPECT_EQ(MV_ListGetFirst(f, &id, &v), 0u);
  EXPECT_EQ(id, 6);
  EXPECT_EQ(v, 60);

  List sorted(4, 4, MV_LIST_SORTED, MV_ListCompareS32);
  ASSERT_EQ(MV_ListAddTo(sorted, &six, &six), 0u);
  // Gives the sorted list a current element, so the 86044 below comes from the list being sorted
  // and not from a missing cursor.
  EXPECT_EQ(MV_ListGetFirst(sorted, nullptr, nullptr), 0u);
  // A sorted list refuses changes in place, as a new value could break its order.
  EXPECT_EQ(MV_ListChangeData(sorted, &six, nullptr, &sixty), 86039u);
  EXPECT_EQ(MV_ListUpdateCurrent(sorted, &six, &sixty), 86044u);
}

TEST(MvList, QuickSort) {
  std::mt19937 rng(1234);
  for (std::uint32_t n : {0u, 1u, 2u, 3u, 10u, 257u, 2000u}) {
    // Range 3 yields the ids -1, 0 and 1, so long runs of equal ids have to be ordered by data.
    // The wide range gives almost no ties.
    for (int range : {3, 1000000}) {
      SCOPED_TRACE("n " + std::to_string(n) + " range " + std::to_string(range));
      List l(4, 4, 0, MV_ListCompareS32, MV_ListCompareS32);
      std::vector<std::pair<std::int32_t, std::int32_t>> expected;
      for (std::uint32_t i = 0; i < n; ++i) {
        std::int32_t id = static_cast<std::int32_t>(rng() % range) - range / 2;
        std::int32_t data = static_cast<std::int32_t>(rng() % 5);
        ASSERT_EQ(MV_ListAddLast(l, &id, &data), 0u);
        expected.emplace_back(id, data);
      }
      ASSERT_EQ(MV_ListQuickSort(l, nullptr, nullptr), 0u);
      // Pairs are ordered by id and then by data, the same way the list uses its two comparators.
      // Equal pairs cannot be told apart, so it does not matter whether the sort is stable.
      std::sort(expected.begin(), expected.end());
      std::vector<std::pair<std::int32_t, std::int32_t>> got;
      std::int32_t id = 0, data = 0;
      for (MV_Status st = MV_ListGetFirst(l, &id, &data); st == 0; st = MV_ListGetNext(l, &id, &data)) {
        got.emplace_back(id, data);
      }
      EXPECT_EQ(got, expected);
      EXPECT_TRUE(mvlist::Inspect(l).ok);
    }
  }

  // Already ordered input (the pivot's worst case) sorts without recursing.
  List big(4, 0, 0, MV_ListCompareS32);
  for (std::int32_t i = 0; i < 3000; ++i) ASSERT_EQ(MV_ListAddLast(big, &i, nullptr), 0u);
  EXPECT_EQ(MV_ListQuickSort(big, nullptr, nullptr), 0u);
  EXPECT_EQ(WalkIds(big).back(), 2999);
}

TEST(MvList, QuickSortSpecialCases) {
  // Elements that all compare equal stay exactly where they are.
  auto equal = [](const void*, const void*, std::uint32_t) { return 0; };
  List same(4, 4, 0, MV_ListCompareS32, equal);
  for (std::int32_t d : {3, 1, 2}) {
    const std::int32_t id = 7;
    ASSERT_EQ(MV_ListAddLast(same, &id, &d), 0u);
  }
  EXPECT_EQ(MV_ListQuickSort(same, nullptr, nullptr), 0u);
  std::vector<std::int32_t> order;
  std::int32_t d = 0;
  for (MV_Status st = MV_ListGetFirst(same, nullptr, &d); st == 0; st = MV_ListGetNext(same, nullptr, &d)) {
    order.push_back(d);
  }
  EXPECT_EQ(order, (std::vector<std::int32_t>{3, 1, 2}));

  // String values make elements differ in size: refused, nothing changed.
  List str(4, 8, MV_LIST_STRING_DATA, MV_ListCompareS32);
  for (std::int32_t v : {2, 1}) ASSERT_EQ(MV_ListAddLast(str, &v, "x"), 0u);
  EXPECT_EQ(MV_ListQuickSort(str, nullptr, nullptr), 86189u);
  EXPECT_EQ(WalkIds(str), (std::vector<std::int32_t>{2, 1}));

  // Comparators given for one sort are used for that sort only.
  auto reverse = [](const void* a, const void* b, std::uint32_t n) { return MV_ListCompareS32(b, a, n); };
  List l(4, 0, 0, MV_ListCompareS32);
  for (std::int32_t v : {2, 3, 1}) ASSERT_EQ(MV_ListAddLast(l, &v, nullptr), 0u);
  EXPECT_EQ(MV_ListQuickSort(l, reverse, nullptr), 0u);
  EXPECT_EQ(WalkIds(l), (std::vector<std::int32_t>{3, 2, 1}));
  List plain(4, 0, 0, MV_ListCompareS32);
  // A merge succeeds only between lists with the same comparators, so this shows that l did not
  // keep the reversed one.
  EXPECT_EQ(MV_ListMerge(l, plain), 0u);  // still the list's own comparator

  // A sorted list keeps the order of its own comparators.
  List s(4, 0, MV_LIST_SORTED, MV_ListCompareS32);
  for (std::int32_t v : {2, 3, 1}) ASSERT_EQ(MV_ListAddTo(s, &v, nullptr), 0u);
  // Another order would break later sorted inserts, so a sorted list takes only the comparator it
  // already has.
  EXPECT_EQ(MV_ListQuickSort(s, reverse, nullptr), 86189u);
  EXPECT_EQ(MV_ListQuickSort(s, MV_ListCompareS32, nullptr), 0u);
  EXPECT_EQ(WalkIds(s), (std::vector<std::int32_t>{1, 2, 3}));
}

TEST(MvList, SetFlag) {
  List l(4, 0, 0, MV_ListCompareS32);
  for (std::int32_t v : {3, 1, 3, 2}) ASSERT_EQ(MV_ListAddLast(l, &v, nullptr), 0u);
  struct Bad {
    std::uint32_t flag, value;
  } bad[] = {{2, 1}, {32, 1}, {64, 0}, {128, 1}, {5, 1}, {1, 2}, {0, 0}};
  // One code covers all refused combinations of flag and value, and the same list goes on being
  // used below.
  for (const Bad& b : bad) EXPECT_EQ(MV_ListSetFlag(l, b.flag, b.value), 86084u) << b.flag << "/" << b.value;

  // Unique over present duplicates: refused, and the flag stays off.
  EXPECT_EQ(MV_ListSetFlag(l, MV_LIST_UNIQUE, 1), 86017u);
  // A second 1 goes in, which it could not if the refused unique flag had stuck. That makes five
  // elements.
  EXPECT_EQ(AddInt(l, 1), 0);
  EXPECT_EQ(Count(l), 5u);

  // Sorted: the list is sorted now and stays so.
  EXPECT_EQ(MV_ListSetFlag(l, MV_LIST_SORTED, 1), 0u);
  EXPECT_EQ(WalkIds(l), (std::vector<std::int32_t>{1, 1, 2, 3, 3}));
  EXPECT_EQ(AddInt(l, 0), 0);
  EXPECT_EQ(WalkIds(l).front(), 0);
  // Switching the flag off leaves the present order alone and only changes where new elements go.
  EXPECT_EQ(MV_ListSetFlag(l, MV_LIST_SORTED, 0), 0u);
  EXPECT_EQ(AddInt(l, 9), 0);  // at the head again
  EXPECT_EQ(WalkIds(l).front(), 9);

  // A unique list over distinct ids.
  List u(4, 0, 0, MV_ListCompareS32);
  for (std::int32_t v : {3, 1}) ASSERT_EQ(MV_ListAddLast(u, &v, nullptr), 0u);
  EXPECT_EQ(MV_ListSetFlag(u, MV_LIST_UNIQUE, 1), 0u);
  EXPECT_EQ(AddInt(u, 3), 86017);
  EXPECT_EQ(MV_ListSetFlag(u, MV_LIST_UNIQUE, 0), 0u);
  EXPECT_EQ(AddInt(u, 3), 0);
}

TEST(MvList, SortFlagOnStringListKeepsOldFlags) {
  // Unsorted string list: refused, and it stays unsorted (AddLast allowed).
  List l(8, 0, MV_LIST_STRING_ID);
  ASSERT_EQ(MV_ListAddLast(l, "b", nullptr), 0u);
  ASSERT_EQ(MV_ListAddLast(l, "a", nullptr), 0u);
  EXPECT_EQ(MV_ListSetFlag(l, MV_LIST_SORTED, 1), 86189u);
  // Adding at the end is refused with 86035 on a sorted list, so success proves that the sorted
  // flag was not left on. The next add, at the head, shows the same.
  EXPECT_EQ(MV_ListAddLast(l, "c", nullptr), 0u);
  EXPECT_EQ(MV_ListAddTo(l, "d", nullptr), 0u);
  EXPECT_EQ(WalkPairs(l), (std::vector<std::string>{"d", "b", "a", "c"}));

  // Sorted string list: refused, still sorted.
  List s(8, 0, MV_LIST_STRING_ID | MV_LIST_SORTED);
  for (const char* v : {"b", "c", "a"}) ASSERT_EQ(MV_ListAddTo(s, v, nullptr), 0u);
  EXPECT_EQ(MV_ListSetFlag(s, MV_LIST_SORTED, 1), 86189u);
  // Lands between "b" and "c", so the refused call has not cleared the flag of the sorted list.
  EXPECT_EQ(MV_ListAddTo(s, "bb", nullptr), 0u);
  EXPECT_EQ(WalkPairs(s), (std::vector<std::string>{"a", "b", "bb", "c"}));
}

// Looks at one byte only, the first in memory. On a little-endian machine 1, 257 and 513 all start
// with byte 1 and compare equal.
int CompareLowByte(const void* a, const void* b, std::uint32_t) {
  return int(*static_cast<const unsigned char*>(a)) - int(*static_cast<const unsigned char*>(b));
}

int CompareS32Reverse(const void* a, const void* b, std::uint32_t n) { return MV_ListCompareS32(b, a, n); }

TEST(MvList, SetCompare) {
  // A unique list whose ids collide under the new comparator keeps its old one.
  List u(4, 0, MV_LIST_UNIQUE, MV_ListCompareS32);
  for (std::int32_t v : {1, 257}) ASSERT_EQ(AddInt(u, v), 0);
  // 1 and 257 would turn into duplicates under this comparator, so the unique list refuses it.
  EXPECT_EQ(MV_ListSetCompare(u, CompareLowByte, nullptr), 86017u);
  List old(4, 0, 0, MV_ListCompareS32);
  EXPECT_EQ(MV_ListMerge(old, u), 0u);  // same comparators as before
  // 513 also collides under the refused comparator; that it can be added shows the old one is
  // still in use.
  EXPECT_EQ(AddInt(u, 513), 0);

  // A sorted list is sorted again by its new comparator.
  List s(4, 0, MV_LIST_SORTED, MV_ListCompareS32);
  for (std::int32_t v : {2, 3, 1}) ASSERT_EQ(AddInt(s, v), 0);
  EXPECT_EQ(MV_ListSetCompare(s, CompareS32Reverse, nullptr), 0u);
  EXPECT_EQ(WalkIds(s), (std::vector<std::int32_t>{3, 2, 1}));
  // In descending order the largest id belongs in front, so new elements follow the new comparator
  // as well.
  EXPECT_EQ(AddInt(s, 4), 0);
  EXPECT_EQ(WalkIds(s).front(), 4);

  // Null comparators: the defaults.
  EXPECT_EQ(MV_ListSetCompare(s, nullptr, nullptr), 0u);
  // Created with null comparators, so the merge below succeeds only if resetting s gave it the
  // same defaults.
  List bytes(4, 0, 0);
  EXPECT_EQ(MV_ListMerge(bytes, s), 0u);

  // A sorted string list cannot be sorted again: it keeps its comparators.
  List str(8, 0, MV_LIST_SORTED | MV_LIST_STRING_ID);
  for (const char* v : {"b", "a"}) ASSERT_EQ(MV_ListAddTo(str, v, nullptr), 0u);
  auto reverseStr = [](const void* a, const void* b, std::uint32_t n) { return MV_ListCompareStr(b, a, n); };
  EXPECT_EQ(MV_ListSetCompare(str, reverseStr, nullptr), 86189u);
  // The old order puts "c" last; the reversed one would have put it first.
  EXPECT_EQ(MV_ListAddTo(str, "c", nullptr), 0u);
  EXPECT_EQ(WalkPairs(str), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(MvList, CopyAndMerge) {
  List l(4, 4, 0, MV_ListCompareS32);
  for (std::int32_t v : {5, 1, 5, 3}) ASSERT_EQ(MV_ListAddLast(l, &v, &v), 0u);
  std::int32_t id = 0;
  EXPECT_EQ(MV_ListGetFirst(l, &id, nullptr), 0u);
  EXPECT_EQ(MV_ListGetNext(l, &id, nullptr), 0u);  // on 1

  List copy;
  ASSERT_EQ(MV_ListCopy(&copy.h, l), 0u);
  List fives;
  const std::int32_t five = 5;
  // Copies only the elements with this id, in the order they have in the source.
  ASSERT_EQ(MV_ListCopyById(&fives.h, l, &five), 0u);
  EXPECT_EQ(MV_ListGetNext(l, &id, nullptr), 0u);  // the source's cursor is kept
  EXPECT_EQ(id, 5);
  EXPECT_EQ(WalkIds(copy), (std::vector<std::int32_t>{5, 1, 5, 3}));
  EXPECT_EQ(WalkIds(fives), (std::vector<std::int32_t>{5, 5}));

  // Merge into a sorted list of the same shape.
  List s(4, 4, MV_LIST_SORTED, MV_ListCompareS32);
  const std::int32_t two = 2;
  ASSERT_EQ(MV_ListAddTo(s, &two, &two), 0u);
  // Flags need not agree for a merge: the source is unsorted, and each element is put in its place
  // in the target. 2 joined by 5, 1, 5, 3 gives 1, 2, 3, 5, 5.
  EXPECT_EQ(MV_ListMerge(s, l), 0u);
  EXPECT_EQ(WalkIds(s), (std::vector<std::int32_t>{1, 2, 3, 5, 5}));

  // A list merged into itself doubles once.
  EXPECT_EQ(MV_ListMerge(l, l), 0u);
  EXPECT_EQ(WalkIds(l), (std::vector<std::int32_t>{5, 1, 5, 3, 5, 1, 5, 3}));

  // Unique target: the first duplicate stops the merge, what was added stays.
  List u(4, 4, MV_LIST_UNIQUE, MV_ListCompareS32);
  // 5 and 1 go in, the second 5 fails and the 3 behind it is never reached. Callers must expect a
  // partly merged target.
  EXPECT_EQ(MV_ListMerge(u, copy), 86017u);
  EXPECT_EQ(WalkIds(u), (std::vector<std::int32_t>{5, 1}));

  // Lists of different shapes do not merge.
  struct Mismatch {
    std::uint32_t idSize, dataSize;
    MV_ListCompareFn idCmp, dataCmp;
  } mismatches[] = {
      {8, 4, MV_ListCompareS32, nullptr},
      {4, 8, MV_ListCompareS32, nullptr},
      {4, 4, nullptr, nullptr},
      {4, 4, MV_ListCompareS32, MV_ListCompareS32},
  };
  for (const Mismatch& m : mismatches) {
    List other(m.idSize, m.dataSize, 0, m.idCmp, m.dataCmp);
    EXPECT_EQ(MV_ListMerge(l, other), 86113u);
  }
}

TEST(MvList, CopyOfUniqueListWithDuplicatesFails) {
  // Updating the current element makes no duplicate check, so a unique list
  // can come to hold two equal ids; a copy then finds them.
  List l(4, 0, MV_LIST_UNIQUE, MV_ListCompareS32);
  for (std::int32_t v : {1, 2}) ASSERT_EQ(AddInt(l, v), 0);
  std::int32_t id = 0;
  ASSERT_EQ(MV_ListGetFirst(l, &id, nullptr), 0u);
  const std::int32_t one = 1;
  // Adding at the head left 2, 1, so this changes the 2 and the list holds 1, 1.
  ASSERT_EQ(MV_ListUpdateCurrent(l, &one, nullptr), 0u);
  MV_ListHandle copy = l.h;
  EXPECT_EQ(MV_ListCopy(&copy, l), 86017u);
  // The elements copied before the duplicate turned up are not handed out: the handle, which held
  // l before, is null now. The list itself still belongs to l.
  EXPECT_EQ(copy, nullptr);
  // Setting the flag checks the ids again even though it is already on.
  EXPECT_EQ(MV_ListSetFlag(l, MV_LIST_UNIQUE, 1), 86017u);
}

// ---------------------------------------------------------------------------

struct TextCase {
  const char* name;
  // Types say how each part is read, as text or as a number; the sizes are in bytes. A row whose
  // data size is 0 holds ids only.
  std::uint32_t idType, idSize, dataType, dataSize, flags;
  // With data, sep1 stands between id and data and sep2 between pairs. Without data, sep1 stands
  // between ids, and sep2 may be zero for none.
  char sep1, sep2;
  const char* text;
  MV_Status status;
  const char* expected;  // "id=data;..." or "id;..."
};

// Shows a stored value as text. Text is read up to its terminator or the stored size; a number has
// at most 4 bytes copied into a zeroed word, so a 2-byte value comes out right on a little-endian
// machine.
std::string RenderValue(std::uint32_t type, const unsigned char* v, std::uint32_t size) {
  if (type == MV_LIST_TYPE_TEXT)
    return std::string(reinterpret_cast<const char*>(v), strnlen(reinterpret_cast<const char*>(v), size));
  std::uint32_t n = 0;
  std::memcpy(&n, v, std::min<std::uint32_t>(size, 4));
  return std::to_string(n);
}

// Lists the contents in a fixed form for comparison, with ";" between elements whatever separators
// the parsed text had. Moves the cursor.
std::string Render(MV_ListHandle l, const TextCase& c) {
  std::vector<unsigned char> id(c.idSize), data(c.dataSize + 1);
  std::string out;
  for (MV_Status st = MV_ListGetFirst(l, id.data(), data.data()); st == 0;
       st = MV_ListGetNext(l, id.data(), data.data())) {
    if (!out.empty()) out += ";";
    out += RenderValue(c.idType, id.data(), c.idSize);
    if (c.dataSize) out += "=" + RenderValue(c.dataType, data.data(), c.dataSize);
  }
  return out;
}

TEST(MvListFromText, Cases) {
  constexpr std::uint32_t T = MV_LIST_TYPE_TEXT, N = MV_LIST_TYPE_NUMBER;
  // A text that turns out bad halfway still yields a list with the elements before the bad one, so
  // such rows have both a failure status and contents. A separator at the very end is accepted,
  // but an id without its data is not. Numbers are unsigned, decimal or hex, up to 4294967295;
  // stored in 2 bytes, 0x10002 keeps only its low part, 2.
  const TextCase cases[] = {
      {"pairs", T, 8, N, 4, 0, '=', ';', "a=1;b=0x1F;c=0X10", 0, "a=1;b=31;c=16"},
      {"trailing separator", T, 8, N, 4, 0, '=', ';', "a=1;b=2;", 0, "a=1;b=2"},
      {"empty", T, 8, N, 4, 0, '=', ';', "", 0, ""},
      {"id at the end", T, 8, N, 4, 0, '=', ';', "a=1;b", 86083, "a=1"},
      {"only an id", T, 8, N, 4, 0, '=', ';', "abc", 86083, ""},
      {"id before pair separator", T, 8, N, 4, 0, '=', ';', "a=1;b;c=3", 86083, "a=1"},
      {"bad digit", T, 8, N, 4, 0, '=', ';', "a=1;b=1x;c=3", 86083, "a=1"},
      {"no digits", T, 8, N, 4, 0, '=', ';', "a=", 86083, ""},
      {"bare hex prefix", T, 8, N, 4, 0, '=', ';', "a=0x", 86083, ""},
      {"sign", T, 8, N, 4, 0, '=', ';', "a=-1", 86083, ""},
      {"largest number", T, 8, N, 4, 0, '=', ';', "a=4294967295;b=0xFFFFFFFF", 0, "a=4294967295;b=4294967295"},
      {"too large", T, 8, N, 4, 0, '=', ';', "a=4294967296", 86083, ""},
      {"empty data text", T, 8, T, 4, 0, '=', ';', "a=;b=x", 0, "a=;b=x"},
      {"text cut to size", T, 4, T, 4, 0, '=', ';', "abcdef=hello", 0, "abc=hel"},
      {"number cut to size", N, 2, N, 8, 0, '=', ';', "0x10002=0x10002", 0, "2=65538"},
      {"sorted", T, 8, N, 4, MV_LIST_SORTED, '=', ';', "c=1;a=2;b=3", 0, "a=2;b=3;c=1"},
      {"unique", T, 8, N, 4, MV_LIST_UNIQUE, '=', ';', "a=1;b=2;a=3", 86017, "a=1;b=2"},
      {"ids", T, 8, 0, 0, 0, ',', ';', "x,y,z", 0, "x;y;z"},
      {"ids trailing", T, 8, 0, 0, 0, ',', ';', "x,y,", 0, "x;y"},
      {"ids with pair separator", T, 8, 0, 0, 0, ',', ';', "x,y;z", 86083, "x"},
      {"ids without second separator", T, 8, 0, 0, 0, ',', '\0', "x,y", 0, "x;y"},
      {"number ids", N, 4, 0, 0, 0, ',', ';', "7,0x20,0", 0, "7;32;0"},
      {"bad number id", N, 4, 0, 0, 0, ',', ';', "7,z", 86083, "7"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly sized, so reading past the text shows.
    const std::size_t len = std::strlen(c.text);
    // A writable copy is needed in any case, since parsing writes terminators into the text and a
    // string literal must not be changed.
    std::unique_ptr<char[]> text(new char[len + 1]);
    std::memcpy(text.get(), c.text, len + 1);
    List l;
    EXPECT_EQ(MV_ListCreateFromString(&l.h, c.idType, c.idSize, c.dataType, c.dataSize, c.flags, text.get(),
                                      c.sep1, c.sep2),
              c.status);
    // Even a failing row must deliver a list. Only wrong types or sizes, tested below, give a null
    // handle.
    ASSERT_NE(l.h, nullptr);
    EXPECT_EQ(Render(l, c), c.expected);
  }
}

TEST(MvListFromText, CutsInPlaceAndChecksTypes) {
  char text[] = "ab=1;cd=2";
  List l;
  ASSERT_EQ(MV_ListCreateFromString(&l.h, MV_LIST_TYPE_TEXT, 4, MV_LIST_TYPE_TEXT, 4, 0, text, '=', ';'), 0u);
  // The separators have been overwritten with terminators. The expected bytes are split into
  // several literals because "\0" followed directly by a digit would be read as one octal escape.
  EXPECT_EQ(std::memcmp(text,
                        "ab\0"
                        "1\0"
                        "cd\0"
                        "2",
                        sizeof text),
            0);
  // Text parts are compared as strings.
  char out[4] = {};
  EXPECT_EQ(MV_ListGet(l, "cd", out), 0u);
  EXPECT_STREQ(out, "2");

  char other[] = "a=1";
  // Holds a valid handle first, so the null checks below show that it was overwritten; l keeps its
  // list.
  MV_ListHandle h = l.h;
  EXPECT_EQ(MV_ListCreateFromString(&h, 3, 4, MV_LIST_TYPE_TEXT, 4, 0, other, '=', ';'), 86083u);
  EXPECT_EQ(h, nullptr);
  // Type 0 is refused here because the data size is 4; with data size 0 the data type is ignored.
  EXPECT_EQ(MV_ListCreateFromString(&h, MV_LIST_TYPE_TEXT, 4, 0, 4, 0, other, '=', ';'), 86083u);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(MV_ListCreateFromString(&h, MV_LIST_TYPE_TEXT, 0, 0, 0, 0, other, '=', ';'), 86082u);
  EXPECT_EQ(h, nullptr);
  // Without data the data type does not matter.
  List ids;
  // Neither "," nor ";" occurs in "a=1", so the whole text is one id, and with its terminator it
  // just fills the 4 bytes.
  EXPECT_EQ(MV_ListCreateFromString(&ids.h, MV_LIST_TYPE_TEXT, 4, 99, 0, 0, other, ',', ';'), 0u);
  EXPECT_EQ(Count(ids), 1u);
}

// ---------------------------------------------------------------------------
// Randomized run against a plain model.

struct Item {
  std::int32_t id;
  std::string data;
  // Identifies the element for its whole life. Ids and data repeat and positions shift, so neither
  // could tell the model which element the cursor is on.
  int serial;
};

// Keeps the expected list as a plain vector, with the cursor held as a serial number and not as a
// position. Inserting or moving other elements therefore needs no cursor work; only removing the
// element the cursor refers to does, and Erase handles that.
struct Model {
  std::uint32_t flags;
  std::vector<Item> items;
  // kNone means no current element, kOn that serial names the current one, and kDeleted that the
  // current one was deleted and serial names its predecessor. An empty list is always in kNone.
  enum Kind { kNone, kOn, kDeleted } kind = kNone;
  int serial = -1;  // the current element, or the one before a deleted one
  int nextSerial = 0;

  // Position of a serial number, or -1 if no element has it.
  int IndexOf(int s) const {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].serial == s) return static_cast<int>(i);
    }
    return -1;
  }
  // First match from the head, as the list itself searches; null data matches any data.
  int Find(std::int32_t id, const std::string* data) const {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].id == id && (data == nullptr || items[i].data == *data)) return static_cast<int>(i);
    }
    return -1;
  }
  // 0 to add, 1 to skip silently, or the failure.
  MV_Status DuplicateRule(std::int32_t id) const {
    // A free id passes whatever the flags are. Unique is asked about before ignore because it wins
    // when both are set.
    if ((flags & (MV_LIST_UNIQUE | MV_LIST_IGNORE_DUPLICATES)) == 0 || Find(id, nullptr) < 0) return 0;
    return (flags & MV_LIST_UNIQUE) ? MV_Status{86017} : MV_Status{1};
  }
  void InsertAt(std::size_t i, std::int32_t id, const std::string& data) {
    items.insert(items.begin() + static_cast<long>(i), Item{id, data, nextSerial++});
  }
  // Stops at the first element that is not below the new one, so among equal elements the newest
  // stands first: "a" added to (5,a), (5,b) goes to position 0. Data decides between equal ids
  // only when neither duplicate flag is set.
  std::size_t SortedPlace(std::int32_t id, const std::string& data) const {
    const bool byData = (flags & (MV_LIST_UNIQUE | MV_LIST_IGNORE_DUPLICATES)) == 0;
    std::size_t i = 0;
    for (; i < items.size(); ++i) {
      if (items[i].id > id || (items[i].id == id && (!byData || items[i].data >= data))) break;
    }
    return i;
  }
  // Removes one element. If the cursor refers to it, the cursor falls back to the element before
  // it, or to kNone at the head. The kind is otherwise left alone, so whoever deletes the current
  // element has to set kDeleted first.
  void Erase(int i) {
    const int s = items[static_cast<std::size_t>(i)].serial;
    if (kind != kNone && serial == s) {
      if (i == 0) {
        kind = kNone;
      } else {
        serial = items[static_cast<std::size_t>(i - 1)].serial;
      }
    }
    items.erase(items.begin() + i);
  }
  // Gives the cursor as the two positions that Inspect reports. On element i they are i and i - 1;
  // after a delete both name the element before the gap, which is how that state is told apart;
  // with no current element both are -1.
  std::pair<int, int> Cursor() const {
    if (kind == kNone) return {-1, -1};
    const int i = IndexOf(serial);
    return kind == kOn ? std::pair{i, i - 1} : std::pair{i, i};
  }
};

struct RandomConfig {
  const char* name;
  std::uint32_t flags;
};

// Found by gtest by its name; failure messages then show the configuration's name instead of its
// raw bytes.
void PrintTo(const RandomConfig& c, std::ostream* os) { *os << c.name; }

class MvListRandom : public ::testing::TestWithParam<RandomConfig> {};

// The longest test word has 3 characters, so values are never cut and always keep a zero byte
// behind them, with or without the string flag.
constexpr std::uint32_t kDataSize = 6;

TEST_P(MvListRandom, MatchesModel) {
  const RandomConfig cfg = GetParam();
  const bool sorted = (cfg.flags & MV_LIST_SORTED) != 0;
  List l(4, kDataSize, cfg.flags, MV_ListCompareS32);
  Model m{cfg.flags, {}};
  // Each flag combination gets its own sequence, and the same one on each run.
  std::mt19937 rng(20240611u + cfg.flags);
  // Uses the remainder and no distribution class, because the standard fixes the numbers of
  // mt19937 but not those of the distributions.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Only 16 ids, from -4 to 11, so duplicates and successful lookups are frequent.
  auto randId = [&] { return static_cast<std::int32_t>(pick(16) - 4); };
  const char* words[] = {"", "a", "b", "ab", "ba", "bab"};
  auto randData = [&] { return std::string(words[pick(6)]); };
  // Fixed-size data is zero-padded; string data is stored up to its end.
  auto pack = [](const std::string& s) {
    std::vector<char> b(kDataSize, 0);
    std::memcpy(b.data(), s.data(), s.size());
    return b;
  };

  for (int step = 0; step < 6000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int bias = m.items.size() > 24 ? 6 : 0;  // keep the list short
    // Up to 24 elements op stays within 0 to 15. Beyond that it reaches 21, and the 6 extra values
    // of the 22 go to the default branch, which deletes.
    const int op = pick(16 + bias);
    std::int32_t id = randId();
    const std::string data = randData();
    std::vector<char> dataBuf = pack(data);
    // Far outside the ids in use, so an output that was not written cannot pass for a right
    // answer.
    std::int32_t idOut = 0x55555555;
    char dataOut[kDataSize + 2];
    std::memset(dataOut, 0x7F, sizeof dataOut);
    auto expectOut = [&](const Item& it) {
      EXPECT_EQ(idOut, it.id);
      EXPECT_EQ(std::string(dataOut, strnlen(dataOut, kDataSize)), it.data);
    };
    auto expectEnd = [&](MV_Status st) {
      EXPECT_EQ(st, 86048u);
      EXPECT_EQ(idOut, 0);
    };

    switch (op) {
      case 0:
      case 1: {  // AddTo
        MV_Status st = MV_ListAddTo(l, &id, dataBuf.data());
        MV_Status rule = m.DuplicateRule(id);
        // The model's 1 for a silent skip is success to the caller. Only a 0 changes the model,
        // here and in the other adding operations.
        EXPECT_EQ(st, rule == 1 ? 0 : rule);
        if (rule == 0) m.InsertAt(sorted ? m.SortedPlace(id, data) : 0, id, data);
        break;
      }
      case 2: {  // AddLast
        MV_Status st = MV_ListAddLast(l, &id, dataBuf.data());
        // A sorted list refuses the call before any duplicate is considered.
        MV_Status rule = sorted ? MV_Status{86035} : m.DuplicateRule(id);
        EXPECT_EQ(st, rule == 1 ? 0 : rule);
        if (rule == 0) m.InsertAt(m.items.size(), id, data);
        break;
      }
      case 3:
      case 4: {  // InsertBefore / InsertAfter, matching on id or on id and data
        const bool before = op == 3;
        const std::int32_t newId = randId();
        const bool withData = pick(2) == 0;
        MV_Status st =
            before ? MV_ListInsertBefore(l, &id, withData ? dataBuf.data() : nullptr, &newId, dataBuf.data())
                   : MV_ListInsertAfter(l, &id, withData ? dataBuf.data() : nullptr, &newId, dataBuf.data());
        // The rule is about the id to be added, not the anchor's id. It has to be evaluated before
        // the model changes.
        MV_Status rule = sorted ? MV_Status{before ? 86032u : 86029u} : m.DuplicateRule(newId);
        EXPECT_EQ(st, rule == 1 ? 0 : rule);
        if (rule == 0) {
          const int at = m.Find(id, withData ? &data : nullptr);
          // A missing anchor means the head for inserting before and the end for inserting after.
          std::size_t place = before ? (at < 0 ? 0 : static_cast<std::size_t>(at))
                                     : (at < 0 ? m.items.size() : static_cast<std::size_t>(at) + 1);
          m.InsertAt(place, newId, data);
        }
        break;
      }
      case 5: {  // DeleteFrom
        const bool withData = pick(2) == 0;
        MV_Status st = MV_ListDeleteFrom(l, &id, withData ? dataBuf.data() : nullptr);
        bool any = false;
        // Erases the first match until none is left. The loop's step sets any, so it becomes true
        // only after at least one erase.
        for (int i; (i = m.Find(id, withData ? &data : nullptr)) >= 0; any = true) m.Erase(i);
        EXPECT_EQ(st, any ? 0u : 86160u);
        break;
      }
      case 6: {  // DeleteCurrent
        MV_Status st = MV_ListDeleteCurrent(l);
        if (m.kind == Model::kNone) {
          EXPECT_EQ(st, 86048u);
        } else if (m.kind == Model::kDeleted) {
          EXPECT_EQ(st, 86141u);
        } else {
          EXPECT_EQ(st, 0u);
          const int i = m.IndexOf(m.serial);
          // Has to be set before Erase, which keeps this kind while moving serial to the
          // predecessor, or replaces it with kNone if the head was deleted.
          m.kind = Model::kDeleted;
          m.Erase(i);
        }
        break;
      }
      case 7: {  // GetFirst
        MV_Status st = MV_ListGetFirst(l, &idOut, dataOut);
        if (m.items.empty()) {
          expectEnd(st);
        } else {
          EXPECT_EQ(st, 0u);
          m.kind = Model::kOn;
          m.serial = m.items[0].serial;
          expectOut(m.items[0]);
        }
        break;
      }
      case 8:
      case 9: {  // GetNext
        MV_Status st = MV_ListGetNext(l, &idOut, dataOut);
        // The same sum serves both states: behind the current element, or behind the gap, whose
        // predecessor serial names.
        std::size_t next = m.kind == Model::kNone ? 0 : static_cast<std::size_t>(m.IndexOf(m.serial)) + 1;
        if (next >= m.items.size()) {
          expectEnd(st);
          // Running off the end loses the cursor, so the next step begins at the head.
          m.kind = Model::kNone;
        } else {
          EXPECT_EQ(st, 0u);
          m.kind = Model::kOn;
          m.serial = m.items[next].serial;
          expectOut(m.items[next]);
        }
        break;
      }
      case 10: {  // GetPrev
        MV_Status st = MV_ListGetPrev(l, &idOut, dataOut);
        const int i = m.kind == Model::kNone ? -1 : m.IndexOf(m.serial);
        // After a delete serial already names the element before the gap, so that one is the
        // answer and not the one before it.
        const int prev = m.kind == Model::kDeleted ? i : i - 1;
        if (m.kind == Model::kNone || prev < 0) {
          // The model's cursor is left alone, since a failed step back does not move it.
          expectEnd(st);
        } else {
          EXPECT_EQ(st, 0u);
          m.kind = Model::kOn;
          m.serial = m.items[static_cast<std::size_t>(prev)].serial;
          expectOut(m.items[static_cast<std::size_t>(prev)]);
        }
        break;
      }
      case 11: {  // GetLast
        MV_Status st = MV_ListGetLast(l, &idOut, dataOut);
        if (m.items.empty()) {
          expectEnd(st);
        } else {
          EXPECT_EQ(st, 0u);
          m.kind = Model::kOn;
          m.serial = m.items.back().serial;
          expectOut(m.items.back());
        }
        break;
      }
      case 12:
      case 13: {  // Get, moving to the front with flag 16
        MV_Status st = MV_ListGet(l, &id, dataOut);
        const int i = m.Find(id, nullptr);
        if (i < 0) {
          EXPECT_EQ(st, 86160u);
          break;
        }
        EXPECT_EQ(st, 0u);
        EXPECT_EQ(std::string(dataOut, strnlen(dataOut, kDataSize)), m.items[static_cast<std::size_t>(i)].data);
        // Happens in sorted lists as well, which are then no longer in order; later inserts still
        // stop at the first element that is not below the new one.
        if ((cfg.flags & MV_LIST_MOVE_TO_FRONT) && i > 0) {
          Item moved = m.items[static_cast<std::size_t>(i)];
          // The gap's predecessor is about to leave its place, so the gap is tied to the element
          // before it. A live current element needs nothing, as its serial moves with it.
          if (m.kind == Model::kDeleted && m.serial == moved.serial) {
            m.serial = m.items[static_cast<std::size_t>(i - 1)].serial;
          }
          // Erased directly and not through Erase, which would take the move for a deletion and
          // push the cursor back.
          m.items.erase(m.items.begin() + i);
          m.items.insert(m.items.begin(), moved);
        }
        break;
      }
      case 14: {  // ChangeData
        const bool withData = pick(2) == 0;
        const std::string newData = randData();
        std::vector<char> newBuf = pack(newData);
        MV_Status st = MV_ListChangeData(l, &id, withData ? dataBuf.data() : nullptr, newBuf.data());
        const int i = m.Find(id, withData ? &data : nullptr);
        // Refused before any search, so the status is the same whether or not the element exists.
        if (sorted) {
          EXPECT_EQ(st, 86039u);
        } else if (i < 0) {
          EXPECT_EQ(st, 86160u);
        } else {
          EXPECT_EQ(st, 0u);
          // Only the first match changes. Id and serial stay, so the cursor is not affected.
          m.items[static_cast<std::size_t>(i)].data = newData;
        }
        break;
      }
      case 15: {  // UpdateCurrent
        MV_Status st = MV_ListUpdateCurrent(l, &id, dataBuf.data());
        // Being sorted is decided first, so a sorted list answers 86044 even with no current
        // element.
        if (sorted || m.kind == Model::kDeleted) {
          EXPECT_EQ(st, 86044u);
        } else if (m.kind == Model::kNone) {
          EXPECT_EQ(st, 86048u);
        } else {
          EXPECT_EQ(st, 0u);
          Item& it = m.items[static_cast<std::size_t>(m.IndexOf(m.serial))];
          // No duplicate rule is applied, so this is how a list with a duplicate flag can come to
          // hold equal ids. The copy check below allows for that.
          it.id = id;
          it.data = data;
        }
        break;
      }
      default: {  // shrink: delete the current element or an id
        if (pick(2) == 0 && m.kind == Model::kOn) {
          EXPECT_EQ(MV_ListDeleteCurrent(l), 0u);
          const int i = m.IndexOf(m.serial);
          m.kind = Model::kDeleted;
          m.Erase(i);
        } else if (!m.items.empty()) {
          // The id is taken from the model, so the list must find it.
          const std::int32_t victim = m.items[static_cast<std::size_t>(pick(static_cast<int>(m.items.size())))].id;
          EXPECT_EQ(MV_ListDeleteFrom(l, &victim, nullptr), 0u);
          for (int i; (i = m.Find(victim, nullptr)) >= 0;) m.Erase(i);
        }
        break;
      }
    }

    // Contents (read without moving the cursor) and cursor after every step.
    const mvlist::Shape shape = mvlist::Inspect(l);
    ASSERT_TRUE(shape.ok);
    std::vector<std::pair<std::int32_t, std::string>> got, want;
    // Follows the links directly, because the walking calls would move the cursor that is compared
    // next.
    for (const mvlist::Elem* e = l.h->first; e != nullptr; e = e->next) {
      std::int32_t v = 0;
      // Copied out byte by byte, so the id need not be aligned inside the element.
      std::memcpy(&v, mvlist::IdOf(*l.h, e), sizeof v);
      const char* d = reinterpret_cast<const char*>(mvlist::DataOf(e));
      got.emplace_back(v, std::string(d, strnlen(d, kDataSize)));
    }
    for (const Item& it : m.items) want.emplace_back(it.id, it.data);
    ASSERT_EQ(got, want);
    const auto [cur, prev] = m.Cursor();
    ASSERT_EQ(shape.current, cur);
    ASSERT_EQ(shape.previous, prev);

    // Now and then a copy must match too and leave the cursor alone.
    // (Updating the current element checks no duplicates, so a unique list
    // may hold some; its copy must then fail.)
    bool duplicates = false;
    for (std::size_t i = 0; i < m.items.size(); ++i) {
      // Find returns the first holder of an id, so any other position means that an earlier
      // element has the same one.
      duplicates = duplicates || m.Find(m.items[i].id, nullptr) != static_cast<int>(i);
    }
    const bool dupFlags = (cfg.flags & (MV_LIST_UNIQUE | MV_LIST_IGNORE_DUPLICATES)) != 0;
    // Copies are tried on every 101st step only. Sorted lists with move-to-front are left out,
    // because a lookup can have taken them out of order.
    if (step % 101 == 0 && !(sorted && (cfg.flags & MV_LIST_MOVE_TO_FRONT))) {
      List copy;
      if (duplicates && dupFlags) {
        // Only unique has a definite outcome here. With ignore alone no copy is made, and in both
        // cases the step ends at the continue.
        if (cfg.flags & MV_LIST_UNIQUE) {
          EXPECT_EQ(MV_ListCopy(&copy.h, l), 86017u);
          EXPECT_EQ(copy.h, nullptr);
        }
        continue;
      }
      ASSERT_EQ(MV_ListCopy(&copy.h, l), 0u);
      // Copying has to walk the source, so its cursor is compared with the positions from before.
      const mvlist::Shape after = mvlist::Inspect(l);
      EXPECT_EQ(after.current, cur);
      EXPECT_EQ(after.previous, prev);
      EXPECT_EQ(Count(copy), static_cast<std::uint32_t>(want.size()));
      std::vector<std::pair<std::int32_t, std::string>> copied;
      std::int32_t cid = 0;
      char cdata[kDataSize] = {};
      for (MV_Status st = MV_ListGetFirst(copy, &cid, cdata); st == 0; st = MV_ListGetNext(copy, &cid, cdata)) {
        copied.emplace_back(cid, std::string(cdata, strnlen(cdata, kDataSize)));
      }
      EXPECT_EQ(copied, want);
    }
  }
}

// The names end up in the test names, so they must be unique and consist of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Configs, MvListRandom,
    ::testing::Values(RandomConfig{"plain", 0}, RandomConfig{"unique", MV_LIST_UNIQUE},
                      RandomConfig{"ignore", MV_LIST_IGNORE_DUPLICATES},
                      RandomConfig{"movefront", MV_LIST_MOVE_TO_FRONT},
                      RandomConfig{"movefront_strdata", MV_LIST_MOVE_TO_FRONT | MV_LIST_STRING_DATA},
                      RandomConfig{"ignore_movefront", MV_LIST_IGNORE_DUPLICATES | MV_LIST_MOVE_TO_FRONT},
                      RandomConfig{"sorted", MV_LIST_SORTED},
                      RandomConfig{"sorted_unique", MV_LIST_SORTED | MV_LIST_UNIQUE},
                      RandomConfig{"sorted_ignore", MV_LIST_SORTED | MV_LIST_IGNORE_DUPLICATES},
                      RandomConfig{"sorted_strdata", MV_LIST_SORTED | MV_LIST_STRING_DATA},
                      RandomConfig{"sorted_movefront", MV_LIST_SORTED | MV_LIST_MOVE_TO_FRONT}),
    [](const ::testing::TestParamInfo<RandomConfig>& info) { return std::string(info.param.name); });

}  // namespace
