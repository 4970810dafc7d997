// The dispatcher and the TCP handlers against a stand-in for the engine:
// which call each code makes with which ids, how often it is tried, and
// what becomes of the request for each class of status.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "caldb/status.h"
#include "client/remote.h"
#include "client/requestq.h"
#include "zws/zws.h"

namespace {

// The engine as the handlers see it: the queue, the remote-node records,
// the RNC answers to give, and what was asked.
struct FakeEngine {
  std::map<std::uint32_t, KalRequest> queue;
  std::map<std::uint16_t, KalRemoteNode> nodes;
  std::vector<MV_Status> rncAnswers;  // in order; the last repeats
  std::vector<std::uint32_t> accesses;
  std::vector<std::string> calls;
  std::vector<std::string> posted;
  std::vector<std::uint32_t> writes;  // request ids written, in order
  int sleeps = 0;
  int nodeReads = 0;
  std::uint32_t now = 100000;
};
FakeEngine* g = nullptr;

MV_Status FakeDelete(BaseAccess*, std::uint32_t, const std::uint32_t* id) {
  return g->queue.erase(*id) != 0 ? 0 : MV_Status{CAL_REQUEST_NOT_FOUND};
}
MV_Status FakeGet(BaseAccess*, std::uint32_t, const std::uint32_t* id, KalRequest* rq) {
  auto it = g->queue.find(*id);
  if (it == g->queue.end()) return CAL_REQUEST_NOT_FOUND;
  *rq = it->second;
  return 0;
}
MV_Status FakeWrite(BaseAccess*, std::uint32_t, const KalRequest* rq) {
  if (g->queue.count(rq->requestId) == 0) return CAL_REQUEST_NOT_FOUND;
  g->queue[rq->requestId] = *rq;
  g->writes.push_back(rq->requestId);
  return 0;
}
MV_Status FakeNode(BaseAccess*, std::uint32_t, std::uint16_t node, KalRemoteNode* rec) {
  ++g->nodeReads;
  auto it = g->nodes.find(node);
  if (it == g->nodes.end()) return CAL_NODE_NOT_FOUND;
  *rec = it->second;
  return 0;
}
MV_Status FakeNow(BaseAccess*, std::uint32_t, std::uint32_t* t) {
  *t = g->now;
  return 0;
}
MV_Status FakeSysop(BaseAccess*, KalXItemId* id) {
  *id = KalXItemId{1, 1};
  return 0;
}
MV_Status FakePost(BaseAccess*, std::uint32_t, const char* sender, const char* password, const KalXItemId*,
                   const char* text, std::uint32_t*) {
  g->posted.push_back(std::string(sender) + "|" + password + "|" + text);
  return 0;
}
MV_Status FakeStream(BaseAccess*, std::uint32_t, std::uint32_t, char* buffer, std::uint32_t size,
                     std::uint32_t* got) {
  std::snprintf(buffer, size, "%s", "SYNCHKEY-1");
  *got = size;
  return 0;
}
MV_Status FakeRnc(const ZwsTcpRow& row, BaseAccess*, std::uint32_t access, std::uint32_t mode, const KalRequest&,
                  std::uint16_t, const KalSynchKey* key) {
  g->accesses.push_back(access);
  g->calls.push_back(std::string(row.call) + " mode " + std::to_string(mode) +
                     (row.needsSynchKey ? std::string(" key ") + key->key : std::string()));
  if (access == KAL_RNC_CANCEL) return 0;
  const std::size_t i = g->accesses.size() - 1;
  return g->rncAnswers.empty() ? 0 : g->rncAnswers[std::min(i, g->rncAnswers.size() - 1)];
}
void FakeSleep(std::uint32_t) { ++g->sleeps; }

class ZwsDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g = &engine_;
    ZwsCalls& c = ZwsCallsGet();
    c.requestDelete = FakeDelete;
    c.requestGetById = FakeGet;
    c.requestWrite = FakeWrite;
    c.nodeGetById = FakeNode;
    c.timeStampGetCurrent = FakeNow;
    c.itemIdxGetSysop = FakeSysop;
    c.mailMessagePostOne = FakePost;
    c.streamByRequestIdGet = FakeStream;
    c.rnc = FakeRnc;
    c.sleep = FakeSleep;
    cfg_.snctries = 3;
    cfg_.warninggap = 1000;
    AddNode(2, KAL_RN_ENGINE);
    AddNode(3, KAL_RN_MAIL);
    d_.ba = &ba_;
    d_.localNode = 1;
    d_.remoteNodes = &table_;
    d_.cfg = &cfg_;
  }
  void TearDown() override {
    ZwsCallsReset();
    g = nullptr;
  }
  void AddNode(std::uint16_t id, std::uint32_t access) {
    KalRemoteNode n{};
    n.nodeId = id;
    n.accessMethod = access;
    engine_.nodes[id] = n;
  }
  KalRequest& Queue(std::uint32_t id, std::uint32_t code, std::uint16_t dest = 2) {
    KalRequest rq{};
    rq.requestId = id;
    rq.nodeId = dest;
    rq.trCode = code;
    rq.status = KAL_RQ_WAITING;
    rq.data[0] = 7;
    rq.data[3] = 1;
    return engine_.queue[id] = rq;
  }
  MV_Status Process(std::uint32_t id) { return ProcessRequest(d_, engine_.queue.at(id)); }

  FakeEngine engine_;
  ZwsConfig cfg_;
  BaseAccess ba_;
  ZwsRemoteTable table_;
  ZwsDispatch d_;
};

