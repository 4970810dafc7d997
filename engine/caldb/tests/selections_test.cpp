// Selections of remote nodes and time stamps on both result-set stores: the
// masks and the type walk, paging with the enumeration's statuses, node
// passwords that only the local operators see, and an agenda stamp whose
// window changed between selection and enumeration.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "caldb/status.h"
#include "caldb/items.h"
#include "caldb/sessions.h"
#include "caldb/events.h"
#include "node_fixture.h"
#include "pl/paths.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "resultsets_internal.h"

namespace {

using namespace kalvor;
using caldbtest::kNode;

// The fixture acts as kZwsop and the password check switches to kSysop. kUser is the ordinary
// item, which gets nodes without passwords and is refused stamps altogether.
constexpr XItemId kSysop{1, kNode};
constexpr XItemId kZwsop{2, kNode};
constexpr XItemId kUser{300, kNode};

// Pages of an enumeration, read until the set ends.
template <typename Rec, typename Enum>
std::vector<std::vector<Rec>> Pages(Enum enumerate, std::uint32_t setId, std::uint32_t pageSize) {
  // Type 1 starts the set from its beginning and type 2 continues it. The limit of ten pages stops
  // a set that never reports its end from looping forever, so choose page sizes that keep a test's
  // set within ten pages.
  std::vector<std::vector<Rec>> pages;
  for (std::uint32_t type = 1; pages.size() < 10; type = 2) {
    // Each page gets a list of its own, so the records read back below can only come from this
    // call.
    MV_ListHandle list = nullptr;
    EXPECT_EQ(MV_ListCreate(&list, sizeof(Rec), 0, 0, nullptr, nullptr), 0u);
    std::uint32_t count = 0;
    bool ended = false;
    EXPECT_EQ(enumerate(type, setId, pageSize, list, &count, &ended), 0u);
    std::vector<Rec> page;
    Rec rec{};
    for (MV_Status st = MV_ListGetFirst(list, &rec, nullptr); st == 0; st = MV_ListGetNext(list, &rec, nullptr)) {
      page.push_back(rec);
    }
    (void)MV_ListDestroy(&list);
    EXPECT_EQ(count, page.size());
    // The page is stored before the end is tested, so the last page is kept and an empty set
    // yields one empty page rather than none.
    pages.push_back(page);
    if (ended) break;
  }
  return pages;
}

// Parameter: the session keeps its sets in the index file (true) or in the
// result-set database.
class SelectionTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    caldbtest::MakeNode(inst_);
    ASSERT_EQ(s_.Open(), 0);
    if (GetParam()) {
      const std::string dir = "/users/kalvor/db/tmp/sel1";
      std::filesystem::create_directories(pl::native_path(dir));
      // The directory is created first under its native path, while the store is given the
      // unconverted one. The pointer check then keeps an IndexFile run from going on without an
      // index file.
      ResultSetsOpen(ctx(), true, false, IndexSetOptions{}, dir, "kaltmp.ndx");
      ASSERT_NE(ctx().sets.ndx, nullptr);
    } else {
      ASSERT_EQ(ResultSetDbAttach(ctx(), 1), 0u);
    }
    // Stamps can be selected only by an operator, so the tests start as one. A test may change the
    // acting item without restoring it, because gtest builds a new fixture for each test.
    ctx().actingItem = kZwsop;
  }
  // TearDown runs before the members are destroyed, so the sets are closed while the session still
  // exists.
  void TearDown() override { ResultSetsClose(ctx()); }
  SessionContext& ctx() { return s_.ctx(); }
  // A failed ASSERT returns from Fill only, and the calling test goes on without the record.
  void Fill(std::int32_t type, const void* rec) { ASSERT_EQ(d_fillnew(type, rec, s_.task(), 0), 0); }

  // Members are built in this order and destroyed in reverse: logs_ takes inst_ in its
  // initializer, so inst_ must stay declared before it.
  kaltest::ScratchInstall inst_;
  caldbtest::Session s_;
  caldbtest::Logs logs_{inst_};
};

