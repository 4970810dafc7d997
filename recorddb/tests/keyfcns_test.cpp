// Key files: search, moves, the page bytes after splits and merges,
// rebalancing choices, keys sharing a file, compound keys, d_keyread and
// d_curkey, damaged pages and failures part-way through a split.
#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dio.h"
#include "fieldcmp.h"
#include "engine_fixture.h"
#include "fileio.h"
#include "rdbtest/engine_twin.h"
#include "keyfcns.h"
#include "recorddb/records.h"
#include "keytree_check.h"
#include "task.h"

using namespace rdb;

namespace {

using rdbtest::t_reported;
using rdbtest::Task;

// keys.schema: file numbers and field indexes.
constexpr std::int32_t kDataFile = 0, kNumKey = 1, kSharedKey = 2, kTenKey = 3, kCompKey = 4, kOptKey = 5;
constexpr std::int32_t kNum = 0, kCode = 1, kOther = 2, kTen = 3, kName = 4, kDay = 5, kScore = 6, kTag = 7,
                       kByName = 8, kByScore = 9;
// Key numbers (the index of a key's position): num 0 ... tag 4.
constexpr std::size_t kNumPos = 0, kTagPos = 4;
constexpr int kPage = 80;  // num.key's page size

std::vector<std::byte> Long(std::int32_t v) {
  std::vector<std::byte> b(4);
  put_i32(b.data(), v);
  return b;
}

std::vector<std::byte> Short(std::int16_t v) {
  std::vector<std::byte> b(2);
  put_i16(b.data(), v);
  return b;
}

using Entries = std::vector<std::pair<std::int32_t, DB_ADDRESS>>;

class KeyTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }

  void Open() {
    rdbtest::WriteDictionary(inst_, "/db/keys.dbd", kaltest::ReadFile(rdbtest::DataPath("keys.schema")));
    ASSERT_EQ(d_open("\\db\\keys", "o", &t_), 0);
    ASSERT_EQ(d_initialize(&t_, 0), 0);
    ctx_ = t_.get()->context;
    t_reported.clear();
  }

  // The internal calls work on the current task, which a frame makes current.
  void Enter() {
    ApiFrame frame(&t_, -1);
    ASSERT_TRUE(frame.ok());
  }

  DB_STATUS Insert(std::int32_t field, const std::vector<std::byte>& v, DB_ADDRESS a) {
    Enter();
    return key_insert(field, v.data(), a);
  }
  DB_STATUS Delete(std::int32_t field, const std::vector<std::byte>& v, DB_ADDRESS a) {
    Enter();
    return key_delete(field, v.data(), a);
  }
  DB_STATUS Locate(std::int32_t field, const std::vector<std::byte>& v, DB_ADDRESS* a) {
    Enter();
    const DB_STATUS st = key_select_field(field);
    return st != 0 ? st : key_locate(v.data(), a);
  }
  DB_STATUS Edge(std::int32_t field, int mode, DB_ADDRESS* a) {
    Enter();
    const DB_STATUS st = key_select_field(field);
    return st != 0 ? st : key_edge(mode, a);
  }
  // Steps the key selected last.
  DB_STATUS Step(int direction, DB_ADDRESS* a) {
    Enter();
    return key_step(direction, a);
  }
  std::int32_t ReadLong() {
    std::byte b[4] = {};
    EXPECT_EQ(d_keyread(b, &t_), 0);
    return get_i32(b);
  }
  // A long key's entries in key order, through the tree walk.
  Entries Tree(std::int32_t key_file, std::int16_t prefix, rdbtest::KeyTreeShape* shape = nullptr) {
    rdbtest::KeyTreeShape local;
    rdbtest::KeyTreeShape& s = shape ? *shape : local;
    EXPECT_TRUE(rdbtest::CheckKeyTree(&t_, key_file, &s));
    return s.IntEntries(prefix);
  }
  // Writes the task's changed pages and returns `count` pages of num.key
  // from page 1 on.
  std::string NumKeyPages(std::size_t count = 4) {
    {
      ApiFrame frame(&t_, -1);
      EXPECT_EQ(dio_flush_all(false), 0);
    }
    const std::string file = kaltest::ReadFile(inst_.drive() + "/db/num.key");
    return file.size() >= (count + 1) * kPage ? file.substr(kPage, count * kPage) : file;
  }
  PageZeroEntry NumKeyPageZero() {
    Enter();
    dio_next_slot(kNumKey);
    return ctx_->pg0[kNumKey];
  }

  kaltest::ScratchInstall inst_;
  Task t_;
  TASK_CONTEXT* ctx_ = nullptr;
};

TEST_F(KeyTest, EmptyKeyFileHasNoEntriesAndNoPosition) {
  DB_ADDRESS a = 0;
  EXPECT_EQ(Locate(kNum, Long(5), &a), DB_NOT_FOUND);
  EXPECT_EQ(ctx_->key_positions[kNumPos].state, KEY_EXHAUSTED);
  std::byte b[4];
  EXPECT_EQ(d_keyread(b, &t_), DB_NO_KEY_POSITION);
  EXPECT_EQ(ctx_->status, DB_NO_KEY_POSITION);
  for (int mode : {KEY_EDGE_FIRST, KEY_EDGE_LAST}) {
    EXPECT_EQ(Edge(kNum, mode, &a), DB_NOT_FOUND);
    EXPECT_EQ(ctx_->key_positions[kNumPos].state, KEY_EXHAUSTED);
  }
  EXPECT_EQ(Step(KEY_NEXT, &a), DB_NOT_FOUND);
  EXPECT_EQ(Delete(kNum, Long(5), 1), DB_NOT_FOUND);
  EXPECT_TRUE(t_reported.empty()) << "statuses 2 and 4 are never reported";
}

