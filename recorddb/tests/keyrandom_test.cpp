// Key files against a model: thousands of inserts, deletes, searches and
// moves of two keys sharing one key file, with pages of 3 to 10 slots so
// that splits, rotations, merges and root collapses all happen, checking the
// tree's shape and order and its entries against std::multimap after every
// step, and closing and reopening the database half-way.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "keyfcns.h"
#include "recorddb/records.h"
#include "keytree_check.h"
#include "task.h"

using namespace rdb;

namespace {

using rdbtest::Task;
using Entry = std::pair<std::int32_t, DB_ADDRESS>;

// Files are numbered in the order of the schema, so r.dat is 0 and r.key is 1.
constexpr std::int32_t kKeyFile = 1;
constexpr int kKeys = 2;  // fields 0 and 1, key numbers (and prefixes) 0 and 1

struct Param {
  int slots;        // slots per page
  int cache_pages;  // d_setpages
  unsigned seed;
};

// A slot takes 14 bytes: child page 4, key prefix 2, long value 4, address 4. With 3 slots the
// page is 10 + 42 = 52 bytes.
std::string Schema(int slots) {
  return "page 256\n"
         "file data r.dat\n"
         "file key r.key page " +
         std::to_string(10 + 14 * slots) + " slots " + std::to_string(slots) +
         "\n"
         "record rec in r.dat\n"
         "  field a long duplicate key in r.key\n"
         "  field b long duplicate key in r.key\n";
}

// Where a key's position stands, as the model sees it.
struct Cursor {
  // kReset stands outside the entries: next gives the first and previous the last. With kAt, the
  // entry in `at` need not exist; it may be deleted or only a place between entries. kUnknown
  // makes no prediction, so the key must be reset before it is moved.
  enum Kind { kReset, kAt, kUnknown } kind = kReset;
  Entry at{};
};

class KeyModelTest : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    rdbtest::WriteDictionary(inst_, "/db/r.dbd", Schema(GetParam().slots));
    ASSERT_EQ(d_setpages(GetParam().cache_pages, 3, &t_), 0);
    ASSERT_EQ(d_open("\\db\\r", "o", &t_), 0);
    ASSERT_EQ(d_initialize(&t_, 0), 0);
    rng_.seed(GetParam().seed);
  }

  // The multimap orders by value alone and keeps equal values in insertion order. Sorting the
  // pairs adds the address as second criterion, which is the tree's order within one key.
  std::vector<Entry> Sorted(int k) const {
    std::vector<Entry> v(model_[k].begin(), model_[k].end());
    std::sort(v.begin(), v.end());
    return v;
  }
  bool Has(int k, const Entry& e) const {
    auto [lo, hi] = model_[k].equal_range(e.first);
    return std::any_of(lo, hi, [&](const auto& m) { return m.second == e.second; });
  }
  bool FileEmpty() const { return model_[0].empty() && model_[1].empty(); }
  // The entry a move from `c` reaches, from the model.
  std::optional<Entry> Expected(int k, const Cursor& c, bool next) const {
    // `c` must not be kUnknown, which would be taken for kAt with an old entry.
    const std::vector<Entry> v = Sorted(k);
    if (v.empty()) return std::nullopt;
    if (c.kind == Cursor::kReset) return next ? v.front() : v.back();
    // Strict bounds on both sides let the position be an entry that is gone. With (5,10), (5,20),
    // (7,3) and a position at the deleted (5,15), next gives (5,20) and previous (5,10).
    if (next) {
      auto it = std::upper_bound(v.begin(), v.end(), c.at);
      return it == v.end() ? std::nullopt : std::optional<Entry>(*it);
    }
    auto it = std::lower_bound(v.begin(), v.end(), c.at);
    return it == v.begin() ? std::nullopt : std::optional<Entry>(*std::prev(it));
  }

  std::vector<std::byte> Value(std::int32_t v) {
    std::vector<std::byte> b(4);
    put_i32(b.data(), v);
    return b;
  }
  // Reads the value of the key found last, so it belongs after a successful search or move. It
  // uses EXPECT because gtest's ASSERT macros need a function returning void.
  std::int32_t Read() {
    std::byte b[4] = {};
    EXPECT_EQ(d_keyread(b, &t_), 0);
    return get_i32(b);
  }

  void Insert(int k, const Entry& e) {
    // Both are taken before the model changes. Emptiness is asked of the whole file, so a first
    // entry in one key does not count as a first entry if the other key has some.
    const bool exists = Has(k, e), was_empty = FileEmpty();
    DB_STATUS st;
    {
      ApiFrame f(&t_, -1);
      st = key_insert(k, Value(e.first).data(), e.second);
    }
    ASSERT_EQ(st, exists ? DBE_SYSTEM : 0) << "insert " << e.first << "/" << e.second;
    if (!exists) model_[k].emplace(e);
    // A refused insert also leaves the position at the entry, the one already there. Only the
    // insert into an empty file leaves the key reset.
    cursor_[k] = was_empty ? Cursor{} : Cursor{Cursor::kAt, e};
  }

  void Delete(int k, const Entry& e) {
    const bool exists = Has(k, e);
    DB_STATUS st;
    {
      ApiFrame f(&t_, -1);
      st = key_delete(k, Value(e.first).data(), e.second);
    }
    ASSERT_EQ(st, exists ? 0 : DB_NOT_FOUND) << "delete " << e.first << "/" << e.second;
    if (exists) {
      auto [lo, hi] = model_[k].equal_range(e.first);
      for (auto it = lo; it != hi; ++it) {
        if (it->second == e.second) {
          model_[k].erase(it);
          break;
        }
      }
      // The position stays where the deleted entry stood, so the next move must reach one of its
      // former neighbours.
      cursor_[k] = Cursor{Cursor::kAt, e};
    } else {
      cursor_[k].kind = Cursor::kUnknown;
    }
  }

  // A search without address: the first of equal values, or the place where
  // the value would stand, checked by one move from there.
  void Find(int k, std::int32_t v, bool next) {
    DB_ADDRESS a = 0;
    DB_STATUS st;
    {
      ApiFrame f(&t_, -1);
      ASSERT_EQ(key_select_field(k), 0);
      st = key_locate(Value(v).data(), &a);
    }
    const std::vector<Entry> sorted = Sorted(k);
    // Addresses in the model start at 1, so {v, 0} sorts before every entry with value v, and the
    // bound is the one with the smallest address.
    auto it = std::lower_bound(sorted.begin(), sorted.end(), Entry{v, 0});
    if (it != sorted.end() && it->first == v) {
      ASSERT_EQ(st, 0) << "find " << v;
      ASSERT_EQ(a, it->second) << "find " << v << ": the smallest address";
      ASSERT_EQ(Read(), v);
      cursor_[k] = Cursor{Cursor::kAt, *it};
      return;
    }
    ASSERT_EQ(st, DB_NOT_FOUND) << "find " << v;
    // From the place: next gives the first greater entry, previous the last smaller.
    Cursor place{Cursor::kAt, {v, 0}};
    Move(k, next, place);
  }

  // Running off either end resets the position, so a further move in the same direction starts
  // again from the other end.
  void Move(int k, bool next, Cursor from) {
    const std::optional<Entry> want = Expected(k, from, next);
    DB_ADDRESS a = 0;
    DB_STATUS st;
    {
      ApiFrame f(&t_, -1);
      ASSERT_EQ(key_select_field(k), 0);
      st = key_step(next ? KEY_NEXT : KEY_PREV, &a);
    }
    if (!want) {
      ASSERT_EQ(st, DB_NOT_FOUND) << "move " << (next ? "next" : "prev");
      cursor_[k] = Cursor{};
      return;
    }
    ASSERT_EQ(st, 0) << "move " << (next ? "next" : "prev") << " to " << want->first << "/" << want->second;
    ASSERT_EQ(a, want->second);
    ASSERT_EQ(Read(), want->first);
    cursor_[k] = Cursor{Cursor::kAt, *want};
  }

  void Step(int k, bool next) {
    if (cursor_[k].kind == Cursor::kUnknown) {
      // The frame ends with this block, before Move opens its own.
      ApiFrame f(&t_, -1);
      DB_ADDRESS a = 0;
      ASSERT_EQ(key_select_field(k), 0);
      ASSERT_EQ(key_edge(KEY_EDGE_RESET, &a), 0);
      cursor_[k] = Cursor{};
    }
    Move(k, next, cursor_[k]);
  }

  // The whole key both ways, from a reset position.
  void Scan(int k) {
    for (bool next : {true, false}) {
      {
        ApiFrame f(&t_, -1);
        DB_ADDRESS a = 0;
        ASSERT_EQ(key_select_field(k), 0);
        ASSERT_EQ(key_edge(KEY_EDGE_RESET, &a), 0);
      }
      cursor_[k] = Cursor{};
      std::vector<Entry> seen;
      for (;;) {
        DB_ADDRESS a = 0;
        DB_STATUS st;
        {
          ApiFrame f(&t_, -1);
          ASSERT_EQ(key_select_field(k), 0);
          st = key_step(next ? KEY_NEXT : KEY_PREV, &a);
        }
        if (st == DB_NOT_FOUND) break;
        ASSERT_EQ(st, 0);
        seen.emplace_back(Read(), a);
        // Ends the loop if the moves go round in a circle and never report the end.
        ASSERT_LE(seen.size(), model_[k].size());
      }
      std::vector<Entry> want = Sorted(k);
      if (!next) std::reverse(want.begin(), want.end());
      ASSERT_EQ(seen, want) << (next ? "forward" : "backward") << " scan of key " << k;
    }
  }

  // One walk yields the entries of both keys, so a change to one key that damages the other shows
  // up at once.
  void CheckTree() {
    rdbtest::KeyTreeShape shape;
    ASSERT_TRUE(rdbtest::CheckKeyTree(&t_, kKeyFile, &shape));
    for (int k = 0; k < kKeys; ++k) {
      ASSERT_EQ(shape.IntEntries(static_cast<std::int16_t>(k)), Sorted(k)) << "entries of key " << k;
    }
    max_depth_ = std::max(max_depth_, shape.depth);
  }

  kaltest::ScratchInstall inst_;
  Task t_;
  std::mt19937 rng_;
  std::multimap<std::int32_t, DB_ADDRESS> model_[kKeys];
  Cursor cursor_[kKeys];
  int max_depth_ = 0;
};

