// The request queue: the order in which the daemon is given requests and the
// rules that put a rewritten request back into it, who may touch the queue,
// mail posts and their streams, the activity-log record of a request whose
// stream vanished, queueing for node lists, request selections, and the
// last-activity stamp every operation may end with.
#include "caldb/requestq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/log.h"
#include "recaccess.h"
#include "caldb/items.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "caldb/streams.h"
#include "caldb/events.h"
#include "caldb/transactions.h"
#include "node_fixture.h"
#include "recorddb/records.h"
#include "recorddb/transactions.h"
#include "schema/kalvor.h"
#include "lasttime.h"
#include "resultsets_internal.h"
#include "requestq_internal.h"
#include "remotenode_internal.h"

namespace {

using namespace kalvor;
using caldbtest::kNode;
using caldbtest::kRecordHead;

// Fixture node ids: 9 gets access method 1 and 11 gets method 2 in SetUp. Several expected log
// texts spell the ids out, such as "NodeId = 9" and "(400,9)", so a changed value must be changed
// there too.
constexpr std::uint16_t kMailNode = 9;
constexpr std::uint16_t kTcpNode = 11;
// Items 1 and 2 of the local node are the two operators. They are not interchangeable: the rights
// table below has calls that refuse the one and calls that refuse the other.
constexpr XItemId kSysop{1, kNode};
constexpr XItemId kZwsop{2, kNode};
constexpr XItemId kUser{300, kNode};
constexpr XItemId kOtherUser{301, kNode};
constexpr XItemId kRemoteUser{400, kMailNode};
constexpr XItemId kTcpUser{401, kTcpNode};

// Copies the characters without a terminating zero, so the stream length equals the string length:
// "Subject\nHello" gives 13 bytes.
std::vector<std::byte> Bytes(const std::string& s) {
  std::vector<std::byte> out(s.size());
  std::memcpy(out.data(), s.data(), s.size());
  return out;
}

// A list of the ids of `type` (2 or 4 bytes).
template <typename T>
MV_ListHandle ListOf(std::initializer_list<T> ids) {
  // The caller owns the handle and destroys it. EXPECT is used instead of ASSERT because a fatal
  // assertion can't return from a function that yields a value.
  MV_ListHandle list = nullptr;
  EXPECT_EQ(MV_ListCreate(&list, sizeof(T), 0, 0, nullptr, nullptr), 0u);
  for (const T& id : ids) EXPECT_EQ(MV_ListAddLast(list, &id, nullptr), 0u);
  return list;
}

// Reads each entry into a 32-bit variable, so it fits lists of request ids and not the 16-bit node
// lists. Any nonzero status ends the walk, and a null or failing list therefore shows up as too
// few ids.
std::vector<std::uint32_t> Ids(MV_ListHandle list) {
  std::vector<std::uint32_t> ids;
  std::uint32_t id = 0;
  for (MV_Status st = MV_ListGetFirst(list, &id, nullptr); st == 0; st = MV_ListGetNext(list, &id, nullptr)) {
    ids.push_back(id);
  }
  return ids;
}

// Gives every test a fresh node with an open session, two log files, a mail node, a TCP node and
// four ordinary items. Tests either store records directly with d_fillnew, to fix times and
// states, or go through the db_ operations whose rules they check.
class QueueTest : public ::testing::Test {
 protected:
  // The order matters: the node's files are made before the session opens them, and the records
  // can be filled only through the open session's task. Tests start out acting as kZwsop, the item
  // that is allowed to ask for the next request.
  void SetUp() override {
    caldbtest::MakeNode(inst_);
    ASSERT_EQ(s_.Open(), 0);
    ASSERT_EQ(ResultSetDbAttach(ctx(), 1), 0u);
    EXPECT_EQ(SetLog(DBOPS_LOG, 1, "\\ops.log"), 0u);
    EXPECT_EQ(SetLog(ACTIVITY_LOG, 1, "\\activity.log"), 0u);
    AddNode(kMailNode, 1);
    AddNode(kTcpNode, 2);
    for (XItemId item : {kUser, kOtherUser, kRemoteUser, kTcpUser}) {
      ItemRec rec{};
      rec.xItemId = item;
      ASSERT_EQ(d_fillnew(ITEMREC, &rec, s_.task(), 0), 0);
    }
    As(kZwsop);
  }
  SessionContext& ctx() { return s_.ctx(); }
  // Sets both identities together, so a test never runs with one item signed on and another
  // acting. It touches the fixture's own session only.
  void As(XItemId item) {
    ctx().actingItem = item;
    ctx().signedOnItem = item;
  }
  void AddNode(std::uint16_t id, std::uint32_t method) {
    RemoteNodeRec node{};
    node.RN_NODEID = id;
    node.RN_ACCESSMETHOD = method;
    ASSERT_EQ(d_fillnew(REMOTENODEREC, &node, s_.task(), 0), 0);
  }
  // A request stored as it is, for queues whose times the test chooses.
  std::uint32_t Stored(std::uint32_t id, std::uint32_t status, std::uint32_t returnCode,
                       std::uint32_t created = 100, std::uint32_t code = TRCODE_ZWSNODEITEMSGET) {
    // Goes past db_RequestCreate, so neither its checks nor its queue rules apply and ReturnCode
    // and CreatedTime stay as given. The node is fixed to 9 and the creator to kZwsop; tests that
    // need others fill the record themselves.
    RequestRec rec{};
    rec.RequestId = id;
    rec.NodeId = kMailNode;
    rec.TrCode = code;
    rec.Status = status;
    rec.CreatedTime = created;
    rec.ReturnCode = returnCode;
    rec.XItemId = kZwsop;
    EXPECT_EQ(d_fillnew(REQUESTREC, &rec, s_.task(), 0), 0);
    return id;
  }
  // A missing request fails the test but does not stop it; the id is printed because the failing
  // line is shared by many callers.
  RequestRec Get(std::uint32_t id) {
    RequestRec rec{};
    EXPECT_EQ(RequestGetByRequestId(ctx(), id, &rec), 0u) << id;
    return rec;
  }
  // The ids the daemon is given, one after the other, each deleted after use.
  std::vector<std::uint32_t> Drain() {
    std::vector<std::uint32_t> order;
    for (;;) {
      // Starts at a value that is no answer, so that the 0 for an empty queue must have been
      // written by the call.
      std::uint32_t id = 99;
      EXPECT_EQ(db_NextUnServicedRequestIdGet(ctx(), 0, &id), 0u);
      // The size limit keeps a broken queue from hanging the test: if a deletion had no effect,
      // the same id would come back forever. The loop gives up once eleven ids are collected.
      if (id == 0 || order.size() > 10) return order;
      order.push_back(id);
      EXPECT_EQ(db_RequestDeleteById(ctx(), 0, id), 0u);
    }
  }
  // The owner is passed on its own, independent of the acting item, which lets a test make a
  // stream for somebody else.
  std::uint32_t UserStream(XItemId owner, const std::string& text) {
    std::uint32_t id = 0;
    const auto data = Bytes(text);
    EXPECT_EQ(LockStreamCreate(ctx(), owner, owner, 0, data, 0, &id), 0u);
    return id;
  }
  std::string StreamText(std::uint32_t id) {
    std::vector<std::byte> buf(256);
    std::uint32_t read = 0, left = 0;
    if (LockStreamGet(ctx(), kZwsop, id, 0, buf, &read, &left) != 0) return "<none>";
    return std::string(reinterpret_cast<const char*>(buf.data()), read);
  }