TEST_F(KeyTest, SplitMergeRotationAndCollapseGiveTheseBytes) {
  for (std::int32_t i = 1; i <= 8; ++i) ASSERT_EQ(Insert(kNum, Long(10 * i), static_cast<DB_ADDRESS>(i)), 0);
  EXPECT_TRUE(rdbtest::MatchesFixture(NumKeyPages(), rdbtest::ReadFixture(rdbtest::DataPath("keys_split.hex"))));
  EXPECT_EQ(NumKeyPageZero().next, 5);
  EXPECT_EQ(key_tree_counters().root_splits, 1u);

  ASSERT_EQ(Delete(kNum, Long(50), 5), 0);
  EXPECT_TRUE(rdbtest::MatchesFixture(NumKeyPages(), rdbtest::ReadFixture(rdbtest::DataPath("keys_merge.hex"))));
  EXPECT_EQ(NumKeyPageZero().dchain, 3);

  // 10 leaves page 2 with 1 entry next to page 4's 4: 30 rotates down, 40 up.
  ASSERT_EQ(Delete(kNum, Long(10), 1), 0);
  rdbtest::KeyTreeShape shape;
  EXPECT_EQ(Tree(kNumKey, 0, &shape), (Entries{{20, 2}, {30, 3}, {40, 4}, {60, 6}, {70, 7}, {80, 8}}));
  ASSERT_EQ(shape.pages.size(), 3u);
  EXPECT_EQ(shape.pages[0].count, 1);
  EXPECT_EQ(shape.Page(2)->count, 2);
  EXPECT_EQ(shape.Page(4)->count, 3);

  ASSERT_EQ(Delete(kNum, Long(60), 6), 0);
  ASSERT_EQ(Delete(kNum, Long(70), 7), 0);
  EXPECT_TRUE(
      rdbtest::MatchesFixture(NumKeyPages(), rdbtest::ReadFixture(rdbtest::DataPath("keys_collapse.hex"))));
  EXPECT_EQ(NumKeyPageZero().dchain, 2);

  // The next root split takes its two pages from the delete chain.
  ASSERT_EQ(Insert(kNum, Long(90), 9), 0);
  EXPECT_EQ(Tree(kNumKey, 0, &shape), (Entries{{20, 2}, {30, 3}, {40, 4}, {80, 8}, {90, 9}}));
  ASSERT_EQ(shape.depth, 2);
  EXPECT_NE(shape.Page(2), nullptr);
  EXPECT_NE(shape.Page(4), nullptr);
  const PageZeroEntry z = NumKeyPageZero();
  EXPECT_EQ(z.dchain, 3);
  EXPECT_EQ(z.next, 5);
  EXPECT_TRUE(t_reported.empty());
}

// With 10 slots (half 5): a page at 4 next to 5 stays, next to 6 takes a
// rotated entry, next to 4 merges into 9.
TEST_F(KeyTest, RebalancingChoosesByTheSiblingsCount) {
  for (std::int32_t v = 1; v <= 18; ++v) ASSERT_EQ(Insert(kTen, Long(v), static_cast<DB_ADDRESS>(v)), 0);
  // 10 split the root into 1-5 | 6 | 7-10; 16 split 7-16 into 7-11 | 12 | 13-16.
  rdbtest::KeyTreeShape shape;
  Tree(kTenKey, 3, &shape);
  auto counts = [&] {
    Tree(kTenKey, 3, &shape);
    std::vector<int> c;
    for (const rdbtest::KeyTreePage& p : shape.pages) c.push_back(p.count);
    return c;
  };
  EXPECT_EQ(counts(), (std::vector<int>{2, 5, 5, 6}));
  struct Step {
    std::int32_t value;
    std::vector<int> counts;  // root, then the leaves left to right
    const char* what;
  };
  const Step steps[] = {
      {7, {2, 5, 5, 5}, "4 next to 6: 12 rotates down, 13 up"},
      {8, {2, 5, 4, 5}, "4 next to 5: 4 + 5 + 1 is not below 10, nothing moves"},
      {13, {1, 5, 9}, "the last leaf at 4 next to 4: merged into 9"},
  };
  for (const Step& s : steps) {
    ASSERT_EQ(Delete(kTen, Long(s.value), static_cast<DB_ADDRESS>(s.value)), 0) << s.what;
    EXPECT_EQ(counts(), s.counts) << s.what;
  }
  const Entries left = Tree(kTenKey, 3);
  EXPECT_EQ(left.size(), 15u);
}

TEST_F(KeyTest, IdenticalEntriesAreRefusedOtherAddressesStored) {
  ASSERT_EQ(Insert(kTen, Long(7), 1), 0);
  EXPECT_EQ(Insert(kTen, Long(7), 1), DBE_SYSTEM);
  EXPECT_EQ(t_reported, std::vector<std::int32_t>{DBE_SYSTEM});
  EXPECT_EQ(Insert(kTen, Long(7), 2), 0) << "the layer does not enforce unique keys";
  EXPECT_EQ(Tree(kTenKey, 3), (Entries{{7, 1}, {7, 2}}));
}

