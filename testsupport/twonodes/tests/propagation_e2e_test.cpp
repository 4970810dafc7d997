// Two nodes kept in step by kalzwsd, every program a real process
// (kaltest::TwoNodes with kalzwsd on both drives): what is booked and changed
// on node 1 reaches node 2 through the queued requests alone, an attendee's
// answer on node 2 comes back, a new user and the rights it grants follow,
// also across a stopped engine and a daemon killed at random; afterwards both
// node files pass the consistency walk.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "base/mv_list.h"
#include "client/attendsel.h"
#include "client/baseaccess.h"
#include "client/events.h"
#include "client/ids.h"
#include "client/instances.h"
#include "client/items.h"
#include "client/requestq.h"
#include "client/requests.h"
#include "client/security.h"
#include "client/timestamps.h"
#include "client/signon.h"
#include "client/status.h"
#include "kaltest/two_nodes.h"
#include "kaltest/two_nodes_session.h"
#include "nodeadm/admclient.h"
#include "pl/paths.h"

namespace {

using kaltest::Reminder;
using kaltest::TwoNodes;

constexpr std::uint32_t kTomorrowTen = 18942360;  // a fixed start: minutes since 1991
constexpr const char* kComment = "Agenda: the budget, then the rooms.";
constexpr const char* kMinutes = "Minutes of the last meeting.\n";
constexpr std::uint32_t kDesignateType = 2;
constexpr std::uint32_t kDesignate = 2;

// Polls `done` for up to two minutes (a loaded 2-core machine carries slowly).
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

class PropagationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(kaltest::BringUpTwoNodes(&nodes_, TwoNodes::kWithZwsd));
    a_ = Open(TwoNodes::kA);
    b_ = Open(TwoNodes::kB);
    sysA_ = Open(TwoNodes::kA);
    ASSERT_NE(nullptr, a_);
    ASSERT_NE(nullptr, b_);
    ASSERT_NE(nullptr, sysA_);
  }
  void TearDown() override {
    for (BaseAccess** ba : {&a_, &b_, &sysA_})
      if (*ba != nullptr) (void)SchedBaseClose(ba);
    if (HasFailure() && nodes_ != nullptr)
      for (const TwoNodes::Side s : {TwoNodes::kA, TwoNodes::kB}) kaltest::ShowLogTail(*nodes_, s, "zws.log");
  }

  // A session of the side's system operator, or of its operator `op`
  // acting as `item`; null on failure.
  BaseAccess* Open(TwoNodes::Side s, KalXItemId item = {0, 0}, const char* op = nullptr) {
    return kaltest::OpenOnSide(*nodes_, s, item, op);
  }

  static XItemId MakeUser(BaseAccess* ba, const char* surname) { return kaltest::MakeUser(ba, surname); }

  // Bo of node 2 known on node 1 (asked for with a queued 1288), and Ann of
  // node 1; a_ signed on as Ann afterwards.
  void People() {
    bo_ = MakeUser(b_, "Brandt");
    std::uint32_t request = 0;
    ASSERT_EQ(0u, RemoteNodeItemsReq(a_, 0, 2, &request));
    KalItem known{};
    ASSERT_TRUE(Eventually([&] { return ItemGetById(a_, &bo_, &known) == 0; })) << "node 2's users never came";
    EXPECT_STREQ("Brandt", known.x400Name.surname);
    ann_ = MakeUser(a_, "Amsel");
    ASSERT_EQ(0u, SchedBaseOpenForItem(a_, &ann_, "", KAL_SIGNON_SCRAMBLED));
  }

  XEventId Book(const char* title, const char* comment, const char* attachment) {
    return kaltest::BookMeeting(a_, kaltest::MeetingRecord(title, attachment != nullptr), {ann_, bo_},
                                kTomorrowTen, comment, attachment);
  }

  // Node 1's clock leaves the second it reads now: a change goes stamped
  // with its second, and the other node takes only a newer stamp.
  void NextSecond() { kaltest::NextSecond(sysA_); }

  // The titles of the events in `who`'s agenda on the node of `ba` around
  // the booked day, in the agenda's order, each followed by a newline.
  static std::string Agenda(BaseAccess* ba, const XItemId& who) {
    MV_ListHandle items = nullptr;
    std::uint32_t set = 0, count = 0;
    std::string titles;
    if (ItemListCreate(&items) != 0 || MV_ListAddTo(items, &who, nullptr) != 0 ||
        AttendSelect(ba, 0, 0, 0, 0, kTomorrowTen - 1440, kTomorrowTen + 1440, items, &set, &count) != 0) {
      (void)MV_ListDestroy(&items);
      return "no selection";
    }
    (void)MV_ListDestroy(&items);
    std::uint8_t end = count == 0 ? 1 : 0;
    for (std::uint32_t step = KAL_ENUM_FIRST; end == 0; step = KAL_ENUM_NEXT) {
      MV_ListHandle events = nullptr, instances = nullptr, attendances = nullptr;
      if (AttendEnum(ba, step, 0, set, 100, &events, &instances, &attendances, &end) != 0) {
        titles += "no page";
        end = 1;
      }
      XEventId id{};
      KalEvent ev{};
      for (MV_Status st = MV_ListGetFirst(events, &id, &ev); st == 0; st = MV_ListGetNext(events, &id, &ev))
        titles += std::string(ev.title) + "\n";
      for (MV_ListHandle* l : {&events, &instances, &attendances})
        if (*l != nullptr) (void)MV_ListDestroy(l);
    }
    (void)SetDeleteById(ba, 0, set);
    return titles;
  }

  // The event as node `ba` holds it; status of the read.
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

  // Both copies equal field by field in what both nodes keep alike.
  static void ExpectSame(const KalEvent& a, const KalEvent& b) {
    EXPECT_EQ(a.xEventId.id, b.xEventId.id);
    EXPECT_EQ(a.xEventId.nodeId, b.xEventId.nodeId);
    EXPECT_EQ(a.owner.itemId, b.owner.itemId);
    EXPECT_EQ(a.owner.nodeId, b.owner.nodeId);
    EXPECT_EQ(a.creator.itemId, b.creator.itemId);
    EXPECT_EQ(a.created, b.created);
    EXPECT_EQ(a.modified, b.modified);
    EXPECT_EQ(a.access, b.access);
    EXPECT_EQ(a.eventClass, b.eventClass);
    EXPECT_STREQ(a.title, b.title);
    EXPECT_STREQ(a.attachment.text1, b.attachment.text1);
    EXPECT_STREQ(a.attachment.text2, b.attachment.text2);
  }

  // Both drives down, then kaldbfix's check of each node (after its export
  // of the remote-node list, which the check compares with): clean.
  void ExpectBothWalksClean() {
    ASSERT_TRUE(nodes_->Down());
    for (const TwoNodes::Side s : {TwoNodes::kA, TwoNodes::kB}) {
      const TwoNodes::Node& n = nodes_->node(s);
      const std::string program =
          "KALVOR_REGISTRY='" + n.registry + "' '" KAL_BUILD_DIR "/utilities/dbfix/kaldbfix' ";
      const std::string node = " -p -n " + std::to_string(n.node);
      const std::string command = program + "-export" + node + " >'" + nodes_->dir() + "/dbfix.out' 2>&1 && " +
                                  program + "-c" + node + " >>'" + nodes_->dir() + "/dbfix.out' 2>&1";
      EXPECT_EQ(0, std::system(command.c_str())) << kaltest::ReadFile(nodes_->dir() + "/dbfix.out");
      EXPECT_EQ(std::string::npos, kaltest::ReadFile(nodes_->dir() + "/dbfix.out").find("NOT OK"))
          << "node " << n.node;
      if (HasFailure()) std::cerr << "dbfix.log of node " << n.node << ":\n" << nodes_->Log(s, "dbfix.log");
    }
  }

  std::unique_ptr<TwoNodes> nodes_;
  BaseAccess* a_ = nullptr;
  BaseAccess* b_ = nullptr;
  BaseAccess* sysA_ = nullptr;
  XItemId ann_{}, bo_{};
};

