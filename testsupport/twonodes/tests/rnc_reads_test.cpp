// Reads of another node's data through this node's engine, both nodes real
// processes (kaltest::TwoNodes, no kalzwsd): node 2's system operator reads
// a meeting that only node 1 holds, its comment and attached file, their
// sizes, its owner's time zones and agenda, each over a connection that node
// 2's engine borrows from its node connection daemon and gives back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "client/baseaccess.h"
#include "client/events.h"
#include "client/items.h"
#include "client/passwords.h"
#include "client/remote.h"
#include "client/signon.h"
#include "client/status.h"
#include "kaltest/two_nodes.h"
#include "kaltest/two_nodes_session.h"
#include "pl/paths.h"
#include "protocol/tr_items.h"

namespace {

using kaltest::TwoNodes;

constexpr std::uint32_t kBorrowNow = 4;
// Attendance pages: first, next, end.
enum : std::uint32_t { kFirstPage = 1, kNextPage = 2, kEndPages = 3 };
constexpr std::uint32_t kTomorrowTen = 18942360;  // a fixed start: minutes since 1991
constexpr const char* kComment = "Agenda: the budget, then the rooms.";
constexpr const char* kMinutes = "Minutes of the last meeting.\n";

class RncReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(kaltest::BringUpTwoNodes(&nodes_));
    a_ = Open(1, {1, 1}, nodes_->Password(TwoNodes::kA, "sysop"), nullptr);
    ASSERT_NE(nullptr, a_);
    KalItem item{};
    item.itemType = KAL_ITEM_USER;
    std::strcpy(item.x400Name.surname, "Amsel");
    ASSERT_EQ(0u, ItemCreate(a_, &item));
    ann_ = item.xItemId;
    ASSERT_EQ(0u, SchedBaseOpenForItem(a_, &ann_, "", KAL_SIGNON_SCRAMBLED));
    // Node 2 learns node 1's users, as its propagation operator pulls them.
    BaseAccess* zws = Open(2, {2, 2}, nodes_->Password(TwoNodes::kB, "zwsop"), "127.0.0.1,kaleng,2");
    ASSERT_NE(nullptr, zws);
    ASSERT_EQ(0u, RNC_NodeItemsGet(zws, kBorrowNow, 0, 1, nullptr));
    (void)SchedBaseClose(&zws);
    b_ = Open(2, {1, 2}, nodes_->Password(TwoNodes::kB, "sysop"), "127.0.0.1,kaleng,2");
    ASSERT_NE(nullptr, b_);
  }

  void TearDown() override {
    for (BaseAccess** b : {&a_, &b_})
      if (*b != nullptr) (void)SchedBaseClose(b);
    if (HasFailure() && nodes_ != nullptr)
      for (const TwoNodes::Side s : {TwoNodes::kA, TwoNodes::kB}) kaltest::ShowLogTail(*nodes_, s, "eng.log");
  }

  // A session of `item` on node `node`'s engine (section: the engine of
  // another drive as node 1's kalvor.ini names it; null: the local one).
  static BaseAccess* Open(std::uint16_t node, KalXItemId item, const std::string& password, const char* section) {
    return kaltest::OpenSignedOn(node, item, password, section);
  }

  // A meeting of Ann's on node 1 with her as its attendee, a comment and an
  // attached file.
  XEventId Book(std::uint32_t access = 0) {
    const std::string file = nodes_->dir() + "/minutes.txt";
    kaltest::WriteFile(file, kMinutes);
    KalEvent ev = kaltest::MeetingRecord("Budget", true);
    ev.access = access;
    return kaltest::BookMeeting(a_, ev, {ann_}, kTomorrowTen, kComment, file.c_str());
  }

  // The connection was given back: the session borrows one again.
  void ExpectAnotherRemoteRequest() {
    char back[8] = {};
    std::uint32_t length = 4;
    EXPECT_EQ(0u, RNC_ServerEcho(b_, kBorrowNow, 0, 1, "ping", back, &length, nullptr));
    EXPECT_EQ("ping", std::string(back, length));
  }

  // Request 465 as a client sends it: a new event of this node from another
  // node's occurrence, moved to `start`.
  static MV_Status CreateFromInstance(BaseAccess* ba, std::uint32_t start, const XInstanceId& source,
                                      XInstanceId* created) {
    std::uint32_t access = kBorrowNow, mode = 0, position = 0;
    TrHeader request{465, 0, 0};
    if (MV_Status st = PutTrRequestVarg(ba->trh, &request, TrPutStruct(I_PAGEKIND, &access),
                                        TrPutStruct(I_MODE, &mode), TrPutStruct(I_TIME, &start),
                                        TrPutStruct(I_XINSTANCEID, &source)))
      return st;
    MV_Status engine = 0;
    TrHeader answer{};
    if (MV_Status st = GetTrResponseVarg(ba->trh, &answer, TrGetStruct<I_ERRCODE>(&engine),
                                         TrGetStruct<I_U32>(&position), TrGetStruct(I_XINSTANCEID, created)))
      return st;
    return engine;
  }

  std::unique_ptr<TwoNodes> nodes_;
  BaseAccess* a_ = nullptr;
  BaseAccess* b_ = nullptr;
  XItemId ann_{};
};