TEST_P(KeyModelTest, AgreesWithTheModel) {
  constexpr int kOps = 2000;
  const KeyTreeCounters before = key_tree_counters();
  // Gives 0 to n - 1; n must not be 0, hence the size tests before an entry is picked.
  auto pick = [&](int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); };
  for (int i = 0; i < kOps; ++i) {
    SCOPED_TRACE("operation " + std::to_string(i));
    if (i == kOps / 2) {
      ASSERT_EQ(d_close(&t_), 0);
      ASSERT_EQ(d_open("\\db\\r", "o", &t_), 0);
      // The model is kept while the positions go back to reset, so the next tree check compares
      // the reopened file with everything stored before.
      cursor_[0] = cursor_[1] = Cursor{};
    }
    // Grow, shrink to nothing, grow again.
    const int phase = i * 10 / kOps;
    // Of 2000 operations, the first 800 insert 65% and delete 23%, the next 600 insert 10% and
    // delete 78%, and the last 600 insert 55% and delete 33%. Searches, single moves and scans
    // share the remaining 12%.
    const int insert_share = phase < 4 ? 65 : (phase < 7 ? 10 : 55);
    const int k = pick(kKeys);
    const int r = pick(100);
    const std::size_t size = model_[k].size();
    if (r < insert_share) {
      if (size > 0 && pick(30) == 0) {
        auto it = std::next(model_[k].begin(), pick(static_cast<int>(size)));
        Insert(k, *it);  // the identical entry: refused
      } else {
        // Only 60 values, -20 to 39, against 4000 addresses, so many entries share a value and are
        // told apart by address.
        Insert(k, Entry{pick(60) - 20, static_cast<DB_ADDRESS>(1 + pick(4000))});
      }
    } else if (r < 88) {
      if (size > 0 && pick(8) != 0) {
        auto it = std::next(model_[k].begin(), pick(static_cast<int>(size)));
        Delete(k, *it);
      } else {
        // Mostly an entry that does not exist, which exercises the not-found path.
        Delete(k, Entry{pick(60) - 20, static_cast<DB_ADDRESS>(1 + pick(4000))});
      }
    } else if (r < 93) {
      // Values run from -22 to 41, two beyond the inserted range at each end, so searches also
      // land before the first and after the last entry.
      Find(k, pick(64) - 22, pick(2) == 0);
    } else if (r < 99) {
      Step(k, pick(2) == 0);
    } else {
      Scan(k);
    }
    // A failed ASSERT in a helper returns from that helper only, so the loop has to stop itself.
    if (HasFatalFailure()) return;
    CheckTree();
    if (HasFatalFailure()) return;
  }
  for (int k = 0; k < kKeys; ++k) Scan(k);

  const KeyTreeCounters& after = key_tree_counters();
  // Differences are compared because the counters need not start at zero. Without these checks a
  // run that never restructured the tree would pass unnoticed.
  EXPECT_GT(after.splits, before.splits);
  EXPECT_GT(after.root_splits, before.root_splits);
  EXPECT_GT(after.rotations, before.rotations);
  EXPECT_GT(after.merges, before.merges);
  EXPECT_GT(after.collapses, before.collapses);
  // With 10 slots a page holds at most 9 entries, so two levels hold at most 9 + 10 * 9 = 99. The
  // first phase, with about 520 inserts to 180 deletes, goes well past that.
  EXPECT_GE(max_depth_, 3);
}

// The runs with 8 and 5 cache pages work on trees larger than the cache, so pages have to be
// written out and read back during the operations.
INSTANTIATE_TEST_SUITE_P(SlotsPerPage, KeyModelTest,
                         ::testing::Values(Param{3, 1000, 11}, Param{4, 400, 12}, Param{5, 8, 13},
                                           Param{10, 5, 14}),
                         [](const ::testing::TestParamInfo<Param>& info) {
                           // The slot count alone makes the test name, so it must differ between
                           // the parameter sets.
                           return "M" + std::to_string(info.param.slots);
                         });

}  // namespace
