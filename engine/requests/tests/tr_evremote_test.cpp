// The changes another node's engine sends for the copies of its events held
// here, over the wire against a real kalengd: each request answers its
// operation's statuses, the copy follows the changes that were applied, and
// no stream uploaded with a refused event change stays behind.
#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "caldb/status.h"
#include "holidays.h"
#include "caldb/idtypes.h"
#include "recaccess.h"
#include "recclear.h"
#include "caldb/streams.h"
#include "caldb/events.h"
#include "evwire_fixture.h"
#include "recorddb/records.h"
#include "recorddb/transactions.h"
#include "schema/kalvor.h"
#include "streams_internal.h"
#include "timestamp_internal.h"
#include "protocol/kal_requests.h"

namespace {

using engtest::Call;
using kalvor::AttendeeRec;
using kalvor::EventRec;
using kalvor::InstanceRec;
using kalvor::StreamRec;
using kalvor::XAttendeeId;
using kalvor::XEventId;
using kalvor::XItemId;

// Plants a copy of a foreign event straight into the node's database while the engine is down,
// then starts the engine and sends it changes as wire requests. EventRemoteWire holds that set-up
// and the first helpers, and the two later fixtures derive from it, so each test starts from the
// same stored event. A helper packs one request and folds transport error and answered status into
// one value. The tests run tables of calls in order, and a row often depends on the time an
// earlier applied row left behind. Direct database sessions are opened only while the engine is
// stopped.
constexpr std::uint16_t kHome = 9;               // the node the copied event belongs to
constexpr XItemId kFar{400, kHome};              // its owner there
constexpr XEventId kCopy{50, kHome, 0};          // the copy held on node 1
// 12000 days of 1440 minutes are 17,280,000 minutes, so kMonday + 600 is 600 minutes into that
// day.
constexpr std::uint32_t kMonday = 12000 * 1440;  // a day in 2023, in minutes
// The baseline for the tests' times: a change sent at kMade + 60 counts as newer than the copy,
// while a delete sent at kMade itself is answered CAL_NOT_APPLICABLE.
constexpr std::uint32_t kMade = 1'000'000'000;   // when the copy was made on its node
constexpr std::uint16_t kZwsop = kZwsopItem;

// A transport failure wins, because the answered status was then possibly never filled in.
// Status(0, CAL_NOT_NEWER) gives CAL_NOT_NEWER.
MV_Status Status(MV_Status transport, MV_Status status) { return transport != 0 ? transport : status; }

class EventRemoteWire : public evwire::EventWire {
 protected:
  // Node 1 holds a copy of node 9's event: one instance attended by its owner
  // there and by Ann here, with a comment.
  void SetUp() override {
    // The base set-up comes first, since the code below relies on nodeDir_ and Ann().
    EventWire::SetUp();
    // The records below are written directly into the node's files, so the engine must not have
    // them open; it is started again once the session's scope has closed.
    StopEngine();
    {
      engtest::NodeSession s(nodeDir_, 1);
      SessionContext& ctx = s.ctx();
      // One transaction covers the whole copy. A failing ASSERT returns before d_trend, so a
      // half-built event is not committed here.
      ASSERT_EQ(d_trbegin("Copy", ctx.task), 0);
      kalvor::RemoteNodeRec node{};
      node.RN_NODEID = kHome;
      node.RN_ACCESSMETHOD = 1;
      ASSERT_EQ(d_fillnew(kalvor::REMOTENODEREC, &node, ctx.task, ctx.nodeDb), 0);
      kalvor::ItemRec far{};
      // Clearing comes before the fields are set, or it could wipe the id and type given below.
      ItemRecordClear(far, 2);
      far.xItemId = kFar;
      far.itemType = ITEM_USER;
      std::strcpy(far.x400Name.surname, "Far");
      ASSERT_EQ(ItemMakeNew(ctx, far), 0u);
      const std::string words = "the old words";
      // The stream is made before the event because the event record has to name its id. It
      // belongs to kFar, the owner that OwnersStreams later demands of each stream.
      ASSERT_EQ(StreamCreate(ctx, kFar, kFar, 1, std::as_bytes(std::span(words)), 0, &oldComment_), 0u);

      EventRec event{};
      event.xEventId = kCopy;
      event.owner = event.creator = event.modifier = kFar;
      event.created = event.modified = kMade;
      event.u8_54 = 1;
      event.remoteAttendeeCount = 1;
      event.commentStream = oldComment_;
      std::strcpy(event.title, "Review");
      ASSERT_EQ(d_fillnew(kalvor::EVENTREC, &event, ctx.task, ctx.nodeDb), 0);
      // d_setor takes the current record, the event just filled, as the set's owner. It must run
      // before the instance is filled, because d_fillnew makes the new record current.
      ASSERT_EQ(d_setor(kalvor::EVENTINSTANCESET, ctx.task, ctx.nodeDb), 0);
      instance_.xInstanceId = {kCopy, 1, 0};
      instance_.start = kMonday + 600;
      instance_.duration = 60;
      instance_.attendeeCount = 2;
      instance_.remoteAttendeeCount = 1;
      ASSERT_EQ(d_fillnew(kalvor::INSTANCEREC, &instance_, ctx.task, ctx.nodeDb), 0);
      // Connects the current record, now the instance, to the owner chosen above.
      ASSERT_EQ(d_connect(kalvor::EVENTINSTANCESET, ctx.task, ctx.nodeDb), 0);
      // Both attendees share one instance, which is why attendeeCount is 2: the owner on node 9
      // and Ann on node 1.
      for (const XItemId item : {kFar, XItemId{Ann(), 1}}) {
        AttendeeRec a{};
        AttendeeRecordClear(a, 2);
        a.xAttendeeId = {instance_.xInstanceId, item};
        a.start = instance_.start;
        a.duration = instance_.duration;
        // The day is derived from start and duration, so both must already be set.
        a.day = SpanDayNumber(a.start, a.duration);
        // Finds the instance again on each pass: d_setor needs it as the current record, and the
        // previous pass left an attendee current.
        ASSERT_EQ(XInstanceIdExist(ctx, kCopy.eventId, kHome, 1), 0u);
        ASSERT_EQ(d_setor(kalvor::INSTANCEATTENDEESET, ctx.task, ctx.nodeDb), 0);
        ASSERT_EQ(AttendeeMakeNew(ctx, a), 0u);
        ASSERT_EQ(d_connect(kalvor::INSTANCEATTENDEESET, ctx.task, ctx.nodeDb), 0);
        // Each attendee is stamped with kMade, which gives request 367 a time to be newer than.
        ASSERT_EQ(TimeStampAddOrUpdate(ctx, TS_ATTENDEE, &a.xAttendeeId, kMade, TS_EVENT_NODE, true), 0u);
        // Ann's record is kept as the base from which the tests build their attendee changes.
        if (item.nodeId == 1) anns_ = a;
      }
      // Read back after the attendees are in place, so event_ holds the event as stored rather
      // than the local record filled above.
      ASSERT_EQ(EventGetByXEventId(ctx, kCopy.eventId, kHome, &event_), 0u);
      ASSERT_EQ(d_trend(ctx.task), 0);
    }
    engine_ = Start();
  }