TEST_F(ZwsDispatchTest, EachCodeMakesItsCallWithItsMode) {
  struct Case {
    std::uint32_t code;
    const char* call;
  };
  // Data4 (1 here) is the mode, except where the call takes none.
  const Case cases[] = {
      {1282, "RNC_EventAttend mode 1"},      {1283, "RNC_EventDeleted mode 1"},
      {1284, "RNC_EventCreated mode 1"},     {1286, "RNC_ItemDeleted mode 1"},
      {1287, "RNC_ItemModified mode 0"},     {1288, "RNC_NodeItemsGet mode 0"},
      {1293, "RNC_AttendAdd mode 1"},        {1295, "RNC_InstanceModified mode 1"},
      {1296, "RNC_EventModified mode 1"},    {1316, "RNC_SecurityDeleted mode 1"},
      {1317, "RNC_SecurityModified mode 0"}, {1319, "RNC_SecurityModified mode 0"},
      {1321, "RNC_InstanceAdded mode 1"},    {1324, "RNC_ForeignerDeleted mode 1 key SYNCHKEY-1"},
  };
  std::uint32_t id = 1;
  for (const Case& c : cases) {
    engine_.calls.clear();
    engine_.accesses.clear();
    Queue(id, c.code);
    EXPECT_EQ(Process(id), 0) << c.code;
    EXPECT_EQ(engine_.calls, std::vector<std::string>{c.call}) << c.code;
    EXPECT_EQ(engine_.accesses, std::vector<std::uint32_t>{ZWS_ACCESS_REQUEST_FRONT}) << c.code;
    EXPECT_EQ(engine_.queue.count(id), 0u) << c.code << ": carried, so deleted";
    ++id;
  }
}

TEST_F(ZwsDispatchTest, BusyNodeIsTriedThenCancelledAndQueuedAtTheEnd) {
  engine_.rncAnswers = {CAL_RN_QUEUED};
  Queue(5, 1284);
  EXPECT_EQ(Process(5), 0);
  // First try asks at the head of the line, then checks, then cancels.
  EXPECT_EQ(engine_.accesses,
            (std::vector<std::uint32_t>{ZWS_ACCESS_REQUEST_FRONT, KAL_RNC_CHECK, KAL_RNC_CHECK, KAL_RNC_CANCEL}));
  EXPECT_EQ(engine_.sleeps, 3);
  ASSERT_EQ(engine_.queue.count(5), 1u);
  EXPECT_EQ(engine_.queue[5].status, KAL_RQ_WAITING);
  EXPECT_EQ(engine_.writes, std::vector<std::uint32_t>{5}) << "rewritten, which puts it at the end";

  // One try: one sleep, then the cancel.
  cfg_.snctries = 1;
  engine_.accesses.clear();
  engine_.sleeps = 0;
  EXPECT_EQ(Process(5), 0);
  EXPECT_EQ(engine_.accesses, (std::vector<std::uint32_t>{ZWS_ACCESS_REQUEST_FRONT, KAL_RNC_CANCEL}));
  EXPECT_EQ(engine_.sleeps, 1);

  // Busy, then carried on the check: deleted.
  cfg_.snctries = 10;
  engine_.accesses.clear();
  engine_.rncAnswers = {CAL_RN_NO_FREE_CONNECTION, 0};
  EXPECT_EQ(Process(5), 0);
  EXPECT_EQ(engine_.accesses, (std::vector<std::uint32_t>{ZWS_ACCESS_REQUEST_FRONT, KAL_RNC_CHECK}));
  EXPECT_EQ(engine_.queue.count(5), 0u);
}