// The meeting, its comment and its attachment, and their sizes, as only node
// 1 holds them, read whole through node 2's engine; an occurrence node 1
// does not have, and node 1's own event asked of node 1, are refused.
TEST_F(RncReadsTest, AnEventOfTheOtherNodeIsReadWholeWithItsStreams) {
  const XEventId id = Book();
  ASSERT_NE(0u, id.id);
  KalEvent ev{};
  MV_ListHandle instances = nullptr, attendees = nullptr;
  std::uint32_t position = 99;
  ASSERT_EQ(0u, RNC_EventGetById(b_, kBorrowNow, 0, &id, &ev, &instances, &attendees, &position));
  EXPECT_EQ(0u, position);
  EXPECT_STREQ("Budget", ev.title);
  EXPECT_EQ(id.id, ev.xEventId.id);
  std::uint32_t n = 0;
  EXPECT_EQ(0u, MV_ListGetElemNum(instances, &n));
  EXPECT_EQ(1u, n);
  EXPECT_EQ(0u, MV_ListGetElemNum(attendees, &n));
  EXPECT_EQ(1u, n);
  KalXInstanceId instanceId{};
  KalInstance instance{};
  ASSERT_EQ(0u, MV_ListGetFirst(instances, &instanceId, &instance));
  EXPECT_EQ(kTomorrowTen, instance.start);
  (void)MV_ListDestroy(&instances);
  (void)MV_ListDestroy(&attendees);

  const XInstanceId first{id, 1};
  char text[256] = {};
  std::uint32_t length = 0;
  ASSERT_EQ(0u, RNC_EvInstCommentGet(b_, kBorrowNow, 0, &first, text, sizeof text, &length, nullptr, &position));
  // The comment is stored with its terminator.
  EXPECT_EQ(std::string(kComment, std::strlen(kComment) + 1), std::string(text, length));
  KalAttachment description{};
  std::uint32_t size = 0;
  const std::string dir = nodes_->dir() + "/fetched";
  ASSERT_EQ(0, std::system(("mkdir -p '" + dir + "'").c_str()));
  ASSERT_EQ(0u, RNC_EvInstAttachGet(b_, kBorrowNow, 0, &first, &description, &size, dir.c_str(), 0, nullptr,
                                    nullptr, &position));
  EXPECT_EQ(std::strlen(kMinutes), size);
  ASSERT_EQ(0u, RNC_EvInstCommentSizeGet(b_, kBorrowNow, 0, &first, &size, &position));
  EXPECT_EQ(std::strlen(kComment) + 1, size);
  ASSERT_EQ(0u, RNC_EvInstAttachSizeGet(b_, kBorrowNow, 0, &first, &size, &position));
  EXPECT_EQ(std::strlen(kMinutes), size);

  // The same meeting named by its attendee, asked of its home node.
  KalEvent byAttendee{};
  ASSERT_EQ(0u, EventGetByXEvInstAttId(b_, 0, kBorrowNow, XAttendeeId{first, ann_}, XItemId{}, &byAttendee,
                                       nullptr, nullptr, nullptr, nullptr));
  EXPECT_STREQ("Budget", byAttendee.title);

  // Refusals: each a status of its own, none of them a lost connection.
  const XEventId missing{id.id + 100, id.nodeId};
  const XInstanceId missingInstance{missing, 1};
  EXPECT_EQ(CAL_EVENT_NOT_FOUND, RNC_EventGetById(b_, kBorrowNow, 0, &missing, &ev, nullptr, nullptr, &position));
  EXPECT_EQ(CAL_INSTANCE_NOT_FOUND, RNC_EvInstCommentGet(b_, kBorrowNow, 0, &missingInstance, text, sizeof text,
                                                         &length, nullptr, &position));
  EXPECT_EQ(CAL_INSTANCE_NOT_FOUND,
            RNC_EvInstCommentSizeGet(b_, kBorrowNow, 0, &missingInstance, &size, &position));
  EXPECT_EQ(CAL_LOCAL_NODE, RNC_EventGetById(a_, kBorrowNow, 0, &id, &ev, nullptr, nullptr, &position));
  ExpectAnotherRemoteRequest();
}

