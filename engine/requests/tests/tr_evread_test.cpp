// Event reads, agenda selections and their pages over the wire against a
// real kalengd: an event created with request 265 read back whole with its
// streams, its owner's attendances selected, a week's agenda selected, paged
// to its end flag and deleted, and the refusals of malformed selection
// requests, after which the connection goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "caldb/events.h"
#include "caldb/idtypes.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "evwire_fixture.h"
#include "schema/records.h"
#include "protocol/kal_requests.h"

namespace {

using kalvor::Attachment;
using kalvor::EventRec;
using kalvor::InstanceRec;
using kalvor::XEventId;
using kalvor::XInstanceId;
using kalvor::XItemId;

// Works out to 17,280,000, so the offsets the tests add, the largest being kWeek + 600 = 10,680,
// stay far inside 32 bits.
constexpr std::uint32_t kMonday = 12000 * 1440;  // a day in 2023, in minutes
constexpr std::uint32_t kWeek = 7 * 1440;

using evwire::Answer;

// Each helper sends one request and unpacks its reply in wire order. Select makes a stored set and
// hands back its id, Enum reads that set page by page, and SetDelete drops it. The set id is what
// ties the three together, so a test must select first and can't enumerate once the set is
// deleted.
class EventReadWire : public evwire::EventWire {
 protected:
  // Request 269 for `items` over [start, end] (mode 1 only counts).
  MV_Status Select(TrHandle trh, const std::vector<std::uint16_t>& items, std::uint32_t start, std::uint32_t end,
                   std::uint32_t* setId, std::uint32_t* count, std::uint32_t mode = 0) {
    const KalU32 m{mode}, zero{0}, ws{start}, we{end};
    // The item count goes out just ahead of the ids and is taken from the vector, so this helper
    // can't send a count that disagrees with its ids. The malformed cases further down build their
    // request by hand for that reason.
    const std::uint32_t n = static_cast<std::uint32_t>(items.size());
    std::vector<KalXItemId> ids;
    // Ids are complete before the next loop takes the address of an element; growing the vector
    // after that could move the elements away from those addresses. The items are all placed on
    // node 1.
    for (std::uint16_t i : items) ids.push_back({i, 1});
    std::vector<TrPutItem> in = {TrPutStruct(I_MODE, &m), TrPutStruct(289, &zero),  TrPutStruct(289, &zero),
                                 TrPutStruct(289, &zero), TrPutStruct(I_TIME, &ws), TrPutStruct(I_TIME, &we),
                                 TrPutStruct<I_U32>(&n)};
    for (const KalXItemId& id : ids) in.push_back(TrPutStruct(I_XITEMID, &id));
    // The reply is read in the order it was sent: status, set id, count. Both outputs are written
    // whatever the status is, so callers can check that a refusal gives zeros. With mode 1 no set
    // is kept and the id comes back 0.
    Answer a(trh, REQ_dbAttendSelect, in);
    *setId = a.Get<KalU32>(264).value;
    *count = a.U32();
    return a.status();
  }
  struct Page {
    // Starts nonzero so that a page nobody filled can't pass for a success, since 0 is the success
    // status.
    MV_Status status = 1;
    std::uint32_t needed = 0;
    std::vector<EventRec> events;
    std::vector<InstanceRec> instances;
    std::vector<KalEventAttend> attendees;
    bool ended = false;
  };
  // Request 270 with every part wanted.
  static Page Enum(TrHandle trh, std::uint32_t kind, std::uint32_t setId, std::uint32_t maximum,
                   std::uint32_t code = REQ_dbAttendEnum) {
    // Kind 1 starts at the beginning of the set and kind 2 carries on from the previous page, as
    // the paging loop in the agenda test uses them. The request code can be swapped because
    // REQ_dbEventEnum is read here with the same layout.
    const KalU32 k{kind}, m{0}, s{setId}, max{maximum};
    const KalU8 yes{1};
    Answer a(trh, code,
             {TrPutStruct(262, &k), TrPutStruct(I_MODE, &m), TrPutStruct(264, &s), TrPutStruct(I_U8, &yes),
              TrPutStruct(I_U8, &yes), TrPutStruct(I_U8, &yes), TrPutStruct<I_U32>(&max.value)});
    Page p;
    p.status = a.status();
    p.needed = a.U32();
    // The three lists follow one another, each led by its own count. The count is read once, in
    // the loop's initialiser, and then exactly that many records; reading it again in the
    // condition would eat into the records.
    for (std::uint32_t i = 0, n = a.U32(); i < n; ++i) p.events.push_back(a.Get<EventRec>(I_EVENT));
    for (std::uint32_t i = 0, n = a.U32(); i < n; ++i) p.instances.push_back(a.Get<InstanceRec>(I_INSTANCE));
    for (std::uint32_t i = 0, n = a.U32(); i < n; ++i) p.attendees.push_back(a.Get<KalEventAttend>(I_EVENTATTEND));
    // The end flag comes after the last list, so it can be read only once the lists have been
    // consumed in full.
    p.ended = a.Get<KalU8>(I_U8).value != 0;
    return p;
  }
  static MV_Status SetDelete(TrHandle trh, std::uint32_t setId) {
    const KalU32 m{0}, s{setId};
    MV_Status status = 1;
    const MV_Status st = evwire::Call(trh, REQ_dbSetDeleteById, {TrPutStruct(I_MODE, &m), TrPutStruct(264, &s)},
                                      {TrGetStruct<I_ERRCODE>(&status)});
    // A failure of the call itself takes precedence over the status in the reply. That status
    // starts at 1, so a reply that never filled it isn't taken for success.
    return st != 0 ? st : status;
  }
};

TEST_F(EventReadWire, AnEventIsReadBackWholeWithItsCommentAndAttachment) {
  const std::string comment = "Budget review: bring the figures";
  // 70,000 bytes is more than a 16-bit length can express (65,535), so the size and the content
  // must both survive a longer transfer.
  const std::string attachment(70000, 'f');
  TrHandle ann = Session(Ann());
  KalXId id{};
  // The first occurrence starts later (minute 600) than the second (minute 540), so ids given out
  // by request order can be told apart from ids given out by time.
  ASSERT_EQ(Create(ann, Event(0, "Budget"), {Ann(), Bob(), Room()},
                   {{kMonday + 600, 60, 1}, {kMonday + 540, 30, 0}}, comment, attachment, &id),
            0u);
  const XEventId event{id.id, 1, 0};
  const KalU8 yes{1}, no{0};
  {
    Answer a(ann, REQ_dbEventGetById,
             {TrPutStruct(I_XEVENTID, &event), TrPutStruct(I_U8, &yes), TrPutStruct(I_U8, &yes),
              TrPutStruct(I_U8, &yes)});
    ASSERT_EQ(a.status(), 0u);
    const EventRec rec = a.Get<EventRec>(I_EVENT);
    EXPECT_STREQ(rec.title, "Budget");
    EXPECT_TRUE(SameItem(rec.owner, XItemId{Ann(), 1}));
    EXPECT_NE(rec.commentStream, 0u);
    EXPECT_NE(rec.attachment.streamId, 0u);
    // An ASSERT, because the loop below reads exactly two instance records; with another count the
    // following reads would be out of step with the reply.
    ASSERT_EQ(a.Get<KalU16>(I_U16).value, 2);
    // Instance ids follow the request's order.
    std::map<std::uint16_t, std::uint32_t> starts;
    for (int i = 0; i < 2; ++i) {
      const InstanceRec rec = a.Get<InstanceRec>(I_INSTANCE);
      starts[rec.xInstanceId.instanceId] = rec.start;
    }
    EXPECT_EQ(starts, (std::map<std::uint16_t, std::uint32_t>{{1, kMonday + 600}, {2, kMonday + 540}}));
    // Attendance is recorded per instance: 3 attendees times 2 instances makes 6 records, and the
    // map below expects each attendee twice.
    ASSERT_EQ(a.U32(), 6u);
    std::map<std::uint16_t, int> attending;
    for (int i = 0; i < 6; ++i) ++attending[a.Get<KalEventAttend>(I_EVENTATTEND).xAttendeeId.item.itemId];
    EXPECT_EQ(attending, (std::map<std::uint16_t, int>{{Ann(), 2}, {Bob(), 2}, {Room(), 2}}));
  }
  {
    // Nothing wanted: the status alone.
    Answer a(ann, REQ_dbEventGetById,
             {TrPutStruct(I_XEVENTID, &event), TrPutStruct(I_U8, &no), TrPutStruct(I_U8, &no),
              TrPutStruct(I_U8, &no)});
    EXPECT_EQ(a.status(), 0u);
    // Four bytes is the status word alone: with no part wanted there are no counts and no empty
    // event record either.
    EXPECT_EQ(a.size(), 4u);
  }
  {
    // A missing event keeps the answer's shape.
    const XEventId missing{id.id + 100, 1, 0};
    // Only one event exists in this node's test, so an id 100 higher finds nothing. The reply
    // still carries a zeroed event record and an instance count of 0, which lets a client read it
    // with the same steps as a success.
    Answer a(ann, REQ_dbEventGetById,
             {TrPutStruct(I_XEVENTID, &missing), TrPutStruct(I_U8, &yes), TrPutStruct(I_U8, &yes),
              TrPutStruct(I_U8, &no)});
    EXPECT_EQ(a.status(), CAL_EVENT_NOT_FOUND);
    EXPECT_EQ(a.Get<EventRec>(I_EVENT).xEventId.eventId, 0u);
    EXPECT_EQ(a.Get<KalU16>(I_U16).value, 0);
  }
  // The streams, read by an attendee.
  TrHandle bob = Session(Bob());
  const KalU32 mode{0};
  // Names instance 1 of the event; the comment and the attachment are asked for by instance,
  // although they were given once for the whole event at creation.
  const XInstanceId instance{event, 1, 0};
  {
    Answer a(bob, REQ_dbEvInstCommentGet, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XINSTANCEID, &instance)});
    ASSERT_EQ(a.status(), 0u);
    // The size precedes the text and says how many bytes to take, so it has to be read into a
    // variable first.
    const std::uint32_t size = a.U32();
    EXPECT_EQ(a.Bytes(size), comment);
  }
  {
    Answer a(bob, REQ_dbEvInstAttachGet, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XINSTANCEID, &instance)});
    ASSERT_EQ(a.status(), 0u);
    // The attachment's descriptor stands between the status and the size here, unlike the
    // comment's reply; skipping it would misread the size.
    EXPECT_EQ(a.Get<Attachment>(287).kind, 1);
    const std::uint32_t size = a.U32();
    EXPECT_EQ(a.Bytes(size), attachment);
  }
  {
    Answer a(bob, REQ_dbEvInstAttachSizeGet, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XINSTANCEID, &instance)});
    EXPECT_EQ(a.status(), 0u);
    EXPECT_EQ(a.U32(), attachment.size());
  }
  Close(bob);
  Close(ann);
}

