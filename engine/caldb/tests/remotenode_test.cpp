// Remote-node records: the guards of adding, changing and deleting a node, a
// TCP host that does not resolve, the list of node ids, and passwords that
// reach only the local operators and never a log file.
#include "caldb/items.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "recaccess.h"
#include "caldb/status.h"
#include "caldb/events.h"
#include "caldb/transactions.h"
#include "kaltest/scratch.h"
#include "node_fixture.h"
#include "same_bytes.h"
#include "recorddb/records.h"
#include "remotenode_internal.h"

namespace {

using namespace kalvor;
using caldbtest::kNode;

// TearDown searches the log files for this text, so every node built here carries it and it must
// stay distinctive enough not to turn up in a log by chance.
constexpr const char* kPassword = "Pw-of-node-9";
// Milliseconds a test is willing to wait for the resolver, passed explicitly so that a name
// without an address cannot hold up the run.
constexpr std::int64_t kShortLookupMs = 3000;

// The smallest node the tests store: method 1 needs neither a service nor a host. Starting from
// zero keeps RN_CONNECTIONS at 0, which a mail node must have.
RemoteNodeRec MailNode(std::uint16_t id) {
  RemoteNodeRec n{};
  n.RN_NODEID = id;
  n.RN_ACCESSMETHOD = 1;
  std::strcpy(n.x400Name.surname, "Postmaster");
  std::strcpy(n.x400Address.country, "DE");
  std::strcpy(n.RN_PASSWORD, kPassword);
  return n;
}

// Builds on MailNode, so the password and mail names are present here too. Method 2 is valid only
// with this service name, and the flag value 3 would be refused on a mail node.
RemoteNodeRec TcpNode(std::uint16_t id, const char* host) {
  RemoteNodeRec n = MailNode(id);
  n.RN_ACCESSMETHOD = 2;
  n.RN_CONNECTIONS = 3;
  std::strcpy(n.RN_SERVICE, "zctzxz");
  std::strcpy(n.RN_HOSTNAME, host);
  return n;
}

// Gives each test a fresh node with an open session, acting as the local SYSOP. Tests switch the
// acting item as they go, and the check for leaked passwords runs after every one of them,
// whatever it was about.
class RemoteNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    caldbtest::MakeNode(inst_);
    ASSERT_EQ(s_.Open(), 0);
    // The log has to be switched on first; otherwise the tests that expect it to stay empty would
    // prove nothing.
    EXPECT_EQ(SetLog(DBOPS_LOG, 1, "\\ops.log"), 0u);
    As(1);
  }
  void TearDown() override {
    // Whatever happened, no log file holds a node's password.
    for (const auto& entry : std::filesystem::directory_iterator(inst_.drive())) {
      // Looks at every .log file directly in the scratch drive, not just ops.log, so a password
      // written to some other log is found as well.
      if (entry.is_regular_file() && entry.path().extension() == ".log") {
        EXPECT_EQ(kaltest::ReadFile(entry.path().string()).find(kPassword), std::string::npos) << entry.path();
      }
    }
  }
  SessionContext& ctx() { return s_.ctx(); }
  // Changes the context for good, not for one call: a test that acts as a user has to call this
  // again before it needs an operator.
  void As(std::uint16_t item, std::uint16_t node = kNode) { ctx().actingItem = XItemId{item, node}; }
  // Looks the record up without going through the db_Node calls under test, so their own statuses
  // are not taken on trust.
  bool Stored(std::uint16_t id) { return RemoteNodeExist(ctx(), id) == 0; }

  // The session and the logs work on this installation. Being declared first it is destroyed last,
  // after both of them.
  kaltest::ScratchInstall inst_;
  caldbtest::Session s_;
  caldbtest::Logs logs_{inst_};
};

