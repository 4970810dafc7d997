// Event, instance and attendee changes over the wire against a real kalengd:
// every request answers the statuses its operation gives, the stored event
// follows the changes that succeeded, and no uploaded stream of a refused
// replacement stays behind.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "caldb/idtypes.h"
#include "recaccess.h"
#include "caldb/streams.h"
#include "evwire_fixture.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "protocol/kal_requests.h"

namespace {

using engtest::Call;
using kalvor::Attachment;
using kalvor::AttendeeRec;
using kalvor::EventRec;
using kalvor::InstanceRec;
using kalvor::StreamRec;
using kalvor::XInstanceId;
using kalvor::XItemId;

// Day numbers in the records count from 1: minute 17280000 is the start of day 12001. So kMonday +
// 600 is 10:00 on day 12001, and kMonday + 2040, which is 1440 + 600, is 10:00 on day 12002.
constexpr std::uint32_t kMonday = 12000 * 1440;  // a day in 2023, in minutes

// A transport error comes first, because the request's own status was then perhaps not received.
MV_Status Status(MV_Status transport, MV_Status status) { return transport != 0 ? transport : status; }

// Creates one event through the engine and offers a helper for each change request. The stored
// records are read straight from the node, which happens while the engine is stopped; changes go
// over the wire while it runs.
class EventChangeWire : public evwire::EventWire {
 protected:
  // Ann's event with Bob, two occurrences on day 12001 and 12002, a comment.
  void SetUp() override {
    EventWire::SetUp();
    TrHandle ann = Session(Ann());
    ASSERT_EQ(Create(ann, Event(0, "Budget"), {Ann(), Bob()}, {{kMonday + 600, 60, 0}, {kMonday + 2040, 60, 0}},
                     "the figures", "", &id_),
              0u);
    Close(ann);
    // Keeps the records as the engine stored them. The tests copy these and alter single fields,
    // so a refusal can be put down to the altered field.
    Restart([&](engtest::NodeSession& s) {
      ASSERT_EQ(EventGetByXEventId(s.ctx(), id_.id, 1, &event_), 0u);
      ASSERT_EQ(AttendeeGetByXAttendeeId(s.ctx(), {Inst(1), {Bob(), 1}}, &bob_), 0u);
    });
  }

  // Stops the engine, lets `look` read the node, and starts the engine again.
  template <typename F>
  void Restart(F look) {
    StopEngine();
    {
      // The inner block closes the node session before the engine is started again, so the two do
      // not have the node open together. Connections made before a restart belong to the stopped
      // engine, so sessions are opened after it.
      engtest::NodeSession s(nodeDir_, 1);
      look(s);
    }
    engine_ = Start();
  }

  // Instances are numbered from 1 in the order they were created, and the setup makes 1 and 2. A
  // higher number such as 9 serves as an unknown one.
  XInstanceId Inst(std::uint16_t instance) const { return {{id_.id, 1, 0}, instance, 0}; }

