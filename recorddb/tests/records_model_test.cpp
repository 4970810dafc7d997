// Records, keys and sets driven at random against a simple model: creations,
// key finds, key scans in both directions, rewrites, deletions, connections
// and disconnections in sorted, first and next sets, with the database closed
// and reopened along the way. After every step the key trees are walked
// (shape, order, entries matching records), every key scan must give the
// model's order, every set chain must hold both ways and match the model, and
// every record must hold the model's values. Key pages hold 3 to 10 entries
// and the page cache is small, so trees reshape and pages leave the cache all
// the time.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "dio.h"
#include "engine_fixture.h"
#include "keytree_check.h"
#include "recfcns.h"
#include "recorddb/records.h"
#include "task.h"

using namespace rdb;

namespace {

using rdbtest::Task;

constexpr std::int32_t kOwner = 10001, kMember = 10002;
constexpr std::int32_t kId = 1000, kName = 1001, kOwnerId = 2000, kDay = 2001, kSlot = 2003;
// The d_ calls take these set numbers, while the slot-level checks take the table index on the
// next line: kCal is 20001 and its index is 20001 - 20000 = 1. A set added to one line needs its
// partner on the other.
constexpr std::int32_t kOwners = 20000, kCal = 20001, kLoose = 20002;
constexpr std::int32_t kSetOwners = 0, kSetCal = 1, kSetLoose = 2;  // table indexes
constexpr std::int32_t kK3 = 1, kK5 = 2, kK10 = 3;                  // key files

// Model of one owner record. Ids are unique among the owners, names may repeat. `listed` must
// agree with the address being in listed_, and each address in `cal` must be a member whose
// cal_owner is this record, so an operation changes both sides together.
struct OwnerM {
  std::int32_t id = 0;
  std::string name;
  bool listed = false;
  std::vector<DB_ADDRESS> cal;  // in set order
};

// Model of one member record. owner_id is only a key value and links to no owner; the connection
// is cal_owner, which is 0 while the member is in no cal chain. `loose` must agree with the
// address being in loose_.
struct MemberM {
  std::int32_t owner_id = 0, day = 0;
  std::int16_t start = 0;
  DB_ADDRESS cal_owner = 0;
  bool loose = false;
};

// Lays out id at offset 0 and name from offset 4. The rest stays zero because CheckEverything
// compares whole arrays: "ann" fills bytes 4 to 6, and bytes 7 to 11 must read back as zero.
std::array<std::byte, 12> OwnerData(const OwnerM& o) {
  std::array<std::byte, 12> d{};
  put_i32(d.data(), o.id);
  std::memcpy(d.data() + 4, o.name.data(), o.name.size());
  return d;
}

// owner_id sits at 0, day at 4 and the 16-bit start at 8. Bytes 10 and 11 stay zero, which the
// whole-array comparison in CheckEverything relies on.
std::array<std::byte, 12> MemberData(const MemberM& m) {
  std::array<std::byte, 12> d{};
  put_i32(d.data(), m.owner_id);
  put_i32(d.data() + 4, m.day);
  put_i16(d.data() + 8, m.start);
  return d;
}

class ModelTest : public ::testing::Test {
 protected:
  // The system record's address is taken once, after d_initialize, and serves as owner of the
  // listed and loose chains for the whole run. Reopen does not fetch it again, so the address has
  // to survive a close.
  void SetUp() override {
    rdbtest::WriteDictionary(inst_, "/db/model.dbd", kaltest::ReadFile(rdbtest::DataPath("model.schema")));
    Open();
    ASSERT_EQ(d_initialize(&t_, 0), 0);
    sys_ = t_.get()->context->dbs[0].system_record;
  }
  void Open() {
    ASSERT_EQ(d_setpages(8, 3, &t_), 0);
    ASSERT_EQ(d_open("\\db\\model", "o", &t_), 0);
  }
  // The model is left alone, so whatever it holds must be found again in the reopened database
  // under the same addresses. Operations set the current record and owner they need themselves, so
  // none depends on currency from before the close.
  void Reopen() {
    ASSERT_EQ(d_close(&t_), 0);
    Open();
  }

