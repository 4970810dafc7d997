// The daemon thread's ids and counters, and its clock.
#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "snc_context.h"

namespace {

// Sets ids, context or time and reads back what the daemon's helpers make of them. A counter is
// handed the last id given, so the next call returns its successor; counters and context belong to
// one thread.
TEST(SncIds, RunFromOneAndSkipZeroAndAllOnes) {
  SncIdCountersSet(0, 0xFFFFFFFDu);
  EXPECT_EQ(SncNextRequestId(), 1u);
  EXPECT_EQ(SncNextRequestId(), 2u);
  EXPECT_EQ(SncNextResourceId(), 0xFFFFFFFEu);
  // The successor of 0xFFFFFFFE would be all ones and then zero; both are skipped, which gives 1.
  EXPECT_EQ(SncNextResourceId(), 1u);
  // A counter set past the last id still gives a valid one.
  SncIdCountersSet(0xFFFFFFFFu, 0);
  EXPECT_EQ(SncNextRequestId(), 1u);
  std::uint32_t total = 0xFFFFFFFEu;
  SncCountUp(total);
  EXPECT_EQ(total, 1u);
}

TEST(SncIds, EachThreadHasItsOwnCountersAndContext) {
  SncIdCountersSet(41, 0);
  SncContext context;
  SncContextSet(&context);
  std::uint32_t other = 0;
  SncContext* otherContext = &context;
  std::thread([&] {
    other = SncNextRequestId();
    otherContext = SncContextGet();
  }).join();
  EXPECT_EQ(other, 1u);
  EXPECT_EQ(otherContext, nullptr);
  EXPECT_EQ(SncNextRequestId(), 42u);
  EXPECT_EQ(SncContextGet(), &context);
  // The context is a local, so the thread's pointer to it must be cleared before it goes out of
  // scope.
  SncContextSet(nullptr);
}

TEST(SncIds, TheHostKeyIsTheDottedAddress) {
  EXPECT_EQ(SncDottedAddress(0x7F000001), "127.0.0.1");
  EXPECT_EQ(SncDottedAddress(0xC0A80AFF), "192.168.10.255");
  EXPECT_EQ(SncDottedAddress(0), "0.0.0.0");
}

TEST(SncIds, TheEnginesRecordServiceNamesTheKalengPools) {
  const std::pair<const char*, const char*> cases[] = {
      {"zctzxz", "kaleng"},
      {"zctzxz,3", "kaleng,3"},
      {"kaleng,3", "kaleng,3"},
      {"kaldir", "kaldir"},
      {"zctzxzx,3", "zctzxzx,3"},
      {"zctzx", "zctzx"},
      {"", ""},
  };
  // Only the whole name before the comma is replaced: "zctzxz,3" gives "kaleng,3", but "zctzxzx,3"
  // stays.
  for (const auto& [given, pool] : cases) EXPECT_EQ(SncCanonicalService(given), pool) << given;
}

TEST(SncClock, AFixedNowHoldsUntilReleased) {
  SncNowSet(1000);
  EXPECT_EQ(SncNow(), 1000u);
  // Zero releases the clock, so it cannot be a fixed time.
  SncNowSet(0);
  EXPECT_GT(SncNow(), 1000u);
}

}  // namespace