TEST_F(ZwsDispatchTest, StatusesDecideTheRequestsFate) {
  struct Case {
    MV_Status answer;
    bool kept;
    std::uint32_t status;  // when kept
    std::size_t warnings;
  };
  const Case cases[] = {
      {0, false, 0, 0},
      {CAL_NOT_NEWER, false, 0, 0},
      {CAL_EVENT_NOT_FOUND, false, 0, 0},
      {CAL_RN_REMOTE_FAILED, true, KAL_RQ_UNSERVICEABLE, 1},
      {CAL_RN_CONNECTION_FAILED, true, KAL_RQ_UNSERVICEABLE, 0},
      {CAL_BASE_NOT_OPEN, true, KAL_RQ_UNSERVICEABLE, 1},
      {CAL_RQ_ACCESS_METHOD, true, KAL_RQ_WAITING, 0},
  };
  std::uint32_t id = 10;
  for (const Case& c : cases) {
    engine_.posted.clear();
    table_.clear();
    engine_.rncAnswers = {c.answer};
    Queue(id, 1296);
    EXPECT_EQ(Process(id), 0) << c.answer;
    ASSERT_EQ(engine_.queue.count(id), c.kept ? 1u : 0u) << c.answer;
    if (c.kept) {
      EXPECT_EQ(engine_.queue[id].status, c.status) << c.answer;
    }
    EXPECT_EQ(engine_.posted.size(), c.warnings) << c.answer;
    ++id;
  }
}

TEST_F(ZwsDispatchTest, CannotServiceWarnsOncePerGapAndNode) {
  engine_.rncAnswers = {KAL_ENG_SNC_NOT_RUNNING};
  Queue(1, 1284);
  Queue(2, 1284);
  EXPECT_EQ(Process(1), 0);
  EXPECT_EQ(Process(2), 0);
  EXPECT_EQ(engine_.queue[1].status, KAL_RQ_UNSERVICEABLE);
  EXPECT_EQ(engine_.queue[2].status, KAL_RQ_UNSERVICEABLE);
  ASSERT_EQ(engine_.posted.size(), 1u);
  EXPECT_NE(engine_.posted[0].find(
                "kalvor|pelmar|\nThe real-time, node-to-node connectivity service (kalsncd) is not "
                "currently available:"),
            std::string::npos);
  EXPECT_NE(engine_.posted[0].find("  Remote node 2\n  Error-code = 0x" +
                                   [] {
                                     char t[16];
                                     std::snprintf(t, sizeof t, "%x",
                                                   static_cast<unsigned>(KAL_ENG_SNC_NOT_RUNNING));
                                     return std::string(t);
                                   }() +
                                   "\n  Request = 0x1 (Not Serviced)"),
            std::string::npos);

  // After the gap the next one warns again, as kind 1 for a missing pool
  // connection; the password is the configured one.
  engine_.now += 1001;
  cfg_.sysopmailpassword = "other";
  engine_.rncAnswers = {CAL_RN_NO_POOL_CONNECTION};
  Queue(3, 1284);
  EXPECT_EQ(Process(3), 0);
  ASSERT_EQ(engine_.posted.size(), 2u);
  EXPECT_EQ(engine_.posted[1].rfind("kalvor|other|\nA TCP-base node-to-node service is not configured.", 0), 0u);
}

TEST_F(ZwsDispatchTest, AccessChangeDropsTheCachedNode) {
  engine_.rncAnswers = {CAL_RQ_ACCESS_METHOD};
  Queue(1, 1284);
  EXPECT_EQ(Process(1), 0);
  EXPECT_EQ(engine_.nodeReads, 1);
  EXPECT_EQ(table_.count(2), 0u);
  // The node now goes by mail: its record is read anew and the request is
  // handed on, not carried.
  AddNode(2, KAL_RN_MAIL);
  engine_.calls.clear();
  EXPECT_EQ(Process(1), 0);
  EXPECT_EQ(engine_.nodeReads, 2);
  EXPECT_TRUE(engine_.calls.empty());
  EXPECT_EQ(engine_.queue[1].status, KAL_RQ_HANDED_ON);
}

TEST_F(ZwsDispatchTest, RequestsThatAreNotCarried) {
  // An agenda request for an engine-to-engine node is deleted uncarried.
  Queue(1, 1290);
  EXPECT_EQ(Process(1), 0);
  EXPECT_EQ(engine_.queue.count(1), 0u);
  // An unknown code is deleted.
  Queue(2, 1285);
  EXPECT_EQ(Process(2), 0);
  EXPECT_EQ(engine_.queue.count(2), 0u);
  // A personal event creation is deleted without a call.
  Queue(3, 1328);
  EXPECT_EQ(Process(3), 0);
  EXPECT_EQ(engine_.queue.count(3), 0u);
  // A request not waiting is left alone.
  Queue(4, 1284).status = KAL_RQ_UNSERVICEABLE;
  EXPECT_EQ(Process(4), 0);
  EXPECT_EQ(engine_.queue[4].status, KAL_RQ_UNSERVICEABLE);
  // Requests for mail nodes are handed on (status 1), never deleted.
  // (Notifications and mail messages go to their handlers: zw_notify_test.)
  Queue(5, 1284, 3);
  EXPECT_EQ(Process(5), 0);
  EXPECT_EQ(engine_.queue[5].status, KAL_RQ_HANDED_ON);
  EXPECT_TRUE(engine_.calls.empty());
  // A destination without a record fails with the engine's status.
  Queue(8, 1284, 9);
  EXPECT_EQ(Process(8), CAL_NODE_NOT_FOUND);
}

}  // namespace
