// The host and pool tables built from remote-node records, each pool's
// section, and the reduction to the descriptor limit.
#include <gtest/gtest.h>

#include "base/profile.h"
#include "snc_fixture.h"

namespace snctest {
namespace {

using SncTables = SncTest;

// Sections in file order: node 120's before node 12's, a host that does not
// resolve, the engines' fallback; no fallback for directory services.
constexpr const char* kSections =
    "[SNC]\n"
    "[peer1,kaleng,120]\ntr_recv_timeout = 7\n"
    "[peer1,kaleng,12]\nconnect_timeout = 11\nsend_cleanup_timeout = 5\nmax_wait_before_retry = 2\n"
    "[nowhere,kaleng,13]\nconnect_timeout = 99\n"
    "[ALL,kaleng,ALL]\nconnect_timeout = 9\nunstable_net_period = 3\n";

// Each pool is checked for a value from its own section and for the defaults of the keys that
// section leaves out, which shows that sections are not merged with each other or with the
// fallback.
TEST_F(SncTables, EachPoolTakesTheSectionNamedExactlyForItOrTheFallback) {
  Ini(kSections);
  nodes_.records[1] = {Record(12, "peer1", "kaleng", 2), Record(120, "peer1", "kaleng", 1),
                       Record(13, "peer1", "zctzxz", 1), Record(5, "peer1", "kaldir", 1),
                       Record(6, "peer2", "kaldir", 3)};
  ASSERT_EQ(SncUpdateContext(&context_, SNC_UPDATE_STARTUP, nullptr, nullptr), 0u);

  // Two engines and the directory service of one host: one host, three pools.
  ASSERT_EQ(context_.hostlist.size(), 2u);
  EXPECT_EQ(context_.hostlist.front().dotted, "10.0.0.1");
  EXPECT_EQ(context_.hostlist.front().inetAddr, 0x0A000001u);
  // Nodes 12, 120 and 13 and the directory service, each with a pool of its own on peer1.
  EXPECT_EQ(context_.hostlist.front().servicelist.size(), 4u);
  EXPECT_EQ(context_.hostlist.back().dotted, "10.0.0.2");

  struct Case {
    const char* host;
    const char* id;
    const char* section;
    std::uint16_t connectTimeout;
    std::uint16_t recvTimeout;
    std::uint32_t numToConnect;
  };
  // 30 and 60 are the engine defaults for the connect and receive timeouts. Node 12 sets only the
  // first (11, 60), node 120 only the second (30, 7), and node 13 takes 9 from the fallback. The
  // kaldir pools keep 30 although the fallback says 9, and their receive timeout is 0.
  const Case cases[] = {
      // The section of node 120, first in the file, is not node 12's.
      {"peer1", "kaleng,12", "peer1,kaleng,12", 11, 60, 2},
      {"peer1", "kaleng,120", "peer1,kaleng,120", 30, 7, 1},
      // The engine's own service text in the record; a section whose host
      // does not resolve fits nothing: the fallback's keys, the preset name.
      {"peer1", "kaleng,13", "peer1,kaleng,13", 9, 60, 1},
      {"peer1", "kaldir", "peer1,kaldir", 30, 0, 1},
      {"peer2", "kaldir", "peer2,kaldir", 30, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const SncService* s = Pool(c.host, c.id);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->inisection, c.section);
    EXPECT_EQ(s->connect_timeout, c.connectTimeout);
    EXPECT_EQ(s->params.recv_timeout, c.recvTimeout);
    EXPECT_EQ(s->numToConnect, c.numToConnect);
    EXPECT_EQ(s->params.min_blocksiz, 1024u);
    EXPECT_EQ(s->params.max_blocksiz, 32768u);
    EXPECT_EQ(s->params.def_blocksiz, 16384u);
  }
  const SncService* twelve = Pool("peer1", "kaleng,12");
  EXPECT_EQ(twelve->nodeId, 12u);
  EXPECT_EQ(twelve->version, "A.02.58");
  // The key's 5 is stored multiplied by 1000.
  EXPECT_EQ(twelve->sendCleanupTimeout, 5000u);
  EXPECT_EQ(twelve->recvCleanupTimeout, 1000000000u);
  // The key's 2 is stored multiplied by 60, so minutes become seconds.
  EXPECT_EQ(twelve->maxWaitBeforeRetry, 120u);
  // Node 12 has a section, so the fallback's unstable_net_period of 3 does not reach it and the
  // default of 300 stays; node 13 below does use the fallback and gets 3 * 60 = 180.
  EXPECT_EQ(twelve->unstablePeriod, 300u);
  EXPECT_EQ(Pool("peer1", "kaleng,13")->unstablePeriod, 180u);
  EXPECT_EQ(Pool("peer2", "kaldir")->version, "A.02.50");
  EXPECT_EQ(context_.serviceCount, 5u);
  // The sum of the five records' counts: 2 + 1 + 1 + 1 + 3.
  EXPECT_EQ(context_.configuredTotal, 8u);
  EXPECT_NE(Log().find("ValidSection: mv_gethostinetaddr(nowhere)"), std::string::npos);
}

// One usable record stands among four bad ones: an empty host, a host that does not resolve, an
// unknown service, and a service that merely begins with a known name. Bad records do not fail the
// build, so the status stays 0 and node 5 still gets its pool.
TEST_F(SncTables, RecordsTheDaemonCannotServeAreSkippedWithALogLine) {
  Ini("[SNC]\n");
  nodes_.records[1] = {Record(2, "", "kaleng", 1), Record(3, "unknown", "kaleng", 1),
                       Record(4, "peer1", "kalmail", 1), Record(5, "peer1", "kaleng", 1),
                       Record(7, "peer1", "kalengx", 1)};
  ASSERT_EQ(SncUpdateContext(&context_, SNC_UPDATE_STARTUP, nullptr, nullptr), 0u);
  ASSERT_EQ(context_.hostlist.size(), 1u);
  ASSERT_EQ(context_.hostlist.front().servicelist.size(), 1u);
  EXPECT_EQ(context_.hostlist.front().servicelist.front().serviceId, "kaleng,5");
  const std::string log = Log();
  EXPECT_NE(log.find("Kalsncd: Found invalid host name in database"), std::string::npos);
  EXPECT_NE(log.find("UpdateHostAndService: mv_gethostinetaddr(unknown)"), std::string::npos);
  EXPECT_NE(log.find("Kalsncd: Found invalid service name in database"), std::string::npos);
}

// The two sections disagree on connect_timeout; the build returns an error instead of choosing one
// of them.
TEST_F(SncTables, DuplicateSectionsStopTheBuild) {
  Ini("[SNC]\n[peer1,kaleng,12]\nconnect_timeout = 1\n[peer1,kaleng,12]\nconnect_timeout = 2\n");
  nodes_.records[1] = {Record(12, "peer1", "kaleng", 1)};
  EXPECT_EQ(SncUpdateContext(&context_, SNC_UPDATE_STARTUP, nullptr, nullptr), PROFILE_SECTION_EXISTS);
  EXPECT_NE(Log().find("GetConnectionOptions: duplicate sections in kalvor ini file"), std::string::npos);
}

// Start-up adds the records' counts into numToConnect, while later updates add them into
// resetNumToConnect and leave the start-up figures alone. The steps build on each other's sums, so
// their order matters.
TEST_F(SncTables, ANodeOfSeveralLocalNodesSumsTheirCountsAndRereadsGatherThem) {
  Ini("[SNC]\n");
  nodes_.localNodes = {1, 2};
  nodes_.records[1] = {Record(12, "peer1", "kaleng", 2), Record(9, "peer2", "kaldir", 1)};
  nodes_.records[2] = {Record(12, "peer1", "kaleng", 3)};
  ASSERT_EQ(SncUpdateContext(&context_, SNC_UPDATE_STARTUP, nullptr, nullptr), 0u);
  // Both local nodes list node 12 at the same host, so it has one pool with 2 + 3 connections;
  // with the one of kaldir the total is 6.
  EXPECT_EQ(Pool("peer1", "kaleng,12")->numToConnect, 5u);
  EXPECT_EQ(context_.configuredTotal, 6u);
  EXPECT_EQ(context_.serviceCount, 2u);

  // A new node found by a re-read gets its pool, counted apart from start-up.
  nodes_.records[2].push_back(Record(13, "peer1", "kaleng", 4));
  ASSERT_EQ(SncUpdateContext(&context_, SNC_UPDATE_ALL, nullptr, nullptr), 0u);
  EXPECT_EQ(Pool("peer1", "kaleng,12")->numToConnect, 5u);
  EXPECT_EQ(Pool("peer1", "kaleng,12")->resetNumToConnect, 5u);
  // The pool was created by the re-read, so its start-up count is 0 and the 4 connections stand
  // only in the reset count.
  EXPECT_EQ(Pool("peer1", "kaleng,13")->numToConnect, 0u);
  EXPECT_EQ(Pool("peer1", "kaleng,13")->resetNumToConnect, 4u);
  EXPECT_EQ(context_.serviceCount, 2u);
  EXPECT_EQ(context_.configuredTotal, 6u);

  // One access service on every host; one host and service.
  ASSERT_EQ(SncUpdateContext(&context_, SNC_UPDATE_SERVICE, nullptr, "kaldir"), 0u);
  // The full re-read had already gathered 1 here and this update adds 1 more; node 13, of another
  // service, stays at 4.
  EXPECT_EQ(Pool("peer2", "kaldir")->resetNumToConnect, 2u);
  EXPECT_EQ(Pool("peer1", "kaleng,13")->resetNumToConnect, 4u);
  ASSERT_EQ(SncUpdateContext(&context_, SNC_UPDATE_ONE, "10.0.0.2", "kaleng,13"), 0u);
  EXPECT_EQ(Pool("peer1", "kaleng,13")->resetNumToConnect, 4u);
  ASSERT_EQ(SncUpdateContext(&context_, SNC_UPDATE_ONE, "10.0.0.1", "kaleng,13"), 0u);
  // The update adds the record's 4 to the 4 already gathered; the same request under the other
  // service name below makes it 12.
  EXPECT_EQ(Pool("peer1", "kaleng,13")->resetNumToConnect, 8u);
  // The engine's record service names the same pool.
  ASSERT_EQ(SncUpdateContext(&context_, SNC_UPDATE_ONE, "10.0.0.1", "zctzxz,13"), 0u);
  EXPECT_EQ(Pool("peer1", "kaleng,13")->resetNumToConnect, 12u);
  EXPECT_EQ(Pool("peer1", "kaleng,12")->resetNumToConnect, 5u);
}

// Three pools of 20 ask for 60. A descriptor limit of 50 less 3 for the pools and 5 more leaves
// 42, so 18 of 60, or 30%, must go, and each pool drops from 20 to 14.
TEST_F(SncTables, TheLimitIsTheDescriptorsLeftAfterOnePerPoolAndFive) {
  Ini("[SNC]\n");
  nodes_.records[1] = {Record(12, "peer1", "kaleng", 20), Record(13, "peer1", "kaleng", 20),
                       Record(14, "peer2", "kaleng", 20)};
  ASSERT_EQ(SncUpdateContext(&context_, SNC_UPDATE_STARTUP, nullptr, nullptr), 0u);
  EXPECT_EQ(context_.max_socket, 42);
  EXPECT_EQ(context_.configuredTotal, 60u);
  EXPECT_EQ(Pool("peer1", "kaleng,12")->numToConnect, 14u);
  EXPECT_EQ(Pool("peer1", "kaleng,13")->numToConnect, 14u);
  EXPECT_EQ(Pool("peer2", "kaleng,14")->numToConnect, 14u);
  EXPECT_NE(Log().find(LogRecord("WARNING: The number of configured connection(60) is exceeding the file des-\n"
                                 "         criptor limit(42). Reducing the number of connections by 30%.")),
            std::string::npos);
}

// Calls LimitConnections directly on contexts built by hand, so that a row can set counts and a
// limit without records or an ini file.
TEST_F(SncTables, TheReductionNeverLeavesMoreThanTheLimit) {
  struct Case {
    const char* name;
    std::int32_t maxSocket;
    std::vector<std::uint32_t> counts;  // pools in list order, all on one host
    std::vector<std::uint32_t> reduced;
  };
  // In the first row 9 connections exceed the limit of 7 by 2, so two pools lose one each and the
  // third keeps its 3. In the second, 60 against 42 is again a cut of 30%, which takes 30 to 21.
  const Case cases[] = {
      // More pools than the excess: the walk stops after two reduced pools.
      {"counter", 7, {3, 3, 3}, {2, 2, 3}},
      // A pool that opens nothing stays at nothing.
      {"empty pool", 0, {0, 30, 30}, {0, 21, 21}},
      {"one pool far above", 10, {60}, {10}},
      // Every pool kept at one would still be one too many: the last gives way.
      {"ones above the limit", 2, {1, 1, 1}, {1, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SncContext context;
    SncHost host;
    host.hostName = "peer1";
    host.dotted = "10.0.0.1";
    std::uint32_t total = 0;
    for (std::uint32_t n : c.counts) {
      SncService s;
      // Ids count up from 1 in list order, so the last pool of a three-pool row is kaleng,3, the
      // name looked for in the log at the end.
      s.serviceId = "kaleng," + std::to_string(host.servicelist.size() + 1);
      s.numToConnect = n;
      total += n;
      host.servicelist.push_back(s);
    }
    context.hostlist.push_back(host);
    context.configuredTotal = total;
    // A limit of 0 in the table stands for 42.
    context.max_socket = c.maxSocket == 0 ? 42 : c.maxSocket;
    ASSERT_EQ(LimitConnections(&context), 0u);
    std::vector<std::uint32_t> got;
    for (const SncService& s : context.hostlist.front().servicelist) got.push_back(s.numToConnect);
    EXPECT_EQ(got, c.reduced);
    // The reduction changes the pools' counts but not the configured total, which keeps the sum
    // before the cut.
    EXPECT_EQ(context.configuredTotal, total);
  }
  // Only the last row takes kaleng,3 from one connection to none, and a pool that loses its last
  // connection this way is named in the log.
  EXPECT_NE(Log().find("Kalsncd: no connection to peer1 (10.0.0.1) kaleng,3 within the descriptor limit"),
            std::string::npos);
}

TEST_F(SncTables, ValidSectionWantsTheExactServiceIdAfterAHostThatResolves) {
  struct Case {
    const char* section;
    const char* serviceId;
    bool valid;
  };
  // The host part may be a name or a dotted address, but has to come to the address passed in,
  // which peer2 does not. The service id is compared whole in both directions: 120 does not fit
  // 12, and 12 does not fit 1. A section with the host or the service left out is refused.
  const Case cases[] = {
      {"peer1,kaleng,12", "kaleng,12", true},   {"10.0.0.1,kaleng,12", "kaleng,12", true},
      {"peer1,kaleng,120", "kaleng,12", false}, {"peer1,kaleng,12", "kaleng,1", false},
      {"peer2,kaleng,12", "kaleng,12", false},  {"peer1,kaldir", "kaldir", true},
      {"kaleng,12", "kaleng,12", false},        {"peer1", "kaleng,12", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ValidSection(c.section, 0x0A000001, c.serviceId), c.valid) << c.section << " " << c.serviceId;
}

}  // namespace
}  // namespace snctest