INSTANTIATE_TEST_SUITE_P(Stores, SelectionTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "IndexFile" : "ResultSetDb"; });

TEST_P(SelectionTest, NodesByAccessMethodPagedWithoutPasswordsForOthers) {
  // Node ids above 255 in both bytes; methods 0, 1, 2.
  const std::uint16_t ids[] = {9, 300, 513, 1000, 40000};
  // Paired with ids by index: nodes 9 and 1000 have method 1, nodes 300 and 40000 method 2, and
  // node 513 method 0.
  const std::uint32_t methods[] = {1, 2, 0, 1, 2};
  for (int i = 0; i < 5; ++i) {
    RemoteNodeRec n{};
    n.RN_NODEID = ids[i];
    n.RN_ACCESSMETHOD = methods[i];
    std::strcpy(n.RN_PASSWORD, "secret");
    Fill(REMOTENODEREC, &n);
  }
  auto select = [&](std::uint32_t include, std::uint32_t exclude) {
    std::uint32_t setId = 0, count = 0;
    // EXPECT is used because ASSERT returns without a value and would not compile in a lambda that
    // returns a pair.
    EXPECT_EQ(db_NodeSelect(ctx(), 0, include, exclude, &setId, &count), 0u);
    return std::pair{setId, count};
  };
  auto enumerate = [&](std::uint32_t type, std::uint32_t setId, std::uint32_t max, MV_ListHandle list,
                       std::uint32_t* count,
                       bool* ended) { return db_NodeEnum(ctx(), 0, type, setId, max, list, count, ended); };
  auto nodesOf = [&](std::uint32_t setId, std::uint32_t pageSize, bool* passwords) {
    std::vector<std::vector<std::uint16_t>> out;
    *passwords = false;
    // The flag gathers over all pages, so one non-empty password anywhere in the set turns it
    // true.
    for (const auto& page : Pages<RemoteNodeRec>(enumerate, setId, pageSize)) {
      out.emplace_back();
      for (const RemoteNodeRec& n : page) {
        out.back().push_back(n.RN_NODEID);
        *passwords |= n.RN_PASSWORD[0] != 0;
      }
    }
    return out;
  };
  struct Case {
    const char* what;
    std::uint32_t include, exclude;
    std::vector<std::uint16_t> ids;
  };
  // A zero mask filters nothing. One shared bit is enough for inclusion, and exclusion wins: with
  // include 3 and exclude 1, method 2 passes, method 1 is dropped, and method 0 shares no bit with
  // 3.
  const Case cases[] = {
      {"every method", 0, 0, {9, 300, 513, 1000, 40000}},
      {"mail only", 1, 0, {9, 1000}},
      {"neither mail nor TCP", 0, 3, {513}},
      {"TCP, as mail and TCP but not mail", 3, 1, {300, 40000}},
  };
  bool passwords = false;
  for (const Case& c : cases) {
    const auto [setId, count] = select(c.include, c.exclude);
    EXPECT_EQ(count, c.ids.size()) << c.what;
    std::vector<std::uint16_t> all;
    for (const auto& page : nodesOf(setId, 100, &passwords)) all.insert(all.end(), page.begin(), page.end());
    // The ids are not sorted first, so ascending order is checked too. Keys compared low byte
    // first would give 513, 9, 300, 40000, 1000, and signed 16-bit keys would put 40000 first.
    EXPECT_EQ(all, c.ids) << c.what;
  }
  // Pages of two; an ordinary item never sees a password, the operators do.
  const auto [setId, count] = select(0, 0);
  // The set was selected by an operator and is now read by kUser, so the passwords must depend on
  // who enumerates, not on who selected.
  ctx().actingItem = kUser;
  EXPECT_EQ(nodesOf(setId, 2, &passwords),
            (std::vector<std::vector<std::uint16_t>>{{9, 300}, {513, 1000}, {40000}}));
  EXPECT_FALSE(passwords);
  ctx().actingItem = kSysop;
  (void)nodesOf(setId, 2, &passwords);
  EXPECT_TRUE(passwords);

  // The enumeration's refusals.
  std::uint32_t stampSet = 0, n = 0;
  ASSERT_EQ(db_TimeStampSelect(ctx(), 0, 0, 0, 0, 0, &stampSet, &n), 0u);
  // No enumeration has read this set yet, which the "continue unstarted" case needs; setId has
  // already been paged through.
  const auto [fresh, freshCount] = select(0, 0);
  MV_ListHandle list = nullptr;
  ASSERT_EQ(MV_ListCreate(&list, sizeof(RemoteNodeRec), 0, 0, nullptr, nullptr), 0u);
  struct Bad {
    const char* what;
    std::uint32_t mode, type, setId, max;
    MV_Status expected;
  };
  // Each row breaks one rule and is otherwise valid, so the expected status can have only one
  // cause.
  const Bad bad[] = {
      {"type 3", 0, 3, setId, 5, CAL_BAD_PAGE_TYPE},
      {"mode 1", 1, 1, setId, 5, CAL_BAD_MODE},
      {"zero members", 0, 1, setId, 0, CAL_ZERO_PAGE},
      {"no such set", 0, 1, 99999, 5, CAL_NO_SUCH_SET},
      {"a stamp set", 0, 1, stampSet, 5, CAL_WRONG_SET_CLASS},
      {"continue unstarted", 0, 2, fresh, 5, CAL_PAGE_NOT_STARTED},
  };
  for (const Bad& b : bad) {
    bool ended = true;
    // Preset to a wrong value to show that a refused call still clears the count.
    n = 99;
    EXPECT_EQ(db_NodeEnum(ctx(), b.mode, b.type, b.setId, b.max, list, &n, &ended), b.expected) << b.what;
    EXPECT_EQ(n, 0u) << b.what;
  }
  std::uint32_t elems = 1;
  EXPECT_EQ(MV_ListGetElemNum(list, &elems), 0u);
  EXPECT_EQ(elems, 0u);
  (void)MV_ListDestroy(&list);
  EXPECT_EQ(db_NodeSelect(ctx(), 1, 0, 0, &n, &n), CAL_BAD_MODE);
  EXPECT_EQ(logs_.Read("layer.log") + logs_.Read("dbv.log"), "");
}