TEST_F(EventReadWire, AWeeksAgendaIsSelectedPagedToItsEndAndDeleted) {
  TrHandle ann = Session(Ann());
  KalXId id{};
  // Five meetings in the week (one of them across midnight), one after it.
  for (std::uint32_t day = 0; day < 5; ++day) {
    // Days 0 to 3 start at 10:00. Day 4 starts at 23:00 and lasts 120 minutes, so it runs from
    // offset 7,140 to 7,260 and passes midnight at 7,200.
    const std::uint32_t start = kMonday + day * 1440 + (day == 4 ? 1380 : 600);
    ASSERT_EQ(Create(ann, Event(0, "Meeting"), {Ann(), Bob()}, {{start, 120, 0}}, "", "", &id), 0u);
  }
  ASSERT_EQ(Create(ann, Event(0, "Later"), {Ann(), Bob(), Room()}, {{kMonday + kWeek + 600, 60, 0}}, "", "", &id),
            0u);
  // A week from Monday, edges included: the meeting that crosses into
  // Saturday too.
  std::uint32_t setId = 0, count = 0;
  // The window ends at offset 10,079, the week's last minute, while the later meeting starts at
  // 10,680. Five meetings with two attendees each give the 10 attendances expected below.
  ASSERT_EQ(Select(ann, {Ann(), Bob()}, kMonday, kMonday + kWeek - 1, &setId, &count), 0u);
  EXPECT_NE(setId, 0u);
  EXPECT_EQ(count, 10u);
  // Starts at 9 so that the 0 expected afterwards must have come from the reply.
  std::uint32_t counted = 0, none = 9;
  ASSERT_EQ(Select(ann, {Ann(), Bob()}, kMonday, kMonday + kWeek - 1, &none, &counted, 1), 0u);
  EXPECT_EQ(none, 0u);
  EXPECT_EQ(counted, 10u);
  // Pages of at most three attendances hold one meeting (two) each.
  std::map<std::uint32_t, int> pageOf;
  int pages = 0;
  std::uint32_t seen = 0;
  // The first request uses kind 1 and the later ones kind 2. A meeting has two attendances, so a
  // second one would bring a page of three to four; it has to wait for the next page.
  for (std::uint32_t kind = 1;; kind = 2) {
    const Page p = Enum(ann, kind, setId, 3);
    ASSERT_EQ(p.status, 0u);
    for (const KalEventAttend& a : p.attendees) {
      // emplace leaves an existing entry alone and returns it, so the comparison is with the page
      // where the event was first seen. An event met on page 0 and again on page 1 yields 0
      // against 1 and fails as split.
      EXPECT_EQ(pageOf.emplace(a.xAttendeeId.instance.event.id, pages).first->second, pages) << "split";
      ++seen;
    }
    EXPECT_LE(p.attendees.size(), 3u);
    // An empty page is allowed, since the end may be reported on a page of its own after the last
    // meeting.
    EXPECT_EQ(p.events.size(), p.attendees.empty() ? 0u : 1u);
    ++pages;
    if (p.ended) break;
    // Bounds the loop in case the end flag never arrives; five meetings need far fewer than 20
    // pages.
    ASSERT_LT(pages, 20);
  }
  EXPECT_EQ(seen, 10u);
  EXPECT_EQ(pageOf.size(), 5u);
  EXPECT_EQ(SetDelete(ann, setId), 0u);
  // Once deleted, the set is unknown to reading and to a second deletion alike, and both give the
  // same status.
  EXPECT_EQ(Enum(ann, 1, setId, 3).status, CAL_NO_SUCH_SET);
  EXPECT_EQ(SetDelete(ann, setId), CAL_NO_SUCH_SET);
  Close(ann);
}

