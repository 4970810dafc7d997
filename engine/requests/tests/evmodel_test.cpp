// A randomised run of event creations (holidays among them), changes of
// times, attendees, event, instance and attendee records, comments and
// attached files, copies, deletions, residue deletions and new users, by
// several users, some working on behalf of others with random designate
// rights and some holding the holiday right, against a running engine. A
// model predicts every status; a refused request must change nothing. After
// each step the agendas the step can have changed (of everybody attending
// the events it named, before and after) are read over the wire and must
// equal the model's; every few steps all agendas are. What the agendas do not
// show is read back: the records a write touched, the stream a replacement
// touched, and at every walk every event's streams. Every hundred steps (and
// at the end) the engine is stopped and the consistency walk reads the node
// directly; the streams left must be exactly the events' ones. The seed is
// printed on failure; KAL_EVMODEL_SEED replays another.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "consistency.h"
#include "caldb/security.h"
#include "evmodel_model.h"
#include "evmodel_wire.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "security_rights.h"
#include "protocol/kal_requests.h"

namespace {

using engtest::Call;
using evmodel::Attendance;
using evmodel::kNoRight;
using evmodel::Xi;

// The whole run in the plain build; the sanitizer build, several times
// slower per request, walks the first 400 steps of the same sequence.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSteps = 400;
#else
constexpr int kSteps = 2000;
#endif
constexpr int kWalkEvery = 100;
constexpr int kAllAgendasEvery = 20;
constexpr int kMostNewUsers = 6;
constexpr std::uint32_t kFirstDay = 200000;  // minutes: far from the reminder window's lower end
constexpr std::uint32_t kDesignate = 2;
constexpr MV_Status kPageTooSmall = CAL_RD_PAGE_TOO_SMALL;
constexpr MV_Status kInstanceInvalid = CAL_INSTANCE_INVALID;
constexpr MV_Status kAttendeeInvalid = CAL_ATTENDEE_INVALID;
constexpr MV_Status kNothingToRemove = CAL_NO_STREAM;
constexpr MV_Status kAttachmentInvalid = CAL_ATTACHMENT_INVALID;
constexpr std::uint32_t kRefused = 0x0FFFFFFCu;  // every bit of 2 to 27, not the designate bit
constexpr std::uint32_t kHolidayRight = 0x10;    // operator-granted: change holidays
constexpr std::uint32_t kPage = 1u << 20;        // an agenda in one page

struct Actor {
  TrHandle trh = TR_NULL;
  std::uint16_t self = 0;
  std::uint16_t acting = 0;
};

class EventModel : public evwire::EventWire {
 protected:
  void SetUp() override {
    EventWire::SetUp();
    const char* env = std::getenv("KAL_EVMODEL_SEED");
    seed_ = env != nullptr ? static_cast<std::uint32_t>(std::strtoul(env, nullptr, 10)) : 20261215u;
    rng_.seed(seed_);
    users_ = {Ann(), Bob(), Cid()};
    items_ = {Ann(), Bob(), Cid(), Room()};
    // Designate rights, granted by each user to each other one, and the
    // holiday right, granted by the SYSOP to one or two users, with the
    // security operation while the engine is down.
    StopEngine();
    {
      engtest::NodeSession s(nodeDir_, 1);
      for (std::uint16_t grantor : users_) {
        s.ctx().actingItem = s.ctx().signedOnItem = {grantor, 1};
        for (std::uint16_t grantee : users_) {
          if (grantee == grantor) continue;
          const bool may = Pick(2) == 0;
          may_[{grantor, grantee}] = may;
          kalvor::SecurityRec rec{};
          rec.securityKey = {{grantor, 1}, {grantee, 1}, 2};
          rec.rights[0] = may ? kDesignate : kRefused;
          ASSERT_EQ(db_SecurityCreate(s.ctx(), 0, rec), 0u);
        }
      }
      std::vector<std::uint16_t> order = users_;
      std::shuffle(order.begin(), order.end(), rng_);
      s.ctx().actingItem = s.ctx().signedOnItem = {1, 1};
      for (std::uint32_t i = 0, n = 1 + Pick(2); i < n; ++i) {
        model_.holidayRight.insert(order[i]);
        kalvor::SecurityRec rec{};
        rec.securityKey = {{1, 1}, {order[i], 1}, SECURITY_SYSOP_GRANTED};
        rec.rights[0] = kHolidayRight;
        ASSERT_EQ(db_SecurityCreate(s.ctx(), 0, rec), 0u);
      }
      streamsBefore_ = engtest::RecordCount(s.ctx(), kalvor::STREAMREC);
    }
    // The agendas are read after every step: their result sets live in the
    // session's index file rather than in a database with a commit each.
    WriteIni("ndx = TRUE\n");
    engine_ = Start();
    Connect();
  }
  void TearDown() override {
    Disconnect();
    EventWire::TearDown();
  }

