// Every remote-node request answered by node 1's engine with one of the
// statuses its callers are told to expect, each for a case that reaches its
// own checks; the propagation requests refused to anybody but node 1's
// propagation operator; a node reached by mail refused before the node
// connection daemon is asked; and a remote engine that stops answering
// reported as a time-out (kaltest::TwoNodes: every program a real process).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/mv_list.h"
#include "client/baseaccess.h"
#include "client/events.h"
#include "client/items.h"
#include "client/passwords.h"
#include "client/remote.h"
#include "client/requestq.h"
#include "client/signon.h"
#include "client/snc.h"
#include "client/status.h"
#include "kaltest/two_nodes.h"
#include "kaltest/two_nodes_session.h"
#include "nodeadm/admclient.h"
#include "pl/paths.h"

namespace {

using kaltest::TwoNodes;

constexpr std::uint32_t kBorrowNow = 4;
constexpr std::uint32_t kEndEnumeration = 3;
constexpr const char* kIni = "/users/kalvor/misc/kalvor.ini";

// What every remote-node request may answer besides its own statuses.
const std::set<MV_Status> kRemoteLayer = {CAL_BASE_NOT_OPEN,
                                          CAL_BAD_MODE,
                                          CAL_NO_RIGHT,
                                          CAL_BAD_PAGE_TYPE,
                                          CAL_NODE_NOT_FOUND,
                                          CAL_NOT_NEWER,
                                          CAL_NOT_APPLICABLE,
                                          CAL_RN_NO_FREE_CONNECTION,
                                          CAL_RN_QUEUED,
                                          KAL_ENG_SNC_NOT_RUNNING,
                                          CAL_RQ_ACCESS_METHOD,
                                          CAL_RN_REMOTE_FAILED,
                                          CAL_RN_HOST_UNKNOWN,
                                          CAL_RN_SERVICE_UNKNOWN,
                                          CAL_RN_ACCESS_STATE,
                                          CAL_RN_SERVICE_NOT_CONFIGURED,
                                          CAL_RN_TIMEOUT,
                                          CAL_RN_VERSION_REFUSED,
                                          CAL_RN_NODE_UNKNOWN,
                                          CAL_RN_RECORD_MISSING,
                                          CAL_RN_NO_SYNCHKEY,
                                          CAL_RN_REQUEST_WITHDRAWN,
                                          CAL_RN_NO_POOL_CONNECTION,
                                          CAL_RD_STREAM_GONE,
                                          CAL_RN_CONNECTION_FAILED};

using Call = std::function<MV_Status(BaseAccess*)>;

struct Row {
  std::uint32_t code;
  bool propagation;  // node 1's propagation operator's alone
  Call call;
  std::set<MV_Status> own;  // the request's own statuses
  MV_Status want;           // what this case gives
};

class RncCodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(kaltest::BringUpTwoNodes(&nodes_));
    sysop_ = Open({1, 1}, nodes_->Password(TwoNodes::kA, "sysop"));
    ASSERT_NE(nullptr, sysop_);
  }

  void TearDown() override {
    if (sysop_ != nullptr) (void)SchedBaseClose(&sysop_);
    if (HasFailure() && nodes_ != nullptr) {
      std::cerr << "eng.log of drive A (end):\n" << Tail(nodes_->Log(TwoNodes::kA, "eng.log"));
      std::cerr << "snc.log of drive A (end):\n" << Tail(nodes_->Log(TwoNodes::kA, "snc.log"));
      std::cerr << "eng.log of drive B (end):\n" << Tail(nodes_->Log(TwoNodes::kB, "eng.log"));
    }
  }

  static std::string Tail(const std::string& text) { return kaltest::LogTail(text); }

  static BaseAccess* Open(KalXItemId item, const std::string& password) {
    return kaltest::OpenSignedOn(1, item, password);
  }

  // How many connection requests node 1's daemon has had, over all pools.
  std::uint32_t DaemonRequests() {
    std::uint32_t connects = 0, disconnects = 0, n = 0;
    MV_ListHandle list = nullptr;
    EXPECT_EQ(0u, SNC_StatsGet(sysop_, 0, &connects, &disconnects, &list));
    char host[KAL_SNC_HOST_SIZE];
    KalSncStatsElement e{};
    for (MV_Status g = MV_ListGetFirst(list, host, &e); g == 0; g = MV_ListGetNext(list, host, &e))
      n += e.stats.counters[5];
    if (list != nullptr) (void)SncStatsListDestroy(&list);
    return n;
  }

  // The pid the script noted for the side's program.
  long Pid(const char* key) const {
    std::ifstream in(nodes_->dir() + "/pids");
    std::string name;
    long pid = 0, found = 0;
    while (in >> name >> pid)
      if (name == key) found = pid;
    return found;
  }

  std::unique_ptr<TwoNodes> nodes_;
  BaseAccess* sysop_ = nullptr;
};