  // Request 365.
  static MV_Status EventModified(TrHandle trh, const EventRec& e, std::uint32_t time, const std::string& comment,
                                 const std::string& file) {
    // The item list holds pointers to these values, so they must be named locals that outlive the
    // call.
    const KalU32 m{0}, t{time};
    // Starting at 1 keeps a request that was never answered from looking like success, which is 0.
    MV_Status status = 1;
    // The items go in the order mode, time, event, comment, file. The two bodies travel inside the
    // request, and an empty string is sent as a body of length 0.
    const MV_Status st = Call(trh, REQ_dbEventModified,
                              {TrPutStruct(I_MODE, &m), TrPutStruct(I_TIME, &t), TrPutStruct(I_EVENT, &e),
                               TrPutBinary(comment.data(), static_cast<std::uint32_t>(comment.size())),
                               TrPutBinary(file.data(), static_cast<std::uint32_t>(file.size()))},
                              {TrGetStruct<I_ERRCODE>(&status)});
    return Status(st, status);
  }
  // Request 366.
  static MV_Status InstanceModified(TrHandle trh, const InstanceRec& i, std::uint32_t time,
                                    std::uint32_t commentSize = 0) {
    // A commentSize other than 0 announces a comment that this helper never sends; the test uses
    // that to provoke the end of the session.
    const KalU32 m{0}, t{time}, size{commentSize};
    MV_Status status = 1;
    const MV_Status st = Call(trh, REQ_dbInstanceModified,
                              {TrPutStruct(I_MODE, &m), TrPutStruct(I_TIME, &t), TrPutStruct(I_INSTANCE, &i),
                               TrPutStruct(I_U32, &size)},
                              {TrGetStruct<I_ERRCODE>(&status)});
    return Status(st, status);
  }
  // Request 367.
  static MV_Status AttendeeUpdate(TrHandle trh, const AttendeeRec& a, std::uint32_t time) {
    const KalU32 m{0}, t{time};
    KalEventAttend sent{};
    // Copies as many bytes as the wire struct has, so AttendeeRec must begin with the same layout
    // and be no shorter.
    std::memcpy(&sent, &a, sizeof sent);
    MV_Status status = 1;
    const MV_Status st =
        Call(trh, REQ_dbAttendeeUpdate,
             {TrPutStruct(I_MODE, &m), TrPutStruct(I_EVENTATTEND, &sent), TrPutStruct(I_TIME, &t)},
             {TrGetStruct<I_ERRCODE>(&status)});
    return Status(st, status);
  }

