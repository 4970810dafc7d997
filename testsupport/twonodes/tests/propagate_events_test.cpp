// Node 1's propagation operator pushes node 1's meetings to node 2 over a
// borrowed connection, one RNC_ request per queued change as the mail and
// remote-request daemon sends them: the whole meeting with its comment and
// attached file, its changes, a new attendee, a new and a changed
// occurrence, its deletion; node 2's propagation operator sends node 2's
// attendee's answer back. Every program is a real process
// (kaltest::TwoNodes); no kalzwsd races the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "base/mv_list.h"
#include "client/baseaccess.h"
#include "client/events.h"
#include "client/instances.h"
#include "client/items.h"
#include "client/remote.h"
#include "client/signon.h"
#include "client/status.h"
#include "client/timestamps.h"
#include "kaltest/two_nodes.h"
#include "kaltest/two_nodes_session.h"
#include "nodeadm/admclient.h"
#include "pl/paths.h"
#include "protocol/kal_requests.h"
#include "protocol/tr.h"
#include "protocol/tr_items.h"

namespace {

using kaltest::Reminder;
using kaltest::TwoNodes;

constexpr std::uint32_t kBorrowNow = 4;
constexpr std::uint32_t kTomorrowTen = 18942360;  // a fixed start: minutes since 1991
constexpr const char* kComment = "Agenda: the budget, then the rooms.";
constexpr const char* kMinutes = "Minutes of the last meeting.\n";

class PropagateEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(kaltest::BringUpTwoNodes(&nodes_));
    a_ = Open(TwoNodes::kA);
    b_ = Open(TwoNodes::kB);
    zwsA_ = Open(TwoNodes::kA, {2, 1}, "zwsop");
    zwsB_ = Open(TwoNodes::kB, {2, 2}, "zwsop");
    for (BaseAccess* ba : {a_, b_, zwsA_, zwsB_}) ASSERT_NE(nullptr, ba);
    // Node 2's users known on node 1, node 1's organiser.
    bo_ = MakeUser(b_, "Brandt");
    cleo_ = MakeUser(b_, "Claes");
    ASSERT_EQ(0u, RNC_NodeItemsGet(zwsA_, kBorrowNow, 0, 2, nullptr));
    ann_ = MakeUser(a_, "Amsel");
    ASSERT_EQ(0u, SchedBaseOpenForItem(a_, &ann_, "", KAL_SIGNON_SCRAMBLED));
  }

  void TearDown() override {
    for (BaseAccess** b : {&a_, &b_, &zwsA_, &zwsB_})
      if (*b != nullptr) (void)SchedBaseClose(b);
    if (HasFailure() && nodes_ != nullptr)
      for (const TwoNodes::Side s : {TwoNodes::kA, TwoNodes::kB}) kaltest::ShowLogTail(*nodes_, s, "eng.log");
  }

  // A session of the side's system operator, or of the operator `op` as
  // `item`; null on failure.
  BaseAccess* Open(TwoNodes::Side s, KalXItemId item = {0, 0}, const char* op = nullptr) {
    return kaltest::OpenOnSide(*nodes_, s, item, op);
  }

  static XItemId MakeUser(BaseAccess* ba, const char* surname) { return kaltest::MakeUser(ba, surname); }

  // A meeting of Ann's with the attendees given, one occurrence.
  XEventId Book(std::initializer_list<XItemId> attendees, const char* comment, const char* attachment) {
    return kaltest::BookMeeting(a_, kaltest::MeetingRecord("Budget", attachment != nullptr), attendees,
                                kTomorrowTen, comment, attachment);
  }

  static MV_Status Read(BaseAccess* ba, const XEventId& id, KalEvent* ev, std::uint32_t* instances = nullptr,
                        std::uint32_t* attendees = nullptr) {
    MV_ListHandle inst = nullptr, att = nullptr;
    const MV_Status st = EventGetById(ba, &id, ev, &inst, &att);
    if (st == 0 && instances != nullptr) (void)MV_ListGetElemNum(inst, instances);
    if (st == 0 && attendees != nullptr) (void)MV_ListGetElemNum(att, attendees);
    if (inst != nullptr) (void)MV_ListDestroy(&inst);
    if (att != nullptr) (void)MV_ListDestroy(&att);
    return st;
  }

  std::uint32_t Now() {
    std::uint32_t now = 0;
    EXPECT_EQ(0u, TimeStampGetCurrent(zwsA_, 0, &now));
    return now;
  }

  // Change times are seconds: a change pushed after another must be made
  // in a later second of node 1's clock to count as newer.
  void NextSecond() { kaltest::NextSecond(zwsA_); }

  // A change delivered again finds it held (or, a second later, applies the
  // same once more): node 2's copy keeps its parts, none twice.
  void ExpectRepeatHarmless(MV_Status st, const XEventId& id, std::uint32_t instances, std::uint32_t attendees,
                            const char* what) {
    EXPECT_TRUE(st == CAL_NOT_NEWER || st == 0) << what << ": " << st;
    KalEvent there{};
    std::uint32_t i = 0, a = 0;
    ASSERT_EQ(0u, Read(b_, id, &there, &i, &a)) << what;
    EXPECT_EQ(instances, i) << what;
    EXPECT_EQ(attendees, a) << what;
  }

  // The comment of the occurrence as the node gives it.
  static std::string Comment(BaseAccess* ba, const XInstanceId& instance) {
    char text[256] = {};
    std::uint32_t length = 0;
    const MV_Status st = EvInstCommentGet(ba, 0, &instance, text, sizeof text, &length);
    return st == 0 ? std::string(text, length) : "status " + std::to_string(st);
  }

  std::unique_ptr<TwoNodes> nodes_;
  BaseAccess* a_ = nullptr;
  BaseAccess* b_ = nullptr;
  BaseAccess* zwsA_ = nullptr;
  BaseAccess* zwsB_ = nullptr;
  XItemId ann_{}, bo_{}, cleo_{};
};