  // Returns the address of a random entry, or 0 for an empty map; callers treat 0 as "nothing to
  // do". The map is ordered by address, so the same seed picks the same records in each run.
  template <class Map>
  DB_ADDRESS Pick(const Map& m) {
    if (m.empty()) return 0;
    auto it = m.begin();
    std::advance(it, static_cast<long>(rng_() % m.size()));
    return it->first;
  }
  DB_ADDRESS PickFrom(const std::vector<DB_ADDRESS>& v) { return v.empty() ? 0 : v[rng_() % v.size()]; }

  // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
  // function that returns one.
  DB_ADDRESS Current() {
    DB_ADDRESS a = 0;
    EXPECT_EQ(d_crget(&a, &t_, 0), 0);
    return a;
  }
  void MakeCurrent(DB_ADDRESS a) { ASSERT_EQ(d_crset(&a, &t_, 0), 0); }
  // d_setor takes the current record as owner, so this moves the current record to `owner`. Code
  // that goes on to connect a member must make that member current after this call, not before.
  void MakeOwner(std::int32_t set, DB_ADDRESS owner) {
    MakeCurrent(owner);
    ASSERT_EQ(d_setor(set, &t_, 0), 0);
  }

  // Where a member of `day` goes in a sorted chain: ahead of the first member
  // not ordering before it.
  std::size_t SortedPlace(const std::vector<DB_ADDRESS>& chain, std::int32_t day) {
    // With days 2, 5, 5 in the chain a new 5 gets index 1, ahead of its equals; a 9 gets index 3,
    // the end; an empty chain gives 0. The member being placed must not be in the chain itself.
    std::size_t i = 0;
    while (i < chain.size() && members_[chain[i]].day < day) ++i;
    return i;
  }

  // ---------------------------------------------------------- operations

  void CreateOwner() {
    OwnerM o;
    // Ids come from 0 to 119, a range small enough for repeats, so the refusal of a duplicate is
    // exercised as well as the creation.
    o.id = static_cast<std::int32_t>(rng_() % 120);
    o.name = kNames[rng_() % kNames.size()];
    const auto d = OwnerData(o);
    const bool taken =
        std::any_of(owners_.begin(), owners_.end(), [&](const auto& e) { return e.second.id == o.id; });
    ASSERT_EQ(d_fillnew(kOwner, d.data(), &t_, 0), taken ? DB_DUPLICATE : 0);
    // d_fillnew leaves the new record current, which is how its address is learned. After a
    // refusal the current record is some older one, so the model must not be touched.
    if (!taken) owners_[Current()] = o;
  }

  // Creation is expected to succeed each time, even for a member equal to an existing one in every
  // value, so no member key may be unique. Days run from -5 to 14, which makes the key order
  // depend on signed comparison.
  void CreateMember() {
    MemberM m;
    m.owner_id = static_cast<std::int32_t>(rng_() % 8);
    m.day = static_cast<std::int32_t>(rng_() % 20) - 5;
    m.start = static_cast<std::int16_t>(rng_() % 5);
    const auto d = MemberData(m);
    ASSERT_EQ(d_fillnew(kMember, d.data(), &t_, 0), 0);
    members_[Current()] = m;
  }

  void FindOwner() {
    const std::int32_t id = static_cast<std::int32_t>(rng_() % 120);
    DB_ADDRESS expected = 0;
    for (const auto& [a, o] : owners_) {
      if (o.id == id) expected = a;
    }
    const DB_STATUS st = d_keyfind(kId, &id, &t_, 0);
    ASSERT_EQ(st, expected != 0 ? 0 : DB_NOT_FOUND) << "id " << id;
    if (expected != 0) {
      ASSERT_EQ(Current(), expected);
    }
  }

  // One call in three uses d_disdel, which takes the member out of its sets first. The others use
  // d_delete, which must refuse a connected member with -13 and leave it in place.
  void DeleteMember() {
    const DB_ADDRESS a = Pick(members_);
    if (a == 0) return;
    MemberM& m = members_[a];
    MakeCurrent(a);
    if (rng_() % 3 == 0) {
      ASSERT_EQ(d_disdel(&t_, 0), 0);
      // The chains are updated before members_.erase, because m refers to the map entry that the
      // erase destroys.
      if (m.cal_owner != 0) std::erase(owners_[m.cal_owner].cal, a);
      if (m.loose) std::erase(loose_, a);
      members_.erase(a);
      return;
    }
    const bool connected = m.cal_owner != 0 || m.loose;
    ASSERT_EQ(d_delete(&t_, 0), connected ? -13 : 0);
    if (!connected) members_.erase(a);
  }

