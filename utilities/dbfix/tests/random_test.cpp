// Random calendar data, random damage of the generator's kinds, then a fix
// run of kaldbfix with the real passes and key rebuild: a check afterwards is
// clean, the calendar layer opens the node, and every event the damage did
// not reach reads back as it was made. A few seeds here; KAL_DBFIX_SEED
// (the first seed) and KAL_DBFIX_RANDOM_RUNS (how many) ask for others;
// DBFIX_SHOW adds the fix run's log to the report of an event it changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbfix/dbio.h"
#include "dbfix/env.h"
#include "dbfixtest/damage.h"
#include "pass_run.h"

namespace {

using dbfixtest::DamagedNode;
using dbfixtest::FixRun;
using dbfixtest::Kaldbfix;

// The record types and fields that tie a damaged record to its events.
constexpr std::uint16_t kEventType = 0, kItemType = 2, kInstanceType = 3, kAttendeeType = 4, kStreamType = 5;
constexpr std::int32_t kEventId = 1, kItemId = 2001, kInstanceEventId = 3001, kAttendeeEventId = 4000,
                       kStreamId = 5000;
constexpr int kEventFile = 3, kInstanceFile = 5;
constexpr std::uint32_t kDefaultRuns = 4;
constexpr int kMaxKinds = 3;
constexpr int kMaxScrambles = 2;

// What a damage reaches besides the record whose address it returns.
enum class Reach { kRecord, kEventsAfterFirst, kAllEvents, kNothing };

struct Kind {
  const char* name;
  std::uint32_t (DamagedNode::*damage)();
  Reach reach;
  std::uint32_t also_instance;  // another instance slot the damage names (0: none)
};

// The stream damage reads the node through the utility's frame, so it comes
// before the file-level damage, which comes last: a record written after a
// file was cut would land past its end.
const Kind kKinds[] = {
    {"cut stream chain", &DamagedNode::CutStreamChain, Reach::kRecord, 0},
    {"wrong block count", &DamagedNode::WrongBlockCount, Reach::kRecord, 0},
    {"broken set chain", &DamagedNode::BreakSetChain, Reach::kRecord, 5},
    {"wrong count", &DamagedNode::WrongCount, Reach::kRecord, 0},
    {"orphan instances", &DamagedNode::OrphanInstances, Reach::kRecord, 5},
    {"bad record id", &DamagedNode::BadRecordId, Reach::kRecord, 0},
    {"stray lock bit", &DamagedNode::StrayLockBit, Reach::kRecord, 0},
    {"deleted slot linking to itself", &DamagedNode::DeletedSlotBadLink, Reach::kRecord, 0},
    {"bad delete chain", &DamagedNode::BadDeleteChain, Reach::kNothing, 0},
    {"event file cut after its first record", &DamagedNode::TruncateFile, Reach::kEventsAfterFirst, 0},
    {"event file cut inside its header", &DamagedNode::CutBelowHeader, Reach::kAllEvents, 0},
};

// Of every live record of the types above: its address, its type and the id
// that ties it to events.
struct Target {
  std::uint16_t type;
  std::uint32_t id;
};

std::map<std::uint32_t, Target> Targets(const DamagedNode& node) {
  std::map<std::uint32_t, Target> out;
  dbfixtest::Edit(
      node,
      [&](dbfix::Eb& eb) {
        const std::pair<std::uint16_t, std::int32_t> kinds[] = {{kEventType, kEventId},
                                                                {kItemType, kItemId},
                                                                {kInstanceType, kInstanceEventId},
                                                                {kAttendeeType, kAttendeeEventId},
                                                                {kStreamType, kStreamId}};
        auto rec = std::make_unique<dbfix::Record>();
        for (const auto& [type, field] : kinds) {
          std::uint32_t after = 0;
          while (dbfixtest::FindRecord(eb, *rec, type, [&](const dbfix::Record& r) { return r.dba > after; })) {
            std::uint32_t id = 0;
            ASSERT_EQ(dbfix::get_uid(eb, &id, *rec, field), 0u);
            out[rec->dba] = Target{type, id};
            after = rec->dba;
          }
        }
      },
      false);
  return out;
}

// The events a record reaches: itself, its event, the events an item owns or
// attends, the event whose comment a stream is.
void Reached(const DamagedNode& node, const Target& t, std::set<std::uint32_t>* events) {
  for (const dbfixtest::MadeEvent& e : node.made()) {
    bool reached = false;
    switch (t.type) {
      case kEventType:
      case kInstanceType:
      case kAttendeeType: reached = e.id == t.id; break;
      case kStreamType: reached = e.comment == t.id; break;
      case kItemType:
        reached = e.owner == t.id;
        for (std::uint16_t a : e.attendees) reached = reached || a == t.id;
        break;
      default: break;
    }
    if (reached) events->insert(e.id);
  }
}

std::uint32_t EnvNumber(const char* name, std::uint32_t otherwise) {
  const char* v = std::getenv(name);
  return v != nullptr ? static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10)) : otherwise;
}

