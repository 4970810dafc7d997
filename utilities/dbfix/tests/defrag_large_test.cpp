// A node of many events with every second one deleted, compacted by
// kaldbfix's defragmentation mode the way an operator runs it: the data
// files shrink, every event left reads back through the calendar layer as it
// did before, and a check of the node afterwards is clean.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dbfix/driver.h"
#include "dbfix/env.h"
#include "dbfixtest/large_node.h"
#include "pass_run.h"

namespace {

// KAL_DBFIX_LARGE_EVENTS events, 4000 unless set: a node of 10^5 passes
// too, but takes a minute on a memory file system and many on a disk, which
// CI cannot give one test. The sanitizer build, many times slower per
// record, makes fewer.
int Events() {
  if (const char* env = std::getenv("KAL_DBFIX_LARGE_EVENTS"); env != nullptr) return std::atoi(env);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return 1000;
#else
  return 4000;
#endif
}

constexpr std::uint64_t kPage = 4096;

TEST(DefragmentationAtSize, AHalfDeletedNodeShrinksAndKeepsEveryEventLeft) {
  const int events = Events();
  ASSERT_GT(events, 1);
  dbfixtest::LargeNode node(events);
  node.UseKeyBuild(KAL_KEYBUILD_PROGRAM);
  node.DeleteEverySecond();
  const auto before = node.ReadBack();
  ASSERT_EQ(before.size(), static_cast<std::size_t>(events + 1) / 2);
  const std::uint64_t bytes = node.DataBytes();
  const std::string events_file = node.native_perm() + "/event.dat";
  const std::uint64_t event_bytes = std::filesystem::file_size(events_file);

  const dbfixtest::FixRun defrag = dbfixtest::Kaldbfix(node.install(), {"-d", "-y", "-p", "-n", "7"});
  ASSERT_EQ(defrag.exit, dbfix::kExitOk) << defrag.log;
  EXPECT_NE(defrag.out.find("DEFRAGMENTED"), std::string::npos) << defrag.out;
  // Half the events fill half the pages of their file, give or take the
  // last page each side; files below 100 KB are left as they are.
  EXPECT_LE(std::filesystem::file_size(events_file), event_bytes / 2 + 2 * kPage) << event_bytes;
  EXPECT_LT(node.DataBytes(), bytes);

  const auto after = node.ReadBack();
  EXPECT_EQ(after.size(), before.size());
  int changed = 0;
  for (const auto& [id, was] : before) {
    const auto it = after.find(id);
    if (it != after.end() && it->second == was) continue;
    if (changed++ == 0) ADD_FAILURE() << "event " << id << (it == after.end() ? " is gone" : " reads otherwise");
  }
  EXPECT_EQ(changed, 0);

  const dbfixtest::FixRun check = dbfixtest::Kaldbfix(node.install(), {"-c", "-p", "-n", "7"});
  EXPECT_EQ(check.exit, dbfix::kExitOk) << check.log;
  EXPECT_EQ(check.out.find("NOT OK"), std::string::npos) << check.out;
}

// The record engine frees a slot as the complement of its id with bit 14
// cleared; the utility frees one as the plain complement. Neither is locked.
TEST(DeletedSlots, NoFormOfADeletedSlotIsLocked) {
  constexpr std::uint16_t kType = 5;
  const struct {
    std::uint16_t id;
    bool locked;
  } cases[] = {
      {kType, false},
      {kType | dbfix::LOCK_MASK, true},
      {static_cast<std::uint16_t>(~kType & ~dbfix::LOCK_MASK), false},
      {static_cast<std::uint16_t>(~kType), false},
  };
  for (const auto& c : cases) EXPECT_EQ(dbfix::id_locked(c.id), c.locked) << c.id;
}

}  // namespace