// The main road: node 2's users pulled to node 1; a meeting with a comment
// and an attachment booked on node 1 with a user of node 2 is read whole on
// node 2 and shows in that user's agenda there; the user's answer on node 2
// reaches node 1; a change and then the deletion follow it to node 2.
TEST_F(PropagationTest, AMeetingBookedOnOneNodeIsReadWholeOnTheOtherAndFollowsItsChanges) {
  ASSERT_NO_FATAL_FAILURE(People());
  const std::string file = nodes_->dir() + "/minutes.txt";
  kaltest::WriteFile(file, kMinutes);
  const XEventId id = Book("Budget", kComment, file.c_str());
  ASSERT_NE(0u, id.id);

  KalEvent here{}, there{};
  std::uint32_t instances = 0, attendees = 0;
  ASSERT_TRUE(Eventually([&] { return Read(b_, id, &there, &instances, &attendees) == 0; }))
      << "the meeting never reached node 2";
  ASSERT_EQ(0u, Read(a_, id, &here));
  ExpectSame(here, there);
  EXPECT_EQ(1u, instances);
  EXPECT_EQ(2u, attendees);
  const XInstanceId first{id, 1};
  char text[256] = {};
  std::uint32_t length = 0;
  ASSERT_EQ(0u, EvInstCommentGet(b_, 0, &first, text, sizeof text, &length));
  EXPECT_EQ(0u, std::string(text, length).find(kComment));
  const std::string into = nodes_->dir() + "/fetched";
  ASSERT_EQ(0, std::system(("mkdir -p '" + into + "'").c_str()));
  KalAttachment desc{};
  std::uint32_t size = 0, error = 0;
  ASSERT_EQ(0u, EvInstAttachGet(b_, 0, &first, &desc, &size, into.c_str(), KAL_ATTACH_REPLACE, &error, nullptr));
  EXPECT_EQ(std::string(kMinutes), kaltest::ReadFile(into + "/minutes.txt"));
  EXPECT_EQ("Budget\n", Agenda(b_, bo_));

  // Bo's answer, given on node 2, reaches node 1.
  ASSERT_NO_FATAL_FAILURE(NextSecond());
  ASSERT_EQ(0u, SchedBaseOpenForItem(b_, &bo_, "", KAL_SIGNON_SCRAMBLED));
  const std::uint8_t flag = 1;
  const std::uint32_t minutes = 15;
  ASSERT_EQ(0u, EventAttendReminderSet(b_, &first, &bo_, &flag, &minutes));
  EXPECT_TRUE(Eventually([&] { return Reminder(a_, first, bo_) == "1/15"; })) << Reminder(a_, first, bo_);

  // A change of the title reaches node 2.
  ASSERT_NO_FATAL_FAILURE(NextSecond());
  ASSERT_EQ(0u, Read(a_, id, &here));
  std::strcpy(here.title, "Budget and rooms");
  ASSERT_EQ(0u, EventWrite(a_, 0, &here));
  EXPECT_TRUE(Eventually([&] {
    return Read(b_, id, &there) == 0 && std::strcmp(there.title, "Budget and rooms") == 0;
  })) << there.title;
  EXPECT_EQ("Budget and rooms\n", Agenda(b_, bo_));
  // The deletion follows; Bo's agenda is empty again.
  ASSERT_NO_FATAL_FAILURE(NextSecond());
  ASSERT_EQ(0u, EventDeleteById(a_, 0, &id, nullptr, nullptr));
  EXPECT_TRUE(Eventually([&] { return Read(b_, id, &there) == CAL_EVENT_NOT_FOUND; }));
  EXPECT_EQ("", Agenda(b_, bo_));
}