TEST_F(EventReadWire, AnOwnersAttendancesAreSelectedFromAFreshEvent) {
  TrHandle ann = Session(Ann());
  KalXId id{};
  ASSERT_EQ(Create(ann, Event(0, "Review"), {Ann(), Bob()},
                   {{kMonday + 600, 60, 0}, {kMonday + 1440 + 600, 60, 0}}, "", "", &id),
            0u);
  const KalU32 m{0}, none{0};
  // Sends both masks as zero and reads status, set id and count in that order. The outputs are
  // overwritten on failure too, so the set of an earlier call must be used before the next call
  // replaces its id.
  const auto byOwner = [&](std::uint16_t owner, std::uint32_t* setId, std::uint32_t* count) {
    const KalXItemId who{owner, 1};
    Answer a(ann, REQ_dbAttendSelectForOwner,
             {TrPutStruct(I_MODE, &m), TrPutStruct(I_MASK, &none), TrPutStruct(I_MASK, &none),
              TrPutStruct(I_XITEMID, &who)});
    *setId = a.Get<KalU32>(I_SETID).value;
    *count = a.U32();
    return a.status();
  };
  std::uint32_t setId = 0, count = 0;
  ASSERT_EQ(byOwner(Ann(), &setId, &count), 0u);
  EXPECT_NE(setId, 0u);
  EXPECT_EQ(count, 4u);  // both attendees of both instances
  const Page p = Enum(ann, 1, setId, 10);
  EXPECT_EQ(p.status, 0u);
  EXPECT_EQ(p.attendees.size(), 4u);
  // Bob attends both instances, yet the selection goes by the event's owner, so he gets success
  // with a count of 0 and not an error. An item that doesn't exist, 999 below, is an error.
  EXPECT_EQ(byOwner(Bob(), &setId, &count), 0u);  // owns nothing: an empty set
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(byOwner(999, &setId, &count), CAL_ITEM_NOT_FOUND);
  EXPECT_EQ(setId + count, 0u);
  Close(ann);
}