  void DeleteOwner() {
    const DB_ADDRESS a = Pick(owners_);
    if (a == 0) return;
    OwnerM& o = owners_[a];
    MakeCurrent(a);
    if (rng_() % 2 == 0) {
      ASSERT_EQ(d_disdel(&t_, 0), 0);
      // Members outlive their owner: d_disdel releases them, so they stay in members_ with no cal
      // owner.
      for (DB_ADDRESS m : o.cal) members_[m].cal_owner = 0;
      if (o.listed) std::erase(listed_, a);
      owners_.erase(a);
      return;
    }
    // Owning members is tested ahead of being a member: an owner that has cal members and is
    // listed as well gives -12, not -13.
    const DB_STATUS expected = !o.cal.empty() ? -12 : (o.listed ? -13 : 0);
    ASSERT_EQ(d_delete(&t_, 0), expected);
    if (expected == 0) owners_.erase(a);
  }

  void ConnectCal() {
    const DB_ADDRESS m = Pick(members_);
    const DB_ADDRESS o = Pick(owners_);
    if (m == 0 || o == 0) return;
    MakeOwner(kCal, o);
    MakeCurrent(m);
    MemberM& mm = members_[m];
    // A member already in a cal chain is refused with -14 whichever owner was picked, including
    // the one that holds it now.
    if (mm.cal_owner != 0) {
      ASSERT_EQ(d_connect(kCal, &t_, 0), -14);
      return;
    }
    ASSERT_EQ(d_connect(kCal, &t_, 0), 0);
    auto& chain = owners_[o].cal;
    chain.insert(chain.begin() + static_cast<long>(SortedPlace(chain, mm.day)), m);
    mm.cal_owner = o;
  }

  void DisconnectCal() {
    const DB_ADDRESS m = Pick(members_);
    if (m == 0 || members_[m].cal_owner == 0) return;
    const DB_ADDRESS o = members_[m].cal_owner;
    MakeOwner(kCal, o);
    ASSERT_EQ(d_csmset(kCal, &m, &t_, 0), 0);
    auto& chain = owners_[o].cal;
    // Worked out before the erase below. d_discon steps on to the following member, so removing
    // the last one reports DB_END_OF_SET although the disconnection itself succeeded.
    const bool last = chain.back() == m;
    ASSERT_EQ(d_discon(kCal, &t_, 0), last ? DB_END_OF_SET : 0);
    // MakeOwner had left the owner current, so this shows that the calls since then moved the
    // current record to the member.
    ASSERT_EQ(Current(), m);
    std::erase(chain, m);
    members_[m].cal_owner = 0;
  }

  void ToggleListed() {
    const DB_ADDRESS o = Pick(owners_);
    if (o == 0) return;
    MakeOwner(kOwners, sys_);
    OwnerM& om = owners_[o];
    if (om.listed) {
      ASSERT_EQ(d_csmset(kOwners, &o, &t_, 0), 0);
      ASSERT_EQ(d_discon(kOwners, &t_, 0), listed_.back() == o ? DB_END_OF_SET : 0);
      std::erase(listed_, o);
    } else {
      MakeCurrent(o);
      ASSERT_EQ(d_connect(kOwners, &t_, 0), 0);
      // This set inserts new members at the front, so listed_ runs from the newest connection to
      // the oldest.
      listed_.insert(listed_.begin(), o);
    }
    om.listed = !om.listed;
  }