// One case per code; the propagation codes then once more from a session
// of an ordinary user of node 1.
TEST_F(RncCodesTest, EveryCodeAnswersOneOfItsExpectedStatuses) {
  BaseAccess* zws = Open({2, 1}, nodes_->Password(TwoNodes::kA, "zwsop"));
  ASSERT_NE(nullptr, zws);
  XItemId user{};
  ASSERT_EQ(0u, ItemAllocate(sysop_, KAL_ITEM_USER, &user));
  ASSERT_EQ(0u, ItemPassWordSet(sysop_, 0, &user, "user-password"));
  BaseAccess* guest = Open(user, "user-password");
  ASSERT_NE(nullptr, guest);

  // Objects of node 2 that node 1 does not own, and of node 1 that need no
  // remote engine.
  const XEventId theirEvent{4711, 2};
  const XInstanceId theirInstance{{4711, 2}, 1};
  const XAttendeeId theirAttendee{{{4711, 2}, 1}, {300, 2}};
  const XItemId theirUser{300, 2};
  const XEventId ourEvent{4711, 1};
  const XInstanceId ourInstance{{4711, 1}, 1};
  const XItemId none{0, 0};
  const KalSecurityKey theirRight{theirUser, user, 2};
  KalSynchKey key{};
  std::strcpy(key.key, "some-key");

  const std::vector<Row> rows = {
      {432,
       false,
       [](BaseAccess* b) {
         char back[8] = {};
         std::uint32_t length = 4;
         return RNC_ServerEcho(b, 0, 0, 0, "echo", back, &length, nullptr);
       },
       {CAL_NOT_SIGNED_ON, KAL_ECHO_LENGTH},
       0},
      {450,
       false,
       [](BaseAccess* b) { return RNC_ServerKill(b, kBorrowNow, 1, 9, nullptr); },
       {CAL_NOT_SIGNED_ON},
       CAL_NODE_NOT_FOUND},
      {433, true, [](BaseAccess* b) { return RNC_NodeItemsGet(b, kBorrowNow, 0, 2, nullptr); }, {CAL_NO_RIGHT}, 0},
      {434,
       true,
       [&](BaseAccess* b) { return RNC_EventCreated(b, kBorrowNow, 0, 2, &theirEvent, nullptr); },
       {CAL_NO_RIGHT, CAL_EVENT_NOT_FOUND, CAL_NOT_LOCAL_ITEM, CAL_RN_NOT_CONCERNED},
       CAL_NOT_LOCAL_ITEM},
      {437,
       true,
       [&](BaseAccess* b) { return RNC_EventModified(b, kBorrowNow, 0, 2, &theirEvent, nullptr); },
       {CAL_NO_RIGHT, CAL_EVENT_NOT_FOUND, CAL_NOT_LOCAL_ITEM, CAL_RN_NOT_CONCERNED},
       CAL_NOT_LOCAL_ITEM},
      {438,
       true,
       [&](BaseAccess* b) { return RNC_AttendAdd(b, kBorrowNow, 0, 2, &theirAttendee, nullptr); },
       {CAL_NO_RIGHT, CAL_NOT_LOCAL_ITEM, CAL_RN_NOT_CONCERNED},
       CAL_NOT_LOCAL_ITEM},
      {439,
       true,
       [&](BaseAccess* b) { return RNC_InstanceAdded(b, kBorrowNow, 0, 2, &theirInstance, nullptr); },
       {CAL_NO_RIGHT, CAL_EVENT_NOT_FOUND, CAL_INSTANCE_NOT_FOUND, CAL_NOT_LOCAL_ITEM, CAL_RN_NOT_CONCERNED},
       CAL_NOT_LOCAL_ITEM},
      {440,
       true,
       [&](BaseAccess* b) { return RNC_InstanceModified(b, kBorrowNow, 0, 2, &theirInstance, nullptr); },
       {CAL_NO_RIGHT, CAL_EVENT_NOT_FOUND, CAL_INSTANCE_NOT_FOUND, CAL_NOT_LOCAL_ITEM, CAL_RN_NOT_CONCERNED},
       CAL_NOT_LOCAL_ITEM},
      {441,
       true,
       [&](BaseAccess* b) { return RNC_EventAttend(b, kBorrowNow, 0, 2, &theirAttendee, nullptr); },
       {CAL_NO_RIGHT, CAL_NOT_LOCAL_ITEM, CAL_RN_NOT_CONCERNED},
       CAL_NOT_LOCAL_ITEM},
      {442,
       true,
       [&](BaseAccess* b) { return RNC_EventDeleted(b, kBorrowNow, 0, 2, &theirEvent, 0, &none, 1, nullptr); },
       {CAL_NO_RIGHT, CAL_NOT_LOCAL_ITEM, CAL_RN_NOT_CONCERNED, CAL_RN_NO_CHANGE_TIME},
       CAL_NOT_LOCAL_ITEM},
      {443,
       true,
       [&](BaseAccess* b) { return RNC_ItemModified(b, kBorrowNow, 0, 2, &theirUser, nullptr, nullptr); },
       {CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_NOT_LOCAL_OR_FOREIGN, CAL_RN_GRANTOR_NOT_LOCAL,
        CAL_RN_GRANTEE_NOT_DESTINATION},
       CAL_NOT_LOCAL_OR_FOREIGN},
      {444,
       true,
       [&](BaseAccess* b) { return RNC_ItemDeleted(b, kBorrowNow, 0, 2, &user, &none, 0, nullptr); },
       {CAL_NO_RIGHT, CAL_BAD_REPLACEMENT, CAL_NOT_LOCAL_ITEM, CAL_RN_NO_CHANGE_TIME},
       CAL_RN_NO_CHANGE_TIME},
      {451,
       true,
       [&](BaseAccess* b) { return RNC_SecurityModified(b, kBorrowNow, 0, 2, &theirRight, nullptr); },
       {CAL_NO_RIGHT, CAL_SECURITY_NOT_FOUND, CAL_RN_GRANTOR_NOT_LOCAL, CAL_RN_GRANTEE_NOT_DESTINATION},
       CAL_RN_GRANTOR_NOT_LOCAL},
      {452,
       true,
       [&](BaseAccess* b) { return RNC_SecurityDeleted(b, kBorrowNow, 0, 2, &theirRight, 0, nullptr); },
       {CAL_NO_RIGHT, CAL_RN_NO_CHANGE_TIME, CAL_RN_GRANTOR_NOT_LOCAL, CAL_RN_GRANTEE_NOT_DESTINATION},
       CAL_RN_GRANTOR_NOT_LOCAL},
      {453,
       true,
       [&](BaseAccess* b) { return RNC_ForeignerDeleted(b, kBorrowNow, 0, 2, &key, &user, 0, nullptr); },
       {CAL_NO_RIGHT, CAL_BAD_REPLACEMENT, CAL_NOT_FOREIGN_ITEM, CAL_RN_NO_CHANGE_TIME},
       CAL_RN_NO_CHANGE_TIME},
      {429,
       false,
       [](BaseAccess* b) {
         // An item of node 2 that node 1 has never heard of.
         const XItemId operatorOfNode2{1, 2};
         std::uint32_t first = 0, second = 0;
         return RNC_AttendSelectByXItemId(b, kBorrowNow, 1, &operatorOfNode2, 0, 0, 0, 0, 1, &first, &second);
       },
       {CAL_ITEM_NOT_FOUND, CAL_RESERVED_ITEM, CAL_NOT_SIGNED_ON, CAL_AGENDA_RANGE, CAL_RD_REMINDER_RANGE,
        CAL_RN_ITEM_UNKNOWN},
       CAL_ITEM_NOT_FOUND},
      {430,
       false,
       [](BaseAccess* b) {
         MV_ListHandle e = nullptr, i = nullptr, a = nullptr;
         std::uint8_t end = 0;
         const MV_Status st = RNC_AttendEnum(b, kEndEnumeration, 0, 10, &e, &i, &a, &end);
         for (MV_ListHandle* l : {&e, &i, &a})
           if (*l != nullptr) (void)MV_ListDestroy(l);
         return st;
       },
       {CAL_PAGE_NOT_STARTED, CAL_ZERO_PAGE, CAL_RD_PAGE_TOO_SMALL},
       CAL_RN_ACCESS_STATE},
      {457,
       false,
       [&](BaseAccess* b) {
         KalEvent rec{};
         return RNC_EventGetById(b, kBorrowNow, 0, &ourEvent, &rec, nullptr, nullptr, nullptr);
       },
       {CAL_EVENT_NOT_FOUND, CAL_NOT_SIGNED_ON, CAL_LOCAL_NODE},
       CAL_LOCAL_NODE},
      {459,
       false,
       [&](BaseAccess* b) {
         char text[16] = {};
         std::uint32_t length = 0;
         return RNC_EvInstCommentGet(b, kBorrowNow, 0, &ourInstance, text, sizeof text, &length, nullptr, nullptr);
       },
       {CAL_INSTANCE_NOT_FOUND, CAL_NOT_SIGNED_ON, CAL_NO_STREAM, CAL_LOCAL_NODE},
       CAL_LOCAL_NODE},
      {461,
       false,
       [&](BaseAccess* b) {
         std::uint32_t size = 0;
         return RNC_EvInstCommentSizeGet(b, kBorrowNow, 0, &ourInstance, &size, nullptr);
       },
       {CAL_INSTANCE_NOT_FOUND, CAL_NOT_SIGNED_ON, CAL_STREAM_NOT_FOUND, CAL_NO_STREAM, CAL_LOCAL_NODE},
       CAL_LOCAL_NODE},
      {462,
       false,
       [&](BaseAccess* b) {
         std::uint32_t size = 0;
         return RNC_EvInstAttachSizeGet(b, kBorrowNow, 0, &ourInstance, &size, nullptr);
       },
       {CAL_INSTANCE_NOT_FOUND, CAL_NOT_SIGNED_ON, CAL_STREAM_NOT_FOUND, CAL_NO_STREAM, CAL_LOCAL_NODE},
       CAL_LOCAL_NODE},
      {482,
       false,
       [](BaseAccess* b) {
         const XItemId nowhere{300, 9};
         char first[KAL_TIME_ZONE_NAME_SIZE] = {}, second[KAL_TIME_ZONE_NAME_SIZE] = {};
         return RNC_TimeZoneForItemGet(b, kBorrowNow, 0, &nowhere, first, second, nullptr);
       },
       {CAL_ITEM_NOT_FOUND, CAL_NOT_SIGNED_ON, CAL_NO_TIMEZONE},
       CAL_NODE_NOT_FOUND},
  };
  for (const Row& r : rows) {
    const MV_Status st = r.call(r.propagation ? zws : sysop_);
    EXPECT_TRUE(kRemoteLayer.count(st) != 0 || r.own.count(st) != 0 || st == 0) << r.code << ": " << st;
    EXPECT_EQ(r.want, st) << r.code;
    if (r.propagation) {
      EXPECT_EQ(CAL_NO_RIGHT, r.call(guest)) << r.code;
    }
  }
  (void)SchedBaseClose(&guest);
  (void)SchedBaseClose(&zws);
}