// An insert into a unique key right after a lookup of the same value missed
// takes the position the lookup found; after anything else has used a
// position (a lookup elsewhere, or another insert into the slot the position
// names) it descends again. Either way the tree ends complete and in order.
TEST_F(KeyTest, AnInsertAfterAUniqueMissTakesItsPositionOnlyWhileNothingMoved) {
  std::vector<std::int32_t> values;
  for (std::int32_t v = 1; v <= 60; ++v) values.push_back((v * 37) % 61 * 10);
  Entries want;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::int32_t v = values[i];
    DB_ADDRESS a = 0;
    ASSERT_EQ(Locate(kTen, Long(v), &a), DB_NOT_FOUND) << v;
    if (i % 3 == 1) {
      // Something else in between: a lookup (by value and address) that
      // leaves the position between entries elsewhere.
      DB_ADDRESS elsewhere = 7;
      ASSERT_EQ(Locate(kTen, Long(v < 300 ? 605 : 5), &elsewhere), DB_NOT_FOUND);
    } else if (i % 3 == 2) {
      // Or the insert of the value just before, into the slot the position
      // names.
      ASSERT_EQ(Insert(kTen, Long(v - 1), static_cast<DB_ADDRESS>(v - 1)), 0);
      want.emplace_back(v - 1, static_cast<DB_ADDRESS>(v - 1));
    }
    ASSERT_EQ(Insert(kTen, Long(v), static_cast<DB_ADDRESS>(v)), 0) << v;
    want.emplace_back(v, static_cast<DB_ADDRESS>(v));
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Tree(kTenKey, 3), want);
}

// A delete that follows the lookup which found its entry takes the lookup's
// path while no key file changed since; after another lookup, an insert, a
// delete of an equal value's other entry or a new key file it finds its
// entry again (or finds none). The tree ends complete and in order.
TEST_F(KeyTest, ADeleteAfterALookupTakesItsPathOnlyWhileNoKeyFileChanged) {
  Entries want;
  for (std::int32_t v = 1; v <= 40; ++v) {
    const std::int32_t value = (v * 17) % 41;
    ASSERT_EQ(Insert(kNum, Long(value), static_cast<DB_ADDRESS>(v)), 0);
    want.emplace_back(value, static_cast<DB_ADDRESS>(v));
    if (v % 5 == 0) {
      // Equal values: the lookup stops on the smallest address.
      ASSERT_EQ(Insert(kNum, Long(value), static_cast<DB_ADDRESS>(100 + v)), 0);
      want.emplace_back(value, static_cast<DB_ADDRESS>(100 + v));
    }
  }
  std::sort(want.begin(), want.end());
  auto erase = [&](std::int32_t value, DB_ADDRESS a) {
    want.erase(std::find(want.begin(), want.end(), std::pair{value, a}));
  };
  for (int i = 0; i < 24; ++i) {
    const std::int32_t value = want[static_cast<std::size_t>(i * 7) % want.size()].first;
    DB_ADDRESS a = 0;
    ASSERT_EQ(Locate(kNum, Long(value), &a), 0) << value;
    DB_ADDRESS target = a;
    switch (i % 4) {
      case 1: {
        DB_ADDRESS other = 0;
        const std::int32_t elsewhere = want.back().first != value ? want.back().first : want.front().first;
        ASSERT_EQ(Locate(kNum, Long(elsewhere), &other), 0);
        break;
      }
      case 2:
        ASSERT_EQ(Insert(kNum, Long(value), 500 + static_cast<DB_ADDRESS>(i)), 0);
        want.emplace_back(value, 500 + static_cast<DB_ADDRESS>(i));
        std::sort(want.begin(), want.end());
        break;
      case 3:
        // The other entry of an equal value, when there is one.
        for (const auto& [v, addr] : want) {
          if (v == value && addr != a) target = addr;
        }
        break;
      default: break;
    }
    ASSERT_EQ(Delete(kNum, Long(value), target), 0) << value << " at " << target;
    erase(value, target);
    ASSERT_EQ(Tree(kNumKey, 0), want) << "after deleting " << value << " at " << target;
  }
  DB_ADDRESS a = 0;
  const std::int32_t value = want.front().first;
  ASSERT_EQ(Locate(kNum, Long(value), &a), 0);
  ASSERT_EQ(d_initialize(&t_, 0), 0);
  EXPECT_EQ(Delete(kNum, Long(value), a), DB_NOT_FOUND) << "the key file is new";
  EXPECT_EQ(Tree(kNumKey, 0), Entries{});
  EXPECT_TRUE(t_reported.empty());
}