// The owner's time zones come from her node.
TEST_F(RncReadsTest, TheTimeZonesOfAnItemComeFromItsNode) {
  char nodeZone[KAL_TIME_ZONE_NAME_SIZE] = {}, itemZone[KAL_TIME_ZONE_NAME_SIZE] = {};
  const MV_Status st = RNC_TimeZoneForItemGet(b_, kBorrowNow, 0, &ann_, nodeZone, itemZone, nullptr);
  ASSERT_TRUE(st == 0 || st == CAL_NO_TIMEZONE) << st;
  EXPECT_NE(0u, std::strlen(nodeZone));
  ExpectAnotherRemoteRequest();
}

// The agenda of node 1's user read through node 2: counted first, then
// paged; the end gives the connection back.
TEST_F(RncReadsTest, TheAgendaOfAnItemOfTheOtherNodeIsPagedAndEnded) {
  ASSERT_NE(0u, Book().id);
  // An unidentified client would see less there.
  ASSERT_EQ(0u, ClientIdentifyToServer(b_, 0, "rncreads", "1.0", nullptr));
  std::uint32_t position = 0, count = 0;
  ASSERT_EQ(0u, RNC_AttendSelectByXItemId(b_, kBorrowNow, 1, &ann_, 0, 0, 0, kTomorrowTen - 600,
                                          kTomorrowTen + 600, &position, &count));
  EXPECT_EQ(1u, count);
  ExpectAnotherRemoteRequest();  // a count alone holds nothing

  ASSERT_EQ(0u, RNC_AttendSelectByXItemId(b_, kBorrowNow, 0, &ann_, 0, 0, 0, kTomorrowTen - 600,
                                          kTomorrowTen + 600, &position, &count));
  EXPECT_EQ(1u, count);
  // Pages of one entry each: node 1's part (this node holds none of it) is
  // the whole agenda.
  MV_ListHandle events = nullptr, instances = nullptr, attendees = nullptr;
  std::uint8_t end = 0;
  std::uint32_t seen = 0;
  MV_Status st = RNC_AttendEnum(b_, kFirstPage, 0, 1, &events, &instances, &attendees, &end);
  for (int pages = 0; st == 0 && pages < 10; ++pages) {
    std::uint32_t n = 0;
    if (attendees != nullptr && MV_ListGetElemNum(attendees, &n) == 0) seen += n;
    for (MV_ListHandle* l : {&events, &instances, &attendees})
      if (*l != nullptr) (void)MV_ListDestroy(l);
    if (end != 0) break;
    st = RNC_AttendEnum(b_, kNextPage, 0, 1, &events, &instances, &attendees, &end);
  }
  EXPECT_EQ(0u, st);
  EXPECT_EQ(1u, seen);
  EXPECT_NE(0, end);
  EXPECT_EQ(0u, RNC_AttendEnum(b_, kEndPages, 0, 100000, nullptr, nullptr, nullptr, &end));
  for (MV_ListHandle* l : {&events, &instances, &attendees})
    if (*l != nullptr) (void)MV_ListDestroy(l);
  ExpectAnotherRemoteRequest();
}

