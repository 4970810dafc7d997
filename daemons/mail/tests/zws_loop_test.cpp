// The main loop's arithmetic: the adaptive counts, the sign-on and address
// waits, the rotation over the local nodes and the classes of a TCP attempt.
#include <gtest/gtest.h>

#include <vector>

#include "caldb/status.h"
#include "zws/zws.h"

namespace {

// Feeds a sequence of rounds (true: work found) and gives the count after each.
std::vector<int> Counts(ZwsLoopCount c, const std::vector<bool>& rounds, int min, int max) {
  std::vector<int> out;
  for (bool work : rounds) {
    if (work) ZwsCountProcessed(&c, max);
    else ZwsCountEmpty(&c, min);
    out.push_back(c.value);
  }
  return out;
}

TEST(ZwsLoopTest, RequestCountAdaptsBetweenItsLimits) {
  // min 20, max 50: the first processed round after an empty one leaves N,
  // every further one raises it, never past 50.
  std::vector<bool> busy(33, true);
  std::vector<int> expected;
  expected.push_back(20);
  for (int n = 21; n <= 50; ++n) expected.push_back(n);
  expected.push_back(50);
  expected.push_back(50);
  EXPECT_EQ(Counts({20, false}, busy, 20, 50), expected);

  // Down from 3: the first empty round after work leaves N, then one less
  // each, and an N that reaches 0 starts again at min.
  EXPECT_EQ(Counts({3, true}, {false, false, false, false, false}, 20, 50), (std::vector<int>{3, 2, 1, 20, 19}));
  // Alternating work and none leaves N alone.
  EXPECT_EQ(Counts({20, false}, {true, false, true, false}, 20, 50), (std::vector<int>{20, 20, 20, 20}));
}

TEST(ZwsLoopTest, ZeroMaximumBehavesAsOne) {
  // A max of 0 is read as 1 (ZwsReadDaemonKeys); with it N stays at 1.
  EXPECT_EQ(Counts({1, false}, {true, true, true}, 1, 1), (std::vector<int>{1, 1, 1}));
}

TEST(ZwsLoopTest, WaitsGrowToTheirLimits) {
  struct Case {
    int max;
    std::vector<int> waits;
  };
  for (const Case& c : {Case{1000, {300, 900, 1000, 1000}}, Case{1800, {300, 900, 1500, 1800, 1800}}}) {
    int wait = 300;
    std::vector<int> seen;
    for (std::size_t i = 0; i < c.waits.size(); ++i) {
      seen.push_back(wait);
      wait = ZwsNextMailWait(wait, c.max);
    }
    EXPECT_EQ(seen, c.waits) << "maxmailsleep " << c.max;
  }
  EXPECT_EQ(ZwsNextAddressWait(300), 900);
  EXPECT_EQ(ZwsNextAddressWait(900), 1200);
  EXPECT_EQ(ZwsNextAddressWait(1200), 1200);
}

TEST(ZwsLoopTest, LocalNodesRotateOnePerPass) {
  std::uint32_t i = 0;
  std::vector<std::uint32_t> seen;
  for (int k = 0; k < 4; ++k) {
    NextLocalNode(&i, 3);
    seen.push_back(i);
  }
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2, 0, 1}));
  i = 0;
  NextLocalNode(&i, 1);
  EXPECT_EQ(i, 0u);
}

TEST(ZwsLoopTest, EveryStatusHasItsClass) {
  struct Case {
    std::vector<MV_Status> statuses;
    ZwsTcpClass cls;
  };
  const Case cases[] = {
      {{0}, ZwsTcpClass::kSuccess},
      {{CAL_RN_NO_FREE_CONNECTION, CAL_RN_QUEUED}, ZwsTcpClass::kRetry},
      {{CAL_ITEM_NOT_FOUND, CAL_BAD_REPLACEMENT, CAL_EVENT_NOT_FOUND, CAL_INSTANCE_NOT_FOUND,
        CAL_ATTENDEE_NOT_FOUND, CAL_SECURITY_NOT_FOUND, CAL_NODE_NOT_FOUND, CAL_NOT_NEWER, CAL_NOT_APPLICABLE,
        CAL_RN_NOT_CONCERNED, CAL_RN_RECORD_MISSING, CAL_RN_NO_SYNCHKEY, CAL_RN_GRANTOR_NOT_LOCAL,
        CAL_RN_GRANTEE_NOT_DESTINATION, CAL_RN_REQUEST_WITHDRAWN},
       ZwsTcpClass::kDelete},
      {{KAL_ENG_SNC_NOT_RUNNING, CAL_RN_REMOTE_FAILED, CAL_RN_HOST_UNKNOWN, CAL_RN_SERVICE_UNKNOWN,
        CAL_RN_ACCESS_STATE, CAL_RN_SERVICE_NOT_CONFIGURED, CAL_RN_VERSION_REFUSED, CAL_RN_NODE_UNKNOWN,
        CAL_RN_NO_POOL_CONNECTION, CAL_RN_CONNECTION_FAILED},
       ZwsTcpClass::kCannotService},
      {{CAL_RQ_ACCESS_METHOD}, ZwsTcpClass::kAccessChanged},
      {{CAL_BASE_NOT_OPEN, CAL_RN_TIMEOUT}, ZwsTcpClass::kOther},
  };
  for (const Case& c : cases)
    for (MV_Status st : c.statuses) EXPECT_EQ(ZwsTcpClassOf(st), c.cls) << st;
}

}  // namespace