TEST_F(KeyTest, SearchWithoutAddressFindsTheSmallestAddress) {
  // Equal values spread over inner pages and the leaves below them.
  const DB_ADDRESS order[] = {9, 3, 12, 5, 1, 7, 11, 2, 8, 4, 10, 6};
  for (DB_ADDRESS a : order) ASSERT_EQ(Insert(kNum, Long(7), a), 0);
  for (DB_ADDRESS a : {20u, 21u}) ASSERT_EQ(Insert(kNum, Long(3), a), 0);
  for (DB_ADDRESS a : {22u, 23u}) ASSERT_EQ(Insert(kNum, Long(9), a), 0);
  rdbtest::KeyTreeShape shape;
  Tree(kNumKey, 0, &shape);
  bool inner_seven = false;
  for (const rdbtest::KeyTreePage& p : shape.pages) {
    if (p.level + 1 == shape.depth) continue;
    for (const rdbtest::KeyTreeEntry& e : p.slots) inner_seven |= get_i32(e.value.data()) == 7;
  }
  ASSERT_TRUE(inner_seven);
  DB_ADDRESS a = 0;
  ASSERT_EQ(Locate(kNum, Long(7), &a), 0);
  EXPECT_EQ(a, 1u);
  DB_ADDRESS prev = 0;
  EXPECT_EQ(Step(KEY_PREV, &prev), 0);
  EXPECT_EQ(prev, 21u);
  a = 6;
  EXPECT_EQ(Locate(kNum, Long(7), &a), 0) << "with an address, that entry";
  DB_ADDRESS next = 0;
  EXPECT_EQ(Step(KEY_NEXT, &next), 0);
  EXPECT_EQ(next, 7u);
}

TEST_F(KeyTest, MovesRunOverTheKeyAndStartAgainAfterItsEnd) {
  for (std::int32_t v : {50, 10, 40, 20, 30, 60, 70})
    ASSERT_EQ(Insert(kNum, Long(v), static_cast<DB_ADDRESS>(v)), 0);
  DB_ADDRESS a = 0;
  ASSERT_EQ(Edge(kNum, KEY_EDGE_RESET, &a), 0);
  std::vector<std::int32_t> seen;
  while (Step(KEY_NEXT, &a) == 0) seen.push_back(ReadLong());
  EXPECT_EQ(seen, (std::vector<std::int32_t>{10, 20, 30, 40, 50, 60, 70}));
  EXPECT_EQ(ctx_->key_positions[kNumPos].state, KEY_EXHAUSTED);
  EXPECT_EQ(Step(KEY_NEXT, &a), 0) << "after the end, the first entry again";
  EXPECT_EQ(a, 10u);
  ASSERT_EQ(Edge(kNum, KEY_EDGE_LAST, &a), 0);
  EXPECT_EQ(a, 70u);
  seen.clear();
  while (Step(KEY_PREV, &a) == 0) seen.push_back(ReadLong());
  EXPECT_EQ(seen, (std::vector<std::int32_t>{60, 50, 40, 30, 20, 10}));
}

TEST_F(KeyTest, SearchThatFindsNothingLeavesANeighbourAndTheInsertionPlace) {
  // Root 30 60 over the leaves 10 20 | 40 50 | 70 80.
  for (std::int32_t i = 1; i <= 8; ++i) ASSERT_EQ(Insert(kNum, Long(10 * i), static_cast<DB_ADDRESS>(i)), 0);
  struct Case {
    std::int32_t value;
    std::int32_t read;  // the neighbour d_keyread gives
    std::int32_t next;  // 0: the key ends
    std::int32_t prev;
  };
  const Case cases[] = {
      {45, 40, 50, 40},  // inside a leaf: the entry before the place
      {35, 40, 40, 30},  // first slot of a leaf: the entry at the place
      {5, 10, 10, 0},   {85, 80, 0, 80}, {65, 70, 70, 60},
  };
  for (const Case& c : cases) {
    for (int dir : {KEY_NEXT, KEY_PREV}) {
      DB_ADDRESS a = 0;
      ASSERT_EQ(Locate(kNum, Long(c.value), &a), DB_NOT_FOUND);
      EXPECT_EQ(ReadLong(), c.read) << c.value;
      const std::int32_t expect = dir == KEY_NEXT ? c.next : c.prev;
      EXPECT_EQ(Step(dir, &a), expect == 0 ? DB_NOT_FOUND : 0) << c.value;
      if (expect != 0) {
        EXPECT_EQ(ReadLong(), expect) << c.value;
      }
    }
  }
}

TEST_F(KeyTest, KeysSharingAFileStayApart) {
  // The short key (number 1) orders before the long one (number 2).
  for (std::int16_t v : {5, 1, 3}) ASSERT_EQ(Insert(kCode, Short(v), static_cast<DB_ADDRESS>(v)), 0);
  ASSERT_EQ(Insert(kOther, Long(100), 100), 0);
  ASSERT_EQ(Insert(kOther, Long(-7), 101), 0);
  // The fifth entry split the root: 1 3 | 5 | -7 100.
  rdbtest::KeyTreeShape shape;
  ASSERT_TRUE(rdbtest::CheckKeyTree(&t_, kSharedKey, &shape));
  ASSERT_EQ(shape.depth, 2) << "the fifth entry split the root";
  ASSERT_EQ(Insert(kOther, Long(50), 102), 0);
  ASSERT_EQ(Insert(kOther, Long(60), 103), 0);
  ASSERT_TRUE(rdbtest::CheckKeyTree(&t_, kSharedKey, &shape));

  DB_ADDRESS a = 0;
  ASSERT_EQ(Edge(kCode, KEY_EDGE_RESET, &a), 0);
  std::vector<DB_ADDRESS> codes;
  while (Step(KEY_NEXT, &a) == 0) codes.push_back(a);
  EXPECT_EQ(codes, (std::vector<DB_ADDRESS>{1, 3, 5})) << "the scan stops at the other key's first entry";
  ASSERT_EQ(Edge(kOther, KEY_EDGE_FIRST, &a), 0);
  EXPECT_EQ(a, 101u);
  EXPECT_EQ(Step(KEY_PREV, &a), DB_NOT_FOUND) << "and backwards at the other key's last";
  ASSERT_EQ(Edge(kCode, KEY_EDGE_LAST, &a), 0);
  EXPECT_EQ(a, 5u);
  EXPECT_EQ(Step(KEY_NEXT, &a), DB_NOT_FOUND);
}