void RunSeed(std::uint32_t seed) {
  DamagedNode node(dbfixtest::Contents{false, true, seed});
  dbfixtest::UseKeyBuild(node);
  const std::map<std::uint32_t, std::string> before = node.Events();
  ASSERT_EQ(before.size(), node.made().size());
  const std::map<std::uint32_t, Target> targets = Targets(node);

  // One to three kinds, in the table's order.
  std::mt19937 random(seed);
  std::vector<std::size_t> order(std::size(kKinds));
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), random);
  order.resize(static_cast<std::size_t>(std::uniform_int_distribution<int>(1, kMaxKinds)(random)));
  std::sort(order.begin(), order.end());

  std::set<std::uint32_t> reached;
  std::string names;
  // A few records scrambled where the seed says: after the named record
  // damage, which reads the records it changes, and before the files are cut.
  const int scrambles = std::uniform_int_distribution<int>(0, kMaxScrambles)(random);
  bool scrambled = false;
  const auto scramble = [&] {
    for (int i = 0; i < scrambles && !scrambled; ++i) {
      const std::uint32_t dba = node.ScrambleRecord(seed * kMaxScrambles + static_cast<std::uint32_t>(i));
      names +=
          "scrambled " + std::to_string(dbfix::dba_file(dba)) + ":" + std::to_string(dbfix::dba_slot(dba)) + ", ";
      const auto it = targets.find(dba);
      if (it != targets.end()) Reached(node, it->second, &reached);
    }
    scrambled = true;
  };
  for (std::size_t i : order) {
    const Kind& k = kKinds[i];
    if (k.reach != Reach::kRecord) scramble();
    names += std::string(k.name) + ", ";
    const std::uint32_t dba = (node.*k.damage)();
    std::vector<std::uint32_t> records = {dba};
    if (k.also_instance != 0) records.push_back(dbfix::make_dba(kInstanceFile, k.also_instance));
    for (std::uint32_t r : records) {
      const auto it = targets.find(r);
      if (it != targets.end()) Reached(node, it->second, &reached);
    }
    for (const auto& [at, t] : targets) {
      const bool cut = (k.reach == Reach::kEventsAfterFirst && dbfix::dba_slot(at) >= 2) ||
                       k.reach == Reach::kAllEvents;
      if (cut && t.type == kEventType && dbfix::dba_file(at) == kEventFile) Reached(node, t, &reached);
    }
  }
  scramble();
  SCOPED_TRACE("damage: " + names);

  const FixRun fix = Kaldbfix(node, {"-f", "-y", "-p", "-n", "7"});
  EXPECT_TRUE(dbfixtest::Has(fix.log, "Keys rebuilt")) << fix.out << fix.log;
  const FixRun check = Kaldbfix(node, {"-c", "-p", "-n", "7"});
  EXPECT_EQ(check.exit, dbfix::kExitOk) << "fix:\n" << fix.log << "check:\n" << check.log;

  const std::map<std::uint32_t, std::string> after = node.Events();
  for (const auto& [id, text] : before) {
    if (reached.count(id) != 0) continue;
    const auto it = after.find(id);
    ASSERT_NE(it, after.end()) << "event " << id << " lost: " << text;
    EXPECT_EQ(it->second, text) << "event " << id << (std::getenv("DBFIX_SHOW") ? fix.log : "");
  }
}

TEST(RandomDamage, AFixRunLeavesACleanNodeWithEveryEventTheDamageMissed) {
  const std::uint32_t first = EnvNumber("KAL_DBFIX_SEED", 1);
  const std::uint32_t runs = EnvNumber("KAL_DBFIX_RANDOM_RUNS", kDefaultRuns);
  for (std::uint32_t seed = first; seed < first + runs; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RunSeed(seed);
  }
}

}  // namespace