  // Declaration order is construction order: logs_ is built from inst_, so inst_ must come first.
  // Destruction runs backwards, so the session goes away while the installation still exists.
  kaltest::ScratchInstall inst_;
  caldbtest::Session s_;
  caldbtest::Logs logs_{inst_};
};

TEST_F(QueueTest, TheDaemonTakesUnservicedRequestsByReturnCode) {
  std::uint32_t id = 99;
  EXPECT_EQ(db_NextUnServicedRequestIdGet(ctx(), 0, &id), 0u);
  EXPECT_EQ(id, 0u) << "empty queue";
  // The ids are stored in another order than their return codes, so 100, 200, 300 must come out as
  // 1002, 1005, 1001. Requests 1003 and 1004 have the lowest codes, 50 and 10, and would lead the
  // result if their state were ignored.
  Stored(1001, REQ_UNSERVICED, 300);
  Stored(1002, REQ_UNSERVICED, 100);
  Stored(1003, REQ_SENT, 50);
  Stored(1004, REQ_UNSERVICABLE, 10);
  Stored(1005, REQ_UNSERVICED, 200);
  EXPECT_EQ(Drain(), (std::vector<std::uint32_t>{1002, 1005, 1001}));
  // Only requests in other states are left: nothing to do.
  EXPECT_EQ(db_NextUnServicedRequestIdGet(ctx(), 0, &id), 0u);
  EXPECT_EQ(id, 0u);
}

// For an unserviced request ReturnCode is its place in the queue, lowest first; for the other
// states it is a plain result value. The test rewrites one request per kind of state change and
// then drains the queue to see the combined order.
TEST_F(QueueTest, WritingBackFollowsTheQueueRules) {
  Stored(1001, REQ_UNSERVICED, 100, 100);
  Stored(1002, REQ_UNSERVICED, 200, 50);
  Stored(1003, REQ_SENT, 7777, 150);
  Stored(1004, REQ_UNSERVICED, 300, 300);
  // 2 -> 2: behind every request queued before the rewrite.
  RequestRec again = Get(1001);
  // The request is written back unchanged. Its place moves from 100 to a value above 300, since it
  // is drained after 1004, while its creation time stays 100.
  ASSERT_EQ(db_RequestWrite(ctx(), 0, again), 0u);
  EXPECT_EQ(Get(1001).CreatedTime, 100u);
  // 1 -> 2: back to where its creation placed it.
  RequestRec back = Get(1003);
  // While sent, the request carried 7777 as a result. Going back to unserviced replaces that with
  // its creation time 150, which puts it ahead of 1004 at 300.
  back.Status = REQ_UNSERVICED;
  ASSERT_EQ(db_RequestWrite(ctx(), 0, back), 0u);
  EXPECT_EQ(Get(1003).ReturnCode, 150u);
  // 2 -> 5: the servicing side's value is kept.
  RequestRec failed = Get(1002);
  failed.Status = REQ_UNSERVICABLE;
  // An unserviceable request has no place in the queue, so the 4711 is stored as given and 1002 is
  // absent from the drained order below.
  failed.ReturnCode = 4711;
  ASSERT_EQ(db_RequestWrite(ctx(), 0, failed), 0u);
  EXPECT_EQ(Get(1002).ReturnCode, 4711u);
  EXPECT_EQ(Drain(), (std::vector<std::uint32_t>{1003, 1004, 1001}));
}

TEST_F(QueueTest, OnlyTheRightItemsMayTouchTheQueue) {
  // Both requests belong to kZwsop, so kUser is neither their creator nor an operator.
  const std::uint32_t mine = Stored(1001, REQ_UNSERVICED, 1);
  const std::uint32_t mail = Stored(1002, REQ_UNSERVICED, 2, 100, TRCODE_ZWSMAILMESSAGEPOST);
  RequestRec rec = Get(mine);
  std::uint32_t id = 0;
  XItemId item{};
  // The list holds 4-byte entries, no request records, and no selection has been made for the
  // enumeration. The refusal for missing rights has to win over any complaint about these
  // arguments.
  MV_ListHandle list = ListOf<std::uint32_t>({});
  RequestSelection sel;
  struct Case {
    const char* what;
    XItemId acting;
    // The calls are stored as closures over the locals above, so they run later, in the loop,
    // under the acting item set for that row. They share id, rec and list, which must outlive the
    // table.
    std::function<MV_Status()> call;
  };
  const Case cases[] = {
      {"create", kUser, [&] { return db_RequestCreate(ctx(), 0, rec, &id); }},
      {"write", kUser, [&] { return db_RequestWrite(ctx(), 0, rec); }},
      {"delete", kUser, [&] { return db_RequestDeleteById(ctx(), 0, mine); }},
      {"get", kUser, [&] { return db_RequestGetById(ctx(), 0, mine, &rec); }},
      {"enum", kUser,
       [&] {
         bool ended = false;
         return db_RequestEnum(ctx(), 1, 0, 1024, 5, list, &id, &ended);
       }},
      {"next: ZWSOP only", kSysop, [&] { return db_NextUnServicedRequestIdGet(ctx(), 0, &id); }},
      {"next", kUser, [&] { return db_NextUnServicedRequestIdGet(ctx(), 0, &id); }},
      {"items of a node", kUser, [&] { return db_RemoteNodeItemsReq(ctx(), 0, kMailNode, &id); }},
      {"item deleted: SYSOP only", kZwsop,
       [&] { return db_RemoteNodeItemDelReq(ctx(), 0, kMailNode, kUser, &id); }},
      {"select another item's", kUser,
       [&] {
         // Naming another item is refused to an ordinary item, and so is naming none, which would
         // mean everybody's requests. A search for its own requests is allowed, as the selection
         // test shows.
         RequestSearch s;
         s.item = kOtherUser;
         return db_RequestSelect(ctx(), 0, s, &sel);
       }},
      {"select everybody's", kUser, [&] { return db_RequestSelect(ctx(), 0, RequestSearch{}, &sel); }},
      {"select as nobody", XItemId{}, [&] { return db_RequestSelect(ctx(), 0, RequestSearch{}, &sel); }},
      {"agenda requests of another item", kUser,
       [&] { return db_RequestSelectAgendaOfItem(ctx(), 0, 0, 0, kRemoteUser, &id, &id); }},
      {"stream of another item's mail", kUser,
       [&] { return db_StreamIdByRequestIdGet(ctx(), 0, mail, &item, &id); }},
  };
  for (const Case& c : cases) {
    As(c.acting);
    EXPECT_EQ(c.call(), CAL_NO_RIGHT) << c.what;
  }
  (void)MV_ListDestroy(&list);
  As(kZwsop);
  // The refused deletion is the call that could do harm here, so the request is looked up again
  // afterwards.
  EXPECT_EQ(Get(mine).RequestId, mine) << "nothing deleted";
  // Refusals are the caller's answer, not a fault of the engine.
  EXPECT_EQ(logs_.Read("ops.log"), "");
  // A session without a base gets nothing at all.
  SessionContext closed;
  EXPECT_EQ(db_NextUnServicedRequestIdGet(closed, 0, &id), CAL_BASE_NOT_OPEN);
}

TEST_F(QueueTest, CreateAndRewriteChecks) {
  RequestRec rec{};
  rec.NodeId = kMailNode;
  rec.TrCode = TRCODE_ZWSNODEITEMSGET;
  // Sent rather than unserviced, so that the given ReturnCode of 55 survives. An unserviced
  // request would have it replaced by its place in the queue.
  rec.Status = REQ_SENT;
  rec.ReturnCode = 55;
  rec.XItemId = kUser;  // not used: the acting item is stored
  struct Case {
    const char* what;
    std::uint32_t code;
    std::uint16_t node;
    MV_Status expected;
  };
  const Case cases[] = {
      {"known node", TRCODE_ZWSITEMMODIFIED, kMailNode, 0},
      {"unknown node", TRCODE_ZWSITEMMODIFIED, 77, CAL_NODE_NOT_FOUND},
      {"notice to any node", TRCODE_ZWSNOTIFYEVENT, kNode, 0},
      {"new-event notice to any node", TRCODE_ZWSNOTIFYNEWEVENT, 77, 0},
      {"foreigner deleted carries a stream", TRCODE_ZWSFOREIGNERDELETED, kMailNode, CAL_RQ_INVALID},
      {"mail carries a stream", TRCODE_ZWSMAILMESSAGEPOST, kMailNode, CAL_RQ_INVALID},
  };
  std::vector<std::uint32_t> made;
  for (const Case& c : cases) {
    rec.TrCode = c.code;
    rec.NodeId = c.node;
    // A refused creation must set the id to 0, so that a caller who overlooks the status does not
    // go on with a stale number.
    std::uint32_t id = 99;
    EXPECT_EQ(db_RequestCreate(ctx(), 0, rec, &id), c.expected) << c.what;
    if (c.expected != 0) {
      EXPECT_EQ(id, 0u) << c.what;
      continue;
    }
    const RequestRec stored = Get(id);
    EXPECT_EQ(stored.TrCode, c.code) << c.what;
    EXPECT_TRUE(stored.XItemId.itemId == kZwsop.itemId && stored.XItemId.nodeId == kNode) << c.what;
    EXPECT_EQ(stored.ReturnCode, 55u) << c.what << ": not queued, the client's value";
    made.push_back(id);
  }
  // Three rows are accepted, and made[0] is the ordinary item-modified request at the mail node.
  // The rewrites below rely on that position.
  ASSERT_EQ(made.size(), 3u);
  // The whole file is compared: of the accepted and refused creations, just the one with
  // TRCODE_ZWSNOTIFYEVENT leaves a record, and the new-event notice leaves none.
  EXPECT_EQ(logs_.Read("activity.log"), kRecordHead + "TRCODE is TRCODE_ZWSNOTIFYEVENT\n");

  // Rewrites: streams stay with their kind; other kinds may change it.
  const std::uint32_t mail = Stored(1500, REQ_SENT, 1, 100, TRCODE_ZWSMAILMESSAGEPOST);
  const std::uint32_t foreigner = Stored(1501, REQ_SENT, 1, 100, TRCODE_ZWSFOREIGNERDELETED);
  struct Rewrite {
    const char* what;
    std::uint32_t id;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(RequestRec&);
    MV_Status expected;
  };
  // Rows run in order and share made[0]: the accepted change of its code stays in force for the
  // rows after it. Those must be refused for the node, the creator and the status, not for the
  // code.
  const Rewrite rewrites[] = {
      {"mail into another kind", mail, [](RequestRec& r) { r.TrCode = TRCODE_ZWSITEMMODIFIED; }, CAL_RQ_INVALID},
      {"mail's stream", mail, [](RequestRec& r) { r.Data1 = 5; }, CAL_RQ_INVALID},
      {"foreigner's stream", foreigner, [](RequestRec& r) { r.Data3 = 5; }, CAL_RQ_INVALID},
      {"another kind's code", made[0], [](RequestRec& r) { r.TrCode = TRCODE_ZWSEVENTCREATED; }, 0},
      {"its node", made[0], [](RequestRec& r) { r.NodeId = kTcpNode; }, CAL_RQ_INVALID},
      {"its creator", made[0], [](RequestRec& r) { r.XItemId = kUser; }, CAL_RQ_INVALID},
      {"status 6", made[0], [](RequestRec& r) { r.Status = 6; }, CAL_RQ_INVALID},
      {"missing", 4242, [](RequestRec& r) { r.RequestId = 4242; }, CAL_REQUEST_NOT_FOUND},
  };
  for (const Rewrite& w : rewrites) {
    // For the missing request there is nothing to read, so the row borrows made[0]'s record and
    // changes its id to 4242. The rest of the record is valid and the id alone is at fault.
    RequestRec changed = Get(w.id == 4242 ? made[0] : w.id);
    w.change(changed);
    EXPECT_EQ(db_RequestWrite(ctx(), 0, changed), w.expected) << w.what;
  }
  // The later, refused rewrites must not have touched the stored record, so the code from the
  // accepted one is still there.
  EXPECT_EQ(Get(made[0]).TrCode, TRCODE_ZWSEVENTCREATED);
  EXPECT_EQ(logs_.Read("ops.log"), "");
}

// Follows one mail from the user's stream to the request and on to the deletion. Posting hands the
// stream over: it belongs to the daemon's item afterwards, the request refers to it, and deleting
// the request deletes it too.
TEST_F(QueueTest, AMailPostQueuesItsStreamAndTheDeletionRemovesIt) {
  As(kUser);
  const std::uint32_t stream = UserStream(kUser, "Subject\nHello");
  MV_ListHandle to = ListOf<XItemId>({kOtherUser, kRemoteUser});
  MV_ListHandle nobody = ListOf<XItemId>({});
  // One known and one unknown recipient: a single bad entry refuses the whole post, with no
  // delivery to the rest.
  MV_ListHandle stranger = ListOf<XItemId>({kOtherUser, XItemId{999, kNode}});
  const std::uint32_t foreign = UserStream(kOtherUser, "not yours");
  struct Case {
    const char* what;
    XItemId acting;
    std::uint32_t stream;
    MV_ListHandle to;
    std::uint32_t length;
    MV_Status expected;
  };
  // Each row departs in one respect from the post accepted further down. The lengths match the
  // streams, 13 bytes for "Subject\nHello" and 9 for "not yours", except for the row that tests an
  // empty body.
  const Case refused[] = {
      {"not signed on", XItemId{}, stream, to, 13, CAL_NOT_SIGNED_ON},
      {"empty body", kUser, stream, to, 0, CAL_RQ_EMPTY_BODY},
      {"no recipients", kUser, stream, nobody, 13, CAL_RQ_NO_RECIPIENTS},
      {"unknown recipient", kUser, stream, stranger, 13, CAL_ITEM_NOT_FOUND},
      {"another item's stream", kUser, foreign, to, 9, CAL_STREAM_NOT_OWNED},
  };
  for (const Case& c : refused) {
    As(c.acting);
    std::uint32_t id = 99;
    EXPECT_EQ(db_MailMessagePost(ctx(), 0, c.stream, "a", "b", c.to, c.length, &id), c.expected) << c.what;
    EXPECT_EQ(id, 0u) << c.what;
  }
  As(kUser);
  std::uint32_t id = 0;
  // The same stream was named in several refused posts. That this post succeeds also shows that a
  // refusal leaves the stream with its owner.
  ASSERT_EQ(db_MailMessagePost(ctx(), 0, stream, "a", "b", to, 13, &id), 0u);
  // The loop variable is a copy of each handle, so the three names still hold their old values
  // afterwards and must not be used again.
  for (MV_ListHandle l : {to, nobody, stranger}) (void)MV_ListDestroy(&l);
  const RequestRec rec = Get(id);
  EXPECT_EQ(rec.TrCode, TRCODE_ZWSMAILMESSAGEPOST);
  // The request goes to the local node although one recipient lives on node 9; a mail post is one
  // request, not one per recipient's node.
  EXPECT_EQ(rec.NodeId, kNode);
  EXPECT_EQ(rec.Status, REQ_UNSERVICED);
  EXPECT_EQ(rec.Data1, stream);
  EXPECT_TRUE(rec.XItemId.itemId == kUser.itemId && rec.XItemId.nodeId == kNode);
  StreamRec head{};
  ASSERT_EQ(StreamGetByStreamId(ctx(), stream, &head), 0u);
  EXPECT_EQ(head.STREAMOWNERKEY.itemId, kZwsop.itemId) << "the daemon's now";

  // The poster may read back which stream it is; the daemon too.
  XItemId who{};
  std::uint32_t got = 0;
  EXPECT_EQ(db_StreamIdByRequestIdGet(ctx(), 0, id, &who, &got), 0u);
  EXPECT_EQ(got, stream);
  As(kZwsop);
  EXPECT_EQ(db_StreamIdByRequestIdGet(ctx(), 0, id, &who, &got), 0u);
  // Default kind of the helper, a request for a node's items, which has no stream. The variable
  // got still holds the mail's stream id at this point, so the 0 checked next proves that the call
  // clears its output.
  const std::uint32_t noStream = Stored(1900, REQ_SENT, 1);
  EXPECT_EQ(db_StreamIdByRequestIdGet(ctx(), 0, noStream, &who, &got), CAL_RQ_KIND_NO_STREAM);
  EXPECT_EQ(got, 0u);

  EXPECT_EQ(db_RequestDeleteById(ctx(), 0, id), 0u);
  EXPECT_EQ(StreamIdExist(ctx(), stream), CAL_STREAM_NOT_FOUND) << "deleted with its request";
  EXPECT_EQ(RequestIdExist(ctx(), id), CAL_REQUEST_NOT_FOUND);
  // A deletion that finds its stream is silent; the next test covers the case that writes a
  // record.
  EXPECT_EQ(logs_.Read("activity.log"), "");
}

TEST_F(QueueTest, DeletingARequestWhoseStreamVanishedLogsTheRecord) {
  // Every field gets a value of its own, so a swapped pair in the logged text would be noticed.
  // Streams 11 and 33 were never created, which stands for a stream that vanished.
  auto stored = [&](std::uint32_t id, std::uint32_t code) {
    RequestRec rec{};
    rec.RequestId = id;
    rec.NodeId = kMailNode;
    rec.TrCode = code;
    rec.Status = REQ_SENT;
    rec.CreatedTime = 1000;
    rec.ReturnCode = 2000;
    rec.XItemId = kUser;
    rec.DataXItemId = kRemoteUser;
    rec.Data1 = 11;
    rec.Data2 = 22;
    rec.Data3 = 33;
    rec.Data4 = 1;
    ASSERT_EQ(d_fillnew(REQUESTREC, &rec, s_.task(), 0), 0);
  };
  stored(1100, TRCODE_ZWSMAILMESSAGEPOST);
  stored(1101, TRCODE_ZWSFOREIGNERDELETED);
  // A missing stream must not block the deletion, or the request could never be removed. It counts
  // as success and the lost reference is written to the activity log instead.
  EXPECT_EQ(db_RequestDeleteById(ctx(), 0, 1100), 0u);
  EXPECT_EQ(db_RequestDeleteById(ctx(), 0, 1101), 0u);
  EXPECT_EQ(RequestIdExist(ctx(), 1100), CAL_REQUEST_NOT_FOUND);
  EXPECT_EQ(RequestIdExist(ctx(), 1101), CAL_REQUEST_NOT_FOUND);
  const std::string pad(22, ' ');
  // Builds the expected text line by line, the fields indented by 22 spaces. Code, Data1 and Data3
  // are passed in as text because the mark "(STREAMID)" moves: behind Data1 for mail, behind Data3
  // for a foreigner deletion.
  const auto record = [&](const char* id, const char* code, const char* d1, const char* d3) {
    return kRecordHead + "db_RequestDeleteById: MISSING STREAM\n" + pad + "RequestId = " + id + "\n" + pad +
           "NodeId = 9\n" + pad + "TrCode = " + code + "\n" + pad + "Status = 1\n" + pad + "CreatedTime = 1000\n" +
           pad + "ReturnCode = 2000\n" + pad + "XItemId = (300,7)\n" + pad + "DataXItemId = (400,9)\n" + pad +
           "Data1 = " + d1 + "\n" + pad + "Data2 = 22\n" + pad + "Data3 = " + d3 + "\n" + pad + "Data4 = 1\n";
  };
  EXPECT_EQ(logs_.Read("activity.log"),
            record("1100", "1325 (TRCODE_ZWSMAILMESSAGEPOST)", "11 (STREAMID)", "33") +
                record("1101", "1324 (TRCODE_ZWSFOREIGNERDELETED)", "11", "33 (STREAMID)"));
  EXPECT_EQ(logs_.Read("ops.log"), "");
}

TEST_F(QueueTest, QueueingForNodeLists) {
  // The queueing functions are called inside one transaction that the caller opens and ends,
  // unlike the db_ operations of the other tests, which are called without one.
  ASSERT_EQ(db_TrBegin(ctx(), "Test"), 0u);
  // The template supplies what is the same for every destination: creator, data item and Data2.
  // Node, kind, status and times are filled in per request.
  RequestRec templ{};
  templ.XItemId = kUser;
  templ.DataXItemId = kOtherUser;
  templ.Data2 = 5;
  MV_ListHandle ids = nullptr;
  MV_ListHandle empty = ListOf<std::uint16_t>({});
  // The two functions answer an empty node list differently, MV_LIST_END here and 0 for the
  // deletions. Both leave the id list null, so there is nothing to destroy.
  EXPECT_EQ(EnQueueRequestList(ctx(), TRCODE_ZWSITEMMODIFIED, empty, templ, &ids), MV_LIST_END);
  EXPECT_EQ(ids, nullptr);
  EXPECT_EQ(EnQueueForDelRequestList(ctx(), {}, empty, templ, &ids), 0u);
  EXPECT_EQ(ids, nullptr);
  (void)MV_ListDestroy(&empty);

  // The node list of the remote-node records: 16-bit ids.
  MV_ListHandle nodes = nullptr;
  ASSERT_EQ(RemoteNodeIdListGet(ctx(), &nodes), 0u);
  ASSERT_EQ(EnQueueRequestList(ctx(), TRCODE_ZWSITEMMODIFIED, nodes, templ, &ids), 0u);
  std::vector<std::uint32_t> queued = Ids(ids);
  (void)MV_ListDestroy(&ids);
  ASSERT_EQ(queued.size(), 2u);
  std::vector<std::uint16_t> to;
  for (std::uint32_t id : queued) {
    const RequestRec rec = Get(id);
    to.push_back(rec.NodeId);
    EXPECT_EQ(rec.TrCode, TRCODE_ZWSITEMMODIFIED);
    EXPECT_EQ(rec.Status, REQ_UNSERVICED);
    // A newly queued request takes its creation time as its place in the queue, the same rule that
    // a request returning from the sent state follows.
    EXPECT_EQ(rec.ReturnCode, rec.CreatedTime);
    EXPECT_EQ(rec.XItemId.itemId, kUser.itemId);
    EXPECT_EQ(rec.DataXItemId.itemId, kOtherUser.itemId);
    EXPECT_EQ(rec.Data2, 5u);
  }
  EXPECT_EQ(to, (std::vector<std::uint16_t>{kMailNode, kTcpNode}));

  // Foreigner deletions: a stream of its own per destination, from all pieces.
  const auto a = Bytes("first part, ");
  const auto b = Bytes("second part");
  // The spans only point into a and b, so both vectors must live until the call returns. Joined in
  // order they give 12 + 11 = 23 bytes.
  const std::span<const std::byte> pieces[] = {a, b};
  ASSERT_EQ(EnQueueForDelRequestList(ctx(), pieces, nodes, templ, &ids), 0u);
  queued = Ids(ids);
  (void)MV_ListDestroy(&ids);
  (void)MV_ListDestroy(&nodes);
  ASSERT_EQ(queued.size(), 2u);
  const RequestRec r1 = Get(queued[0]);
  const RequestRec r2 = Get(queued[1]);
  EXPECT_EQ(r1.TrCode, TRCODE_ZWSFOREIGNERDELETED);
  // Each request needs its own copy, since a request's deletion takes its stream along: a shared
  // stream would be gone for node 11 as soon as node 9 was done.
  EXPECT_NE(r1.Data3, r2.Data3);
  ASSERT_EQ(db_TrEnd(ctx()), 0u);
  EXPECT_EQ(StreamText(r1.Data3), "first part, second part");
  EXPECT_EQ(StreamText(r2.Data3), "first part, second part");
}

TEST_F(QueueTest, RequestSelectionsPageByTheirKeys) {
  // Node 9: 1001 (code 1288), 1002 (1287), 1003 (1288), 1005 (1288, sent);
  // node 11: 1004 (1288).
  Stored(1001, REQ_UNSERVICED, 1, 100);
  Stored(1002, REQ_UNSERVICED, 1, 200, TRCODE_ZWSITEMMODIFIED);
  Stored(1003, REQ_UNSERVICED, 1, 300);
  // Filled by hand because the helper always stores node 9, and the node searches need one request
  // elsewhere.
  RequestRec other{};
  other.RequestId = 1004;
  other.NodeId = kTcpNode;
  other.TrCode = TRCODE_ZWSNODEITEMSGET;
  other.Status = REQ_UNSERVICED;
  other.CreatedTime = 400;
  other.XItemId = kZwsop;
  ASSERT_EQ(d_fillnew(REQUESTREC, &other, s_.task(), 0), 0);
  Stored(1005, REQ_SENT, 1, 500);

  struct Case {
    const char* what;
    RequestSearch search;
    std::vector<std::uint32_t> ids;
    bool more;
  };
  // Positional shorthand that keeps a search on one line in the tables. Zeros mean no restriction;
  // item and startAfter stay at their defaults and are set separately where needed.
  auto search = [](std::uint32_t kind, std::uint16_t node, std::uint32_t code, std::uint32_t status,
                   std::uint32_t start, std::uint32_t end, std::uint32_t include, std::uint32_t max) {
    RequestSearch s;
    s.keyKind = kind;
    s.nodeId = node;
    s.code = code;
    s.status = status;
    s.startTime = start;
    s.endTime = end;
    s.statusInclude = include;
    s.maxCount = max;
    return s;
  };
  // The key kind does not replace the other conditions: the code row uses kind 0 and still filters
  // by code. The time window includes both ends, as 200 finds 1002 and 400 finds 1004. In the last
  // row 1001, 1003 and 1005 match, and a limit of 2 keeps two and reports more.
  const Case cases[] = {
      {"everything, times 0 cover all", search(1, 0, 0, 0, 0, 0, 0, 0), {1001, 1002, 1003, 1004, 1005}, false},
      {"only a code", search(0, 0, TRCODE_ZWSNODEITEMSGET, 0, 0, 0, 0, 0), {1001, 1003, 1004, 1005}, false},
      {"a node", search(1, kMailNode, 0, 0, 0, 0, 0, 0), {1001, 1002, 1003, 1005}, false},
      {"created in [200, 400]", search(2, 0, 0, 0, 200, 400, 0, 0), {1002, 1003, 1004}, false},
      {"status 1", search(4, 0, 0, REQ_SENT, 0, 0, 0, 0), {1005}, false},
      {"status mask: sent", search(0, kMailNode, 0, 0, 0, 0, 0x1, 0), {1005}, false},
      {"two of three", search(3, kMailNode, TRCODE_ZWSNODEITEMSGET, 0, 0, 0, 0, 2), {1001, 1003}, true},
  };
  for (const Case& c : cases) {
    RequestSelection sel;
    ASSERT_EQ(db_RequestSelect(ctx(), 0, c.search, &sel), 0u) << c.what;
    EXPECT_EQ(sel.count, c.ids.size()) << c.what;
    EXPECT_EQ(sel.more, c.more) << c.what;
    // The last id is what a caller passes as startAfter to get the next page; for the limited row
    // it is 1003.
    EXPECT_EQ(sel.lastRequestId, c.ids.back()) << c.what;
    MV_ListHandle list = nullptr;
    ASSERT_EQ(MV_ListCreate(&list, sizeof(RequestRec), 0, 0, nullptr, nullptr), 0u);
    std::uint32_t n = 0;
    bool ended = false;
    // Room for 10 records exceeds the largest selection of 5, so one call must deliver everything
    // and report the end.
    EXPECT_EQ(db_RequestEnum(ctx(), 1, 0, sel.setId, 10, list, &n, &ended), 0u) << c.what;
    std::vector<std::uint32_t> got;
    RequestRec rec{};
    for (MV_Status st = MV_ListGetFirst(list, &rec, nullptr); st == 0; st = MV_ListGetNext(list, &rec, nullptr)) {
      got.push_back(rec.RequestId);
    }
    (void)MV_ListDestroy(&list);
    // Sorted first, so the comparison is about which requests were selected and not about the
    // order in which they are handed out.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.ids) << c.what;
    EXPECT_TRUE(ended) << c.what;
  }

  // The next call continues after the last request of the previous one.
  RequestSearch s = search(3, kMailNode, TRCODE_ZWSNODEITEMSGET, 0, 0, 0, 0, 2);
  // Repeats the limited search from the table. After 1003 the sole match left is 1005, so the
  // count is 1 and nothing more follows.
  s.startAfter = 1003;
  RequestSelection sel;
  ASSERT_EQ(db_RequestSelect(ctx(), 1, s, &sel), 0u);
  EXPECT_EQ(sel.setId, 0u) << "mode 1 only counts";
  EXPECT_EQ(sel.count, 1u);
  EXPECT_EQ(sel.lastRequestId, 1005u);
  EXPECT_FALSE(sel.more);

  // An ordinary item sees its own requests.
  As(kUser);
  RequestSearch own;
  // The item must be named, since a search for everybody's requests is refused to kUser. The
  // answer is 0 because the five requests were stored for kZwsop.
  own.item = kUser;
  EXPECT_EQ(db_RequestSelect(ctx(), 1, own, &sel), 0u);
  EXPECT_EQ(sel.count, 0u);
  As(kZwsop);

  struct Bad {
    const char* what;
    RequestSearch search;
    std::uint32_t mode;
    MV_Status expected;
  };
  RequestSearch fromMissing;
  fromMissing.startAfter = 4242;
  RequestSearch missingItem;
  missingItem.item = XItemId{999, kNode};
  const Bad bad[] = {
      {"key kind 5", search(5, 0, 0, 0, 0, 0, 0, 0), 0, CAL_RQ_BAD_SEARCH_KEY},
      {"end before start", search(0, 0, 0, 0, 300, 200, 0, 0), 0, CAL_AGENDA_RANGE},
      {"unknown node", search(1, 77, 0, 0, 0, 0, 0, 0), 0, CAL_NODE_NOT_FOUND},
      {"unknown item", missingItem, 0, CAL_ITEM_NOT_FOUND},
      {"start after a missing request", fromMissing, 0, CAL_REQUEST_NOT_FOUND},
      {"mode 2", RequestSearch{}, 2, CAL_BAD_MODE},
  };
  for (const Bad& b : bad) {
    EXPECT_EQ(db_RequestSelect(ctx(), b.mode, b.search, &sel), b.expected) << b.what;
    // The same sel is reused from call to call, so a refused selection must clear it; a leftover
    // set id would lead the caller to enumerate an older result.
    EXPECT_EQ(sel.setId + sel.count + sel.lastRequestId, 0u) << b.what;
  }
  EXPECT_EQ(logs_.Read("ops.log"), "");
}

TEST_F(QueueTest, RequestsForRemoteNodesAndItems) {
  std::uint32_t id = 0;
  EXPECT_EQ(db_RemoteNodeItemsReq(ctx(), 0, 77, &id), CAL_NODE_NOT_FOUND);
  ASSERT_EQ(db_RemoteNodeItemsReq(ctx(), 0, kMailNode, &id), 0u);
  EXPECT_EQ(Get(id).TrCode, TRCODE_ZWSNODEITEMSGET);

  As(kSysop);
  EXPECT_EQ(db_RemoteNodeItemDelReq(ctx(), 0, kMailNode, kRemoteUser, &id), CAL_NOT_LOCAL_ITEM);
  // No item 777 was ever stored. The request announces a deletion, so the item may already be
  // gone, but it has to carry the local node's id.
  ASSERT_EQ(db_RemoteNodeItemDelReq(ctx(), 0, kMailNode, XItemId{777, kNode}, &id), 0u) << "need not exist";
  EXPECT_EQ(Get(id).DataXItemId.itemId, 777u);

  // Agenda copies are asked only of mail nodes, and only with the item's grant.
  As(kUser);
  // Both remote items grant kUser the right, the TCP one too. Without that second grant its row
  // below could fail for lack of rights and would prove nothing about the access method.
  SecurityRec grant{};
  grant.securityKey = SecurityKey{kRemoteUser, kUser, 1};
  grant.rights[0] = 1;
  ASSERT_EQ(SecurityMakeNew(ctx(), grant), 0u);
  grant.securityKey = SecurityKey{kTcpUser, kUser, 1};
  ASSERT_EQ(SecurityMakeNew(ctx(), grant), 0u);
  struct Case {
    const char* what;
    XItemId item;
    std::uint32_t start, end;
    MV_Status expected;
  };
  // The last two rows are accepted and queue one request each; the count of 2 and the first record
  // checked at the end depend on exactly these two.
  const Case cases[] = {
      {"local item", kOtherUser, 0, 0, CAL_LOCAL_NODE},
      {"unknown item", XItemId{500, kMailNode}, 0, 0, CAL_ITEM_NOT_FOUND},
      {"TCP node", kTcpUser, 0, 0, CAL_RQ_ACCESS_METHOD},
      {"end before start", kRemoteUser, 20, 10, CAL_AGENDA_RANGE},
      {"whole range", kRemoteUser, 0, 0, 0},
      {"a window", kRemoteUser, 10, 20, 0},
  };
  for (const Case& c : cases) {
    id = 99;
    EXPECT_EQ(db_ItemAgendaGet(ctx(), 0, c.item, c.start, c.end, &id), c.expected) << c.what;
    if (c.expected != 0) {
      EXPECT_EQ(id, 0u) << c.what;
    }
  }
  // The record has to exist, because an unknown item of that node is answered with
  // CAL_ITEM_NOT_FOUND, as for item 500. Only then does the refusal show that operator item 2 is
  // reserved on other nodes too.
  ItemRec remoteOp{};
  remoteOp.xItemId = XItemId{2, kMailNode};
  ASSERT_EQ(d_fillnew(ITEMREC, &remoteOp, s_.task(), 0), 0);
  EXPECT_EQ(db_ItemAgendaGet(ctx(), 0, XItemId{2, kMailNode}, 0, 0, &id), CAL_RESERVED_ITEM);
  As(kOtherUser);
  EXPECT_EQ(db_ItemAgendaGet(ctx(), 0, kRemoteUser, 0, 0, &id), CAL_NO_RIGHT) << "granted to another item";

  // The item's agenda requests, asked by the operator.
  As(kZwsop);
  std::uint32_t set = 0, count = 0;
  ASSERT_EQ(db_RequestSelectAgendaOfItem(ctx(), 0, 0, 0, kRemoteUser, &set, &count), 0u);
  EXPECT_EQ(count, 2u);
  MV_ListHandle list = nullptr;
  ASSERT_EQ(MV_ListCreate(&list, sizeof(RequestRec), 0, 0, nullptr, nullptr), 0u);
  bool ended = false;
  ASSERT_EQ(db_RequestEnum(ctx(), 1, 0, set, 5, list, &count, &ended), 0u);
  RequestRec first{};
  ASSERT_EQ(MV_ListGetFirst(list, &first, nullptr), 0u);
  (void)MV_ListDestroy(&list);
  EXPECT_EQ(first.TrCode, TRCODE_ZWSAGENDAGET);
  EXPECT_EQ(first.NodeId, kMailNode);
  // The row with start 0 and end 0 is stored as the widest window, 1 to 0xFFFFFFFF, so the request
  // itself carries explicit limits.
  EXPECT_EQ(first.Data1, 1u);
  EXPECT_EQ(first.Data2, 0xFFFFFFFFu);
  EXPECT_EQ(db_RequestSelectAgendaOfItem(ctx(), 1, 0, 0, kOtherUser, &set, &count), CAL_NOT_REMOTE_ITEM);
}

TEST_F(QueueTest, OperationsStampTheSessionsLastActivityWhenAsked) {
  SessionRec session{};
  session.SESSIONKEY = 77;
  ASSERT_EQ(d_fillnew(SESSIONREC, &session, s_.task(), 0), 0);
  // Ties the context to the stored record; the stamp is written to the session record with this
  // key.
  ctx().sessionId = 77;
  CalOptions options{};
  // The context keeps only a pointer to this local. It is set back to null at the end of the test,
  // because the fixture's session lives on after the local is gone.
  ctx().options = &options;
  // Reads the record afresh from the base each time. The find makes it the current record and the
  // read then fetches it, so the two calls must stay together.
  auto last = [&] {
    SessionRec rec{};
    EXPECT_EQ(d_keyfind(SESSIONREC_SESSIONKEY, &session.SESSIONKEY, s_.task(), 0), 0);
    EXPECT_EQ(d_recread(&rec, s_.task(), 0), 0);
    return rec.lastRequest;
  };
  std::uint32_t id = 0;
  ASSERT_EQ(db_NextUnServicedRequestIdGet(ctx(), 0, &id), 0u);
  EXPECT_EQ(last(), 0u) << "setlastime off";
  options.setLastTime = 1;
  // Even a refused operation counts as activity.
  ASSERT_EQ(db_NextUnServicedRequestIdGet(ctx(), 1, &id), CAL_BAD_MODE);
  EXPECT_NE(last(), 0u);

  // A session without its record: the operation stands, the failure is logged.
  ctx().sessionId = 78;
  EXPECT_EQ(SetLastTime(ctx(), 78), CAL_RQ_LASTTIME_FAILED);
  // Key 78 has no record, so stamping fails. The caller still gets the operation's own result, and
  // the log entry names the operation and the step that failed.
  EXPECT_EQ(db_NextUnServicedRequestIdGet(ctx(), 0, &id), 0u);
  EXPECT_NE(logs_.Read("ops.log").find("db_NextUnServicedRequestIdGet: SetLastTime"), std::string::npos);
  ctx().options = nullptr;
}

// Runs the operations once through a shared session and checks mainly that none of them touches a
// record without its lock. The counts along the way depend on the order of the calls.
TEST_F(QueueTest, EveryOperationTakesTheLocksItNeedsInASharedSession) {
  SecurityRec grant{};
  grant.securityKey = SecurityKey{kRemoteUser, kUser, 1};
  grant.rights[0] = 1;
  ASSERT_EQ(SecurityMakeNew(ctx(), grant), 0u);
  TimeStampRec stamp{};
  stamp.type = TS_ITEM;
  std::memcpy(stamp.objectId, &kRemoteUser, sizeof kRemoteUser);
  ASSERT_EQ(d_fillnew(TIMESTAMPREC, &stamp, s_.task(), 0), 0);
  // The first session prepares its records directly and must close the base before the second one
  // opens it. From here on s_ is no longer used, and the fixture's helpers that work on it can't
  // be called.
  ASSERT_EQ(d_close(s_.task()), 0);
  // The engine refuses every record a session reads or writes without its lock.
  caldbtest::Session shared("s", "daemon");
  ASSERT_EQ(shared.Open(), 0);
  SessionContext& c = shared.ctx();
  ASSERT_EQ(ResultSetDbAttach(c, 1), 0u);
  // The fixture's As() changes the other session's context, so this one needs its own.
  auto as = [&](XItemId item) { c.actingItem = c.signedOnItem = item; };
  as(kUser);
  std::uint32_t stream = 0, id = 0, n = 0, set = 0;
  const auto body = Bytes("mail");
  ASSERT_EQ(LockStreamCreate(c, kUser, kUser, 0, body, 0, &stream), 0u);
  MV_ListHandle to = ListOf<XItemId>({kOtherUser});
  EXPECT_EQ(db_MailMessagePost(c, 0, stream, "", "", to, 4, &id), 0u);
  (void)MV_ListDestroy(&to);
  EXPECT_EQ(db_ItemAgendaGet(c, 0, kRemoteUser, 0, 0, &n), 0u);
  as(kZwsop);
  std::uint32_t next = 0;
  // Mail and agenda request are both waiting and may carry the same time, so the test asks for
  // some request and not for a particular one.
  EXPECT_EQ(db_NextUnServicedRequestIdGet(c, 0, &next), 0u);
  EXPECT_NE(next, 0u);
  RequestRec rec{};
  EXPECT_EQ(db_RequestGetById(c, 0, id, &rec), 0u);
  rec.Status = REQ_SENT;
  EXPECT_EQ(db_RequestWrite(c, 0, rec), 0u);
  XItemId who{};
  EXPECT_EQ(db_StreamIdByRequestIdGet(c, 0, id, &who, &n), 0u);
  EXPECT_EQ(db_RemoteNodeItemsReq(c, 0, kMailNode, &n), 0u);
  // Reuses the mail's record as a template. The kind must change, since creation refuses one that
  // carries a stream, and the node moves from the local one to the mail node.
  rec.TrCode = TRCODE_ZWSITEMMODIFIED;
  rec.NodeId = kMailNode;
  rec.Status = REQ_UNSERVICED;
  EXPECT_EQ(db_RequestCreate(c, 0, rec, &n), 0u);
  RequestSelection sel;
  EXPECT_EQ(db_RequestSelect(c, 0, RequestSearch{}, &sel), 0u);
  // The four are the mail, the agenda request, the request for the node's items and the one just
  // created.
  EXPECT_EQ(sel.count, 4u);
  MV_ListHandle list = nullptr;
  ASSERT_EQ(MV_ListCreate(&list, sizeof(RequestRec), 0, 0, nullptr, nullptr), 0u);
  bool ended = false;
  EXPECT_EQ(db_RequestEnum(c, 1, 0, sel.setId, 10, list, &n, &ended), 0u);
  EXPECT_EQ(n, 4u);
  (void)MV_ListDestroy(&list);
  EXPECT_EQ(db_RequestSelectAgendaOfItem(c, 0, 0, 0, kRemoteUser, &set, &n), 0u);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(db_NodeSelect(c, 0, 0, 0, &set, &n), 0u);
  ASSERT_EQ(MV_ListCreate(&list, sizeof(RemoteNodeRec), 0, 0, nullptr, nullptr), 0u);
  // The second and third arguments stand the other way round from db_RequestEnum above: 0, 1 here
  // and 1, 0 there.
  EXPECT_EQ(db_NodeEnum(c, 0, 1, set, 10, list, &n, &ended), 0u);
  EXPECT_EQ(n, 2u);
  (void)MV_ListDestroy(&list);
  EXPECT_EQ(db_TimeStampSelect(c, 0, 0, 0, 0, 0, &set, &n), 0u);
  ASSERT_EQ(MV_ListCreate(&list, sizeof(TimeStampRec), 0, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(db_TimeStampEnum(c, 0, 1, set, 10, list, &n, &ended), 0u);
  // The one stamp is the item stamp stored by the first session before it closed; the agenda stamp
  // is added further down.
  EXPECT_EQ(n, 1u);
  (void)MV_ListDestroy(&list);
  EXPECT_EQ(db_RequestDeleteById(c, 0, id), 0u);
  EXPECT_EQ(LockStreamGet(c, kZwsop, stream, 0, {}, &n, &n), STREAM_NOT_FOUND) << "deleted with its request";
  TimeStampRec agenda{};
  agenda.type = TS_AGENDA;
  const std::uint32_t window[2] = {1, 2};
  std::memcpy(agenda.objectId, &kRemoteUser, sizeof kRemoteUser);
  // An agenda stamp's object id is the item followed directly by the window's start and end, here
  // 1 and 2.
  std::memcpy(agenda.objectId + sizeof kRemoteUser, window, sizeof window);
  EXPECT_EQ(db_TimeStampAdd(c, 0, &agenda), 0u);
  as(kSysop);
  EXPECT_EQ(db_RemoteNodeItemDelReq(c, 0, kMailNode, kUser, &n), 0u);
  EXPECT_EQ(db_AgendaDelete(c, 0, kRemoteUser, &n), 0u);
  ResultSetsClose(c);
  // The three logs are joined so that one comparison covers them all. A lock fault that did not
  // change an operation's result would still show up here.
  EXPECT_EQ(logs_.Read("locks.log") + logs_.Read("ops.log") + logs_.Read("dbv.log"), "");
}

}  // namespace