  // The node's streams (id and length, in id order), each checked to be the
  // copy's owner's: none left with STREAMOP.
  static std::vector<std::pair<std::uint32_t, std::uint32_t>> OwnersStreams(SessionContext& ctx) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> streams;
    // Walks the stream head records in database order; whatever status other than 0 comes back
    // ends the walk.
    for (DB_STATUS st = d_recfrst(kalvor::STREAMREC, ctx.task, ctx.nodeDb); st == 0;
         st = d_recnext(ctx.task, ctx.nodeDb)) {
      StreamRec head{};
      EXPECT_EQ(d_recread(&head, ctx.task, ctx.nodeDb), 0);
      // The check is an EXPECT, so one stream with a wrong owner is reported by its id and the
      // walk still goes on.
      EXPECT_TRUE(SameItem(head.STREAMOWNERKEY, kFar)) << head.STREAMKEY;
      streams.emplace_back(head.STREAMKEY, head.LENGTH);
    }
    // The scan order need not be id order, and callers compare the result with a sorted list.
    std::sort(streams.begin(), streams.end());
    return streams;
  }

  // Id of the comment stream the copy starts with, kept to show later that an applied change names
  // a different one.
  std::uint32_t oldComment_ = 0;
  // These three records are templates: a test copies one, alters a field and sends it, leaving the
  // rest equal to what is stored.
  EventRec event_{};
  InstanceRec instance_{};
  AttendeeRec anns_{};
};