TEST_F(RemoteNodeTest, AddGuards) {
  struct Case {
    const char* what;
    XItemId acting;
    std::uint32_t mode;
    RemoteNodeRec rec;
    MV_Status want;
  };
  // A node that is valid except for its service, so that the expected status can have one cause
  // only. The next record does the same with the flag.
  RemoteNodeRec otherService = TcpNode(9, "127.0.0.1");
  std::strcpy(otherService.RN_SERVICE, "kaleng");
  RemoteNodeRec mailWithFlag = MailNode(9);
  mailWithFlag.RN_CONNECTIONS = 1;
  const Case cases[] = {
      {"node 0", XItemId{1, kNode}, 0, MailNode(0), CAL_NODE_ID_REFUSED},
      {"local node", XItemId{1, kNode}, 0, MailNode(kNode), CAL_NODE_ID_REFUSED},
      {"first pseudo-node", XItemId{1, kNode}, 0, MailNode(60000), CAL_NODE_ID_REFUSED},
      {"last pseudo-node", XItemId{1, kNode}, 0, MailNode(60015), CAL_NODE_ID_REFUSED},
      {"a user", XItemId{300, kNode}, 0, MailNode(9), CAL_NO_RIGHT},
      {"SYSOP of another node", XItemId{1, 9}, 0, MailNode(9), CAL_NO_RIGHT},
      {"mode 1", XItemId{1, kNode}, 1, MailNode(9), CAL_BAD_MODE},
      {"TCP node of another service", XItemId{1, kNode}, 0, otherService, CAL_NODE_INVALID},
      {"mail node with a flag", XItemId{1, kNode}, 0, mailWithFlag, CAL_NODE_INVALID},
  };
  for (const Case& c : cases) {
    ctx().actingItem = c.acting;
    EXPECT_EQ(db_NodeAdd(ctx(), c.mode, c.rec), c.want) << c.what;
    // A refusal must leave nothing behind. For the local node this also shows that it has no
    // remote-node record of its own.
    EXPECT_FALSE(Stored(c.rec.RN_NODEID)) << c.what;
  }
  As(2);  // ZWSOP may add nodes too
  // Node 9 was refused in five rows above for other reasons. That it can now be added shows that
  // those attempts stored nothing, and the repeat below shows that a duplicate is reported rather
  // than overwritten.
  EXPECT_EQ(db_NodeAdd(ctx(), 0, MailNode(9)), 0u);
  EXPECT_EQ(db_NodeAdd(ctx(), 0, MailNode(9)), CAL_NODE_EXISTS);
  EXPECT_EQ(db_NodeAdd(ctx(), 0, MailNode(60016)), 0u) << "the first node id after the pseudo-nodes";
  EXPECT_EQ(logs_.Read("ops.log"), "") << "every refusal is an expected status";
}

TEST_F(RemoteNodeTest, AnUnresolvableHostIsStoredAndReported) {
  // This status is a warning and not a failure: the node is stored all the same, so a caller that
  // tried again would be told that it exists. Names under .invalid are reserved and do not
  // resolve.
  EXPECT_EQ(db_NodeAdd(ctx(), 0, TcpNode(9, "no-such-host.invalid"), kShortLookupMs), CAL_HOST_UNRESOLVED);
  EXPECT_TRUE(Stored(9));
  EXPECT_EQ(db_NodeAdd(ctx(), 0, TcpNode(9, "no-such-host.invalid"), kShortLookupMs), CAL_NODE_EXISTS);
  EXPECT_EQ(db_NodeAdd(ctx(), 0, TcpNode(10, "127.0.0.1"), kShortLookupMs), 0u);
  // Updates follow the same rule. Node 10 had a usable address until now, and the new name
  // replaces it despite the warning.
  EXPECT_EQ(db_NodeUpdate(ctx(), 0, TcpNode(10, "no-such-host.invalid"), kShortLookupMs), CAL_HOST_UNRESOLVED);
  RemoteNodeRec got{};
  ASSERT_EQ(db_NodeGetById(ctx(), 0, 10, &got), 0u);
  EXPECT_STREQ(got.RN_HOSTNAME, "no-such-host.invalid") << "the change is kept";
  EXPECT_EQ(logs_.Read("ops.log"), "");
}

TEST_F(RemoteNodeTest, AHostLookupNeverOutlastsItsTimeOut) {
  bool resolves = true;
  // Zero time: whatever the resolver does, the answer is immediate and negative
  // unless it had already finished.
  ASSERT_EQ(HostNameCanResolve("no-such-host.invalid", 0, &resolves), 0u);
  // The variable starts as true, so the false must have been written by the call. The status is 0
  // either way; the answer comes back through the pointer alone.
  EXPECT_FALSE(resolves);
  ASSERT_EQ(HostNameCanResolve("127.0.0.1", kShortLookupMs, &resolves), 0u);
  EXPECT_TRUE(resolves);
}

// A node's host checked against a caller's address: a dotted host answers at
// once (no time at all for a resolver), a name still goes to the resolver.
TEST_F(RemoteNodeTest, AHostMatchesTheCallersAddress) {
  constexpr std::uint32_t kLoopback = 0x7F000001;  // host order, as a session keeps it
  const struct {
    const char* host;
    std::uint32_t address;
    std::int64_t timeoutMs;
    bool matches;
  } cases[] = {
      {"127.0.0.1", kLoopback, 0, true},
      {"127.0.0.2", kLoopback, 0, false},
      {"10.1.2.3", 0x0A010203, 0, true},
      {"10.1.2.3", 0x0302010A, 0, false},
      {"127.0.0.1.5", kLoopback, 0, false},
      {"no-such-host.invalid", kLoopback, kShortLookupMs, false},
      {"localhost", kLoopback, kShortLookupMs, true},
  };
  for (const auto& c : cases) EXPECT_EQ(HostHasAddress(c.host, c.address, c.timeoutMs), c.matches) << c.host;
}

