#include "base/client_signals.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

int g_received = 0;
void Record(int sig) { g_received = sig; }

// Each of these reaches the handler under the suite's own number, and the
// handler stays installed for a second delivery.
TEST(ClientSignals, KnownSignalsReachTheHandler) {
  for (int sig : {2, 15, 22}) {
    EXPECT_EQ(ZVX_Signal(sig, Record), SIG_DFL) << sig;
    for (int round = 0; round < 2; ++round) {
      g_received = 0;
      EXPECT_EQ(ZVX_Raise(sig), 0);
      EXPECT_EQ(g_received, sig);
    }
    EXPECT_EQ(ZVX_Signal(sig, SIG_DFL), Record);
  }
}

TEST(ClientSignals, OtherNumbersDoNothing) {
  for (int sig : {0, 1, 6, 60, 63, 82}) {
    g_received = 0;
    EXPECT_EQ(ZVX_Signal(sig, Record), nullptr) << sig;
    EXPECT_EQ(ZVX_Raise(sig), 0) << sig;
    EXPECT_EQ(g_received, 0) << sig;
  }
}

TEST(ClientSignals, IgnoredSignalIsNotDelivered) {
  EXPECT_EQ(ZVX_Signal(15, SIG_IGN), SIG_DFL);
  EXPECT_EQ(ZVX_Raise(15), 0);
  EXPECT_EQ(ZVX_Signal(15, SIG_DFL), SIG_IGN);
}

}  // namespace