// A short entry whose insertion splits a page around a long entry: the
// median is written into the parent in the long key's own layout.
TEST_F(KeyTest, SplitAroundAnotherKeysMedian) {
  ASSERT_EQ(Insert(kCode, Short(1), 1), 0);
  for (std::int32_t v : {10, 20, 30}) ASSERT_EQ(Insert(kOther, Long(v), static_cast<DB_ADDRESS>(v)), 0);
  ASSERT_EQ(Insert(kCode, Short(2), 2), 0);  // 1 2 | 10 | 20 30
  EXPECT_EQ(key_selection().prefix, 1) << "the selection is the short key's again";
  EXPECT_EQ(key_selection().length, 2);
  rdbtest::KeyTreeShape shape;
  ASSERT_TRUE(rdbtest::CheckKeyTree(&t_, kSharedKey, &shape));
  ASSERT_EQ(shape.depth, 2);
  ASSERT_EQ(shape.entries.size(), 5u);
  const rdbtest::KeyTreeEntry& median = shape.entries[2];
  EXPECT_EQ(median.prefix, 2);
  EXPECT_EQ(get_i32(median.value.data()), 10);
  EXPECT_EQ(median.address, 10u);
  EXPECT_EQ(shape.pages[0].count, 1) << "the median alone in the root";
}

TEST_F(KeyTest, CompoundKeyWithDescendingComponents) {
  struct Rec {
    const char* name;
    std::int32_t day;
    double score;
  };
  const Rec recs[] = {{"abc", 1, 1.0}, {"abd", 1, -3.0}, {"b", 2, 2.5}, {"abc", 0, 0.5}};
  const RECORD_ENTRY& rec = ctx_->tables.records[0];
  const auto data_size = static_cast<std::size_t>(rec.slot_length - rec.data_offset);
  auto field_at = [&](std::vector<std::byte>& data, std::int32_t f) {
    return data.data() + (ctx_->tables.fields[f].offset - rec.data_offset);
  };
  DB_ADDRESS address = 1;
  for (const Rec& r : recs) {
    std::vector<std::byte> data(data_size);
    std::strncpy(reinterpret_cast<char*>(field_at(data, kName)), r.name, 8);
    put_i32(field_at(data, kDay), r.day);
    std::memcpy(field_at(data, kScore), &r.score, 8);
    std::vector<std::byte> stored(12), plain(12);
    Enter();
    ASSERT_EQ(key_build_compound(kByName, data.data(), stored.data(), 1), 0);
    ASSERT_EQ(key_build_compound(kByName, data.data(), plain.data(), 0), 0);
    EXPECT_EQ(std::memcmp(plain.data(), field_at(data, kName), 8), 0);
    if (address == 1) {
      // "abc": inverted up to the NUL, which stays 0, and a zero last byte.
      const std::vector<std::byte> name(stored.begin(), stored.begin() + 8);
      EXPECT_EQ(name, (std::vector<std::byte>{std::byte{0x9e}, std::byte{0x9d}, std::byte{0x9c}, std::byte{0},
                                              std::byte{0}, std::byte{0}, std::byte{0}, std::byte{0}}));
      EXPECT_EQ(get_i32(stored.data() + 8), 1) << "the ascending day as it stands";
    }
    ASSERT_EQ(Insert(kByName, stored, address), 0);
    std::vector<std::byte> score(8);
    ASSERT_EQ(key_build_compound(kByScore, data.data(), score.data(), 1), 0);
    ASSERT_EQ(Insert(kByScore, score, address), 0);
    ++address;
  }
  ASSERT_TRUE(rdbtest::CheckKeyTree(&t_, kCompKey));

  struct Read {
    std::string name;
    std::int32_t day;
    bool operator==(const Read&) const = default;
  };
  std::vector<Read> by_name;
  DB_ADDRESS a = 0;
  ASSERT_EQ(Edge(kByName, KEY_EDGE_RESET, &a), 0);
  while (Step(KEY_NEXT, &a) == 0) {
    std::byte buf[12];
    ASSERT_EQ(d_keyread(buf, &t_), 0);
    by_name.push_back(Read{reinterpret_cast<const char*>(buf), get_i32(buf + 8)});
  }
  EXPECT_EQ(by_name, (std::vector<Read>{{"b", 2}, {"abd", 1}, {"abc", 0}, {"abc", 1}}));

  std::vector<double> scores;
  ASSERT_EQ(Edge(kByScore, KEY_EDGE_RESET, &a), 0);
  while (Step(KEY_NEXT, &a) == 0) {
    double d = 0;
    ASSERT_EQ(d_keyread(&d, &t_), 0);
    scores.push_back(d);
  }
  EXPECT_EQ(scores, (std::vector<double>{2.5, 1.0, 0.5, -3.0}));
}