  void ToggleLoose() {
    const DB_ADDRESS m = Pick(members_);
    if (m == 0) return;
    MakeOwner(kLoose, sys_);
    MemberM& mm = members_[m];
    if (mm.loose) {
      ASSERT_EQ(d_csmset(kLoose, &m, &t_, 0), 0);
      ASSERT_EQ(d_discon(kLoose, &t_, 0), loose_.back() == m ? DB_END_OF_SET : 0);
      std::erase(loose_, m);
    } else {
      // After a member chosen at random, or first when none is current.
      const DB_ADDRESS after = rng_() % 3 == 0 ? 0 : PickFrom(loose_);
      ASSERT_EQ(d_csmset(kLoose, after != 0 ? &after : nullptr, &t_, 0), 0);
      // The set's current member is chosen before this, because d_connect takes the current record
      // as the one to insert and the current member as the place to insert after.
      MakeCurrent(m);
      ASSERT_EQ(d_connect(kLoose, &t_, 0), 0);
      // In a chain a, b, c with b as `after`, the iterator points at c and the new member becomes
      // the third of four. `after` cannot be m itself, since m is not in loose_ here.
      const auto at = after == 0 ? loose_.begin() : std::find(loose_.begin(), loose_.end(), after) + 1;
      loose_.insert(at, m);
    }
    mm.loose = !mm.loose;
  }

  void RewriteMember() {
    const DB_ADDRESS m = Pick(members_);
    if (m == 0) return;
    MemberM& mm = members_[m];
    MemberM next = mm;
    next.owner_id = static_cast<std::int32_t>(rng_() % 8);
    next.day = static_cast<std::int32_t>(rng_() % 20) - 5;
    next.start = static_cast<std::int16_t>(rng_() % 5);
    const auto d = MemberData(next);
    MakeCurrent(m);
    ASSERT_EQ(d_recwrite(d.data(), &t_, 0), 0);
    ASSERT_EQ(Current(), m);
    // A member moves only when its day changes. In a chain with days 2, 4, 4, rewriting the last
    // member with day 4 again must leave it last, while SortedPlace would put it ahead of the
    // other 4.
    if (mm.cal_owner != 0 && next.day != mm.day) {
      auto& chain = owners_[mm.cal_owner].cal;
      // The member leaves the chain before its new place is sought, because mm still holds the old
      // day at this point and would distort the search.
      std::erase(chain, m);
      chain.insert(chain.begin() + static_cast<long>(SortedPlace(chain, next.day)), m);
    }
    mm.owner_id = next.owner_id;
    mm.day = next.day;
    mm.start = next.start;
  }

  void WriteOwnerField() {
    const DB_ADDRESS o = Pick(owners_);
    if (o == 0) return;
    OwnerM& om = owners_[o];
    MakeCurrent(o);
    if (rng_() % 2 == 0) {
      const std::int32_t id = static_cast<std::int32_t>(rng_() % 120);
      // The record's own id does not count as taken, so writing the value it already holds must
      // succeed.
      const bool taken = std::any_of(owners_.begin(), owners_.end(),
                                     [&](const auto& e) { return e.first != o && e.second.id == id; });
      ASSERT_EQ(d_crwrite(kId, &id, &t_, 0), taken ? DB_DUPLICATE : 0);
      if (!taken) om.id = id;
    } else {
      // The zeroed buffer pads the name, so a shorter name leaves no letters of a longer one
      // behind: "cy" over "ann" must read back as "cy" and zeros.
      char name[8] = {};
      const std::string n = kNames[rng_() % kNames.size()];
      n.copy(name, n.size());
      ASSERT_EQ(d_crwrite(kName, name, &t_, 0), 0);
      om.name = n;
    }
  }

  // ------------------------------------------------------------- checks

  // The model's order of one key: (value, address).
  std::vector<DB_ADDRESS> KeyOrder(std::int32_t key) {
    using Row = std::tuple<std::int32_t, std::int32_t, std::int32_t, std::string, DB_ADDRESS>;
    // Columns a key does not use hold 0 or an empty string, so one sort serves all four keys. The
    // address comes last and decides between equal values, as it must in the key files.
    std::vector<Row> rows;
    if (key == kId || key == kName) {
      for (const auto& [a, o] : owners_)
        rows.emplace_back(key == kId ? o.id : 0, 0, 0, key == kName ? o.name : "", a);
    } else {
      for (const auto& [a, m] : members_) {
        // Negating start makes the ascending sort run downwards in it: for the same owner_id and
        // day, start 4 becomes -4 and comes ahead of start 0.
        if (key == kDay) rows.emplace_back(m.day, 0, 0, "", a);
        else rows.emplace_back(m.owner_id, m.day, -m.start, "", a);  // start descending
      }
    }
    std::sort(rows.begin(), rows.end());
    std::vector<DB_ADDRESS> out;
    for (const Row& r : rows) out.push_back(std::get<4>(r));
    return out;
  }