// The first call of each request number is applied at later, and the second repeats that time and
// is no longer newer. The 366 and 367 calls still succeed at the time 365 already used, so an
// event change does not make its instance or attendee changes stale. Ann's calls carry later + 1,
// so their time cannot be the reason for refusal.
TEST_F(EventRemoteWire, EachChangeAnswersItsStatusesAndARefusedEventChangeLeavesNoUpload) {
  EventRec renamed = event_;
  std::strcpy(renamed.title, "Review, second floor");
  InstanceRec moved = instance_;
  // Moves the start from kMonday + 600 to kMonday + 630, the value looked for in the database at
  // the end.
  moved.start += 30;
  AttendeeRec answer = anns_;
  answer.reminder.lead = 15;
  TrHandle zwsop = Session(kZwsop);
  TrHandle ann = Session(Ann());
  const std::uint32_t later = kMade + 60;
  // The calls are stored as functions so that nothing is sent until the loop reaches its row. The
  // lambdas hold the handles and records by reference, so these must stay alive and unchanged
  // until then.
  const struct {
    const char* what;
    std::function<MV_Status()> call;
    MV_Status want;
  } cases[] = {
      {"365 by ZWSOP", [&] { return EventModified(zwsop, renamed, later, "new words", "a file"); }, 0},
      {"365 again", [&] { return EventModified(zwsop, renamed, later, "again", "again"); }, CAL_NOT_NEWER},
      {"365 by a user", [&] { return EventModified(ann, renamed, later + 1, "mine", ""); }, CAL_NO_RIGHT},
      {"366 by ZWSOP", [&] { return InstanceModified(zwsop, moved, later); }, 0},
      {"366 again", [&] { return InstanceModified(zwsop, moved, later); }, CAL_NOT_NEWER},
      {"366 by a user", [&] { return InstanceModified(ann, moved, later + 1); }, CAL_NO_RIGHT},
      {"367 by ZWSOP", [&] { return AttendeeUpdate(zwsop, answer, later); }, 0},
      {"367 again", [&] { return AttendeeUpdate(zwsop, answer, later); }, CAL_NOT_NEWER},
      {"367 by a user", [&] { return AttendeeUpdate(ann, answer, later + 1); }, CAL_NO_RIGHT},
  };
  for (const auto& c : cases) {
    // A wrong answer is reported with its label and the loop goes on, though rows after it may
    // then fail merely because the state differs.
    EXPECT_EQ(c.call(), c.want) << c.what;
  }
  // An instance change announcing a comment ends the session unanswered.
  EXPECT_NE(InstanceModified(zwsop, moved, later + 2, 5), 0u);
  // The logged reason ties the lost session to the announced comment size and not to some other
  // failure.
  EXPECT_NE(EngLog().find("TR_dbInstanceModified: commentsize is not 0"), std::string::npos);
  (void)TrSysClientClose(&zwsop);  // the engine ended that session: closing is best effort
  Close(ann);
  // The engine has to be down before NodeSession opens the same node directory.
  StopEngine();

  engtest::NodeSession s(nodeDir_, 1);
  EventRec stored{};
  ASSERT_EQ(EventGetByXEventId(s.ctx(), kCopy.eventId, kHome, &stored), 0u);
  EXPECT_STREQ(stored.title, "Review, second floor");
  InstanceRec instance{};
  ASSERT_EQ(InstanceGetByXInstanceId(s.ctx(), kCopy.eventId, kHome, 1, &instance), 0u);
  EXPECT_EQ(instance.start, kMonday + 630);
  AttendeeRec anns{};
  ASSERT_EQ(AttendeeGetByXAttendeeId(s.ctx(), anns_.xAttendeeId, &anns), 0u);
  EXPECT_EQ(anns.reminder.lead, 15u);
  // The streams left are the two the applied change brought, both the
  // owner's: the replaced comment and every upload of a refusal are gone.
  std::vector<std::uint32_t> streams;
  for (const auto& [id, length] : OwnersStreams(s.ctx())) streams.push_back(id);
  // The applied change carried a comment and a file, so the stored event must name two streams.
  // Both lists are sorted because nothing fixes which id is lower.
  std::vector<std::uint32_t> named = {stored.commentStream, stored.attachment.streamId};
  std::sort(named.begin(), named.end());
  // Equality works both ways: a leftover stream makes the first list longer, and a lost body
  // leaves a named id without its stream.
  EXPECT_EQ(streams, named);
  EXPECT_NE(stored.commentStream, oldComment_);
}

}  // namespace

