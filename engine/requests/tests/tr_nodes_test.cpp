// Remote nodes, the request queue, time stamps, agendas and mail messages
// over the wire against a real kalengd: each request answers a valid and an
// invalid call with its statuses and an answer of its full shape, and only
// the operators the operations name change nodes, the queue and the stamps.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "caldb/idtypes.h"
#include "recaccess.h"
#include "caldb/requestq.h"
#include "caldb/status.h"
#include "caldb/events.h"
#include "evwire_fixture.h"
#include "recorddb/records.h"
#include "recorddb/transactions.h"
#include "schema/kalvor.h"
#include "protocol/kal_requests.h"

namespace {

using engtest::Call;

// The transport's code wins when it is non-zero; otherwise the service's own status is the result.
// Status(0, CAL_NO_RIGHT) gives CAL_NO_RIGHT, so a broken connection can't pass for an answered
// call.
MV_Status Status(MV_Status transport, MV_Status status) { return transport != 0 ? transport : status; }

class NodeWire : public evwire::EventWire {
 protected:
  // *request is written on failure as well: it gets whatever id was read, or 0 if none was. The
  // status has to be checked before the id is used.
  static MV_Status ItemsReq(TrHandle trh, std::uint16_t node, std::uint32_t* request) {
    const KalU32 m{0};
    const KalU16 id{node};
    KalU32 out{};
    // Starting at 1 keeps an answer that didn't reach this variable from looking like success,
    // which is 0.
    MV_Status status = 1;
    const MV_Status st = Call(trh, REQ_dbRemoteNodeItemsReq, {TrPutStruct(I_MODE, &m), TrPutStruct(I_NODEID, &id)},
                              {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_REQUESTID, &out)});
    *request = out.value;
    return Status(st, status);
  }
  // Sends just the mode, so the rows that use it differ only in the session that asks.
  static MV_Status NextUnserviced(TrHandle trh, std::uint32_t* request) {
    const KalU32 m{0};
    KalU32 out{};
    MV_Status status = 1;
    const MV_Status st = Call(trh, REQ_dbNextUnServicedRequestIdGet, {TrPutStruct(I_MODE, &m)},
                              {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_REQUESTID, &out)});
    *request = out.value;
    return Status(st, status);
  }
};

TEST_F(NodeWire, EachRequestAnswersItsStatusesAndOnlyOperatorsChangeNodesAndTheQueue) {
  TrHandle sysop = Session(kSysopItem);
  TrHandle ann = Session(Ann());
  TrHandle zwsop = Session(kZwsopItem);
  std::uint32_t request = 0;
  // The calls are held as functions, so each request goes out when the loop reaches its row and
  // not while the table is built. They share one output variable because only the statuses are
  // compared here.
  const struct {
    const char* what;
    std::function<MV_Status()> call;
    MV_Status want;
  } cases[] = {
      {"355 by a user", [&] { return ItemsReq(ann, 20, &request); }, CAL_NO_RIGHT},
      {"355 of an unknown node", [&] { return ItemsReq(sysop, 21, &request); }, CAL_NODE_NOT_FOUND},
      {"369 by a user", [&] { return NextUnserviced(ann, &request); }, CAL_NO_RIGHT},
      {"369 by SYSOP", [&] { return NextUnserviced(sysop, &request); }, CAL_NO_RIGHT},
      {"369 by ZWSOP", [&] { return NextUnserviced(zwsop, &request); }, 0},
  };
  for (const auto& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the label names the row that
    // failed.
    EXPECT_EQ(c.call(), c.want) << c.what;
  }
  Close(zwsop);
  Close(ann);
  Close(sysop);
}

using evwire::Answer;
using kalvor::XItemId;

constexpr std::uint16_t kFarNode = 9;  // a remote node reached by mail
// The time stamps further down spell this id by hand as the bytes 01 90 00 09 (0x0190 is 400), so
// a change to either number must be repeated there.
constexpr XItemId kFar{400, kFarNode};

// Node 9 is known with one of its users, who lets Ann see its agenda.
class QueueWire : public NodeWire {
 protected:
  // The remote node is written straight into the node's records, so the engine is stopped first
  // and started again once the inner block has ended the direct session.
  void SetUp() override {
    NodeWire::SetUp();
    StopEngine();
    {
      engtest::NodeSession s(nodeDir_, 1);
      SessionContext& ctx = s.ctx();
      ASSERT_EQ(d_trbegin("Setup", ctx.task), 0);
      // A fatal failure inside a helper returns from the helper alone. This macro makes SetUp
      // return too, so the transaction isn't ended as if the records had been written.
      ASSERT_NO_FATAL_FAILURE(evwire::KnowRemoteUser(ctx, kFarNode, kFar));
      ASSERT_EQ(d_trend(ctx.task), 0);
    }
    engine_ = Start();
  }
  // Counts the stream records directly in the database. It stops the engine and leaves it stopped,
  // so a test must close its sessions first and send no request afterwards.
  std::size_t Streams() {
    StopEngine();
    engtest::NodeSession s(nodeDir_, 1);
    return engtest::RecordCount(s.ctx(), kalvor::STREAMREC);
  }
};