  // Scans each key forwards but only `backwards_key` in reverse, which keeps the cost of a step
  // down; the caller passes a different key each step.
  void CheckKeyScans(std::int32_t backwards_key) {
    for (std::int32_t key : {kId, kName, kDay, kSlot}) {
      std::vector<DB_ADDRESS> seen;
      for (DB_STATUS st = d_keyfrst(key, &t_, 0); st == 0; st = d_keynext(key, &t_, 0)) {
        seen.push_back(Current());
        // Bounds the loop: a key scan that ran in circles would otherwise hang the test instead of
        // failing it.
        ASSERT_LE(seen.size(), 1000u);
      }
      const std::vector<DB_ADDRESS> expected = KeyOrder(key);
      ASSERT_EQ(seen, expected) << "forward scan of key " << key;
      if (key != backwards_key) continue;
      seen.clear();
      // A find without a value drops the scan position, so the first d_keyprev starts at the
      // highest entry.
      ASSERT_EQ(d_keyfind(key, nullptr, &t_, 0), 0);
      for (DB_STATUS st = d_keyprev(key, &t_, 0); st == 0; st = d_keyprev(key, &t_, 0)) {
        seen.push_back(Current());
        ASSERT_LE(seen.size(), 1000u);
      }
      ASSERT_TRUE(std::equal(seen.begin(), seen.end(), expected.rbegin(), expected.rend()))
          << "backward scan of key " << key;
    }
  }

  // Walks one occurrence of a set through the slots: count, first, last,
  // every member naming the owner and its neighbours pointing back.
  void CheckChain(std::int32_t set, DB_ADDRESS owner, const std::vector<DB_ADDRESS>& expected) {
    std::byte* slot = nullptr;
    ASSERT_EQ(dio_read_slot(owner, false, &slot), 0);
    SetPointer sp;
    ASSERT_EQ(rec_get_set_ptr(set, slot, &sp), 0);
    ASSERT_EQ(sp.count, static_cast<std::int32_t>(expected.size())) << "set " << set << " of " << owner;
    ASSERT_EQ(sp.first, expected.empty() ? 0 : expected.front());
    ASSERT_EQ(sp.last, expected.empty() ? 0 : expected.back());
    DB_ADDRESS prev = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(dio_read_slot(expected[i], false, &slot), 0);
      MemberPointer mp;
      ASSERT_EQ(rec_get_member_ptr(set, slot, &mp), 0);
      ASSERT_EQ(mp.owner, owner);
      ASSERT_EQ(mp.prev, prev) << "member " << i << " of set " << set;
      ASSERT_EQ(mp.next, i + 1 < expected.size() ? expected[i + 1] : 0) << "member " << i << " of set " << set;
      prev = expected[i];
    }
  }

  // CheckChain visits only members the model expects. This check starts from the record instead,
  // and so catches one that still names an owner after the model has disconnected it; `owner` is 0
  // for that case.
  void CheckMemberPointer(std::int32_t set, DB_ADDRESS addr, DB_ADDRESS owner) {
    std::byte* slot = nullptr;
    ASSERT_EQ(dio_read_slot(addr, false, &slot), 0);
    MemberPointer mp;
    ASSERT_EQ(rec_get_member_ptr(set, slot, &mp), 0);
    ASSERT_EQ(mp.owner, owner) << "set " << set << " member " << addr;
  }