TEST_F(RemoteNodeTest, PasswordsOnlyForTheLocalOperators) {
  ASSERT_EQ(db_NodeAdd(ctx(), 0, MailNode(9)), 0u);
  ItemRec item{};
  // The lookup by item id needs an item that exists on node 9; the record of its node is what
  // comes back.
  item.xItemId = XItemId{300, 9};
  ASSERT_EQ(ItemMakeNew(ctx(), item), 0u);
  struct Case {
    const char* what;
    XItemId acting;
    bool seesPassword;
  };
  const Case cases[] = {
      {"SYSOP", XItemId{1, kNode}, true},
      {"ZWSOP", XItemId{2, kNode}, true},
      {"STREAMOP", XItemId{3, kNode}, false},
      {"a user", XItemId{300, kNode}, false},
      {"ZWSOP of the remote node", XItemId{2, 9}, false},
      {"nobody signed on", XItemId{0, 0}, false},
  };
  RemoteNodeRec blanked = MailNode(9);
  // Clears the whole field and not just its first character, because the comparison below goes
  // byte by byte and would notice remains of the password behind a terminator.
  std::memset(blanked.RN_PASSWORD, 0, sizeof blanked.RN_PASSWORD);
  const RemoteNodeRec whole = MailNode(9);
  for (const Case& c : cases) {
    ctx().actingItem = c.acting;
    const RemoteNodeRec& want = c.seesPassword ? whole : blanked;
    RemoteNodeRec got{};
    ASSERT_EQ(db_NodeGetById(ctx(), 0, 9, &got), 0u) << c.what;
    EXPECT_TRUE(SameBytes(got, want)) << c.what;
    // Overwrites the first answer, so that the second call cannot pass on what the first one left
    // in the buffer.
    std::memset(&got, 0x5A, sizeof got);
    ASSERT_EQ(db_NodeGetForXItemId(ctx(), 0, XItemId{300, 9}, &got), 0u) << c.what;
    EXPECT_TRUE(SameBytes(got, want)) << c.what;
  }
  // Failures answer an all-zero record.
  const RemoteNodeRec zero{};
  // Filled in beforehand, password included, so that the zeros compared below can only come from
  // the failing call. The acting item is still the last one of the table, with nobody signed on.
  RemoteNodeRec got = whole;
  EXPECT_EQ(db_NodeGetById(ctx(), 0, 8, &got), CAL_NODE_NOT_FOUND);
  EXPECT_TRUE(SameBytes(got, zero));
  got = whole;
  EXPECT_EQ(db_NodeGetForXItemId(ctx(), 0, XItemId{301, 9}, &got), CAL_ITEM_NOT_FOUND);
  EXPECT_TRUE(SameBytes(got, zero));
  got = whole;
  EXPECT_EQ(db_NodeGetById(ctx(), 1, 9, &got), CAL_BAD_MODE);
  EXPECT_TRUE(SameBytes(got, zero));
}

TEST_F(RemoteNodeTest, UpdateGuards) {
  ASSERT_EQ(db_NodeAdd(ctx(), 0, MailNode(9)), 0u);
  ASSERT_EQ(db_NodeAdd(ctx(), 0, MailNode(10)), 0u);
  EXPECT_EQ(db_NodeUpdate(ctx(), 0, MailNode(11)), CAL_NODE_NOT_FOUND);
  RemoteNodeRec bad = MailNode(9);
  // Node 9 exists, so the status speaks for the unknown access method and not for a missing
  // record.
  bad.RN_ACCESSMETHOD = 3;
  EXPECT_EQ(db_NodeUpdate(ctx(), 0, bad), CAL_NODE_INVALID);
  As(300);
  EXPECT_EQ(db_NodeUpdate(ctx(), 0, TcpNode(9, "127.0.0.1")), CAL_NO_RIGHT);
  // An agenda stamp of an item of node 10 keeps node 10 a mail node.
  As(2);
  ItemRec item{};
  item.xItemId = XItemId{300, 10};
  ASSERT_EQ(ItemMakeNew(ctx(), item), 0u);
  TimeStampRec agenda{};
  agenda.type = TS_AGENDA;
  // The stamp identifies its object by raw bytes: the four copied here are the item id and node id
  // of the item just made, and they tie the agenda to node 10.
  std::memcpy(agenda.objectId, &item.xItemId, 4);
  ASSERT_EQ(db_TimeStampAdd(ctx(), 0, &agenda), 0u);
  As(1);
  // Refused because of the agenda, although the new record is valid in itself. The same change
  // goes through for node 9 in the next line.
  EXPECT_EQ(db_NodeUpdate(ctx(), 0, TcpNode(10, "127.0.0.1")), CAL_NODE_IN_USE);
  EXPECT_EQ(db_NodeUpdate(ctx(), 0, TcpNode(9, "127.0.0.1")), 0u) << "node 9 holds no agenda";
  RemoteNodeRec got{};
  ASSERT_EQ(db_NodeGetById(ctx(), 0, 9, &got), 0u);
  EXPECT_EQ(got.RN_ACCESSMETHOD, 2u);
  EXPECT_EQ(db_NodeUpdate(ctx(), 0, MailNode(9)), 0u) << "a TCP node may always become a mail node";
  // Reads node 10 again to make sure that the refused update did not alter its access method.
  ASSERT_EQ(db_NodeGetById(ctx(), 0, 10, &got), 0u);
  EXPECT_EQ(got.RN_ACCESSMETHOD, 1u);
  EXPECT_EQ(logs_.Read("ops.log"), "");
}