  // The requests, each answering its status (and 281/284 the uploaded stream).
  static MV_Status Simple(TrHandle trh, std::uint32_t code, std::vector<TrPutItem> in) {
    MV_Status status = 1;
    const MV_Status st = Call(trh, code, std::move(in), {TrGetStruct<I_ERRCODE>(&status)});
    return Status(st, status);
  }
  static MV_Status EventWrite(TrHandle trh, const EventRec& e, std::uint32_t mode = 0) {
    const KalU32 m{mode};
    return Simple(trh, REQ_dbEventWrite, {TrPutStruct(I_MODE, &m), TrPutStruct(I_EVENT, &e)});
  }
  static MV_Status InstWrite(TrHandle trh, const InstanceRec& i) {
    const KalU32 m{0};
    return Simple(trh, REQ_dbEvInstWrite, {TrPutStruct(I_MODE, &m), TrPutStruct(I_INSTANCE, &i)});
  }
  static MV_Status AttWrite(TrHandle trh, const AttendeeRec& a) {
    const KalU32 m{0};
    KalEventAttend sent{};
    // Copies the first sizeof(KalEventAttend) bytes of the stored record. This relies on
    // AttendeeRec beginning with the same layout and being at least as long as the wire structure.
    std::memcpy(&sent, &a, sizeof sent);
    return Simple(trh, REQ_dbEvInstAttWrite, {TrPutStruct(I_MODE, &m), TrPutStruct(I_EVENTATTEND, &sent)});
  }
  static MV_Status AttAdd(TrHandle trh, const XInstanceId& i, std::uint16_t item, std::uint32_t mode = 0) {
    const KalU32 m{mode};
    const XItemId who{item, 1};
    return Simple(trh, REQ_dbEvInstAttAdd,
                  {TrPutStruct(I_MODE, &m), TrPutStruct(I_XINSTANCEID, &i), TrPutStruct(I_XITEMID, &who)});
  }
  // Serves both the comment and the attachment removal, which take the same input and differ only
  // in the request code.
  static MV_Status Remove(TrHandle trh, std::uint32_t code, const XInstanceId& i) {
    const KalU32 m{0};
    return Simple(trh, code, {TrPutStruct(I_MODE, &m), TrPutStruct(I_XINSTANCEID, &i)});
  }
  static MV_Status TimeChange(TrHandle trh, const XInstanceId& i, std::uint32_t start, std::uint32_t duration) {
    const KalU32 m{0}, s{start}, d{duration};
    return Simple(trh, REQ_dbEvInstSimpleTimeChg,
                  {TrPutStruct(I_MODE, &m), TrPutStruct(I_XINSTANCEID, &i), TrPutStruct(I_TIME, &s),
                   TrPutStruct(278, &d)});
  }
  // 281 (no description) or 284.
  static MV_Status Replace(TrHandle trh, const XInstanceId& i, const std::string& body, std::uint32_t* stream,
                           const Attachment* description = nullptr) {
    const KalU32 m{0};
    std::vector<TrPutItem> in = {TrPutStruct(I_MODE, &m), TrPutStruct(I_XINSTANCEID, &i)};
    // The description decides two things together: it is sent between the instance and the body,
    // and its presence selects the attachment request in place of the comment request.
    if (description != nullptr) in.push_back(TrPutStruct(287, description));
    in.push_back(TrPutBinary(body.data(), static_cast<std::uint32_t>(body.size())));
    MV_Status status = 1;
    *stream = 99;
    const MV_Status st = Call(trh, description != nullptr ? REQ_dbEvInstAttachReplace : REQ_dbEvInstCommentReplace,
                              in, {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_STREAMID, stream)});
    // The stream number is received even when the status is a refusal, and the test relies on this
    // to see that the upload did take place.
    return Status(st, status);
  }

  // Identity of the event made in SetUp; Inst builds instance keys from it.
  KalXId id_{};
  EventRec event_{};
  // Bob's attendance at instance 1 as stored after creation, the starting point for the altered
  // attendance records.
  AttendeeRec bob_{};
};