// The main road, each change pushed twice: the second delivery finds the
// change held there already and changes nothing.
TEST_F(PropagateEventsTest, AMeetingAndItsChangesArriveWholeOnTheOtherNodeEachOnce) {
  const std::string file = nodes_->dir() + "/minutes.txt";
  kaltest::WriteFile(file, kMinutes);
  const XEventId id = Book({ann_, bo_}, kComment, file.c_str());
  ASSERT_NE(0u, id.id);
  const XInstanceId first{id, 1};

  ASSERT_EQ(0u, RNC_EventCreated(zwsA_, kBorrowNow, 0, 2, &id, nullptr));
  KalEvent here{}, there{};
  std::uint32_t instances = 0, attendees = 0;
  ASSERT_EQ(0u, Read(b_, id, &there, &instances, &attendees));
  ASSERT_EQ(0u, Read(a_, id, &here));
  EXPECT_STREQ(here.title, there.title);
  EXPECT_EQ(here.created, there.created);
  EXPECT_EQ(here.owner.itemId, there.owner.itemId);
  EXPECT_EQ(1u, instances);
  EXPECT_EQ(2u, attendees);
  EXPECT_EQ(Comment(a_, first), Comment(b_, first));
  EXPECT_EQ(0u, Comment(b_, first).find(kComment));
  const std::string into = nodes_->dir() + "/fetched";
  ASSERT_EQ(0, std::system(("mkdir -p '" + into + "'").c_str()));
  KalAttachment desc{};
  std::uint32_t size = 0, error = 0;
  ASSERT_EQ(0u, EvInstAttachGet(b_, 0, &first, &desc, &size, into.c_str(), KAL_ATTACH_REPLACE, &error, nullptr));
  EXPECT_EQ(std::string(kMinutes), kaltest::ReadFile(into + "/minutes.txt"));
  ExpectRepeatHarmless(RNC_EventCreated(zwsA_, kBorrowNow, 0, 2, &id, nullptr), id, 1, 2, "created again");

  // The title.
  NextSecond();
  std::strcpy(here.title, "Budget and rooms");
  ASSERT_EQ(0u, EventWrite(a_, 0, &here));
  ASSERT_EQ(0u, RNC_EventModified(zwsA_, kBorrowNow, 0, 2, &id, nullptr));
  ASSERT_EQ(0u, Read(b_, id, &there));
  EXPECT_STREQ("Budget and rooms", there.title);
  ExpectRepeatHarmless(RNC_EventModified(zwsA_, kBorrowNow, 0, 2, &id, nullptr), id, 1, 2, "modified again");

  // A second attendee of node 2.
  NextSecond();
  ASSERT_EQ(0u, EvInstAttAdd(a_, 0, &first, &cleo_));
  const XAttendeeId added{first, cleo_};
  ASSERT_EQ(0u, RNC_AttendAdd(zwsA_, kBorrowNow, 0, 2, &added, nullptr));
  ASSERT_EQ(0u, Read(b_, id, &there, &instances, &attendees));
  EXPECT_EQ(3u, attendees);

  // A new occurrence, then a new time for it.
  NextSecond();
  XInstanceId second{};
  ASSERT_EQ(0u, EvInstCreateCopy(a_, 1, &second, &first, kTomorrowTen + 24 * 60));  // of the same event
  ASSERT_EQ(id.id, second.event.id);
  ASSERT_EQ(0u, RNC_InstanceAdded(zwsA_, kBorrowNow, 0, 2, &second, nullptr));
  ASSERT_EQ(0u, Read(b_, id, &there, &instances));
  EXPECT_EQ(2u, instances);
  NextSecond();
  ASSERT_EQ(0u, EvInstSimpleTimeChg(a_, 0, &second, kTomorrowTen + 48 * 60, 90));
  ASSERT_EQ(0u, RNC_InstanceModified(zwsA_, kBorrowNow, 0, 2, &second, nullptr));
  KalInstance instance{};
  ASSERT_EQ(0u, EvInstGetById(b_, &second, nullptr, &instance, nullptr));
  EXPECT_EQ(kTomorrowTen + 48 * 60, instance.start);
  ExpectRepeatHarmless(RNC_InstanceModified(zwsA_, kBorrowNow, 0, 2, &second, nullptr), id, 2, 6,
                       "instance modified again");

  // Bo's answer on node 2 goes back to node 1.
  NextSecond();
  const std::uint8_t flag = 1;
  const std::uint32_t minutes = 15;
  ASSERT_EQ(0u, SchedBaseOpenForItem(b_, &bo_, "", KAL_SIGNON_SCRAMBLED));
  ASSERT_EQ(0u, EventAttendReminderSet(b_, &first, &bo_, &flag, &minutes));
  const XAttendeeId answer{first, bo_};
  ASSERT_EQ(0u, RNC_EventAttend(zwsB_, kBorrowNow, 0, 1, &answer, nullptr));
  EXPECT_EQ("1/15", Reminder(a_, first, bo_));

  // The deletion, made at a time; no time is nothing to do.
  const XItemId nobody{0, 0};
  const std::uint32_t when = Now();
  ASSERT_EQ(0u, EventDeleteById(a_, 0, &id, nullptr, nullptr));
  EXPECT_EQ(CAL_RN_NO_CHANGE_TIME, RNC_EventDeleted(zwsA_, kBorrowNow, 0, 2, &id, 0, &nobody, 0, nullptr));
  EXPECT_EQ(0u, Read(b_, id, &there));
  ASSERT_EQ(0u, RNC_EventDeleted(zwsA_, kBorrowNow, 0, 2, &id, 0, &nobody, when, nullptr));
  EXPECT_EQ(CAL_EVENT_NOT_FOUND, Read(b_, id, &there));
}

