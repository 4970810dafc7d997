// The context dump, compared whole with texts written by hand.
#include <gtest/gtest.h>

#include "snc_dump.h"
#include "snc_fixture.h"

namespace snctest {
namespace {

using SncDump = SncTest;

// Fills a context by hand, dumps it and compares the daemon's log with the expected text, once
// without hosts and once with pools in every list.
TEST_F(SncDump, ADaemonWithoutRemoteNodesDumpsOneLine) {
  SncDumpContext(&context_);
  EXPECT_EQ(Log(), LogRecord("SncDumpContext: No host in context"));
}

TEST_F(SncDump, EveryHostPoolAndEntryInListOrder) {
  SncHost peer;
  peer.dotted = "10.0.0.1";
  peer.inetAddr = 0x0A000001;
  peer.hostName = "peer1";
  SncService s;
  s.serviceId = "kaleng,12";
  s.nodeId = 12;
  s.version = "A.02.58";
  s.inisection = "peer1,kaleng,12";
  s.connect_timeout = 30;
  s.sendCleanupTimeout = 1000000;
  s.recvCleanupTimeout = 2000000;
  // The counters hold different numbers, 2 to 6 here and 10 to 15 below, so two swapped in the
  // dump would show.
  s.numConnect = 2;
  s.numToConnect = 3;
  s.resetNumToConnect = 4;
  s.numToDisconnect = 5;
  s.numConnectFail = 6;
  s.lastForkTime = 1007;
  s.lastFailure = 1008;
  s.waitBeforeRetry = 120;
  s.maxWaitBeforeRetry = 3840;
  s.unstablePeriod = 300;
  s.unstableLost = 1;
  s.unstableWaitBeforeRetry = 1920;
  s.firstUnstableFailure = 1009;
  s.numUnstableLost = 10;
  s.lastReset = 1000;
  s.requestCount = 11;
  s.checkRequestCount = 12;
  s.cancelRequestCount = 13;
  s.freeCount = 14;
  s.freeDeadCount = 15;
  s.freesfdlist = {7};
  s.connectionlist = {{7, nullptr}, {8, nullptr}};
  // One entry still waits for a socket; the other has the highest valid id and socket 7 reserved.
  s.waiting = {{3, 100, SNC_NO_SOCKET}, {0xFFFFFFFEu, 101, 7}};
  s.inprocess = {{9, 102, 8}};
  peer.servicelist.push_back(s);
  SncService dir;
  dir.serviceId = "kaldir";
  dir.version = "A.02.50";
  dir.inisection = "peer1,kaldir";
  peer.servicelist.push_back(dir);
  context_.hostlist.push_back(peer);
  SncHost bare;
  bare.dotted = "127.0.0.1";
  bare.inetAddr = 0x7F000001;
  bare.hostName = "localhost";
  context_.hostlist.push_back(bare);

  SncDumpContext(&context_);
  // Log() masks the date and process lines, so the data file must hold them masked too, and a
  // changed dump line needs the same change there.
  EXPECT_EQ(Log(), kaltest::ReadFile(KAL_TEST_DATA_DIR "/dump_full.txt"));
}

}  // namespace
}  // namespace snctest