// The flat order the descents compare with puts every pair of values of a
// key field where the field table's walk does: longs, shorts, a compound of
// a descending string and a long, a compound of a double (NaN and -0
// among them).
TEST_F(KeyTest, FlatOrderAgreesWithTheFieldTable) {
  std::vector<std::vector<std::byte>> values;
  auto add = [&](const char* name, std::int32_t day, double score) {
    std::vector<std::byte> v(12);
    std::strncpy(reinterpret_cast<char*>(v.data()), name, 8);
    put_i32(v.data() + 8, day);
    values.push_back(v);
    std::vector<std::byte> d(12);
    std::memcpy(d.data(), &score, 8);
    put_i32(d.data() + 8, day);
    values.push_back(d);
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const char* name : {"", "a", "ab", "abc", "\x9e\x9d", "zz", "\xff"}) {
    for (std::int32_t day : {INT32_MIN, -1, 0, 1, 0x10000, INT32_MAX}) add(name, day, day * 0.5);
  }
  add("x", 3, nan);
  add("x", 3, -0.0);
  Enter();
  auto sign = [](int r) { return (r > 0) - (r < 0); };
  for (std::int32_t field : {kNum, kCode, kOther, kTen, kByName, kByScore}) {
    const FIELD_ENTRY* f = &ctx_->tables.fields[static_cast<std::size_t>(field)];
    FlatOrder order;
    flat_order_of(f, &order);
    ASSERT_GE(order.steps, 1) << field;
    for (const auto& a : values) {
      for (const auto& b : values) {
        ASSERT_EQ(sign(flat_compare(order, a.data(), b.data())), sign(field_compare(f, a.data(), b.data())))
            << "field " << field;
      }
    }
  }
  EXPECT_TRUE(t_reported.empty());
}

// Records written straight into their slots, keyed through the key layer.
class CurKeyTest : public KeyTest {
 protected:
  DB_ADDRESS AddRecord(std::int32_t num, std::int32_t tag, bool tag_stored) {
    Enter();
    std::int32_t slot_number = 0;
    EXPECT_EQ(dio_alloc_slot(kDataFile, &slot_number), 0);
    const auto addr = static_cast<DB_ADDRESS>(slot_number);
    const RECORD_ENTRY& rec = ctx_->tables.records[0];
    std::vector<std::byte> slot(static_cast<std::size_t>(ctx_->tables.files[kDataFile].slot_size));
    put_i16(slot.data(), 0);
    put_i32(slot.data() + 2, static_cast<std::int32_t>(addr));
    if (tag_stored) slot[6] = std::byte{0x80};  // optional key 1
    put_i32(slot.data() + ctx_->tables.fields[kNum].offset, num);
    put_i32(slot.data() + ctx_->tables.fields[kTag].offset, tag);
    EXPECT_EQ(rec.data_offset, 7);
    EXPECT_EQ(dio_write_slot(addr, slot.data(), false), 0);
    EXPECT_EQ(key_insert(kNum, Long(num).data(), addr), 0);
    if (tag_stored) {
      EXPECT_EQ(key_insert(kTag, Long(tag).data(), addr), 0);
    }
    return addr;
  }
};

TEST_F(CurKeyTest, PositionsTheRecordsStoredKeys) {
  std::vector<DB_ADDRESS> recs;
  for (std::int32_t v : {10, 20, 30, 40, 50, 60, 70}) recs.push_back(AddRecord(v, v, v != 40));
  ASSERT_TRUE(rdbtest::CheckKeyEntriesMatchRecords(&t_, kNumKey));
  ASSERT_TRUE(rdbtest::CheckKeyEntriesMatchRecords(&t_, kOptKey));

  DB_ADDRESS a = 0;
  ASSERT_EQ(Edge(kTag, KEY_EDGE_LAST, &a), 0);
  const KEY_POSITION tag_before = ctx_->key_positions[kTagPos];
  ASSERT_EQ(Edge(kNum, KEY_EDGE_FIRST, &a), 0);
  const std::int32_t read_before = ReadLong();

  ctx_->current_record = recs[3];  // num 40, its optional key not stored
  ASSERT_EQ(d_curkey(&t_, 0), 0);
  EXPECT_EQ(ReadLong(), read_before) << "neither the last entry nor the selection changes";
  EXPECT_EQ(ctx_->key_positions[kNumPos].state, KEY_STALE);
  EXPECT_EQ(ctx_->key_positions[kNumPos].address, recs[3]);
  EXPECT_EQ(ctx_->key_positions[kTagPos].state, tag_before.state);
  EXPECT_EQ(ctx_->key_positions[kTagPos].address, tag_before.address);

  ASSERT_EQ(Edge(kNum, KEY_EDGE_RESET, &a), 0);
  ASSERT_EQ(d_curkey(&t_, 0), 0);
  {
    Enter();
    ASSERT_EQ(key_select_field(kNum), 0);
  }
  EXPECT_EQ(Step(KEY_NEXT, &a), 0);
  EXPECT_EQ(ReadLong(), 50);
  ASSERT_EQ(d_curkey(&t_, 0), 0);
  EXPECT_EQ(Step(KEY_PREV, &a), 0);
  EXPECT_EQ(ReadLong(), 30);

  ctx_->current_record = recs[5];  // 60, its optional key stored
  ASSERT_EQ(d_curkey(&t_, 0), 0);
  EXPECT_EQ(ctx_->key_positions[kTagPos].state, KEY_STALE);
  EXPECT_EQ(ctx_->key_positions[kTagPos].address, recs[5]);
}