TEST_F(EventReadWire, MalformedSelectionsAreRefusedAndTheConnectionGoesOn) {
  TrHandle ann = Session(Ann());
  KalXId id{};
  ASSERT_EQ(Create(ann, Event(0, "One"), {Ann()}, {{kMonday + 600, 60, 0}}, "", "", &id), 0u);
  const KalU32 m{0}, zero{0};
  const KalU32 ws{kMonday}, we{kMonday + kWeek};
  const KalXItemId a{Ann(), 1}, b{Bob(), 1};
  // The count is kept apart from the ids so that a case can announce a number that doesn't match
  // what it sends.
  struct Case {
    const char* name;
    std::uint32_t count;
    std::vector<KalXItemId> ids;
    MV_Status status;
  };
  // The first case counts correctly (3 announced, 3 sent), so only the repeated item can cause its
  // refusal. The other two announce more than follows: 1,000,000 against 2, and 4,294,967,295
  // against none. The last would also overflow 32 bits if multiplied by an item size of two bytes
  // or more.
  const std::vector<Case> cases = {
      {"the same item twice", 3, {a, b, a}, CAL_RD_DUPLICATE_ITEM},
      {"more ids counted than sent", 1000000, {a, b}, CAL_RD_COUNT_BEYOND_DATA},
      {"a count of 4 billion", 0xFFFFFFFFu, {}, CAL_RD_COUNT_BEYOND_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TrPutItem> in = {TrPutStruct(I_MODE, &m),     TrPutStruct(289, &zero),  TrPutStruct(289, &zero),
                                 TrPutStruct(289, &zero),     TrPutStruct(I_TIME, &ws), TrPutStruct(I_TIME, &we),
                                 TrPutStruct<I_U32>(&c.count)};
    for (const KalXItemId& i : c.ids) in.push_back(TrPutStruct(I_XITEMID, &i));
    Answer r(ann, REQ_dbAttendSelect, in);
    // The refusals keep the normal reply layout, with a zero set id and a zero count after the
    // status, and the next case then uses the same connection.
    EXPECT_EQ(r.status(), c.status);
    EXPECT_EQ(r.Get<KalU32>(264).value, 0u);
    EXPECT_EQ(r.U32(), 0u);
  }
  {
    // Request 271 without instances.
    Answer r(ann, REQ_dbAttendSelectForEvInsts,
             {TrPutStruct(I_MODE, &m), TrPutStruct(289, &zero), TrPutStruct(289, &zero),
              TrPutStruct<I_U32>(&zero.value)});
    // A count of zero is refused with its own status, so it isn't treated as a selection that
    // happened to find nothing.
    EXPECT_EQ(r.status(), CAL_RD_NO_INSTANCES);
    EXPECT_EQ(r.Get<KalU32>(264).value + r.U32(), 0u);
  }
  {
    // Request 469 answers the limit flag after the count.
    const KalU16 node{0};
    const KalU32 limit{0}, one{1};
    // Here the limit goes just before the item count, both as plain 32-bit numbers, so swapping
    // them would ask for a limit of 1 and no items. With the limit at 0, Ann's single attendance
    // is still found and the limit flag stays 0.
    Answer r(ann, REQ_dbAttendSelect_469,
             {TrPutStruct(I_MODE, &m), TrPutStruct(289, &zero), TrPutStruct(289, &zero), TrPutStruct(289, &zero),
              TrPutStruct(I_NODEID, &node), TrPutStruct(I_NODEID, &node), TrPutStruct(I_TIME, &ws),
              TrPutStruct(I_TIME, &we), TrPutStruct(I_TIME, &zero), TrPutStruct(I_TIME, &zero),
              TrPutStruct<I_U32>(&limit.value), TrPutStruct<I_U32>(&one.value), TrPutStruct(I_XITEMID, &a)});
    EXPECT_EQ(r.status(), 0u);
    EXPECT_NE(r.Get<KalU32>(264).value, 0u);
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.Get<KalU8>(I_U8).value, 0);
  }
  // After all that the connection still answers, and a zero maximum keeps
  // the page's shape.
  std::uint32_t setId = 0, count = 0;
  ASSERT_EQ(Select(ann, {Ann()}, kMonday, kMonday + kWeek, &setId, &count), 0u);
  EXPECT_EQ(count, 1u);
  // The refused page leaves the end flag clear. A client that loops until the flag is set must
  // therefore check the status as well, or it would never stop.
  const Page p = Enum(ann, 1, setId, 0, REQ_dbEventEnum);
  EXPECT_EQ(p.status, CAL_ZERO_PAGE);
  EXPECT_EQ(p.needed, 0u);
  EXPECT_TRUE(p.events.empty() && p.instances.empty() && p.attendees.empty());
  EXPECT_FALSE(p.ended);
  Close(ann);
}