// The cases form one sequence on one event, so their order matters: later ones count on what
// earlier ones changed. The final state is checked in the node after the engine has stopped.
TEST_F(EventChangeWire, EveryChangeAnswersItsStatusesAndRefusalsLeaveNoUploadBehind) {
  EventRec renamed = event_;
  std::strcpy(renamed.title, "Budget 2024");
  EventRec ownerless = event_;
  ownerless.owner = XItemId{Bob(), 1};
  EventRec unknown = event_;
  // Moves the number away from the one existing event, so the lookup finds nothing.
  unknown.xEventId.eventId += 100;
  InstanceRec moved{};
  moved.xInstanceId = Inst(2);
  InstanceRec recounted{};
  AttendeeRec reply = bob_;
  // The subscripts are differences: 61 - 56 is element 5 and 58 - 56 is element 2. These are
  // changes that an attendee may make to his own attendance, while a change to element 0 in the
  // next record is refused.
  reply.attendeeFlags[61 - 56] = 0;
  reply.attendeeFlags[58 - 56] = 1;
  AttendeeRec overreach = bob_;
  overreach.attendeeFlags[56 - 56] = 1;
  AttendeeRec annsForBob = bob_;
  // A key of an attendance that does exist, since Ann attends too. Bob is therefore refused for
  // lack of right and not because the record is missing.
  annsForBob.xAttendeeId.xItemId = XItemId{Ann(), 1};
  AttendeeRec nobodys = bob_;
  // Cid does not attend yet. The case that uses this record has to run before the one that adds
  // Cid, or it would find an attendance.
  nobodys.xAttendeeId.xItemId = XItemId{Cid(), 1};
  Attachment file{};
  file.u32_0 = 1;
  file.kind = 1;
  file.code = 1;
  std::strcpy(file.text_20, "plan.txt");
  Attachment badFile = file;
  badFile.kind = 7;

  // The instance records come from the node as the engine stored them.
  Restart([&](engtest::NodeSession& s) {
    ASSERT_EQ(InstanceGetByXInstanceId(s.ctx(), id_.id, 1, 2, &moved), 0u);
    ASSERT_EQ(InstanceGetByXInstanceId(s.ctx(), id_.id, 1, 1, &recounted), 0u);
  });
  TrHandle ann = Session(Ann());
  TrHandle bob = Session(Bob());
  TrHandle room = Session(Room());
  // A connection with nobody signed on, for the CAL_NOT_SIGNED_ON case.
  TrHandle nobody = Session(0);
  // Moves the second occurrence from minute 2040 to 2070 after kMonday, the value looked for at
  // the end.
  moved.start += 30;
  // The event has two attendees, so 7 contradicts the stored count and the write is refused even
  // for the owner.
  recounted.attendeeCount = 7;

  std::vector<std::uint32_t> refusedUploads;
  // Notes the stream number of a refused upload, so that the test can later require a real upload
  // to have happened. It is tied to instance 1.
  const auto replaceRefused = [&](TrHandle trh, const Attachment* d) {
    std::uint32_t stream = 0;
    const MV_Status st = Replace(trh, Inst(1), "refused words", &stream, d);
    refusedUploads.push_back(stream);
    return st;
  };
  std::uint32_t newComment = 0, newFile = 0;
  // The calls run when the loop reaches them. Comment and attachment belong to the event, not to
  // an instance: the attachment is set through instance 2 and removed through instance 1, the
  // comment the other way round. Removing again then answers CAL_NO_STREAM.
  const struct {
    const char* what;
    std::function<MV_Status()> call;
    MV_Status want;
  } cases[] = {
      {"268 by the owner", [&] { return EventWrite(ann, renamed); }, 0},
      {"268 by an attendee", [&] { return EventWrite(bob, renamed); }, CAL_NO_RIGHT},
      {"268 nobody signed on", [&] { return EventWrite(nobody, renamed); }, CAL_NOT_SIGNED_ON},
      {"268 mode 1", [&] { return EventWrite(ann, renamed, 1); }, CAL_BAD_MODE},
      {"268 unknown event", [&] { return EventWrite(ann, unknown); }, CAL_EVENT_NOT_FOUND},
      {"268 another owner", [&] { return EventWrite(ann, ownerless); }, CAL_EV_INVALID},
      {"277 by the owner", [&] { return InstWrite(ann, moved); }, 0},
      {"277 attendee count", [&] { return InstWrite(ann, recounted); }, CAL_INSTANCE_INVALID},
      {"277 by an attendee", [&] { return InstWrite(bob, moved); }, CAL_NO_RIGHT},
      {"278 an attendee's reply", [&] { return AttWrite(bob, reply); }, 0},
      {"278 beyond the reply", [&] { return AttWrite(bob, overreach); }, CAL_ATTENDEE_INVALID},
      {"278 another's attendance", [&] { return AttWrite(bob, annsForBob); }, CAL_NO_RIGHT},
      {"278 unknown attendance", [&] { return AttWrite(ann, nobodys); }, CAL_ATTENDEE_NOT_FOUND},
      {"279 a new attendee", [&] { return AttAdd(ann, Inst(1), Cid(), 0x80000000u); }, 0},
      {"279 twice", [&] { return AttAdd(ann, Inst(1), Cid()); }, CAL_ALREADY_ATTENDS},
      {"279 unknown item", [&] { return AttAdd(ann, Inst(1), 999); }, CAL_ITEM_NOT_FOUND},
      {"279 an operator", [&] { return AttAdd(ann, Inst(1), 2); }, CAL_RESERVED_ITEM},
      {"279 unknown instance", [&] { return AttAdd(ann, Inst(9), Cid()); }, CAL_INSTANCE_NOT_FOUND},
      {"279 a resource for itself", [&] { return AttAdd(room, Inst(2), Room()); }, CAL_RESOURCE_REFUSED},
      {"281 by the owner", [&] { return Replace(ann, Inst(1), "new words", &newComment); }, 0},
      {"281 by an attendee", [&] { return replaceRefused(bob, nullptr); }, CAL_NO_RIGHT},
      {"281 unknown instance",
       [&] {
         // Written out because replaceRefused is tied to instance 1 and this case needs one that
         // does not exist.
         std::uint32_t stream = 0;
         const MV_Status st = Replace(ann, Inst(9), "refused", &stream);
         refusedUploads.push_back(stream);
         return st;
       },
       CAL_INSTANCE_NOT_FOUND},
      {"284 by the owner", [&] { return Replace(ann, Inst(2), std::string(3000, 'p'), &newFile, &file); }, 0},
      {"284 a bad description", [&] { return replaceRefused(ann, &badFile); }, CAL_ATTACHMENT_INVALID},
      {"285 by an attendee", [&] { return Remove(bob, REQ_dbEvInstAttachRemove, Inst(1)); }, CAL_NO_RIGHT},
      {"285 by the owner", [&] { return Remove(ann, REQ_dbEvInstAttachRemove, Inst(1)); }, 0},
      {"285 nothing left", [&] { return Remove(ann, REQ_dbEvInstAttachRemove, Inst(1)); }, CAL_NO_STREAM},
      {"292 by an attendee", [&] { return TimeChange(bob, Inst(1), kMonday + 1440 * 3, 0); }, CAL_NO_RIGHT},
      {"292 beyond the clock", [&] { return TimeChange(ann, Inst(1), 0xFFFFFFF0u, 60); }, CAL_TIME_INVALID},
      {"292 by the owner", [&] { return TimeChange(ann, Inst(1), kMonday + 1440 * 3 + 60, 0); }, 0},
      {"282 by the owner", [&] { return Remove(ann, REQ_dbEvInstCommentRemove, Inst(2)); }, 0},
      {"282 nothing left", [&] { return Remove(ann, REQ_dbEvInstCommentRemove, Inst(2)); }, CAL_NO_STREAM},
  };
  // Uses EXPECT so that a failed case is reported with its name and the sequence still runs on to
  // the end.
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), c.want) << c.what;
  }
  EXPECT_NE(newComment, 0u);
  EXPECT_NE(newFile, 0u);
  for (const std::uint32_t id : refusedUploads) EXPECT_NE(id, 0u);  // answered although refused

  // 281 with an empty body removes the comment and answers stream 0.
  std::uint32_t none = 99;
  // The comment was removed by the last cases, so a new one is stored first. Otherwise the empty
  // body would have nothing to remove.
  ASSERT_EQ(Replace(ann, Inst(1), "again", &newComment), 0u);
  EXPECT_EQ(Replace(ann, Inst(1), "", &none), 0u);
  EXPECT_EQ(none, 0u);
  for (TrHandle* trh : {&ann, &bob, &room, &nobody}) Close(*trh);
  StopEngine();

  engtest::NodeSession s(nodeDir_, 1);
  EventRec stored{};
  ASSERT_EQ(EventGetByXEventId(s.ctx(), id_.id, 1, &stored), 0u);
  // The refused writes carried the same new title, but the owner's write succeeded, so the title
  // must be the changed one.
  EXPECT_STREQ(stored.title, "Budget 2024");
  EXPECT_EQ(stored.commentStream, 0u);
  EXPECT_EQ(stored.attachment.streamId, 0u);
  EXPECT_TRUE(SameItem(stored.modifier, XItemId{Ann(), 1}));
  InstanceRec second{};
  ASSERT_EQ(InstanceGetByXInstanceId(s.ctx(), id_.id, 1, 2, &second), 0u);
  // 2070 is the 2040 from creation plus the 30 minutes of the owner's write; the attendee's
  // attempt changed nothing.
  EXPECT_EQ(second.start, kMonday + 2070);
  // The time change moved Bob's first attendance, and with it its day.
  AttendeeRec bobs{};
  ASSERT_EQ(AttendeeGetByXAttendeeId(s.ctx(), {Inst(1), {Bob(), 1}}, &bobs), 0u);
  EXPECT_EQ(bobs.start, kMonday + 1440 * 3 + 60);
  // The start is 3 * 1440 + 60 minutes after kMonday, three full days later, so the day number
  // goes from 12001 to 12004.
  EXPECT_EQ(bobs.day, 12004);
  // Bob's earlier reply had set this element to 0, so the 1 was put back by the time change.
  EXPECT_EQ(bobs.attendeeFlags[61 - 56], 1);  // asked to answer again
  AttendeeRec cids{};
  EXPECT_EQ(AttendeeGetByXAttendeeId(s.ctx(), {Inst(1), {Cid(), 1}}, &cids), 0u);
  // Cid was added before the time change and has to move along with the existing attendees.
  EXPECT_EQ(cids.day, 12004);
  // Every stream is gone: the replaced and removed ones, and every upload of
  // a refused replacement.
  EXPECT_NE(d_recfrst(kalvor::STREAMREC, s.ctx().task, s.ctx().nodeDb), 0);
}

}  // namespace