// A user made on node 1 who grants node 2's user a right arrives on node 2
// with that right, through the queued requests alone.
TEST_F(PropagationTest, ANewUserAndTheRightItGrantsArriveOnTheOtherNode) {
  ASSERT_NO_FATAL_FAILURE(People());
  const XItemId cleo = MakeUser(sysA_, "Claes");
  BaseAccess* granting = Open(TwoNodes::kA);
  ASSERT_NE(nullptr, granting);
  const KalSecurityKey right{cleo, bo_, kDesignateType};
  const KalSecurity rec{right, {kDesignate, 0, 0, 0}};
  const MV_Status granted = SchedBaseOpenForItem(granting, &cleo, "", KAL_SIGNON_SCRAMBLED) == 0
                                ? SecurityCreate(granting, 0, &rec)
                                : ~0u;
  (void)SchedBaseClose(&granting);
  ASSERT_EQ(0u, granted);

  KalItem there{};
  EXPECT_TRUE(Eventually([&] { return ItemGetById(b_, &cleo, &there) == 0; })) << "the user never reached node 2";
  EXPECT_STREQ("Claes", there.x400Name.surname);
  // Read by node 2's propagation operator, who may read any right.
  BaseAccess* zwsB = Open(TwoNodes::kB, {2, 2}, "zwsop");
  ASSERT_NE(nullptr, zwsB);
  KalSecurity got{};
  EXPECT_TRUE(Eventually([&] {
    return SecurityGet(zwsB, 0, &right.grantor, &right.grantee, right.securityType, &got) == 0;
  })) << "the right never reached node 2";
  EXPECT_EQ(kDesignate, got.rights[0]);
  (void)SchedBaseClose(&zwsB);
}