// Requests whose answers carry the wanted parts after fixed counts: every
// combination of wanted parts is answered whole, exactly as announced, and
// the connection goes on.
TEST_F(EventReadWire, EveryCombinationOfWantedPartsIsAnsweredInFull) {
  TrHandle ann = Session(Ann());
  KalXId id{};
  ASSERT_EQ(Create(ann, Event(0, "Parts"), {Ann(), Bob(), Room()},
                   {{kMonday + 600, 60, 0}, {kMonday + 700, 30, 0}}, "", "", &id),
            0u);
  const KalU32 m{0};
  const XEventId event{id.id, 1, 0};
  const XEventId missing{id.id + 100, 1, 0};
  const KalXItemId nobody{0, 0};
  // Five flags give 32 combinations. Bit i switches part i, so bits = 5 asks for parts 0 and 2.
  // Requests 458 and 478 take three flags and run only for the first eight values; request 464
  // takes five and runs for them all.
  for (unsigned bits = 0; bits < 32; ++bits) {
    const bool w[5] = {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0, (bits & 16) != 0};
    KalU8 flag[5];
    for (int i = 0; i < 5; ++i) flag[i].value = w[i] ? 1 : 0;
    SCOPED_TRACE(bits);
    if (bits < 8) {
      // 458: the three counts always; the parts as counted.
      Answer a(ann, REQ_dbEventGetByIdOnBehalf,
               {TrPutStruct(I_MODE, &m), TrPutStruct(I_XEVENTID, &event), TrPutStruct(I_XITEMID, &nobody),
                TrPutStruct(I_U8, &flag[0]), TrPutStruct(I_U8, &flag[1]), TrPutStruct(I_U8, &flag[2])});
      ASSERT_EQ(a.status(), 0u);
      // The three reads happen left to right, as declarators are evaluated in order, so they match
      // the wire. The counts come together before the first record, which is why they are all
      // taken before a part is read.
      const std::uint32_t events = a.U32(), n = a.U32(), k = a.U32();
      EXPECT_EQ(events, w[0] ? 1u : 0u);
      EXPECT_EQ(n, w[1] ? 2u : 0u);
      EXPECT_EQ(k, w[2] ? 6u : 0u);
      if (events == 1) {
        EXPECT_STREQ(a.Get<EventRec>(I_EVENT).title, "Parts");
      }
      for (std::uint32_t i = 0; i < n; ++i)
        EXPECT_EQ(a.Get<InstanceRec>(I_INSTANCE).xInstanceId.xEventId.eventId, id.id);
      for (std::uint32_t i = 0; i < k; ++i) a.Get<KalEventAttend>(I_EVENTATTEND);
    }
    // The missing event goes through the same reads as the real one, so a failed lookup is shown
    // to send its counts as zeros whatever was wanted.
    for (const XEventId& e : {event, missing}) {
      // 464, read here: six fixed items, then the parts.
      const KalU32 local{0};
      // Instance 0 and item 0 leave only the event id to search by, so the expected counts are
      // those of the whole event.
      const kalvor::XAttendeeId attendee{{e, 0, 0}, {0, 0}};
      Answer a(ann, REQ_EventGetByXAttendeeId,
               {TrPutStruct(I_MODE, &m), TrPutStruct(262, &local), TrPutStruct(I_XATTENDEEID, &attendee),
                TrPutStruct(I_XITEMID, &nobody), TrPutStruct(I_U8, &flag[0]), TrPutStruct(I_U8, &flag[1]),
                TrPutStruct(I_U8, &flag[2]), TrPutStruct(I_U8, &flag[3]), TrPutStruct(I_U8, &flag[4])});
      const bool found = e.eventId == event.eventId;
      EXPECT_EQ(a.status(), found ? 0u : CAL_EVENT_NOT_FOUND);
      const std::uint32_t present = a.U32(), n = a.U32(), k = a.U32();
      EXPECT_EQ(present, found && w[0] ? 1u : 0u);
      EXPECT_EQ(n, found && w[1] ? 2u : 0u);
      EXPECT_EQ(k, found && w[2] ? 6u : 0u);
      // Flags 3 and 4 ask for totals and bring no records. With bits = 24 the reply says 2
      // instances and 6 attendances while the three counts before them are 0, so these values
      // mustn't drive the loops below.
      EXPECT_EQ(a.U32(), found && w[3] ? 2u : 0u);
      EXPECT_EQ(a.U32(), found && w[4] ? 6u : 0u);
      EXPECT_EQ(a.U32(), 0u);  // the remote access value of a local read
      if (present == 1) {
        EXPECT_STREQ(a.Get<EventRec>(I_EVENT).title, "Parts");
      }
      for (std::uint32_t i = 0; i < n; ++i) a.Get<InstanceRec>(I_INSTANCE);
      for (std::uint32_t i = 0; i < k; ++i) a.Get<KalEventAttend>(I_EVENTATTEND);
    }
    if (bits < 8) {
      // 478 over Ann's instances: the end flag and four counts, then the parts.
      const KalU32 zero{0}, start{0}, after0{0};
      const KalXItemId owner{Ann(), 1};
      const XInstanceId after{};
      std::uint32_t setId = 0;
      {
        // A fresh set is selected for each combination, because the enumeration below starts from
        // its beginning and needs its id. The count is of instances, 2, and not of their 6
        // attendances.
        Answer s(ann, REQ_dbInstanceSelectForOwner,
                 {TrPutStruct(I_MODE, &m), TrPutStruct(289, &zero), TrPutStruct(289, &zero),
                  TrPutStruct(I_XITEMID, &owner), TrPutStruct(I_TIME, &start), TrPutStruct(I_TIME, &start),
                  TrPutStruct(I_XINSTANCEID, &after), TrPutStruct<I_U32>(&after0.value)});
        ASSERT_EQ(s.status(), 0u);
        setId = s.Get<KalU32>(264).value;
        EXPECT_EQ(s.U32(), 2u);
        // The reply goes on with a flag and an instance id after the count; they are read to take
        // the reply to its end, and their values aren't compared.
        s.Get<KalU8>(I_U8);
        s.Get<XInstanceId>(I_XINSTANCEID);
      }
      const KalU32 kind{1}, set{setId}, max{100};
      Answer a(ann, REQ_dbInstanceEnum,
               {TrPutStruct(262, &kind), TrPutStruct(I_MODE, &m), TrPutStruct(264, &set),
                TrPutStruct<I_U32>(&max.value), TrPutStruct(I_U8, &flag[0]), TrPutStruct(I_U8, &flag[1]),
                TrPutStruct(I_U8, &flag[2])});
      ASSERT_EQ(a.status(), 0u);
      // In this reply the end flag comes first, before the needed size and the counts, whereas the
      // pages read by Enum carry it last. Two instances fit well within the maximum of 100, so the
      // first page is also the last.
      EXPECT_EQ(a.Get<KalU8>(I_U8).value, 1);
      a.U32();  // the needed size
      const std::uint32_t ne = a.U32(), ni = a.U32(), na = a.U32();
      // Both instances belong to one event, yet two event records are expected: the event is
      // repeated for each instance and not sent once.
      EXPECT_EQ(ne, w[0] ? 2u : 0u);
      EXPECT_EQ(ni, w[1] ? 2u : 0u);
      EXPECT_EQ(na, w[2] ? 6u : 0u);
      for (std::uint32_t i = 0; i < ne; ++i) a.Get<EventRec>(I_EVENT);
      for (std::uint32_t i = 0; i < ni; ++i) a.Get<InstanceRec>(I_INSTANCE);
      for (std::uint32_t i = 0; i < na; ++i) a.Get<KalEventAttend>(I_EVENTATTEND);
    }
  }
  Close(ann);
}