namespace {

// The requests of the propagation workers, which name streams uploaded
// before: 445, 447, 448 and 449, from the propagation operator only.
class EventRemoteLiteWire : public EventRemoteWire {
 protected:
  // Request 445: one comment entry, the instances, then their attendees.
  static MV_Status FullLite(TrHandle trh, const EventRec& e, std::uint32_t time,
                            const std::vector<InstanceRec>& instances, const std::vector<AttendeeRec>& attendees) {
    // Counts travel ahead of the lists they size. With one instance and two attendees k is 1, n is
    // 1 and m is 2, and the request has 9 fixed items, 2 for the instance and 4 for the attendees,
    // 15 in all.
    const KalU32 type{1}, t{time}, none{0}, k{1}, n{static_cast<std::uint32_t>(instances.size())},
        m{static_cast<std::uint32_t>(attendees.size())};
    const KalXAttendeeId target{};
    std::vector<TrPutItem> put = {TrPutStruct(I_MODE, &type),
                                  TrPutStruct(I_EVENT, &e),
                                  TrPutStruct(I_TIME, &t),
                                  TrPutStruct(I_STREAMID, &none),
                                  TrPutStruct(I_XATTENDEEID, &target),
                                  TrPutStruct(I_U32, &k),
                                  TrPutStruct(I_U32, &n),
                                  TrPutStruct(I_U32, &m),
                                  TrPutStruct(I_STREAMID, &none)};
    // Sized once, before pointers to its elements are taken; growing it inside the loop would move
    // the elements and leave the item list pointing at freed memory.
    std::vector<KalEventAttend> sent(attendees.size());
    // Each instance is followed by its own time. The pointer goes into the caller's vector, which
    // lives until the call returns.
    for (const InstanceRec& i : instances) {
      put.push_back(TrPutStruct(I_INSTANCE, &i));
      put.push_back(TrPutStruct(I_TIME, &t));
    }
    for (std::size_t a = 0; a < attendees.size(); ++a) {
      std::memcpy(&sent[a], &attendees[a], sizeof sent[a]);
      put.push_back(TrPutStruct(I_EVENTATTEND, &sent[a]));
      put.push_back(TrPutStruct(I_TIME, &t));
    }
    MV_Status status = 1;
    const MV_Status st = Call(trh, REQ_dbFullEventAddLite, put, {TrGetStruct<I_ERRCODE>(&status)});
    return Status(st, status);
  }
  // Here the time follows the event, unlike in 365, and two stream ids take the place of the
  // bodies. Both are 0, so no stream is named.
  static MV_Status EventModifiedLite(TrHandle trh, const EventRec& e, std::uint32_t time) {
    const KalU32 m{0}, t{time}, none{0};
    MV_Status status = 1;
    const MV_Status st = Call(trh, REQ_dbEventModifiedLite,
                              {TrPutStruct(I_MODE, &m), TrPutStruct(I_EVENT, &e), TrPutStruct(I_TIME, &t),
                               TrPutStruct(I_STREAMID, &none), TrPutStruct(I_STREAMID, &none)},
                              {TrGetStruct<I_ERRCODE>(&status)});
    return Status(st, status);
  }
  // The stream id sent is an arbitrary one that no test creates. The call is still expected to
  // succeed, so the id must not affect the outcome.
  static MV_Status InstanceModifiedLite(TrHandle trh, const InstanceRec& i, std::uint32_t time) {
    const KalU32 m{0}, t{time}, ignored{12345};
    MV_Status status = 1;
    const MV_Status st = Call(trh, REQ_dbInstanceModifiedLite,
                              {TrPutStruct(I_MODE, &m), TrPutStruct(I_INSTANCE, &i), TrPutStruct(I_TIME, &t),
                               TrPutStruct(I_STREAMID, &ignored)},
                              {TrGetStruct<I_ERRCODE>(&status)});
    return Status(st, status);
  }
  // The tests pass instance 0 and a zero attendee when they mean the event itself, and instance 1
  // with Ann's id when they mean one attendee.
  static MV_Status RemoteDelete(TrHandle trh, XEventId ev, std::uint16_t instance, XItemId attendee,
                                std::uint32_t time) {
    const KalU32 m{0}, t{time};
    // Only the event id and node id go on the wire; the third member of XEventId is left out.
    const KalXId e{ev.eventId, ev.nodeId};
    const KalU16 i{instance};
    const KalXItemId a{attendee.itemId, attendee.nodeId};
    MV_Status status = 1;
    const MV_Status st = Call(trh, REQ_dbRemoteEventDeleteById,
                              {TrPutStruct(I_MODE, &m), TrPutStruct(I_XEVENTID, &e), TrPutStruct(I_INSTANCEID, &i),
                               TrPutStruct(I_XITEMID, &a), TrPutStruct(I_TIME, &t)},
                              {TrGetStruct<I_ERRCODE>(&status)});
    return Status(st, status);
  }
};

// For 445, 447 and 448 Ann's refused call comes first and carries the same time as the operator's
// call after it. That call must still be applied, which shows that a refusal does not advance the
// stored time. Times rise through the table, from later to later + 30, so that each applied change
// is newer than the one before.
TEST_F(EventRemoteLiteWire, EachRequestAnswersItsStatusesAndOnlyThePropagationOperatorIsServed) {
  TrHandle zwsop = Session(kZwsop);
  TrHandle ann = Session(Ann());
  const std::uint32_t later = kMade + 60;
  EventRec whole = event_;
  // The event read from the database still names its old comment; it is cleared to agree with the
  // zero stream ids these requests send.
  whole.commentStream = 0;
  std::strcpy(whole.title, "Review, whole");
  const XItemId annId{Ann(), 1};
  // The owner's record is Ann's with only the item changed, so both name the same instance and
  // time.
  AttendeeRec far = anns_;
  far.xAttendeeId.xItemId = kFar;
  InstanceRec moved = instance_;
  moved.start += 30;
  const std::vector<InstanceRec> one = {instance_};
  const std::vector<AttendeeRec> both = {far, anns_};
  const struct {
    const char* what;
    std::function<MV_Status()> call;
    MV_Status want;
  } cases[] = {
      {"445 by a user", [&] { return FullLite(ann, whole, later, one, both); }, CAL_NO_RIGHT},
      {"445 by ZWSOP", [&] { return FullLite(zwsop, whole, later, one, both); }, 0},
      {"445 again", [&] { return FullLite(zwsop, whole, later, one, both); }, CAL_NOT_NEWER},
      {"445 with an instance twice",
       [&] {
         // later + 5 is newer than the applied 445, so the answer can only come from the repeated
         // instance and not from CAL_NOT_NEWER.
         return FullLite(zwsop, whole, later + 5, {instance_, instance_}, both);
       },
       CAL_RD_DUPLICATE_INST},
      {"445 with an attendee twice",
       [&] {
         // The instance list is good here, which leaves the repeated attendee as the cause.
         return FullLite(zwsop, whole, later + 5, one, {far, far});
       },
       CAL_RD_DUPLICATE_ITEM},
      {"447 by a user", [&] { return EventModifiedLite(ann, whole, later + 10); }, CAL_NO_RIGHT},
      {"447 by ZWSOP", [&] { return EventModifiedLite(zwsop, whole, later + 10); }, 0},
      {"447 again", [&] { return EventModifiedLite(zwsop, whole, later + 10); }, CAL_NOT_NEWER},
      {"448 by a user", [&] { return InstanceModifiedLite(ann, moved, later + 10); }, CAL_NO_RIGHT},
      {"448 by ZWSOP", [&] { return InstanceModifiedLite(zwsop, moved, later + 10); }, 0},
      {"448 again", [&] { return InstanceModifiedLite(zwsop, moved, later + 10); }, CAL_NOT_NEWER},
      {"449 by a user", [&] { return RemoteDelete(ann, kCopy, 1, annId, later + 20); }, CAL_NO_RIGHT},
      {"449 without a time", [&] { return RemoteDelete(zwsop, kCopy, 1, annId, 0); }, CAL_NOT_APPLICABLE},
      {"449 older than the copy", [&] { return RemoteDelete(zwsop, kCopy, 1, annId, kMade); }, CAL_NOT_APPLICABLE},
      {"449 of a local event",
       [&] {
         // The event id names node 1, the node being served, so this is not a copy of another
         // node's event.
         return RemoteDelete(zwsop, XEventId{5, 1, 0}, 0, {}, later + 20);
       },
       CAL_NOT_REMOTE_ITEM},
      {"449 by ZWSOP", [&] { return RemoteDelete(zwsop, kCopy, 0, {}, later + 20); }, 0},
      {"449 again", [&] { return RemoteDelete(zwsop, kCopy, 0, {}, later + 30); }, CAL_NOT_APPLICABLE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), c.want) << c.what;
  }
  Close(ann);
  Close(zwsop);
}

}  // namespace