TEST_F(RemoteNodeTest, DeleteGuards) {
  for (const std::uint16_t id : {9, 10, 11}) {
    ASSERT_EQ(db_NodeAdd(ctx(), 0, MailNode(id)), 0u);
  }
  ItemRec item{};
  item.xItemId = XItemId{256, 9};
  ASSERT_EQ(ItemMakeNew(ctx(), item), 0u);
  RequestRec request{};
  request.RequestId = 1024;
  request.NodeId = 10;
  request.Status = 2;
  // Written straight into the database, so the request exists without passing through the request
  // calls and their checks.
  ASSERT_EQ(d_fillnew(REQUESTREC, &request, s_.task(), 0), 0);
  // Items and requests of neighbouring nodes do not count.
  item.xItemId = XItemId{256, 12};
  ASSERT_EQ(ItemMakeNew(ctx(), item), 0u);
  request.RequestId = 1025;
  // Node 12 follows 11, the one node expected to be deletable. A search for uses of node 11 that
  // ran on to the next id would stop at these records and wrongly report it as in use.
  request.NodeId = 12;
  ASSERT_EQ(d_fillnew(REQUESTREC, &request, s_.task(), 0), 0);
  struct Case {
    const char* what;
    std::uint16_t node;
    MV_Status want;
  };
  const Case cases[] = {
      {"local node", kNode, CAL_LOCAL_NODE},        {"pseudo-node", 60003, CAL_FOREIGN_NODE},
      {"unknown node", 13, CAL_NODE_NOT_FOUND},     {"node with an item", 9, CAL_NODE_IN_USE},
      {"node with a request", 10, CAL_NODE_IN_USE}, {"node in no use", 11, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(db_NodeDeleteById(ctx(), 0, c.node), c.want) << c.what;
  }
  EXPECT_TRUE(Stored(9));
  EXPECT_TRUE(Stored(10));
  EXPECT_FALSE(Stored(11));
  As(300);
  // Node 9 still has its item, so two refusals would be possible; the missing right is the one
  // reported.
  EXPECT_EQ(db_NodeDeleteById(ctx(), 0, 9), CAL_NO_RIGHT);
  EXPECT_EQ(logs_.Read("ops.log"), "");
}

TEST_F(RemoteNodeTest, TheListOfNodeIds) {
  // A null handle asks the call to create the list. Without any remote node it reports so and
  // leaves the handle null, which means there is nothing to destroy.
  MV_ListHandle list = nullptr;
  EXPECT_EQ(RemoteNodeIdListGet(ctx(), &list), CAL_NO_REMOTE_NODE);
  EXPECT_EQ(list, nullptr);
  for (const std::uint16_t id : {12, 9, 300}) {
    ASSERT_EQ(db_NodeAdd(ctx(), 0, MailNode(id)), 0u);
  }
  ASSERT_EQ(RemoteNodeIdListGet(ctx(), &list), 0u);
  std::vector<std::uint16_t> ids;
  std::uint16_t id = 0;
  // The walk ends at the first status other than 0, so running out of elements and an error look
  // the same here; the comparison below catches a list cut short.
  for (MV_Status st = MV_ListGetFirst(list, &id, nullptr); st == 0; st = MV_ListGetNext(list, &id, nullptr)) {
    ids.push_back(id);
  }
  // Sorted first because the test does not depend on the order in which the ids are delivered.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{9, 12, 300}));
  // A list given is appended to.
  ASSERT_EQ(RemoteNodeIdListGet(ctx(), &list), 0u);
  std::uint32_t count = 0;
  ASSERT_EQ(MV_ListGetElemNum(list, &count), 0u);
  // Three ids from the first call and the same three again: appending does not drop duplicates, so
  // a caller who wants a fresh list has to start from a null handle.
  EXPECT_EQ(count, 6u);
  ASSERT_EQ(MV_ListDestroy(&list), 0u);
}

}  // namespace