// Reads and selections need a signed-on item; an outsider sees what the
// agenda rights for everybody grant (times of normal events for a new item),
// and only operators list the node's sessions.
TEST_F(EventReadWire, NobodyReadsAnAgendaAndAnOutsiderSeesOnlyTheTimes) {
  TrHandle ann = Session(Ann());
  KalXId id{};
  ASSERT_EQ(Create(ann, Event(0, "Private"), {Ann(), Bob()}, {{kMonday + 600, 60, 0}}, "the agenda", "", &id), 0u);
  const XEventId event{id.id, 1, 0};
  const XInstanceId instance{event, 1, 0};
  const KalU8 yes{1};
  const KalU32 m{0};
  // One status is kept for each right. The read status serves both the event read and the
  // selection, so the two must agree for a given reader.
  struct Reader {
    const char* name;
    std::uint16_t item;  // 0: not signed on
    MV_Status read, comment, sessions;
  };
  for (const Reader& r :
       std::vector<Reader>{{"nobody", 0, CAL_NOT_SIGNED_ON, CAL_NOT_SIGNED_ON, CAL_NOT_SIGNED_ON},
                           {"an outsider", Cid(), 0, CAL_NO_RIGHT, CAL_NO_RIGHT},
                           {"the system operator", 1, 0, 0, 0}}) {
    SCOPED_TRACE(r.name);
    TrHandle trh = Session(r.item);
    {
      Answer a(trh, REQ_dbEventGetById,
               {TrPutStruct(I_XEVENTID, &event), TrPutStruct(I_U8, &yes), TrPutStruct(I_U8, &yes),
                TrPutStruct(I_U8, &yes)});
      EXPECT_EQ(a.status(), r.read);
      // The parts are read whatever the status, since a refusal also sends an event record and
      // counts. For the reader who isn't signed on the counts are 0 and the loops do nothing.
      const EventRec rec = a.Get<EventRec>(I_EVENT);
      const std::uint16_t n = a.Get<KalU16>(I_U16).value;
      for (std::uint16_t i = 0; i < n; ++i) EXPECT_EQ(a.Get<InstanceRec>(I_INSTANCE).start, kMonday + 600);
      const std::uint32_t k = a.U32();
      for (std::uint32_t i = 0; i < k; ++i) a.Get<KalEventAttend>(I_EVENTATTEND);
      // For the outsider success isn't enough: the instance must be there while the title, the
      // comment's stream and the attendees are withheld. Checking the status alone would miss a
      // leak of these.
      if (r.item == Cid()) {
        EXPECT_STREQ(rec.title, "");
        EXPECT_EQ(rec.commentStream, 0u);
        EXPECT_EQ(n, 1);
        EXPECT_EQ(k, 0u);
      } else if (r.item == 1) {
        EXPECT_STREQ(rec.title, "Private");
        EXPECT_EQ(k, 2u);
      } else {
        EXPECT_EQ(n + k, 0u);
      }
    }
    {
      Answer a(trh, REQ_dbEvInstCommentGet, {TrPutStruct(I_MODE, &m), TrPutStruct(I_XINSTANCEID, &instance)});
      EXPECT_EQ(a.status(), r.comment);
      // A refused read still carries a size, which must be 0, so the text comes out empty.
      EXPECT_EQ(a.Bytes(a.U32()), r.comment == 0 ? "the agenda" : "");
    }
    std::uint32_t setId = 0, count = 0;
    // The outsider may select Ann's meeting because its times are visible to him; the count of 1
    // is Ann's own attendance, as she is the only item asked for.
    EXPECT_EQ(Select(trh, {Ann()}, kMonday, kMonday + kWeek, &setId, &count), r.read);
    EXPECT_EQ(count, r.read == 0 ? 1u : 0u);
    {
      Answer a(trh, REQ_dbSessionsInfoGet, {TrPutStruct(I_MODE, &m)});
      EXPECT_EQ(a.status(), r.sessions);
      const std::uint32_t n = a.U32();
      // Ann's session stays open until after the loop, so an operator's list can't be empty; a
      // refused caller must get a count of 0.
      EXPECT_EQ(n == 0, r.sessions != 0);  // Ann's session at least, for an operator
      for (std::uint32_t i = 0; i < n; ++i) a.Get<KalSessionInfo>(308);
    }
    Close(trh);
  }
  Close(ann);
}