// Node 2's engine is down while node 1 queues 100 changes of one meeting;
// with the engine back (and its kalzwsd, which ends with its own engine)
// every change arrives, the last one last, and node 2 ends with node 1's
// copy. kalzwsd is then killed at random 20 times while it
// carries more changes: nothing is lost, none is applied twice, and both
// node files pass the walk.
TEST_F(PropagationTest, ChangesQueuedAcrossAStoppedEngineAndAKilledDaemonAllArriveOnce) {
  ASSERT_NO_FATAL_FAILURE(People());
  const XEventId id = Book("Round 0", nullptr, nullptr);
  KalEvent here{}, there{};
  ASSERT_TRUE(Eventually([&] { return Read(b_, id, &there) == 0; }));

  (void)SchedBaseClose(&b_);
  ASSERT_TRUE(nodes_->KillZwsd(TwoNodes::kB));
  ASSERT_TRUE(nodes_->StopEngine(TwoNodes::kB));
  ASSERT_NO_FATAL_FAILURE(NextSecond());
  for (int i = 1; i <= 100; ++i) {
    ASSERT_EQ(0u, Read(a_, id, &here));
    std::snprintf(here.title, sizeof here.title, "Round %d", i);
    ASSERT_EQ(0u, EventWrite(a_, 0, &here)) << i;
  }
  ASSERT_TRUE(nodes_->StartEngine(TwoNodes::kB));
  ASSERT_TRUE(nodes_->StartZwsd(TwoNodes::kB));
  b_ = Open(TwoNodes::kB);
  ASSERT_NE(nullptr, b_);
  // In order: an older change arriving after a newer one changes nothing,
  // so the last title stays.
  ASSERT_TRUE(Eventually([&] { return Read(b_, id, &there) == 0 && std::strcmp(there.title, "Round 100") == 0; }));
  ASSERT_EQ(0u, Read(a_, id, &here));
  ExpectSame(here, there);

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pause(0, 1500);
  for (int kill = 0; kill < 20; ++kill) {
    ASSERT_NO_FATAL_FAILURE(NextSecond());
    ASSERT_EQ(0u, Read(a_, id, &here));
    std::snprintf(here.title, sizeof here.title, "Killed %d", kill);
    ASSERT_EQ(0u, EventWrite(a_, 0, &here));
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    ASSERT_TRUE(nodes_->KillZwsd(TwoNodes::kA)) << kill;
    ASSERT_TRUE(nodes_->StartZwsd(TwoNodes::kA)) << kill;
  }
  ASSERT_TRUE(Eventually([&] { return Read(b_, id, &there) == 0 && std::strcmp(there.title, "Killed 19") == 0; }));
  // Nothing left waiting on node 1 for node 2 (as node 1's propagation
  // operator sees its queue).
  BaseAccess* zwsA = Open(TwoNodes::kA, {2, 1}, "zwsop");
  ASSERT_NE(nullptr, zwsA);
  KalRequest next{};
  MV_Status waiting = 0;
  EXPECT_TRUE(Eventually([&] {
    waiting = NextUnServicedRequestGet(zwsA, 0, &next);
    return waiting == KAL_ENG_NO_WAITING_REQUEST;
  })) << "status "
      << waiting << ", request " << next.requestId << " for node " << next.nodeId << " code " << next.trCode
      << " status " << next.status << " last answer " << next.returnCode;
  ASSERT_EQ(0u, Read(a_, id, &here));
  ExpectSame(here, there);
  for (BaseAccess** ba : {&zwsA, &a_, &b_, &sysA_}) (void)SchedBaseClose(ba);
  ExpectBothWalksClean();
}

}  // namespace