// A copy of node 1's occurrence as a new event of node 2: a start of 0 or
// one whose end passes the last minute is refused; an event that is not
// open to copies is refused; otherwise the copy holds the occurrence at the
// new start with its attendees and comment.
TEST_F(RncReadsTest, AnOccurrenceOfTheOtherNodeIsCopiedIntoALocalEvent) {
  const XEventId open = Book(3);
  const XEventId closed = Book(0);
  ASSERT_NE(0u, open.id);
  ASSERT_NE(0u, closed.id);
  // The copy is a user's of node 2.
  KalItem item{};
  item.itemType = KAL_ITEM_USER;
  std::strcpy(item.x400Name.surname, "Brandt");
  ASSERT_EQ(0u, ItemCreate(b_, &item));
  ASSERT_EQ(0u, ItemPassWordSet(b_, 0, &item.xItemId, "brandt-password"));
  (void)SchedBaseClose(&b_);
  b_ = Open(2, item.xItemId, "brandt-password", "127.0.0.1,kaleng,2");
  ASSERT_NE(nullptr, b_);
  const struct {
    XEventId source;
    std::uint32_t start;
    MV_Status expected;
  } cases[] = {
      {open, 0, CAL_COPY_START_ZERO},
      {open, 0xFFFFFFFFu - 30, CAL_COPY_TIME_OVERFLOW},
      {closed, kTomorrowTen + 1440, CAL_NO_RIGHT},
      {open, kTomorrowTen + 1440, 0},
  };
  for (const auto& c : cases) {
    XInstanceId created{};
    EXPECT_EQ(c.expected, CreateFromInstance(b_, c.start, XInstanceId{c.source, 1}, &created)) << c.start;
    if (c.expected != 0) continue;
    EXPECT_EQ(2u, created.event.nodeId);
    EXPECT_EQ(1u, created.instanceId);
    KalEvent ev{};
    MV_ListHandle instances = nullptr, attendees = nullptr;
    ASSERT_EQ(0u, EventGetById(b_, &created.event, &ev, &instances, &attendees));
    EXPECT_STREQ("Budget", ev.title);
    KalXInstanceId id{};
    KalInstance instance{};
    ASSERT_EQ(0u, MV_ListGetFirst(instances, &id, &instance));
    EXPECT_EQ(kTomorrowTen + 1440, instance.start);
    KalXAttendeeId who{};
    KalEventAttend attendee{};
    ASSERT_EQ(0u, MV_ListGetFirst(attendees, &who, &attendee));
    EXPECT_EQ(ann_.itemId, who.item.itemId);
    EXPECT_EQ(ann_.nodeId, who.item.nodeId);
    EXPECT_EQ(1u, who.instance.instanceId);
    (void)MV_ListDestroy(&instances);
    (void)MV_ListDestroy(&attendees);
    char text[256] = {};
    std::uint32_t length = 0;
    ASSERT_EQ(0u, EvInstCommentGet(b_, 0, &created, text, sizeof text, &length));
    EXPECT_EQ(std::string(kComment, std::strlen(kComment) + 1), std::string(text, length));
  }
  ExpectAnotherRemoteRequest();
}

}  // namespace