// What a colleague with the default agenda rights (the record for
// everybody, 193) sees of a user's events, by id and in the user's agenda:
// the times of a meeting of the normal class, nothing of an event the user
// alone attends (personal) nor of a confidential one (class 3), and a secret
// one (class 4) whole, as that record's four levels say (times, nothing,
// nothing, whole).
TEST_F(EventReadWire, AColleagueWithTheDefaultRightsSeesWhatEachKindOfEventAllows) {
  // The values are what the shown lambda below can conclude from the records. No entry in the
  // table expects kPart, so a half-hidden event fails the comparison instead of passing as one of
  // its neighbours.
  enum View { kNothing, kTimes, kWhole, kPart };  // kPart: some of the texts, never right
  struct Kind {
    const char* name;
    std::uint16_t eventClass;
    std::vector<std::uint16_t> attendees;
    View seen;
  };
  TrHandle ann = Session(Ann());
  const std::vector<Kind> kinds = {
      {"personal", 0, {Ann()}, kNothing},
      {"meeting with two attendees", 0, {Ann(), Bob()}, kTimes},
      {"confidential", 3, {Ann(), Bob()}, kNothing},
      {"secret", 4, {Ann(), Bob()}, kWhole},
  };
  // The pointers refer to elements of kinds, which is const and outlives the map, so they stay
  // valid.
  std::map<std::uint32_t, const Kind*> byEvent;
  std::map<std::uint32_t, std::uint32_t> startOf;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    KalXId id{};
    // One event per day at 10:00 gives each a start of its own, so a record returned with another
    // event's times is noticed. The four days, offsets 600 to 4,920, all lie within the week
    // selected later.
    const std::uint32_t start = kMonday + static_cast<std::uint32_t>(i) * 1440 + 600;
    ASSERT_EQ(Create(ann, Event(kinds[i].eventClass, kinds[i].name), kinds[i].attendees, {{start, 60, 0}},
                     "the agenda", "", &id),
              0u);
    byEvent[id.id] = &kinds[i];
    startOf[id.id] = start;
  }
  Close(ann);

  // What one event's records show: its title and attendees, or its times.
  const auto shown = [&](std::uint32_t id, const EventRec& ev, const std::vector<InstanceRec>& instances,
                         std::size_t attendees) {
    if (instances.size() != 1 || instances[0].start != startOf[id]) return kNothing;
    if (std::strcmp(ev.title, byEvent[id]->name) == 0 && ev.commentStream != 0 && attendees > 0) return kWhole;
    return ev.title[0] == '\0' && ev.commentStream == 0 && attendees == 0 ? kTimes : kPart;
  };
  TrHandle cid = Session(Cid());
  const KalU8 yes{1};
  for (const auto& [id, kind] : byEvent) {
    SCOPED_TRACE(kind->name);
    const XEventId event{id, 1, 0};
    Answer a(cid, REQ_dbEventGetById,
             {TrPutStruct(I_XEVENTID, &event), TrPutStruct(I_U8, &yes), TrPutStruct(I_U8, &yes),
              TrPutStruct(I_U8, &yes)});
    EXPECT_EQ(a.status(), kind->seen == kNothing ? CAL_NO_RIGHT : 0u);
    const EventRec rec = a.Get<EventRec>(I_EVENT);
    // The vector is sized from the count and then filled in place. A refused event sends 0, which
    // leaves it empty and makes shown answer kNothing.
    std::vector<InstanceRec> instances(a.Get<KalU16>(I_U16).value);
    for (InstanceRec& i : instances) i = a.Get<InstanceRec>(I_INSTANCE);
    const std::uint32_t attendees = a.U32();
    for (std::uint32_t i = 0; i < attendees; ++i) a.Get<KalEventAttend>(I_EVENTATTEND);
    EXPECT_EQ(shown(id, rec, instances, attendees), kind->seen);
  }
  // Ann's week: only what may be seen is selected, each as by its id.
  std::uint32_t setId = 0, count = 0;
  ASSERT_EQ(Select(cid, {Ann()}, kMonday, kMonday + kWeek - 1, &setId, &count), 0u);
  // Only Ann is asked for, so the two-attendee meeting and the secret event count once each; the
  // personal and the confidential one are left out of the number too, which keeps their existence
  // from showing.
  EXPECT_EQ(count, 2u);
  const Page p = Enum(cid, 1, setId, 100);
  ASSERT_EQ(p.status, 0u);
  EXPECT_TRUE(p.ended);
  std::map<std::uint32_t, View> seen, want;
  for (const auto& [id, kind] : byEvent) {
    // Events that give nothing are left out of want, because they must be absent from the page
    // altogether and not present with empty fields.
    if (kind->seen != kNothing) want[id] = kind->seen;
  }
  for (const EventRec& ev : p.events) {
    const std::uint32_t id = ev.xEventId.eventId;
    std::vector<InstanceRec> instances;
    for (const InstanceRec& i : p.instances)
      if (i.xInstanceId.xEventId.eventId == id) instances.push_back(i);
    // Attendances are matched to their event by id, since the page holds them in one list for all
    // events. For the meeting shown by its times the result must be 0, although the selection
    // counted Ann's attendance.
    const auto attendees = std::count_if(p.attendees.begin(), p.attendees.end(), [&](const KalEventAttend& a) {
      return a.xAttendeeId.instance.event.id == id;
    });
    seen[id] = shown(id, ev, instances, static_cast<std::size_t>(attendees));
  }
  // Comparing whole maps catches a missing event, an extra one and one shown at the wrong level in
  // a single check.
  EXPECT_EQ(seen, want);
  Close(cid);
}

}  // namespace