  // The SYSOP's session reads for all: a user sees of another's agenda only
  // what its rights grant.
  void Connect() {
    for (std::uint16_t u : users_) actors_.push_back({Session(u), u, u});
    reader_ = Sysop();
  }
  void Disconnect() {
    for (Actor& a : actors_) Close(a.trh);
    actors_.clear();
    reader_ = TR_NULL;
    if (sysop_ != TR_NULL) Close(sysop_);
    sysop_ = TR_NULL;
  }
  TrHandle Sysop() {
    if (sysop_ == TR_NULL) sysop_ = Session(1);
    return sysop_;
  }

  std::uint32_t Pick(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_); }
  template <typename T>
  T PickOf(const std::vector<T>& v) {
    return v[Pick(static_cast<std::uint32_t>(v.size()))];
  }
  std::uint32_t When() { return kFirstDay + Pick(30 * 1440); }
  std::uint32_t Duration() { return Pick(4) == 0 ? 1440 + Pick(3000) : 15 + Pick(300); }
  // What the engine stores of a span's duration in an event of class `cls`.
  static std::uint32_t Stored(std::uint16_t cls, std::uint32_t duration) {
    return evmodel::TimelessClass(cls) ? 1 : duration;
  }

  // A random existing (event, instance), or false when there is none: half
  // the time one of the events the acting item may change, when it has any.
  // The event is one whose agendas the step may change.
  bool SomeInstance(const Actor& a, std::uint32_t* event, std::uint16_t* instance) {
    if (model_.events.empty()) return false;
    std::vector<std::uint32_t> ids;
    if (Pick(2) == 0) {
      for (const auto& [id, e] : model_.events)
        if (model_.ChangeStatus(id, a.acting) == 0) ids.push_back(id);
    }
    if (ids.empty())
      for (const auto& [id, e] : model_.events) ids.push_back(id);
    const auto e = model_.events.find(PickOf(ids));
    auto i = e->second.instances.begin();
    std::advance(i, Pick(static_cast<std::uint32_t>(e->second.instances.size())));
    *event = e->first;
    *instance = i->first;
    Touch(*event);
    return true;
  }
  // Everybody who attends the event now (and, when read again after the
  // step, then) may see a changed agenda.
  void Touch(std::uint32_t event) {
    touched_.insert(event);
    const std::set<std::uint16_t> now = model_.Attendees(event);
    changed_.insert(now.begin(), now.end());
  }
  static std::string Id(std::uint32_t event, std::uint16_t instance) {
    return std::to_string(event) + "/" + std::to_string(instance);
  }

  // ---- the steps; each returns a description for the failure trace