  void CheckEverything(std::int32_t step) {
    SCOPED_TRACE("after step " + std::to_string(step));
    for (std::int32_t file : {kK3, kK5, kK10}) {
      ASSERT_TRUE(rdbtest::CheckKeyEntriesMatchRecords(&t_, file));
    }
    // The backward scan rotates with the step: step 0 takes kId, 1 kName, 2 kDay, 3 kSlot, and
    // step 4 kId again.
    CheckKeyScans(kKeys[static_cast<std::size_t>(step) % kKeys.size()]);
    // A failed ASSERT returns only from the helper it is in, so without this test the checks below
    // would run on after a broken scan.
    if (HasFatalFailure()) return;
    // Records hold the model's values.
    for (const auto& [a, o] : owners_) {
      std::array<std::byte, 12> d{};
      MakeCurrent(a);
      ASSERT_EQ(d_recread(d.data(), &t_, 0), 0);
      ASSERT_EQ(d, OwnerData(o)) << "owner " << a;
    }
    for (const auto& [a, m] : members_) {
      std::array<std::byte, 12> d{};
      MakeCurrent(a);
      ASSERT_EQ(d_recread(d.data(), &t_, 0), 0);
      ASSERT_EQ(d, MemberData(m)) << "member " << a;
    }
    // Chains, both ways, and every record's own view of them.
    CheckChain(kSetOwners, sys_, listed_);
    CheckChain(kSetLoose, sys_, loose_);
    for (const auto& [a, o] : owners_) {
      CheckChain(kSetCal, a, o.cal);
      CheckMemberPointer(kSetOwners, a, o.listed ? sys_ : 0);
    }
    for (const auto& [a, m] : members_) {
      CheckMemberPointer(kSetCal, a, m.cal_owner);
      CheckMemberPointer(kSetLoose, a, m.loose ? sys_ : 0);
    }
  }

  // Five short names shared by many owners give the name key plenty of equal entries, which only
  // the address tells apart.
  static inline const std::vector<std::string> kNames = {"ann", "bob", "cy", "dee", "eve"};
  static inline const std::vector<std::int32_t> kKeys = {kId, kName, kDay, kSlot};

  kaltest::ScratchInstall inst_;
  // Declared after inst_ and therefore destroyed before it, so the task is gone by the time the
  // installation is torn down.
  Task t_;
  DB_ADDRESS sys_ = 0;
  // The fixed seed makes a failing step repeatable; changing the number or order of draws in an
  // operation changes the whole run after it.
  std::mt19937 rng_{20240611};
  std::map<DB_ADDRESS, OwnerM> owners_;
  std::map<DB_ADDRESS, MemberM> members_;
  std::vector<DB_ADDRESS> listed_, loose_;
};

TEST_F(ModelTest, RandomOperationsKeepKeysAndSetsConsistent) {
  constexpr std::int32_t kSteps = 3000;
  for (std::int32_t step = 0; step < kSteps; ++step) {
    // With 3000 steps the database is reopened before steps 1000 and 2000.
    if (step == kSteps / 3 || step == 2 * kSteps / 3) Reopen();
    const std::uint32_t op = rng_() % 100;
    // Fewer records are made once there are many, so deletions keep up.
    const bool crowded = owners_.size() + members_.size() > 90;
    // The bands are cumulative. Normally 0-9 creates an owner, 10-29 a member and 30-35 looks one
    // up; when crowded, creation shrinks to 0-3 and 4-9, and 10-35 becomes lookups. The bands from
    // 36 on stay the same.
    if (op < (crowded ? 4u : 10u)) CreateOwner();
    else if (op < (crowded ? 10u : 30u)) CreateMember();
    else if (op < 36) FindOwner();
    else if (op < 46) DeleteMember();
    else if (op < 51) DeleteOwner();
    else if (op < 66) ConnectCal();
    else if (op < 72) DisconnectCal();
    else if (op < 78) ToggleListed();
    else if (op < 86) ToggleLoose();
    else if (op < 94) RewriteMember();
    else WriteOwnerField();
    // Tested before CheckEverything as well as after, so that a failed operation is reported as
    // such and not as a mismatch it caused.
    ASSERT_FALSE(HasFatalFailure()) << "step " << step << ", operation " << op;
    CheckEverything(step);
    ASSERT_FALSE(HasFatalFailure()) << "step " << step << ", operation " << op;
  }
  // Every kind of reshaping happened along the way.
  const KeyTreeCounters& c = key_tree_counters();
  // These guard the test itself: if other page sizes or another mix of operations stopped one kind
  // of reshaping, the checks above would still pass without having covered it.
  EXPECT_GT(c.splits, 0u);
  EXPECT_GT(c.root_splits, 0u);
  EXPECT_GT(c.rotations, 0u);
  EXPECT_GT(c.merges, 0u);
  EXPECT_GT(c.collapses, 0u);
}

}  // namespace