TEST_F(CurKeyTest, RefusesWithoutALiveCurrentRecord) {
  const DB_ADDRESS r = AddRecord(10, 0, false);
  struct Case {
    DB_ADDRESS current;
    DB_STATUS expect;
  };
  const Case cases[] = {{0, DBE_NO_CURRENT}, {r + 1, DBE_BAD_ADDRESS}, {0x05000001u, DBE_BAD_ADDRESS}};
  for (const Case& c : cases) {
    ctx_->current_record = c.current;
    t_reported.clear();
    EXPECT_EQ(d_curkey(&t_, 0), c.expect) << c.current;
    EXPECT_EQ(t_reported, std::vector<std::int32_t>{c.expect});
  }
  {
    Enter();
    ASSERT_EQ(dio_free_slot(kDataFile, static_cast<std::int32_t>(r)), 0);
  }
  ctx_->current_record = r;
  EXPECT_EQ(d_curkey(&t_, 0), DBE_BAD_ADDRESS) << "a deleted record";
}

// Damaged pages give -910, never a read outside a page or a walk that does
// not end.
TEST(KeyDamage, DamagedPagesGiveKeyFileInconsistency) {
  struct Damage {
    const char* what;
    std::int32_t page;
    int offset;  // in the page
    std::int32_t value;
    bool is_count;
  };
  // Root 30 60 over pages 2 (10 20), 3 (40 50) and 4 (70 80).
  const Damage cases[] = {
      {"a child beyond the file", 1, 6, 999, false},   {"a child naming the root", 1, 6 + 14, 1, false},
      {"a child naming page 0", 1, 6, 0, false},       {"a leaf pointing at itself", 2, 6, 2, false},
      {"a count beyond the slots", 3, 4, 50, true},    {"a negative count", 3, 4, -1, true},
      {"an empty page below the root", 3, 4, 0, true},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    kaltest::ScratchInstall inst;
    Task t;
    rdbtest::WriteDictionary(inst, "/db/keys.dbd", kaltest::ReadFile(rdbtest::DataPath("keys.schema")));
    ASSERT_EQ(d_open("\\db\\keys", "o", &t), 0);
    ASSERT_EQ(d_initialize(&t, 0), 0);
    ApiFrame frame(&t, -1);
    for (std::int32_t i = 1; i <= 8; ++i)
      ASSERT_EQ(key_insert(kNum, Long(10 * i).data(), static_cast<DB_ADDRESS>(i)), 0);
    std::byte* page = nullptr;
    ASSERT_EQ(dio_get_page(d.page, false, &page), 0);
    if (d.is_count) {
      put_i16(page + d.offset, static_cast<std::int16_t>(d.value));
    } else {
      put_i32(page + d.offset, d.value);
    }
    t_reported.clear();
    DB_ADDRESS a = 0;
    // Every entry is searched for; at least the searches through the damage fail.
    int failures = 0;
    for (std::int32_t v = 5; v <= 85; v += 5) {
      ASSERT_EQ(key_select_field(kNum), 0);
      a = 0;
      const DB_STATUS st = key_locate(Long(v).data(), &a);
      EXPECT_TRUE(st == 0 || st == DB_NOT_FOUND || st == -910) << v << ": " << st;
      failures += st == -910;
    }
    EXPECT_GT(failures, 0);
    ASSERT_EQ(key_edge(KEY_EDGE_RESET, &a), 0);
    DB_STATUS st = 0;
    for (int i = 0; i < 20 && st == 0; ++i) st = key_step(KEY_NEXT, &a);
    EXPECT_EQ(st, -910) << "a full scan meets the damage";
    for (std::int32_t v = 5; v <= 85; v += 10) {
      st = key_insert(kNum, Long(v).data(), 100);
      EXPECT_TRUE(st == 0 || st == -910) << st;
      st = key_delete(kNum, Long(v).data(), static_cast<DB_ADDRESS>(v / 10));
      EXPECT_TRUE(st == 0 || st == DB_NOT_FOUND || st == -910) << st;
    }
    for (std::int32_t code : t_reported) EXPECT_EQ(code, -910);
  }
}

// A split allocates and brings in its pages before any entry moves.
TEST_F(KeyTest, AFailedSplitLeavesTheTreeAsItWas) {
  for (std::int32_t v : {10, 20, 30, 40}) ASSERT_EQ(Insert(kNum, Long(v), static_cast<DB_ADDRESS>(v)), 0);
  const std::string before = NumKeyPages(1);

  // The second new page cannot be written: the root split needs pages 2 and 3.
  rdbtest::twin().observe([](pl::FileOp op, std::string_view name, std::int64_t offset) {
    return op == pl::FileOp::kWrite && name.ends_with("num.key") && offset == 3 * kPage ? ENOSPC : 0;
  });
  EXPECT_EQ(Insert(kNum, Long(50), 50), DBE_DISK_FULL);
  rdbtest::twin().clear_plan();
  EXPECT_EQ(Tree(kNumKey, 0), (Entries{{10, 10}, {20, 20}, {30, 30}, {40, 40}}));
  EXPECT_EQ(NumKeyPages(1).substr(4), before.substr(4)) << "the root is as it was";

  // Page numbers run out on the first page: nothing was taken.
  {
    Enter();
    PageZeroEntry& z = ctx_->pg0[kNumKey];
    z.next = z.prev_next = 0xFFFFFE;
  }
  EXPECT_EQ(Insert(kNum, Long(50), 50), DBE_RECORD_LIMIT);
  EXPECT_EQ(Tree(kNumKey, 0).size(), 4u);
  EXPECT_EQ(NumKeyPages(1).substr(4), before.substr(4));
}