// A node whose record says it is reached by mail is refused before the
// node connection daemon hears of the request.
TEST_F(RncCodesTest, ANodeReachedByMailIsRefusedWithoutTheDaemon) {
  KalRemoteNode rec{};
  rec.nodeId = 3;
  rec.flag = 0;  // no connections: a mail node has none
  rec.accessMethod = 1;
  std::strcpy(rec.name, "3");
  std::strcpy(rec.host, "127.0.0.1");
  ASSERT_EQ(0u, NodeAdd(sysop_, 0, &rec));
  const std::uint32_t before = DaemonRequests();
  char back[8] = {};
  std::uint32_t length = 4;
  EXPECT_EQ(CAL_RQ_ACCESS_METHOD, RNC_ServerEcho(sysop_, kBorrowNow, 0, 3, "mail", back, &length, nullptr));
  BaseAccess* zws = Open({2, 1}, nodes_->Password(TwoNodes::kA, "zwsop"));
  ASSERT_NE(nullptr, zws);
  EXPECT_EQ(CAL_RQ_ACCESS_METHOD, RNC_NodeItemsGet(zws, kBorrowNow, 0, 3, nullptr));
  (void)SchedBaseClose(&zws);
  EXPECT_EQ(before, DaemonRequests());
}

// Node 2's engine stops answering (SIGSTOP) while node 1's engine waits on
// a borrowed connection with a short receive time-out: the request answers
// the time-out, not a failure of the remote engine.
// Not run yet: node 1's daemon started again from here has its pool's
// sign-on refused by node 2's engine (78376) and answers 78526 to every
// borrow; to be looked into.
TEST_F(RncCodesTest, ARemoteEngineThatDoesNotAnswerTimesOut) {
  // The lent connection waits for node 2's answer as long as node 2's pool
  // section in node 1's daemon says (the demo's twenty seconds); an engine
  // that is stopped never answers. This client waits longer for node 1, in a
  // section of its own.
  std::ofstream(nodes_->node(TwoNodes::kA).drive + kIni, std::ios::app)
      << "\n[RNCWAIT]\nhost = 127.0.0.1\ntr_timeout = 90\n";
  BaseAccess* patient = nullptr;
  std::uint16_t node = 1;
  KalXItemId sysop{1, 1};
  ASSERT_EQ(0u, SchedBaseOpen(&patient, A_01_02, &node, kIni, "RNCWAIT"));
  ASSERT_EQ(0u, SchedBaseOpenForItem(patient, &sysop, nodes_->Password(TwoNodes::kA, "sysop").c_str(),
                                     KAL_SIGNON_SCRAMBLED));
  char back[8] = {};
  std::uint32_t length = 4;
  // Until node 1's daemon has its pool connection to node 2 (a busy machine
  // may still be connecting).
  MV_Status live = ~0u;
  for (int i = 0; i < 600 && live != 0; ++i) {
    length = 4;
    live = RNC_ServerEcho(patient, kBorrowNow, 0, 2, "live", back, &length, nullptr);
    if (live != 0) ::usleep(100000);
  }
  ASSERT_EQ(0u, live);

  const long engineB = Pid("kalengd.b");
  ASSERT_GT(engineB, 0);
  ASSERT_EQ(0, ::kill(static_cast<pid_t>(engineB), SIGSTOP));
  length = 4;
  const MV_Status st = RNC_ServerEcho(patient, kBorrowNow, 0, 2, "gone", back, &length, nullptr);
  ::kill(static_cast<pid_t>(engineB), SIGCONT);
  (void)SchedBaseClose(&patient);
  EXPECT_EQ(CAL_RN_TIMEOUT, st);
}

}  // namespace