  std::string WorkOnBehalf(Actor& a) {
    const std::uint16_t target = PickOf(users_);
    const KalU32 mode{0};
    const KalXItemId id{target, 1};
    MV_Status status = 1;
    EXPECT_EQ(Call(a.trh, REQ_dbWorkOnBehalfOf, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XITEMID, &id)},
                   {TrGetStruct<I_ERRCODE>(&status)}),
              0u);
    const bool may = target == a.self || may_[{target, a.self}];
    EXPECT_EQ(status, may ? 0u : kNoRight);
    Tally("work on behalf", status);
    if (status == 0) a.acting = target;
    return "work on behalf of " + std::to_string(target);
  }

  // An ordinary or timeless event, or a holiday (class 1 with chosen
  // attendees, class 2 with every user), which needs the holiday right.
  std::string CreateEvent(Actor& a) {
    evmodel::Event e;
    const std::uint32_t kind = Pick(10);
    e.cls = kind < 7    ? 0
            : kind == 7 ? static_cast<std::uint16_t>(3 + Pick(2))
                        : static_cast<std::uint16_t>(kind - 7);
    const bool holiday = evmodel::HolidayClass(e.cls);
    e.owner = holiday ? evmodel::kHolidayOwner : a.acting;
    e.access = Pick(2) == 0 ? 3 : 0;
    std::vector<std::uint16_t> attendees;
    for (std::uint16_t item : items_)
      if (Pick(2) == 0) attendees.push_back(item);
    if (attendees.empty()) attendees.push_back(a.acting);
    // A class-2 event takes every user; naming any is refused.
    const bool named = e.cls == 2 && Pick(6) == 0;
    std::vector<std::uint16_t> sent = e.cls == 2 && !named ? std::vector<std::uint16_t>{} : attendees;
    if (e.cls == 2) attendees = users_;
    std::vector<evwire::Occurrence> occurrences;
    const std::uint32_t n = 1 + Pick(3);
    for (std::uint16_t i = 1; i <= n; ++i) {
      const std::uint32_t duration = Duration();
      evmodel::Instance inst{When(), Stored(e.cls, duration), {attendees.begin(), attendees.end()}};
      occurrences.push_back({inst.start, duration, 0});
      e.instances[i] = inst;
    }
    if (Pick(3) == 0) e.comment = "notes " + std::to_string(Pick(1000));
    if (Pick(4) == 0) e.attachment = std::string(1 + Pick(3000), 'a');
    kalvor::EventRec rec = Event(e.cls, "Random");
    rec.access = e.access;
    KalXId id{};
    const MV_Status st =
        Create(a.trh, rec, sent, occurrences, e.comment.value_or(""), e.attachment.value_or(""), &id);
    const MV_Status expected = holiday && !model_.holidayRight.contains(a.acting) ? kNoRight
                               : named                                            ? evmodel::kClassTwoAttendee
                                                                                  : 0;
    EXPECT_EQ(st, expected);
    Tally(holiday ? "create a holiday" : "create", st);
    if (st == 0) {
      model_.events[id.id] = e;
      Touch(id.id);
      fresh_.insert(id.id);
    }
    return "create event " + std::to_string(id.id) + " of class " + std::to_string(e.cls) + " with " +
           std::to_string(n) + " instances";
  }

  std::string ChangeTime(Actor& a) {
    std::uint32_t event = 0;
    std::uint16_t instance = 0;
    if (!SomeInstance(a, &event, &instance)) return CreateEvent(a);
    const std::uint32_t start = When(), duration = Duration();
    const KalU32 mode{0}, s{start}, d{duration};
    const KalXInstanceId xi = Xi(event, instance);
    MV_Status status = 1;
    EXPECT_EQ(Call(a.trh, REQ_dbEvInstSimpleTimeChg,
                   {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XINSTANCEID, &xi), TrPutStruct(I_TIME, &s),
                    TrPutStruct(278, &d)},
                   {TrGetStruct<I_ERRCODE>(&status)}),
              0u);
    EXPECT_EQ(status, model_.ChangeStatus(event, a.acting));
    Tally("move", status);
    if (status == 0) {
      evmodel::Event& e = model_.events[event];
      e.instances[instance].start = start;
      e.instances[instance].duration = Stored(e.cls, duration);
    }
    return "move " + Id(event, instance);
  }

  std::string AddAttendee(Actor& a) {
    std::uint32_t event = 0;
    std::uint16_t instance = 0;
    if (!SomeInstance(a, &event, &instance)) return CreateEvent(a);
    std::vector<std::uint16_t> absent;
    for (std::uint16_t item : items_)
      if (!model_.events[event].instances[instance].attendees.contains(item)) absent.push_back(item);
    if (absent.empty()) return ChangeTime(a);
    const std::uint16_t item = PickOf(absent);
    changed_.insert(item);
    const KalU32 mode{0x80000000u};
    const KalXInstanceId xi = Xi(event, instance);
    const KalXItemId id{item, 1};
    MV_Status status = 1;
    EXPECT_EQ(Call(a.trh, REQ_dbEvInstAttAdd,
                   {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XINSTANCEID, &xi), TrPutStruct(I_XITEMID, &id)},
                   {TrGetStruct<I_ERRCODE>(&status)}),
              0u);
    EXPECT_EQ(status, model_.ChangeStatus(event, a.acting));
    Tally("add attendee", status);
    if (status == 0) model_.events[event].instances[instance].attendees.insert(item);
    return "add " + std::to_string(item) + " to " + Id(event, instance);
  }

  std::string Delete(Actor& a) {
    std::uint32_t event = 0;
    std::uint16_t instance = 0;
    if (!SomeInstance(a, &event, &instance)) return CreateEvent(a);
    std::uint16_t item = 0;
    const std::uint32_t kind = Pick(3);
    if (kind == 0) instance = 0;
    if (kind == 2) {
      const auto& attendees = model_.events[event].instances[instance].attendees;
      item = PickOf(std::vector<std::uint16_t>(attendees.begin(), attendees.end()));
    }
    const KalU32 mode{0};
    const KalXId xe{event, 1};
    const KalU16 n{instance};
    const KalXItemId id{item, static_cast<std::uint16_t>(item == 0 ? 0 : 1)};
    MV_Status status = 1;
    EXPECT_EQ(Call(a.trh, REQ_dbEventDeleteById,
                   {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XEVENTID, &xe), TrPutStruct(I_INSTANCEID, &n),
                    TrPutStruct(I_XITEMID, &id)},
                   {TrGetStruct<I_ERRCODE>(&status)}),
              0u);
    EXPECT_EQ(status, model_.DeleteStatus(event, a.acting, item));
    Tally(kind == 0 ? "delete event" : kind == 1 ? "delete instance" : "delete attendance", status);
    if (status == 0) model_.Delete(event, instance, item);
    return "delete " + Id(event, instance) + "/" + std::to_string(item);
  }

  std::string Copy(Actor& a) {
    std::uint32_t event = 0;
    std::uint16_t instance = 0;
    if (!SomeInstance(a, &event, &instance)) return CreateEvent(a);
    const bool same = Pick(2) == 0;
    const std::uint32_t start = When();
    const KalU32 mode{(same ? 1u : 0u) | 0x80000000u}, s{start};
    const KalXInstanceId xi = Xi(event, instance);
    KalXInstanceId made{};
    MV_Status status = 1;
    EXPECT_EQ(Call(a.trh, REQ_dbEvInstCopy,
                   {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XINSTANCEID, &xi), TrPutStruct(I_TIME, &s)},
                   {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_XINSTANCEID, &made)}),
              0u);
    EXPECT_EQ(status, model_.CopyStatus(event, instance, a.acting, same));
    Tally(same ? "copy into the event" : "copy as a new event", status);
    if (status == 0) {
      if (same) {
        EXPECT_EQ(made.event.id, event);
        EXPECT_FALSE(model_.events[event].instances.contains(made.instanceId)) << "a new instance id";
        evmodel::Instance copy = model_.events[event].instances[instance];
        copy.start = start;
        model_.events[event].instances[made.instanceId] = copy;
      } else {
        EXPECT_FALSE(model_.events.contains(made.event.id)) << "a new event id";
        EXPECT_EQ(made.instanceId, 1);
        model_.events[made.event.id] = model_.CopyOut(event, instance, a.acting, start);
        Touch(made.event.id);
        fresh_.insert(made.event.id);
      }
    }
    return std::string(same ? "copy into " : "copy out of ") + Id(event, instance) + " -> " +
           Id(made.event.id, made.instanceId);
  }

  // The event record as read, a title and the access changed, now and then
  // the comment dropped by naming none; read back, it holds what was
  // written, or what it held when the write was refused.
  std::string EventWrite(Actor& a) {
    std::uint32_t event = 0;
    std::uint16_t instance = 0;
    if (!SomeInstance(a, &event, &instance)) return CreateEvent(a);
    evmodel::Event& e = model_.events[event];
    kalvor::EventRec before{};
    EXPECT_EQ(evmodel::EventRead(reader_, event, &before), 0u);
    kalvor::EventRec rec = before;
    std::snprintf(rec.title, sizeof rec.title, "Title %u", Pick(100000));
    rec.access = rec.access == 3 ? 0 : 3;
    const bool drop = e.comment && Pick(3) == 0;
    if (drop) rec.commentStream = 0;
    const MV_Status status = evmodel::RecordWrite(a.trh, REQ_dbEventWrite, I_EVENT, rec);
    EXPECT_EQ(status, model_.ChangeStatus(event, a.acting));
    Tally("write event", status);
    kalvor::EventRec after{};
    EXPECT_EQ(evmodel::EventRead(reader_, event, &after), 0u);
    const kalvor::EventRec& expected = status == 0 ? rec : before;
    EXPECT_STREQ(after.title, expected.title);
    EXPECT_EQ(after.access, expected.access);
    EXPECT_EQ(after.commentStream, expected.commentStream);
    EXPECT_EQ(after.attachment.streamId, expected.attachment.streamId);
    if (status == 0) {
      e.access = rec.access;
      if (drop) e.comment.reset();
    }
    return "write event " + std::to_string(event) + (drop ? " without its comment" : "");
  }

  // The instance record as read with its flags or a text changed, or with
  // its attendee count, which no write may change.
  std::string InstanceWrite(Actor& a) {
    std::uint32_t event = 0;
    std::uint16_t instance = 0;
    if (!SomeInstance(a, &event, &instance)) return CreateEvent(a);
    kalvor::InstanceRec before{};
    EXPECT_EQ(evmodel::InstanceRead(reader_, event, instance, &before), 0u);
    kalvor::InstanceRec rec = before;
    const bool invalid = Pick(4) == 0;
    rec.instanceFlags ^= 1;
    std::snprintf(rec.text_36, sizeof rec.text_36, "Room %u", Pick(1000));
    if (invalid) ++rec.attendeeCount;
    const MV_Status status = evmodel::RecordWrite(a.trh, REQ_dbEvInstWrite, I_INSTANCE, rec);
    MV_Status expected = model_.ChangeStatus(event, a.acting);
    if (expected == 0 && invalid) expected = kInstanceInvalid;
    EXPECT_EQ(status, expected);
    Tally(invalid ? "write instance, count changed" : "write instance", status);
    kalvor::InstanceRec after{};
    EXPECT_EQ(evmodel::InstanceRead(reader_, event, instance, &after), 0u);
    const kalvor::InstanceRec& wanted = status == 0 ? rec : before;
    EXPECT_EQ(after.instanceFlags, wanted.instanceFlags);
    EXPECT_STREQ(after.text_36, wanted.text_36);
    EXPECT_EQ(after.attendeeCount, before.attendeeCount);
    return "write instance " + Id(event, instance) + (invalid ? " with another count" : "");
  }

  // An attendee record as read with the attendee's own answer changed (its
  // reply bytes and reminder) or the organiser's marks: the attendee may
  // change only the first, anybody else who may change the event only the
  // second, and the owner its own record both ways.
  std::string AttendeeWrite(Actor& a) {
    std::uint32_t event = 0;
    std::uint16_t instance = 0;
    if (!SomeInstance(a, &event, &instance)) return CreateEvent(a);
    const evmodel::Event& e = model_.events[event];
    const auto& attendees = e.instances.at(instance).attendees;
    std::vector<std::uint16_t> choice(attendees.begin(), attendees.end());
    // The acting item's own record half the time, when it has one.
    const std::uint16_t item = attendees.contains(a.acting) && Pick(2) == 0 ? a.acting : PickOf(choice);
    KalEventAttend before{};
    EXPECT_EQ(evmodel::AttendeeRead(reader_, event, instance, item, &before), 0u);
    KalEventAttend rec = before;
    const bool reply = Pick(2) == 0;
    if (reply) {
      rec.attendeeFlags[58 - 56] ^= 1;
      rec.reminder.lead += 5;
    } else {
      rec.attendeeFlags[56 - 56] ^= 1;
      rec.attendeeFlags[60 - 56] ^= 1;
    }
    const MV_Status status = evmodel::RecordWrite(a.trh, REQ_dbEvInstAttWrite, I_EVENTATTEND, rec);
    const bool self = item == a.acting;
    MV_Status expected = self ? 0 : model_.ChangeStatus(event, a.acting);
    if (expected == 0 && !(self && e.owner == a.acting) && reply != self) expected = kAttendeeInvalid;
    EXPECT_EQ(status, expected);
    Tally(std::string(self ? "write own attendance" : "write another's attendance") +
              (reply ? ", reply" : ", marks"),
          status);
    KalEventAttend after{};
    EXPECT_EQ(evmodel::AttendeeRead(reader_, event, instance, item, &after), 0u);
    const KalEventAttend& wanted = status == 0 ? rec : before;
    EXPECT_EQ(std::memcmp(after.attendeeFlags, wanted.attendeeFlags, sizeof after.attendeeFlags), 0);
    EXPECT_EQ(after.reminder.lead, wanted.reminder.lead);
    return "write attendance of " + std::to_string(item) + " at " + Id(event, instance) +
           (reply ? " (reply)" : " (marks)");
  }

  // A comment or attached file replaced (an empty body removes it; an
  // attachment description outside the rule is refused) or removed; the
  // stream is read back.
  std::string StreamChange(Actor& a, bool attachment) {
    std::uint32_t event = 0;
    std::uint16_t instance = 0;
    if (!SomeInstance(a, &event, &instance)) return CreateEvent(a);
    evmodel::Event& e = model_.events[event];
    std::optional<std::string>& held = attachment ? e.attachment : e.comment;
    const std::string what = attachment ? "attached file" : "comment";
    const bool remove = Pick(3) == 0;
    MV_Status expected = model_.ChangeStatus(event, a.acting);
    MV_Status status = 1;
    std::string body;
    if (remove) {
      status = evmodel::StreamRemove(a.trh, attachment ? REQ_dbEvInstAttachRemove : REQ_dbEvInstCommentRemove,
                                     event, instance);
      if (expected == 0 && !held) expected = kNothingToRemove;
      Tally("remove " + what, status);
    } else {
      body = Pick(5) == 0 ? "" : std::string(1 + Pick(2000), static_cast<char>('b' + Pick(20)));
      kalvor::Attachment description{};
      description.u32_0 = 1;
      description.kind = 1;
      description.code = 1;
      const bool invalid = attachment && Pick(5) == 0;
      if (invalid) description.kind = 7;
      status = evmodel::StreamReplace(a.trh, event, instance, body, attachment ? &description : nullptr);
      if (expected == 0 && invalid) expected = kAttachmentInvalid;
      Tally("replace " + what + (invalid ? ", description refused" : ""), status);
    }
    EXPECT_EQ(status, expected);
    if (status == 0) held = remove || body.empty() ? std::nullopt : std::optional<std::string>(body);
    CheckStream(event, attachment);
    return std::string(remove ? "remove " : "replace ") + what + " of " + Id(event, instance);
  }

  // The stream of the event (any instance names it) as the model holds it.
  void CheckStream(std::uint32_t event, bool attachment) {
    const evmodel::Event& e = model_.events.at(event);
    std::optional<std::string> bytes;
    const MV_Status st = evmodel::StreamRead(reader_, attachment, event, e.instances.begin()->first, &bytes);
    const std::optional<std::string>& held = attachment ? e.attachment : e.comment;
    EXPECT_EQ(st, held ? 0u : kNothingToRemove) << "event " << event << (attachment ? " attachment" : " comment");
    EXPECT_EQ(bytes, held) << "event " << event << (attachment ? " attachment" : " comment");
  }

  // The SYSOP clears what is left of an event (of a gone one too); anybody
  // else is refused.
  std::string ResidueDelete(Actor& a) {
    std::uint32_t event = 0;
    std::uint16_t instance = 0;
    const bool gone = !SomeInstance(a, &event, &instance) || Pick(5) == 0;
    if (gone) event = 1000000 + Pick(1000);
    const bool sysop = Pick(2) == 0;
    const MV_Status status = evmodel::ResidueDelete(sysop ? Sysop() : a.trh, event);
    EXPECT_EQ(status, sysop ? 0u : kNoRight);
    Tally(gone ? "residue delete of nothing" : "residue delete", status);
    if (status == 0) model_.events.erase(event);
    return "residue delete " + std::to_string(event) + (sysop ? " by the SYSOP" : "");
  }

  // The SYSOP adds a user, who attends every holiday.
  std::string NewUser(Actor& a) {
    if (newUsers_ >= kMostNewUsers) return CreateEvent(a);
    std::uint16_t item = 0;
    const MV_Status status = evmodel::ItemAllocate(Sysop(), ITEM_USER, &item);
    EXPECT_EQ(status, 0u);
    Tally("new user", status);
    if (status == 0) {
      ++newUsers_;
      users_.push_back(item);
      items_.push_back(item);
      model_.UserAdded(item);
      changed_.insert(item);
    }
    return "new user " + std::to_string(item);
  }

  // ---- the agendas over the wire: one selection of the items, paged to
  // its end, then the set deleted.
  std::vector<Attendance> WireAgendas(const std::set<std::uint16_t>& items) {
    std::vector<Attendance> all;
    if (items.empty()) return all;  // no item at all would select everybody's
    const KalU32 mode{0}, zero{0}, count{static_cast<std::uint32_t>(items.size())};
    std::vector<KalXItemId> ids;
    for (std::uint16_t item : items) ids.push_back({item, 1});
    std::vector<TrPutItem> in = {TrPutStruct(I_MODE, &mode), TrPutStruct(289, &zero),
                                 TrPutStruct(289, &zero),    TrPutStruct(289, &zero),
                                 TrPutStruct(I_TIME, &zero), TrPutStruct(I_TIME, &zero),
                                 TrPutStruct(I_U32, &count)};
    for (const KalXItemId& id : ids) in.push_back(TrPutStruct(I_XITEMID, &id));
    MV_Status status = 1;
    KalU32 setId{}, found{};
    EXPECT_EQ(Call(reader_, REQ_dbAttendSelect, in,
                   {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(264, &setId), TrGetStruct(I_U32, &found)}),
              0u);
    EXPECT_EQ(status, 0u);
    if (status != 0) return all;
    std::uint32_t size = kPage;
    for (std::uint32_t kind = 1;;) {
      const KalU32 k{kind}, maximum{size};
      const KalU8 no{0}, yes{1};
      TrHeader req{REQ_dbAttendEnum, 0, 0};
      const TrPutItem put[] = {TrPutStruct(262, &k),         TrPutStruct(I_MODE, &mode),
                               TrPutStruct(264, &setId),     TrPutStruct(I_U8, &no),
                               TrPutStruct(I_U8, &no),       TrPutStruct(I_U8, &yes),
                               TrPutStruct(I_U32, &maximum), TrPutEnd()};
      EXPECT_EQ(PutTrRequestVarg(reader_, &req, put), 0u);
      TrHeader resp;
      KalU32 needed{}, n{};
      const TrGetItem head[] = {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_U32, &needed),
                                TrGetStruct(I_U32, &n), TrGetEnd()};
      EXPECT_EQ(GetTrResponseVarg(reader_, &resp, head), 0u);
      if (status == kPageTooSmall) {  // one event's attendances need more: ask again with what it needs
        KalU8 ended{};
        const TrGetItem rest[] = {TrGetStruct(I_U8, &ended), TrGetEnd()};
        EXPECT_EQ(GetTrDataFVarg(reader_, rest), 0u);
        EXPECT_GT(needed.value, size);
        if (needed.value <= size || HasFailure()) break;
        size = needed.value;
        continue;
      }
      EXPECT_EQ(status, 0u);
      for (std::uint32_t i = 0; i < n.value; ++i) {
        KalEventAttend att{};
        const TrGetItem one[] = {TrGetStruct(I_EVENTATTEND, &att), TrGetEnd()};
        EXPECT_EQ(GetTrDataFVarg(reader_, one), 0u);
        all.emplace_back(att.xAttendeeId.item.itemId, att.xAttendeeId.instance.event.id,
                         att.xAttendeeId.instance.instanceId, att.start, att.duration);
      }
      KalU8 ended{};
      const TrGetItem tail[] = {TrGetStruct(I_U8, &ended), TrGetEnd()};
      EXPECT_EQ(GetTrDataFVarg(reader_, tail), 0u);
      if (ended.value != 0 || status != 0 || HasFailure()) break;
      kind = 2;
    }
    EXPECT_EQ(all.size(), found.value) << "the selection's count";
    EXPECT_EQ(Call(reader_, REQ_dbSetDeleteById, {TrPutStruct(I_MODE, &mode), TrPutStruct(264, &setId)},
                   {TrGetStruct<I_ERRCODE>(&status)}),
              0u);
    EXPECT_EQ(status, 0u);
    std::sort(all.begin(), all.end());
    return all;
  }

  // The streams of the events made since the last walk (a change of a
  // stream is read back at once), then with the engine stopped the walk of
  // the node, and the streams left must be the events' ones alone; every
  // session acts for itself again afterwards.
  void Walk() {
    for (std::uint32_t id : fresh_) {
      if (!model_.events.contains(id)) continue;
      CheckStream(id, false);
      CheckStream(id, true);
    }
    fresh_.clear();
    Disconnect();
    StopEngine();
    {
      engtest::NodeSession s(nodeDir_, 1);
      std::vector<std::string> faults;
      EXPECT_EQ(EventSideConsistencyWalk(s.ctx(), &faults), 0u);
      EXPECT_EQ(faults, std::vector<std::string>{});
      EXPECT_EQ(engtest::RecordCount(s.ctx(), kalvor::STREAMREC), streamsBefore_ + model_.StreamCount())
          << "an orphan stream";
    }
    engine_ = Start();
    Connect();
  }

  // Per kind of step: how many were done and how many refused.
  void Tally(const std::string& kind, MV_Status status) {
    auto& [done, refused] = tally_[kind];
    ++(status == 0 ? done : refused);
  }
  std::map<std::string, std::pair<int, int>> tally_;

  std::uint32_t seed_ = 0;
  std::mt19937 rng_;
  std::vector<std::uint16_t> users_, items_;
  std::map<std::pair<std::uint16_t, std::uint16_t>, bool> may_;  // (grantor, grantee)
  std::vector<Actor> actors_;
  TrHandle reader_ = TR_NULL, sysop_ = TR_NULL;
  evmodel::Model model_;
  std::size_t streamsBefore_ = 0;
  int newUsers_ = 0;
  std::set<std::uint32_t> touched_;  // the events the step named or made
  std::set<std::uint32_t> fresh_;    // the events made since the last walk
  std::set<std::uint16_t> changed_;  // the items whose agendas it may have changed
};