// A change the page cache refuses (shared mode, outside a transaction) is
// refused before any page is touched, and no page stays pinned.
TEST_F(KeyTest, ARefusedChangeTouchesNothing) {
  for (std::int32_t v : {10, 20, 30, 40}) ASSERT_EQ(Insert(kNum, Long(v), static_cast<DB_ADDRESS>(v)), 0);
  const std::string before = NumKeyPages(1);
  ctx_->open_state = 1;
  ctx_->lock_words[kNumKey].held = 1;  // a read lock
  struct Change {
    const char* what;
    bool insert;
    std::int32_t value;
  };
  const Change changes[] = {{"an insertion into the leaf root", true, 15},
                            {"an insertion that splits the root", true, 50},
                            {"a deletion", false, 20}};
  for (const Change& c : changes) {
    t_reported.clear();
    const DB_STATUS st = c.insert ? Insert(kNum, Long(c.value), 99) : Delete(kNum, Long(c.value), 20);
    EXPECT_EQ(st, DBE_OUTSIDE_TRANSACTION) << c.what;
    EXPECT_EQ(t_reported, std::vector<std::int32_t>{DBE_OUTSIDE_TRANSACTION}) << c.what;
  }
  ctx_->open_state = 2;
  ctx_->lock_words[kNumKey].held = 0;
  EXPECT_EQ(NumKeyPages(1).substr(4), before.substr(4));
  EXPECT_EQ(Tree(kNumKey, 0), (Entries{{10, 10}, {20, 20}, {30, 30}, {40, 40}}));
  EXPECT_EQ(Insert(kNum, Long(50), 50), 0) << "no page was left pinned";
  EXPECT_EQ(Delete(kNum, Long(20), 20), 0);
}

TEST_F(KeyTest, ReleasingLocksMakesPositionsOfTheKeyFileStale) {
  ASSERT_EQ(Insert(kNum, Long(1), 1), 0);
  ASSERT_EQ(Insert(kTen, Long(1), 1), 0);
  Enter();
  std::vector<KEY_POSITION>& pos = ctx_->key_positions;
  const std::int16_t states[] = {KEY_RESET, KEY_ON_ENTRY, KEY_BETWEEN, KEY_STALE, KEY_EXHAUSTED};
  for (std::int16_t s : states) {
    pos[0].state = s;  // num.key
    pos[3].state = s;  // ten.key
    ASSERT_EQ(key_invalidate_positions(kNumKey), 0);
    const bool moved = s == KEY_ON_ENTRY || s == KEY_BETWEEN;
    EXPECT_EQ(pos[0].state, moved ? std::int16_t{KEY_STALE} : s) << s;
    EXPECT_EQ(pos[3].state, s) << "another key file's position stays";
    ASSERT_EQ(key_invalidate_positions(ctx_->tables.file_count()), 0);
    EXPECT_EQ(pos[3].state, moved ? std::int16_t{KEY_STALE} : s) << "the file count means every key file";
  }
}

TEST(KeyTasks, KeyreadNeverReadsAnotherTasksSelection) {
  kaltest::ScratchInstall inst;
  const std::string schema = kaltest::ReadFile(rdbtest::DataPath("keys.schema"));
  rdbtest::WriteDictionary(inst, "/a/keys.dbd", schema);
  rdbtest::WriteDictionary(inst, "/b/keys.dbd", schema);
  Task a, b;
  ASSERT_EQ(d_open("\\a\\keys", "o", &a), 0);
  ASSERT_EQ(d_initialize(&a, 0), 0);
  ASSERT_EQ(d_open("\\b\\keys", "o", &b), 0);
  ASSERT_EQ(d_initialize(&b, 0), 0);
  DB_ADDRESS addr = 0;
  {
    ApiFrame frame(&a, -1);
    ASSERT_EQ(key_insert(kNum, Long(42).data(), 1), 0);
    ASSERT_EQ(key_select_field(kNum), 0);
    ASSERT_EQ(key_edge(KEY_EDGE_FIRST, &addr), 0);
  }
  std::byte buf[4] = {};
  EXPECT_EQ(d_keyread(buf, &b), DB_NO_KEY_POSITION) << "b made no key selection";
  ASSERT_EQ(d_keyread(buf, &a), 0);
  EXPECT_EQ(get_i32(buf), 42);
  {
    ApiFrame frame(&b, -1);
    ASSERT_EQ(key_select_field(kTen), 0);
  }
  EXPECT_EQ(d_keyread(buf, &a), DB_NO_KEY_POSITION) << "the thread's selection is b's now";
}

TEST_F(KeyTest, NotAKeyIsRefused) {
  Enter();
  EXPECT_EQ(key_select_field(kName), -17);
  EXPECT_EQ(key_insert(kDay, Long(1).data(), 1), -17);
  EXPECT_EQ(t_reported, (std::vector<std::int32_t>{-17, -17}));
}

}  // namespace