// Everything but the id and the alias is the same for each node made here, so sending MailNode(7,
// "renamed") over node 7 changes its name alone. The alias is copied without a length check and
// must fit the name field.
KalRemoteNode MailNode(std::uint16_t id, const char* alias) {
  KalRemoteNode n{};
  n.nodeId = id;
  n.accessMethod = 1;
  std::strcpy(n.name, alias);
  std::strcpy(n.x400Name.surname, "Postmaster");
  std::strcpy(n.x400Address.country, "DE");
  return n;
}

// For requests whose answer is the status alone. The items are built from the addresses of the
// caller's structures, which must stay alive until this returns.
MV_Status Plain(TrHandle trh, std::uint32_t code, std::vector<TrPutItem> in) {
  Answer a(trh, code, std::move(in));
  return a.status();
}

// The rows of the table build on each other: a request is queued, read, rewritten and deleted
// through ids that earlier rows stored. Moving or removing a row can change what later rows and
// the checks after the table see.
TEST_F(QueueWire, EachRequestAnswersAValidAndAnInvalidCall) {
  TrHandle sysop = Session(kSysopItem);
  TrHandle zwsop = Session(kZwsopItem);
  TrHandle ann = Session(Ann());
  TrHandle bob = Session(Bob());
  const KalU32 m0{0};
  const KalXItemId far{kFar.itemId, kFar.nodeId};
  const KalXItemId annId{Ann(), 1};
  const KalXItemId bobId{Bob(), 1};
  // Node 9's user lets Ann see its agenda.
  {
    KalSecurity s{};
    // The grantor is node 9's user and the grantee is Ann. Bob gets no such record, which is why
    // the same agenda request succeeds for her and ends in CAL_NO_RIGHT for him.
    s.key = KalSecurityKey{far, annId, 1};
    s.rights[0] = 3;
    const KalU32 time{1000};
    ASSERT_EQ(Plain(zwsop, REQ_dbSecurityAddOrUpdate,
                    {TrPutStruct(I_MODE, &m0), TrPutStruct(I_SECURITY, &s), TrPutStruct(I_TIME, &time)}),
              0u);
  }

  // ---- the calls, each reading its whole answer
  auto node = [&](TrHandle t, std::uint32_t code, const KalRemoteNode& n) {
    // Adding and updating a node send the same items, so the code passed in is all that separates
    // 334 from 335.
    return Plain(t, code, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_REMOTENODE, &n)});
  };
  auto nodeId = [&](TrHandle t, std::uint32_t code, std::uint16_t id) {
    const KalU16 n{id};
    return Plain(t, code, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_NODEID, &n)});
  };
  // nodeGot holds the last record received, even from a failed read, while nodeRead keeps the last
  // good one. The checks after the table need both: one must be cleared, the other must show node
  // 7.
  KalRemoteNode nodeGot{}, nodeRead{};
  auto nodeGet = [&](TrHandle t, std::uint16_t id) {
    const KalU16 n{id};
    Answer a(t, REQ_dbNodeGetById, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_NODEID, &n)});
    // The record is taken off the wire before the status is looked at, because a refused read also
    // answers with a record.
    nodeGot = a.Get<KalRemoteNode>(I_REMOTENODE);
    if (a.status() == 0) nodeRead = nodeGot;
    return a.status();
  };
  // Shared by all selections and overwritten by each of them, failed ones included. A page row
  // reads setId when it runs, so it must come after its own selection and before the next one.
  std::uint32_t setId = 0, count = 0;
  // Reads the fields the selections have in common, in wire order. The caller keeps the answer and
  // can read on, as select476 does for its end flag and last id.
  auto selected = [&](Answer& a) {
    setId = a.Get<KalU32>(I_SETID).value;
    count = a.U32();
    return a.status();
  };
  auto nodeSelect = [&](TrHandle t, std::uint32_t mode, std::uint32_t include) {
    const KalU32 m{mode}, in{include}, ex{0};
    // Both masks carry the same structure id, so their position alone tells the service which one
    // includes and which one excludes.
    Answer a(t, REQ_dbNodeSelect, {TrPutStruct(I_MODE, &m), TrPutStruct(I_MASK, &in), TrPutStruct(I_MASK, &ex)});
    return selected(a);
  };
  // A page: status, count, members and the end flag.
  std::uint32_t paged = 0;
  // Grows with every page of time stamps. The check after the table expects exactly one entry, so
  // a second page that returns stamps would break it.
  std::vector<KalTimeStamp> stampsPaged;
  // One body serves requests 339, 345 and 352. The last argument is a null pointer used just to
  // deduce the record type and is not read; structId must name that same type. The set paged is
  // the one the latest selection left in setId.
  auto page = [&]<class Wire>(TrHandle t, std::uint32_t code, std::uint32_t structId, std::uint32_t type,
                              std::uint32_t max, const Wire*) {
    const KalU32 call{type}, s{setId}, n{max};
    Answer a(t, code,
             {TrPutStruct(I_PAGEKIND, &call), TrPutStruct(I_MODE, &m0), TrPutStruct(I_SETID, &s),
              TrPutStruct(I_U32, &n)});
    paged = a.U32();
    // The records lie between the count and the end flag, so all of them must be read before the
    // flag can be.
    for (std::uint32_t i = 0; i < paged; ++i) {
      const Wire w = a.Get<Wire>(structId);
      // Needs to be decided at compile time: for the other record types the push_back wouldn't
      // compile.
      if constexpr (std::is_same_v<Wire, KalTimeStamp>) stampsPaged.push_back(w);
    }
    (void)a.Get<KalU8>(I_U8);
    return a.status();
  };
  const KalRemoteNode* noNode = nullptr;
  const KalRequest* noRequest = nullptr;
  const KalTimeStamp* noStamp = nullptr;

  // A template that rows copy and spoil in one field, such as node 8 or status 9. The item id
  // stays zero, so the SYSOP id found in the record later was filled in by the service.
  KalRequest request{};
  request.nodeId = 7;
  request.trCode = TRCODE_ZWSNODEITEMSGET;
  request.status = REQ_UNSERVICED;
  std::uint32_t requestId = 0;
  auto requestCreate = [&](TrHandle t, KalRequest r) {
    KalU32 id{};
    Answer a(t, REQ_dbRequestCreate, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_REQUEST, &r)});
    id = a.Get<KalU32>(I_REQUESTID);
    // The id is kept on success alone, so the refused creations that follow leave it at the first
    // request, which the reading, writing and deleting rows still need.
    if (a.status() == 0) requestId = id.value;
    return a.status();
  };
  KalRequest requestGot{}, requestRead{};
  auto requestGet = [&](TrHandle t, std::uint32_t id) {
    const KalU32 i{id};
    Answer a(t, REQ_dbRequestGetById, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_REQUESTID, &i)});
    requestGot = a.Get<KalRequest>(I_REQUEST);
    // requestRead is also the source for requestWrite, so a good 342 read has to come before the
    // 341 rows.
    if (a.status() == 0) requestRead = requestGot;
    return a.status();
  };
  auto requestWrite = [&](TrHandle t, std::uint32_t id) {
    // Starts from the record as read, so the status is the only change. The id is replaced
    // separately to let a row aim at a request that doesn't exist.
    KalRequest r = requestRead;
    r.requestId = id;
    r.status = REQ_SENT;
    return Plain(t, REQ_dbRequestWrite, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_REQUEST, &r)});
  };
  auto requestDelete = [&](TrHandle t, std::uint32_t id) {
    const KalU32 i{id};
    return Plain(t, REQ_dbRequestDeleteById, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_REQUESTID, &i)});
  };
  // The other search values stay zero, so the rows differ just by node and session.
  auto select344 = [&](TrHandle t, std::uint16_t nodeId) {
    const KalXItemId anyone{};
    const KalU32 mask{0}, code{0};
    const KalU16 n{nodeId};
    Answer a(t, REQ_dbRequestSelect,
             {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &anyone), TrPutStruct(I_MASK, &mask),
              TrPutStruct(I_MASK, &mask), TrPutStruct(I_NODEID, &n), TrPutStruct(I_U32, &code)});
    return selected(a);
  };
  // The key kind is what varies here; node 7 is sent in each call. Kind 9 is answered with
  // CAL_RQ_BAD_SEARCH_KEY.
  auto select463 = [&](TrHandle t, std::uint32_t keyKind) {
    const KalU32 kind{keyKind}, zero{0};
    const KalU16 n{7};
    const KalXItemId anyone{};
    Answer a(t, REQ_dbRequestSelect_463,
             {TrPutStruct(I_MODE, &m0), TrPutStruct(I_U32, &kind), TrPutStruct(I_NODEID, &n),
              TrPutStruct(I_U32, &zero), TrPutStruct(I_U32, &zero), TrPutStruct(I_TIME, &zero),
              TrPutStruct(I_TIME, &zero), TrPutStruct(I_XITEMID, &anyone), TrPutStruct(I_MASK, &zero),
              TrPutStruct(I_MASK, &zero)});
    return selected(a);
  };
  std::uint8_t more = 0;
  std::uint32_t lastId = 0;
  auto select476 = [&](TrHandle t, std::uint32_t start, std::uint32_t end, std::uint32_t after) {
    // With a maximum of 1 and two requests in the queue, the first call has to report that more
    // follow, and the caller must come back with the last id to get the second.
    const KalU32 kind{REQ_KEY_NONE}, zero{0}, from{start}, to{end}, past{after}, max{1};
    const KalU16 n{0};
    const KalXItemId anyone{};
    Answer a(t, REQ_dbRequestSelect_476,
             {TrPutStruct(I_MODE, &m0), TrPutStruct(I_U32, &kind), TrPutStruct(I_MASK, &zero),
              TrPutStruct(I_MASK, &zero), TrPutStruct(I_NODEID, &n), TrPutStruct(I_U32, &zero),
              TrPutStruct(I_U32, &zero), TrPutStruct(I_TIME, &from), TrPutStruct(I_TIME, &to),
              TrPutStruct(I_XITEMID, &anyone), TrPutStruct(I_REQUESTID, &past), TrPutStruct(I_U32, &max)});
    const MV_Status st = selected(a);
    // These two fields follow the common part that selected() has just read, so they can't be read
    // earlier.
    more = a.Get<KalU8>(I_U8).value;
    lastId = a.Get<KalU32>(I_REQUESTID).value;
    return st;
  };
  std::uint32_t itemDeletedId = 0;  // a request that carries no stream
  auto itemsReq = [&](TrHandle t, std::uint16_t nodeId, XItemId item) {
    const KalU16 n{nodeId};
    const KalXItemId i{item.itemId, item.nodeId};
    Answer a(t, REQ_dbRemoteNodeItemDelReq,
             {TrPutStruct(I_MODE, &m0), TrPutStruct(I_NODEID, &n), TrPutStruct(I_XITEMID, &i)});
    const std::uint32_t id = a.Get<KalU32>(I_REQUESTID).value;
    // Kept on success alone: the refused 356 rows come later, and the 399 row still needs the id
    // of the request that was really queued.
    if (a.status() == 0) itemDeletedId = id;
    return a.status();
  };

  // Time stamps: the object id is sent in its structure's transfer form.
  auto stamp = [](std::uint32_t type, std::uint32_t time, std::vector<std::uint8_t> id) {
    // The structure starts out zeroed and the id fills its front bytes. The unused tail must stay
    // zero because the checks after the table compare whole structures with memcmp.
    KalTimeStamp t{};
    t.type = type;
    t.time = time;
    std::copy(id.begin(), id.end(), t.id);
    return t;
  };
  // Item 400 of node 9, big-endian; its agenda from 10 to 20.
  const KalTimeStamp farItem = stamp(TS_ITEM, 100, {0x01, 0x90, 0x00, 0x09});
  // The first four bytes are item 400 and node 9; then come two big-endian 32-bit words, 10 and
  // 20, for the start and end.
  const KalTimeStamp farAgenda = stamp(TS_AGENDA, 100, {0x01, 0x90, 0x00, 0x09, 0, 0, 0, 10, 0, 0, 0, 20});
  auto stampOp = [&](TrHandle t, std::uint32_t code, const KalTimeStamp& ts) {
    return Plain(t, code, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_TIMESTAMP, &ts)});
  };
  KalTimeStamp stampGot{};
  std::vector<KalTimeStamp> stampsRead;
  auto stampGet = [&](TrHandle t, const KalTimeStamp& ts) {
    Answer a(t, REQ_dbTimeStampGet, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_TIMESTAMP, &ts)});
    stampGot = a.Get<KalTimeStamp>(I_TIMESTAMP);
    // Collects good reads in row order, and stampGot is overwritten by refused ones too. Two reads
    // succeed, the item's first and the attendance's second, and the checks rely on that order.
    if (a.status() == 0) stampsRead.push_back(stampGot);
    return a.status();
  };
  // Attendee 300 of node 9 at instance 2 of event 4 of node 9: its parts
  // take padding in the layer's aligned form and none on the wire.
  const KalTimeStamp farAttendee =
      stamp(TS_ATTENDEE, 300, {0x00, 0x00, 0x00, 0x04, 0x00, 0x09, 0x00, 0x02, 0x01, 0x2C, 0x00, 0x09});
  auto stampSelect = [&](TrHandle t, std::uint32_t type, std::uint16_t nodeId) {
    const KalU32 mask{0}, ty{type};
    const KalU16 n{nodeId};
    Answer a(t, REQ_dbTimeStampSelect,
             {TrPutStruct(I_MODE, &m0), TrPutStruct(I_MASK, &mask), TrPutStruct(I_MASK, &mask),
              TrPutStruct(I_STAMPTYPE, &ty), TrPutStruct(I_NODEID, &n)});
    return selected(a);
  };

  auto agendaGet = [&](TrHandle t, KalXItemId item) {
    const KalU32 from{0}, to{0};
    Answer a(t, REQ_dbItemAgendaGet,
             {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &item), TrPutStruct(I_TIME, &from),
              TrPutStruct(I_TIME, &to)});
    // Checked for refused calls as well, since it runs before the status is returned.
    EXPECT_EQ(a.size(), 4u) << "the status alone";
    return a.status();
  };
  auto agendaSelect = [&](TrHandle t, KalXItemId item) {
    const KalU32 mask{0};
    Answer a(t, REQ_dbRequestSelectAgendaOfItem,
             {TrPutStruct(I_MODE, &m0), TrPutStruct(I_MASK, &mask), TrPutStruct(I_MASK, &mask),
              TrPutStruct(I_XITEMID, &item)});
    return selected(a);
  };
  // Starts at a value the expected answer can't have, so the later check for 0 proves that a count
  // was received.
  std::uint32_t agendasDeleted = 99;
  // A count of 0 doesn't mean nothing was removed: the agenda's time stamp, added by the 347 row
  // just before, goes as well, and the next 349 row looks for it in vain.
  auto agendaDelete = [&](TrHandle t, KalXItemId item) {
    Answer a(t, REQ_dbAgendaDelete, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &item)});
    agendasDeleted = a.U32();
    return a.status();
  };

  // Mail: recipients, body length, two texts, the recipients, the body.
  const std::string body = "Lunch at noon?";
  std::uint32_t mailId = 0;
  // Sends the parts one by one: header with the total size, then the item list, then the body as
  // raw bytes. The recipient count and body length go ahead of the data they describe.
  auto post = [&](TrHandle t, std::vector<KalXItemId> to, const std::string& text) {
    const KalU16 n{static_cast<std::uint16_t>(to.size())};
    const KalU32 length{static_cast<std::uint32_t>(text.size())};
    std::vector<TrPutItem> in = {TrPutStruct(I_MODE, &m0), TrPutStruct(I_U16, &n), TrPutStruct(I_U32, &length),
                                 TrPutString("Subject"), TrPutString(nullptr)};
    // The loop variable must be a reference. The item is built from its address, and a copy would
    // be gone before the list is sent.
    for (const KalXItemId& r : to) in.push_back(TrPutStruct(I_XITEMID, &r));
    // The body follows as raw bytes: the answer is read by hand.
    TrHeader req{REQ_dbMailMessagePost, 0, 0};
    in.push_back(TrPutEnd());
    std::uint32_t size = 0;
    // The header is sent first and announces the size of everything after it, so the size has to
    // be worked out beforehand and must include the body, although the body isn't in the item
    // list.
    EXPECT_EQ(GetTrSizeOfDataFVarg(t, &size,
                                   std::vector<TrSizeItem>{TrSizeStruct(I_MODE, 1), TrSizeStruct(I_U16, 1),
                                                           TrSizeBinary(length.value), TrSizeString("Subject"),
                                                           TrSizeString(nullptr), TrSizeStruct(I_XITEMID, n.value),
                                                           TrSizeItem{}}),
              0u);
    req.datsiz = size;
    EXPECT_EQ(PutTrRequest(t, &req), 0u);
    EXPECT_EQ(PutTrDataFVarg(t, std::span<const TrPutItem>(in)), 0u);
    // An empty body is sent as length 0 with no bytes after it, which is what the
    // CAL_RQ_EMPTY_BODY row needs.
    if (!text.empty()) {
      EXPECT_EQ(PutTrData(t, text.data(), length.value), 0u);
    }
    MV_Status status = 1;
    KalU32 id{};
    TrHeader resp{};
    EXPECT_EQ(GetTrResponseVarg(t, &resp, TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_REQUESTID, &id)), 0u);
    // The three refused posts that follow leave this id alone, so the 399 and 400 rows read the
    // one message that was accepted.
    if (status == 0) mailId = id.value;
    return status;
  };
  std::string mailText;
  // Flattens the message into one string for a single comparison: subject, second text, recipients
  // as "item/node " and body, with bars between them.
  auto mailGet = [&](TrHandle t, std::uint32_t id) {
    const KalU32 i{id};
    Answer a(t, REQ_dbMailMessageByRequestIdGet, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_REQUESTID, &i)});
    const std::uint16_t n = a.Get<KalU16>(I_U16).value;
    const std::uint32_t length = a.U32();
    char t1[64] = {}, t2[64] = {};
    EXPECT_EQ(GetTrDataFVarg(t, TrGetString(t1)), 0u);
    // The result is kept and not expected to be 0, because an absent text is reported as
    // TR_NULL_STRING, which is different from an empty one.
    const MV_Status second = GetTrDataFVarg(t, TrGetString(t2));
    std::string to;
    for (std::uint16_t k = 0; k < n; ++k) {
      const KalXItemId r = a.Get<KalXItemId>(I_XITEMID);
      to += std::to_string(r.itemId) + "/" + std::to_string(r.nodeId) + " ";
    }
    // Leaves before mailText is touched, so the refused reads in later rows don't wipe out what
    // Ann's read brought back.
    if (a.status() != 0) return a.status();
    mailText =
        std::string(t1) + "|" + (second == TR_NULL_STRING ? "(absent)" : t2) + "|" + to + "|" + a.Bytes(length);
    return a.status();
  };
  std::string streamText;
  auto streamGet = [&](TrHandle t, std::uint32_t id) {
    const KalU32 i{id};
    Answer a(t, REQ_dbStreamByRequestIdGet, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_REQUESTID, &i)});
    // The length comes first on the wire and tells how many bytes to take. The copy below is kept
    // on success alone, so the later refused read doesn't replace it.
    const std::string bytes = a.Bytes(a.U32());
    if (a.status() == 0) streamText = bytes;
    return a.status();
  };

  const KalRemoteNode seven = MailNode(7, "seven");
  // No row succeeds in adding this node, so 8 serves as the unknown node through the whole table.
  const KalRemoteNode eight = MailNode(8, "eight");
  struct Row {
    const char* what;
    // The lambdas capture by reference and run late, so a value such as requestId or setId is the
    // one left by the rows before, not the one from when the table was built.
    std::function<MV_Status()> call;
    MV_Status expect;
  };
  const Row rows[] = {
      {"334 SYSOP adds node 7", [&] { return node(sysop, REQ_dbNodeAdd, seven); }, 0},
      {"334 again", [&] { return node(sysop, REQ_dbNodeAdd, seven); }, CAL_NODE_EXISTS},
      {"334 the local node", [&] { return node(sysop, REQ_dbNodeAdd, MailNode(1, "me")); }, CAL_NODE_ID_REFUSED},
      {"334 by a user", [&] { return node(ann, REQ_dbNodeAdd, eight); }, CAL_NO_RIGHT},
      {"334 a TCP node of another service",
       [&] {
         // The copy differs from a valid mail node in two fields, the access method and the
         // service name, and it is SYSOP who sends it, so the refusal isn't about rights.
         KalRemoteNode tcp = eight;
         tcp.accessMethod = 2;
         std::strcpy(tcp.service, "other");
         return node(sysop, REQ_dbNodeAdd, tcp);
       },
       CAL_NODE_INVALID},
      {"335 SYSOP renames node 7", [&] { return node(sysop, REQ_dbNodeUpdate, MailNode(7, "renamed")); }, 0},
      {"335 an unknown node", [&] { return node(sysop, REQ_dbNodeUpdate, eight); }, CAL_NODE_NOT_FOUND},
      {"335 by a user", [&] { return node(ann, REQ_dbNodeUpdate, seven); }, CAL_NO_RIGHT},
      {"337 a user reads node 7", [&] { return nodeGet(ann, 7); }, 0},
      {"337 an unknown node", [&] { return nodeGet(ann, 8); }, CAL_NODE_NOT_FOUND},
      {"338 the mail nodes", [&] { return nodeSelect(ann, 0, 1); }, 0},
      {"339 a page of them", [&] { return page(ann, 339, I_REMOTENODE, 1, 10, noNode); }, 0},
      {"339 a bad page type", [&] { return page(ann, 339, I_REMOTENODE, 3, 10, noNode); }, CAL_BAD_PAGE_TYPE},
      {"338 mode 1", [&] { return nodeSelect(ann, 1, 0); }, CAL_BAD_MODE},

      {"340 SYSOP queues for node 7", [&] { return requestCreate(sysop, request); }, 0},
      {"340 for an unknown node",
       [&] {
         KalRequest r = request;
         r.nodeId = 8;
         return requestCreate(sysop, r);
       },
       CAL_NODE_NOT_FOUND},
      {"340 by a user", [&] { return requestCreate(ann, request); }, CAL_NO_RIGHT},
      {"340 a status no request has",
       [&] {
         KalRequest r = request;
         r.status = 9;
         return requestCreate(sysop, r);
       },
       CAL_RQ_INVALID},
      {"342 SYSOP reads it", [&] { return requestGet(sysop, requestId); }, 0},
      {"342 a missing request", [&] { return requestGet(sysop, requestId + 100); }, CAL_REQUEST_NOT_FOUND},
      {"342 by a user", [&] { return requestGet(ann, requestId); }, CAL_NO_RIGHT},
      {"341 SYSOP marks it sent", [&] { return requestWrite(sysop, requestId); }, 0},
      {"341 a missing request", [&] { return requestWrite(sysop, requestId + 100); }, CAL_REQUEST_NOT_FOUND},
      {"341 by a user", [&] { return requestWrite(ann, requestId); }, CAL_NO_RIGHT},
      {"344 node 7's requests", [&] { return select344(sysop, 7); }, 0},
      {"345 a page of them", [&] { return page(sysop, 345, I_REQUEST, 1, 10, noRequest); }, 0},
      {"345 by a user", [&] { return page(ann, 345, I_REQUEST, 1, 10, noRequest); }, CAL_NO_RIGHT},
      {"344 an unknown node", [&] { return select344(sysop, 8); }, CAL_NODE_NOT_FOUND},
      {"344 a user, not for itself", [&] { return select344(ann, 7); }, CAL_NO_RIGHT},
      {"463 by node", [&] { return select463(sysop, REQ_KEY_NODE); }, 0},
      {"463 an unknown key", [&] { return select463(sysop, 9); }, CAL_RQ_BAD_SEARCH_KEY},
      {"356 SYSOP tells node 9 of Bob",
       [&] {
         return itemsReq(sysop, kFarNode, {Bob(), 1});
       },
       0},
      {"476 the first of two",
       [&] {
         const MV_Status st = select476(sysop, 0, 0, 0);
         EXPECT_EQ(count, 1u);
         EXPECT_EQ(more, 1u);
         return st;
       },
       0},
      {"476 the one after it",
       [&] {
         // The previous id must be saved first, since select476 overwrites lastId. It serves as
         // the place to continue from and proves that the second answer is a different request.
         const std::uint32_t first = lastId;
         const MV_Status st = select476(sysop, 0, 0, first);
         EXPECT_EQ(count, 1u);
         EXPECT_EQ(more, 0u);
         EXPECT_NE(lastId, first);
         return st;
       },
       0},
      {"476 a window ending before it starts", [&] { return select476(sysop, 20, 10, 0); }, CAL_AGENDA_RANGE},
      {"356 an item of another node", [&] { return itemsReq(sysop, kFarNode, kFar); }, CAL_NOT_LOCAL_ITEM},
      {"356 by ZWSOP",
       [&] {
         return itemsReq(zwsop, kFarNode, {Bob(), 1});
       },
       CAL_NO_RIGHT},
      {"343 by a user", [&] { return requestDelete(ann, requestId); }, CAL_NO_RIGHT},
      {"343 SYSOP deletes it", [&] { return requestDelete(sysop, requestId); }, 0},
      {"343 deleted already", [&] { return requestDelete(sysop, requestId); }, CAL_REQUEST_NOT_FOUND},
      {"336 by a user", [&] { return nodeId(ann, REQ_dbNodeDeleteById, 7); }, CAL_NO_RIGHT},
      {"336 the local node", [&] { return nodeId(sysop, REQ_dbNodeDeleteById, 1); }, CAL_LOCAL_NODE},
      {"336 SYSOP deletes node 7", [&] { return nodeId(sysop, REQ_dbNodeDeleteById, 7); }, 0},
      {"336 deleted already", [&] { return nodeId(sysop, REQ_dbNodeDeleteById, 7); }, CAL_NODE_NOT_FOUND},

      {"347 ZWSOP stamps node 9's user", [&] { return stampOp(zwsop, REQ_dbTimeStampAdd, farItem); }, 0},
      {"347 again", [&] { return stampOp(zwsop, REQ_dbTimeStampAdd, farItem); }, CAL_TIMESTAMP_EXISTS},
      {"347 a security stamp", [&] { return stampOp(zwsop, REQ_dbTimeStampAdd, stamp(TS_SECURITY, 1, {})); },
       CAL_TIMESTAMP_INVALID},
      {"347 by SYSOP", [&] { return stampOp(sysop, REQ_dbTimeStampAdd, farItem); }, CAL_NO_RIGHT},
      {"348 ZWSOP moves it on",
       [&] {
         // Same type and id as farItem with the time raised from 100 to 200. The read that follows
         // still sends 100 and must bring back 200.
         return stampOp(zwsop, REQ_dbTimeStampUpdate, stamp(TS_ITEM, 200, {0x01, 0x90, 0x00, 0x09}));
       },
       0},
      {"348 a missing stamp",
       [&] {
         // 0x0191 is item 401, for which no stamp was added.
         return stampOp(zwsop, REQ_dbTimeStampUpdate, stamp(TS_ITEM, 200, {0x01, 0x91, 0x00, 0x09}));
       },
       CAL_TIMESTAMP_NOT_FOUND},
      {"348 by a user", [&] { return stampOp(ann, REQ_dbTimeStampUpdate, farItem); }, CAL_NO_RIGHT},
      {"349 a user reads it", [&] { return stampGet(ann, farItem); }, 0},
      {"347 an attendance's stamp", [&] { return stampOp(zwsop, REQ_dbTimeStampAdd, farAttendee); }, 0},
      {"349 read back", [&] { return stampGet(ann, farAttendee); }, 0},
      {"349 a missing stamp",
       [&] {
         return stampGet(ann, stamp(TS_ITEM, 0, {0x01, 0x91, 0x00, 0x09}));
       },
       CAL_TIMESTAMP_NOT_FOUND},
      {"351 node 9's item stamps", [&] { return stampSelect(sysop, TS_ITEM, kFarNode); }, 0},
      {"352 a page of them", [&] { return page(sysop, 352, I_TIMESTAMP, 1, 10, noStamp); }, 0},
      {"352 a page of none", [&] { return page(sysop, 352, I_TIMESTAMP, 1, 0, noStamp); }, CAL_ZERO_PAGE},
      {"351 by a user", [&] { return stampSelect(ann, TS_ITEM, kFarNode); }, CAL_NO_RIGHT},
      {"350 by SYSOP", [&] { return stampOp(sysop, REQ_dbTimeStampDelete, farItem); }, CAL_NO_RIGHT},
      {"350 ZWSOP deletes it", [&] { return stampOp(zwsop, REQ_dbTimeStampDelete, farItem); }, 0},
      {"350 deleted already", [&] { return stampOp(zwsop, REQ_dbTimeStampDelete, farItem); },
       CAL_TIMESTAMP_NOT_FOUND},

      {"371 Ann asks for node 9's user's agenda", [&] { return agendaGet(ann, far); }, 0},
      {"371 a local item", [&] { return agendaGet(ann, bobId); }, CAL_LOCAL_NODE},
      {"371 no grant", [&] { return agendaGet(bob, far); }, CAL_NO_RIGHT},
      {"380 its agenda requests", [&] { return agendaSelect(sysop, far); }, 0},
      {"380 a local item", [&] { return agendaSelect(sysop, bobId); }, CAL_NOT_REMOTE_ITEM},
      {"380 a user, not for itself", [&] { return agendaSelect(ann, far); }, CAL_NO_RIGHT},
      {"347 ZWSOP holds its agenda", [&] { return stampOp(zwsop, REQ_dbTimeStampAdd, farAgenda); }, 0},
      {"373 by a user", [&] { return agendaDelete(ann, far); }, CAL_NO_RIGHT},
      {"373 a local item", [&] { return agendaDelete(sysop, bobId); }, CAL_LOCAL_NODE},
      {"373 SYSOP drops it", [&] { return agendaDelete(sysop, far); }, 0},
      {"349 its stamp went with it", [&] { return stampGet(ann, farAgenda); }, CAL_TIMESTAMP_NOT_FOUND},

      {"398 Ann writes to Bob and Cid",
       [&] {
         return post(ann, {bobId, {Cid(), 1}}, body);
       },
       0},
      {"398 to nobody", [&] { return post(ann, {}, body); }, CAL_RQ_NO_RECIPIENTS},
      {"398 without a body", [&] { return post(ann, {bobId}, ""); }, CAL_RQ_EMPTY_BODY},
      {"398 to a stranger",
       [&] {
         return post(ann, {{999, 1}}, body);
       },
       CAL_ITEM_NOT_FOUND},
      {"399 Ann reads her mail back", [&] { return mailGet(ann, mailId); }, 0},
      {"399 another user's", [&] { return mailGet(bob, mailId); }, CAL_NO_RIGHT},
      {"399 a request without a stream", [&] { return mailGet(sysop, itemDeletedId); }, CAL_RQ_KIND_NO_STREAM},
      {"400 the stream as stored", [&] { return streamGet(ann, mailId); }, 0},
      {"400 a missing request", [&] { return streamGet(ann, mailId + 100); }, CAL_REQUEST_NOT_FOUND},
  };
  // A failed row doesn't stop the loop. As rows depend on earlier ones, one failure can cause more
  // further down, so the first one reported is the place to start.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.call(), r.expect);
  }
  EXPECT_STREQ(nodeGot.name, "");  // the last read failed: a cleared record
  // The rename ran before the read, so this shows that the update reached the stored node. Ann's
  // refused update, which carried the old name, must have left no trace.
  EXPECT_STREQ(nodeRead.name, "renamed");
  EXPECT_STREQ(nodeRead.x400Name.surname, "Postmaster");
  EXPECT_EQ(requestRead.nodeId, 7u);
  EXPECT_EQ(requestRead.trCode, TRCODE_ZWSNODEITEMSGET);
  EXPECT_TRUE(requestRead.xItemId.itemId == kSysopItem && requestRead.xItemId.nodeId == 1) << "queued by SYSOP";
  // The last stamp read asked for the deleted agenda stamp, so what remains here is the cleared
  // record of a failed read.
  EXPECT_EQ(stampGot.type, 0u);
  // Stamps come back in the form they were sent; the page holds the item's.
  ASSERT_EQ(stampsRead.size(), 2u);
  const KalTimeStamp movedOn = stamp(TS_ITEM, 200, {0x01, 0x90, 0x00, 0x09});
  EXPECT_EQ(std::memcmp(&stampsRead[0], &movedOn, sizeof movedOn), 0);
  // The id bytes are event 4 (00 00 00 04), node 9, instance 2, attendee 300 (0x012C) and node 9:
  // twelve bytes without gaps. Any padding slipped in on the way would shift them and show up
  // here.
  EXPECT_EQ(std::memcmp(&stampsRead[1], &farAttendee, sizeof farAttendee), 0);
  ASSERT_EQ(stampsPaged.size(), 1u);
  EXPECT_EQ(std::memcmp(&stampsPaged[0], &movedOn, sizeof movedOn), 0);
  EXPECT_EQ(agendasDeleted, 0u);  // no copy was held for that agenda
  EXPECT_EQ(mailText, "Subject|(absent)|" + std::to_string(Bob()) + "/1 " + std::to_string(Cid()) + "/1 |" + body);
  // The stored stream: a zero word, the texts' lengths, the recipients, the
  // body's length, the texts, the recipients and the body (host order).
  std::string stored(14, '\0');
  // The header takes 14 bytes: a zero word at 0, then 8 at offset 4 ("Subject" and its
  // terminator), 0 at 6 for the absent text, 2 recipients at 8, and the body length, 14, at 10.
  const std::uint16_t l1 = 8, l2 = 0, n = 2;
  const std::uint32_t length = static_cast<std::uint32_t>(body.size());
  std::memcpy(&stored[4], &l1, 2);
  std::memcpy(&stored[6], &l2, 2);
  std::memcpy(&stored[8], &n, 2);
  std::memcpy(&stored[10], &length, 4);
  stored += "Subject";
  // Appending the literal leaves out its terminator, yet the length 8 counts it, so it is added by
  // hand.
  stored += '\0';
  // Four bytes per recipient, item then node, in the order they were posted. The whole stream
  // comes to 14 + 8 + 8 + 14 = 44 bytes.
  for (std::uint16_t id : {Bob(), Cid()}) {
    const std::uint16_t node1 = 1;
    stored +=
        std::string(reinterpret_cast<const char*>(&id), 2) + std::string(reinterpret_cast<const char*>(&node1), 2);
  }
  EXPECT_EQ(streamText, stored + body);
  // The sessions have to end here because Streams() stops the engine they are connected to.
  Close(bob);
  Close(ann);
  Close(zwsop);
  Close(sysop);
  // Four messages were posted and three refused, so a count of 1 also shows that a refused post
  // leaves no stream behind.
  EXPECT_EQ(Streams(), 1u) << "only the posted message's stream";
}

}  // namespace