TEST_F(EventModel, AgendasFollowTheModelThroughRandomChanges) {
  using Step = std::function<std::string(Actor&)>;
  struct Kind {
    int weight;
    Step step;
  };
  // Creations outweigh deletions while the node is small.
  const auto steps = [&](bool grow) {
    return std::vector<Kind>{
        {6, [&](Actor& a) { return WorkOnBehalf(a); }},
        {grow ? 36 : 8, [&](Actor& a) { return CreateEvent(a); }},
        {6, [&](Actor& a) { return ChangeTime(a); }},
        {7, [&](Actor& a) { return AddAttendee(a); }},
        {grow ? 10 : 18, [&](Actor& a) { return Delete(a); }},
        {12, [&](Actor& a) { return Copy(a); }},
        {4, [&](Actor& a) { return EventWrite(a); }},
        {4, [&](Actor& a) { return InstanceWrite(a); }},
        {7, [&](Actor& a) { return AttendeeWrite(a); }},
        {5, [&](Actor& a) { return StreamChange(a, false); }},
        {5, [&](Actor& a) { return StreamChange(a, true); }},
        {2, [&](Actor& a) { return ResidueDelete(a); }},
        {1, [&](Actor& a) { return NewUser(a); }},
    };
  };
  const std::vector<Kind> growing = steps(true), steady = steps(false);
  for (int step = 1; step <= kSteps && !HasFailure(); ++step) {
    Actor& a = actors_[Pick(static_cast<std::uint32_t>(actors_.size()))];
    const std::vector<Kind>& kinds = model_.events.size() < 15 ? growing : steady;
    int total = 0;
    for (const Kind& k : kinds) total += k.weight;
    int roll = static_cast<int>(Pick(static_cast<std::uint32_t>(total)));
    const Kind* chosen = &kinds.front();
    for (const Kind& k : kinds) {
      if (roll < k.weight) {
        chosen = &k;
        break;
      }
      roll -= k.weight;
    }
    touched_.clear();
    changed_.clear();
    const std::string what = chosen->step(a);
    for (std::uint32_t event : touched_) {
      const std::set<std::uint16_t> now = model_.Attendees(event);
      changed_.insert(now.begin(), now.end());
    }
    if (step % kAllAgendasEvery == 0) changed_.insert(items_.begin(), items_.end());
    EXPECT_EQ(WireAgendas(changed_), model_.Agendas(changed_))
        << "step " << step << " by " << a.self << " acting for " << a.acting << ": " << what;
    if (step % kWalkEvery == 0) Walk();  // the last step's walk is the final one
    if (HasFailure())
      std::cerr << "replay with KAL_EVMODEL_SEED=" << seed_ << " (failed at step " << step << ")\n";
  }
  // The run must have taken both roads of every kind of step that rights
  // decide; creations of ordinary events and new users are never refused.
  for (const char* kind : {"work on behalf", "move", "add attendee", "delete event", "delete instance",
                           "delete attendance", "copy into the event", "copy as a new event", "create a holiday",
                           "write event", "write instance", "write another's attendance, marks", "replace comment",
                           "remove comment", "replace attached file", "remove attached file", "residue delete"}) {
    EXPECT_GT(tally_[kind].first, 0) << kind;
    EXPECT_GT(tally_[kind].second, 0) << kind;
  }
  for (const char* kind : {"write instance, count changed", "write own attendance, marks",
                           "replace attached file, description refused", "residue delete of nothing"})
    EXPECT_GT(tally_[kind].second, 0) << kind;
  EXPECT_GT(tally_["create"].first, 0);
  EXPECT_EQ(tally_["create"].second, 0);
  EXPECT_GT(tally_["new user"].first, 0);
  for (const auto& [kind, n] : tally_)
    std::cout << kind << ": " << n.first << " done, " << n.second << " refused\n";
}

}  // namespace