// Deletes a stream of node 1 by its id, as the system operator may.
MV_Status StreamDelete(BaseAccess* ba, std::uint32_t stream) {
  const KalU32 mode{0}, id{stream};
  TrHeader h{REQ_StreamDelete, 0, 0};
  MV_Status engine = 0;
  if (MV_Status st = PutTrRequestVarg(ba->trh, &h, TrPutStruct(I_MODE, &mode), TrPutStruct(I_STREAMID, &id)))
    return st;
  if (MV_Status st = GetTrResponseVarg(ba->trh, &h, TrGetStruct<I_ERRCODE>(&engine))) return st;
  return engine;
}

// What a request that has nothing to carry answers; nothing reaches node 2.
TEST_F(PropagateEventsTest, ChangesWithNothingToCarryAnswerWhyAndSendNothing) {
  const XEventId meeting = Book({ann_, bo_}, kComment, nullptr);
  const XEventId local = Book({ann_}, nullptr, nullptr);
  const XEventId foreign{meeting.id, 2};
  KalEvent ev{};
  ASSERT_EQ(0u, Read(a_, meeting, &ev));
  const struct {
    const char* what;
    BaseAccess* by;
    XEventId event;
    MV_Status expected;
  } cases[] = {
      {"the system operator", nullptr, meeting, CAL_NO_RIGHT},
      {"an event of node 2", zwsA_, foreign, CAL_NOT_LOCAL_ITEM},
      {"an event node 2 has no part in", zwsA_, local, CAL_RN_NOT_CONCERNED},
  };
  BaseAccess* sysop = Open(TwoNodes::kA);
  ASSERT_NE(nullptr, sysop);
  for (const auto& c : cases) {
    BaseAccess* by = c.by != nullptr ? c.by : sysop;
    EXPECT_EQ(c.expected, RNC_EventCreated(by, kBorrowNow, 0, 2, &c.event, nullptr)) << c.what;
    EXPECT_EQ(c.expected, RNC_EventModified(by, kBorrowNow, 0, 2, &c.event, nullptr)) << c.what;
  }
  // A comment stream gone here: no event is sent.
  ASSERT_NE(0u, ev.commentStream);
  ASSERT_EQ(0u, StreamDelete(sysop, ev.commentStream));
  EXPECT_EQ(CAL_RD_STREAM_GONE, RNC_EventCreated(zwsA_, kBorrowNow, 0, 2, &meeting, nullptr));
  (void)SchedBaseClose(&sysop);
  for (const XEventId& id : {meeting, local}) EXPECT_EQ(CAL_EVENT_NOT_FOUND, Read(b_, id, &ev)) << id.id;
  // The connection was given back each time: the next push goes through.
  const XEventId later = Book({ann_, bo_}, nullptr, nullptr);
  EXPECT_EQ(0u, RNC_EventCreated(zwsA_, kBorrowNow, 0, 2, &later, nullptr));
  EXPECT_EQ(0u, Read(b_, later, &ev));
}

}  // namespace