TEST_P(SelectionTest, TimeStampsByTypeAndNodePaged) {
  // Bytes not given stay zero. Numbers are packed low byte first, so 0x2C, 1 is 300. Each stamp
  // has a different time, which identifies it in the expected lists.
  auto stamp = [&](std::uint32_t type, std::initializer_list<std::uint8_t> packed, std::uint32_t time) {
    TimeStampRec rec{};
    rec.time = time;
    rec.type = type;
    std::copy(packed.begin(), packed.end(), rec.objectId);
    Fill(TIMESTAMPREC, &rec);
  };
  // Events 1 and 2 of node 9, event 3 of node 11; instance 1 of event 1;
  // attendee: event 4 of node 9 attended by item 300 of node 11; an agenda.
  stamp(TS_EVENT, {1, 0, 0, 0, 9, 0}, 10);
  stamp(TS_EVENT, {2, 0, 0, 0, 9, 0}, 20);
  stamp(TS_EVENT, {3, 0, 0, 0, 11, 0}, 30);
  stamp(TS_INSTANCE, {1, 0, 0, 0, 9, 0, 1, 0}, 40);
  // The event's node is at offset 4 and the attending item's node at offset 10, so this one stamp
  // must be found under both node 9 and node 11.
  stamp(TS_ATTENDEE, {4, 0, 0, 0, 9, 0, 0, 0, 0x2C, 1, 11, 0}, 50);
  stamp(TS_AGENDA, {0x2C, 1, 9, 0, 1, 0, 0, 0, 100, 0, 0, 0}, 60);

  auto enumerate = [&](std::uint32_t type, std::uint32_t setId, std::uint32_t max, MV_ListHandle list,
                       std::uint32_t* count,
                       bool* ended) { return db_TimeStampEnum(ctx(), 0, type, setId, max, list, count, ended); };
  struct Case {
    const char* what;
    std::uint32_t type;
    std::uint16_t node;
    std::vector<std::uint32_t> times;
  };
  const Case cases[] = {
      {"events stop at the first instance", TS_EVENT, 0, {10, 20, 30}},
      {"events of node 9", TS_EVENT, 9, {10, 20}},
      {"every type", 0, 0, {10, 20, 30, 40, 50, 60}},
      {"attendee by the event's node", TS_ATTENDEE, 9, {50}},
      {"attendee by the attending item's node", TS_ATTENDEE, 11, {50}},
      {"node 11, every type", 0, 11, {30, 50}},
  };
  for (const Case& c : cases) {
    std::uint32_t setId = 0, count = 0;
    ASSERT_EQ(db_TimeStampSelect(ctx(), 0, 0, 0, c.type, c.node, &setId, &count), 0u) << c.what;
    EXPECT_EQ(count, c.times.size()) << c.what;
    std::vector<std::uint32_t> times;
    for (const auto& page : Pages<TimeStampRec>(enumerate, setId, 2)) {
      EXPECT_LE(page.size(), 2u) << c.what;
      for (const TimeStampRec& r : page) times.push_back(r.time);
    }
    // Sorting by time leaves the order of enumeration out of the check; only the members of the
    // set matter.
    std::sort(times.begin(), times.end());
    EXPECT_EQ(times, c.times) << c.what;
  }

  // The agenda's window changes after the selection: the enumeration reads
  // it under its new window.
  std::uint32_t setId = 0, count = 0;
  ASSERT_EQ(db_TimeStampSelect(ctx(), 0, 0, 0, TS_AGENDA, 0, &setId, &count), 0u);
  TimeStampRec agenda{};
  agenda.type = TS_AGENDA;
  // The first four bytes, item 300 of node 9, are unchanged. The window goes from 1 and 100 to 5
  // and 200, so looking up the full old id would no longer find the stamp.
  const std::uint8_t moved[] = {0x2C, 1, 9, 0, 5, 0, 0, 0, 200, 0, 0, 0};
  std::memcpy(agenda.objectId, moved, sizeof moved);
  agenda.time = 61;
  ASSERT_EQ(db_TimeStampUpdate(ctx(), 0, &agenda), 0u);
  const auto pages = Pages<TimeStampRec>(enumerate, setId, 5);
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(pages[0].size(), 1u);
  EXPECT_EQ(pages[0][0].time, 61u);
  EXPECT_EQ(pages[0][0].objectId[4], 5u);

  // Only the local operators select and read stamps.
  ctx().actingItem = kUser;
  EXPECT_EQ(db_TimeStampSelect(ctx(), 0, 0, 0, 0, 0, &setId, &count), CAL_NO_RIGHT);
  // Both variables still hold the results of the agenda selection, so the refused call itself must
  // have cleared them.
  EXPECT_EQ(setId + count, 0u);
  MV_ListHandle list = nullptr;
  ASSERT_EQ(MV_ListCreate(&list, sizeof(TimeStampRec), 0, 0, nullptr, nullptr), 0u);
  bool ended = false;
  EXPECT_EQ(db_TimeStampEnum(ctx(), 0, 1, 1024, 5, list, &count, &ended), CAL_NO_RIGHT);
  (void)MV_ListDestroy(&list);
  EXPECT_EQ(logs_.Read("layer.log") + logs_.Read("dbv.log"), "");
}

}  // namespace