namespace {

// Request 378, a whole event with its stream bodies: the propagation
// operator's only, and no body of a refused event stays behind.
class FullEventWire : public EventRemoteWire {
 protected:
  // A group of instances with the event's comment.
  struct Group {
    // FullEvent sends a group as its comment body, then the number of its instances, then the
    // instances themselves.
    std::string comment;
    std::vector<InstanceRec> instances;
  };
  // Request 378 announcing `n` instances.
  static MV_Status FullEvent(TrHandle trh, const EventRec& e, std::uint32_t time, const std::string& file,
                             std::uint32_t n, const std::vector<Group>& groups,
                             const std::vector<AttendeeRec>& attendees) {
    std::vector<KalU32> words;  // every value sent, alive until the call returns
    // The item list keeps pointers into this vector, so it must not reallocate. It needs 4 values
    // and one more per group: with one group 5 are used of the 10 reserved.
    words.reserve(8 + 2 * groups.size());
    words.push_back({1});  // a new event
    words.push_back({time});
    const KalXAttendeeId target{};
    std::vector<TrPutItem> put = {TrPutStruct(I_MODE, &words[0]), TrPutStruct(I_TIME, &words[1]),
                                  TrPutStruct(I_EVENT, &e), TrPutStruct(I_XATTENDEEID, &target),
                                  TrPutBinary(file.data(), static_cast<std::uint32_t>(file.size()))};
    // The announced number is a parameter and is not summed from the groups, so a test can send a
    // count that disagrees with them.
    words.push_back({n});
    put.push_back(TrPutStruct(I_U32, &words.back()));
    for (const Group& g : groups) {
      put.push_back(TrPutBinary(g.comment.data(), static_cast<std::uint32_t>(g.comment.size())));
      words.push_back({static_cast<std::uint32_t>(g.instances.size())});
      put.push_back(TrPutStruct(I_U32, &words.back()));
      for (const InstanceRec& i : g.instances) {
        put.push_back(TrPutStruct(I_INSTANCE, &i));
        // Instances and attendees all point at the one time value, words[1], so everything in a
        // request carries the same time.
        put.push_back(TrPutStruct(I_TIME, &words[1]));
      }
    }
    words.push_back({static_cast<std::uint32_t>(attendees.size())});
    put.push_back(TrPutStruct(I_U32, &words.back()));
    std::vector<KalEventAttend> sent(attendees.size());
    for (std::size_t a = 0; a < attendees.size(); ++a) {
      std::memcpy(&sent[a], &attendees[a], sizeof sent[a]);
      put.push_back(TrPutStruct(I_EVENTATTEND, &sent[a]));
      put.push_back(TrPutStruct(I_TIME, &words[1]));
    }
    MV_Status status = 1;
    const MV_Status st = Call(trh, REQ_dbFullEventAdd, put, {TrGetStruct<I_ERRCODE>(&status)});
    return Status(st, status);
  }
};

TEST_F(FullEventWire, OnlyThePropagationOperatorIsServedAndARefusedEventLeavesNoStream) {
  TrHandle zwsop = Session(kZwsop);
  TrHandle ann = Session(Ann());
  TrHandle bare = Connect(true);  // no node open
  // The connection identifies itself but opens no node, so its refusal is about the node alone.
  ASSERT_EQ(engtest::Identify(bare, "kaltest", "1.0"), 0u);
  const std::uint32_t later = kMade + 60;
  EventRec whole = event_;
  std::strcpy(whole.title, "Review, whole");
  InstanceRec second = instance_;
  second.xInstanceId.instanceId = 2;
  // One day later, 1440 minutes, so the second instance starts at kMonday + 2040.
  second.start += 1440;
  AttendeeRec far = anns_;
  far.xAttendeeId.xItemId = kFar;
  AttendeeRec annSecond = anns_;
  annSecond.xAttendeeId.xInstanceId = second.xInstanceId;
  // The owner attends the first instance only and Ann attends both, which makes three records for
  // two instances.
  const std::vector<AttendeeRec> three = {far, anns_, annSecond};
  const Group both{"the new words", {instance_, second}};
  const Group firstOnly{"words one", {instance_}};
  const Group secondOnly{"words two", {second}};
  const struct {
    const char* what;
    std::function<MV_Status()> call;
    MV_Status want;
  } cases[] = {
      {"without a node", [&] { return FullEvent(bare, whole, later, "a file", 2, {both}, three); },
       CAL_BASE_NOT_OPEN},
      {"by a user", [&] { return FullEvent(ann, whole, later, "a file", 2, {both}, three); }, CAL_NO_RIGHT},
      {"one group of two by ZWSOP", [&] { return FullEvent(zwsop, whole, later, "a file", 2, {both}, three); }, 0},
      {"the same again", [&] { return FullEvent(zwsop, whole, later, "again", 2, {both}, three); }, CAL_NOT_NEWER},
      {"two groups of one",
       [&] {
         // The groups hold 1 + 1 instances, which matches the announced 2, so what is refused is
         // having more than one comment group.
         return FullEvent(zwsop, whole, later + 5, "a file", 2, {firstOnly, secondOnly}, three);
       },
       CAL_COMMENT_ENTRIES},
      {"a group beyond the count", [&] { return FullEvent(zwsop, whole, later + 5, "a file", 1, {both}, three); },
       CAL_COMMENT_ENTRIES},
      {"an instance twice",
       [&] {
         return FullEvent(zwsop, whole, later + 5, "a file", 2, {{"w", {instance_, instance_}}}, three);
       },
       CAL_RD_DUPLICATE_INST},
      {"an attendee twice",
       [&] {
         // The owner's record stands twice for the same instance, in the place of Ann's first one.
         return FullEvent(zwsop, whole, later + 5, "a file", 2, {both}, {far, far, annSecond});
       },
       CAL_RD_DUPLICATE_ITEM},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), c.want) << c.what;
  }
  // The connection still reads requests after each refusal, and no refusal
  // is a failure of the handler's.
  EXPECT_EQ(FullEvent(zwsop, whole, later, "", 2, {both}, three), CAL_NOT_NEWER);
  EXPECT_EQ(EngLog().find("TR_dbFullEventAdd"), std::string::npos) << EngLog();
  Close(bare);
  Close(ann);
  Close(zwsop);
  StopEngine();

  // The copy is the event sent, and its two bodies are the only streams
  // left, both its owner's.
  engtest::NodeSession s(nodeDir_, 1);
  EventRec stored{};
  ASSERT_EQ(EventGetByXEventId(s.ctx(), kCopy.eventId, kHome, &stored), 0u);
  EXPECT_STREQ(stored.title, "Review, whole");
  // Two of the three attendee records sent are Ann's, on a node other than the event's own; the
  // third is the owner's, on node 9.
  EXPECT_EQ(stored.remoteAttendeeCount, 2u);
  InstanceRec moved{};
  // Instance 2 was not part of the planted copy, so finding it shows that the whole event was
  // taken over.
  ASSERT_EQ(InstanceGetByXInstanceId(s.ctx(), kCopy.eventId, kHome, 2, &moved), 0u);
  EXPECT_EQ(moved.start, second.start);
  // Ids are paired with lengths: 13 bytes for "the new words" and 6 for "a file". The file of the
  // refused repeat, "again", would have 5.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> named = {{stored.commentStream,
                                                                 static_cast<std::uint32_t>(both.comment.size())},
                                                                {stored.attachment.streamId, 6u}};
  std::sort(named.begin(), named.end());
  EXPECT_EQ(OwnersStreams(s.ctx()), named);
}

}  // namespace
