// Two nodes kept in step by kalzwsd, every program a real process
// (kaltest::TwoNodes with kalzwsd on both drives): what is booked and changed
// on node 1 reaches node 2 through the queued requests alone, also across a
// stopped engine and a daemon killed at random; afterwards both node files
// pass the consistency walk.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "client/baseaccess.h"
#include "client/events.h"
#include "client/items.h"
#include "client/requestq.h"
#include "client/signon.h"
#include "client/status.h"
#include "kaltest/two_nodes.h"
#include "nodeadm/admclient.h"
#include "pl/paths.h"

namespace {

using kaltest::TwoNodes;

constexpr std::uint32_t kTomorrowTen = 18942360;  // a fixed start: minutes since 1991
constexpr const char* kComment = "Agenda: the budget, then the rooms.";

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
    nodes_ = std::make_unique<TwoNodes>(KAL_SOURCE_DIR, KAL_BUILD_DIR, TwoNodes::kWithZwsd, 1);
    ASSERT_TRUE(nodes_->up()) << nodes_->output();
    a_ = Open(TwoNodes::kA);
    b_ = Open(TwoNodes::kB);
    ASSERT_NE(nullptr, a_);
    ASSERT_NE(nullptr, b_);
  }
  void TearDown() override {
    (void)SchedBaseClose(&a_);
    (void)SchedBaseClose(&b_);
    if (HasFailure() && nodes_ != nullptr)
      for (const TwoNodes::Side s : {TwoNodes::kA, TwoNodes::kB}) {
        const std::string log = nodes_->Log(s, "zws.log");
        std::cerr << "zws.log of drive " << (s == TwoNodes::kA ? "A" : "B") << " (end):\n"
                  << (log.size() > 6000 ? log.substr(log.size() - 6000) : log);
      }
  }

  // A session of the side's system operator; null on failure.
  BaseAccess* Open(TwoNodes::Side s) {
    const TwoNodes::Node& n = nodes_->node(s);
    ::setenv("KALVOR_REGISTRY", n.registry.c_str(), 1);
    pl::set_drive_root(n.drive);
    BaseAccess* ba = nullptr;
    const std::string node = std::to_string(n.node);
    if (ansi_NodeOpen("127.0.0.1", node.c_str(), nodes_->Password(s, "sysop").c_str(), &ba) != 0) {
      (void)ansi_NodeClose(&ba);
      return nullptr;
    }
    return ba;
  }

  static XItemId MakeUser(BaseAccess* ba, const char* surname) {
    KalItem item{};
    item.itemType = KAL_ITEM_USER;
    std::strcpy(item.x400Name.surname, surname);
    EXPECT_EQ(0u, ItemCreate(ba, &item)) << surname;
    return item.xItemId;
  }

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
    KalEvent ev{};
    EventRecordInit(&ev);
    std::strcpy(ev.title, title);
    MV_ListHandle items = nullptr, occurrences = nullptr;
    EXPECT_EQ(0u, MV_ListCreate(&items, sizeof(XItemId), 0, MV_LIST_NODATA, nullptr, nullptr));
    EXPECT_EQ(0u, MV_ListCreate(&occurrences, sizeof(KalTriple32), 0, MV_LIST_NODATA, nullptr, nullptr));
    EXPECT_EQ(0u, MV_ListAddTo(items, &ann_, nullptr));
    EXPECT_EQ(0u, MV_ListAddTo(items, &bo_, nullptr));
    const KalTriple32 when{{kTomorrowTen, 60, 0}};
    EXPECT_EQ(0u, MV_ListAddTo(occurrences, &when, nullptr));
    XEventId id{};
    EXPECT_EQ(0u, EventCreate(a_, 0, 0, &ev, items, occurrences, comment, attachment, &id, nullptr)) << title;
    (void)MV_ListDestroy(&items);
    (void)MV_ListDestroy(&occurrences);
    return id;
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

  // Both drives down, then kaldbfix's check of each node: clean.
  void ExpectBothWalksClean() {
    ASSERT_TRUE(nodes_->Down());
    for (const TwoNodes::Side s : {TwoNodes::kA, TwoNodes::kB}) {
      const TwoNodes::Node& n = nodes_->node(s);
      const std::string command = "KALVOR_REGISTRY='" + n.registry +
                                  "' '" KAL_BUILD_DIR "/utilities/dbfix/kaldbfix' -c -p -n " +
                                  std::to_string(n.node) + " >'" + nodes_->dir() + "/dbfix.out' 2>&1";
      EXPECT_EQ(0, std::system(command.c_str())) << kaltest::ReadFile(nodes_->dir() + "/dbfix.out");
      EXPECT_EQ(std::string::npos, kaltest::ReadFile(nodes_->dir() + "/dbfix.out").find("NOT OK"))
          << "node " << n.node;
    }
  }

  std::unique_ptr<TwoNodes> nodes_;
  BaseAccess* a_ = nullptr;
  BaseAccess* b_ = nullptr;
  XItemId ann_{}, bo_{};
};

// The main road: a meeting with a comment and an attachment booked on node
// 1 with a user of node 2 is read whole on node 2; a change and then the
// deletion follow it there.
TEST_F(PropagationTest, AMeetingBookedOnOneNodeIsReadWholeOnTheOtherAndFollowsItsChanges) {
  ASSERT_NO_FATAL_FAILURE(People());
  const std::string file = nodes_->dir() + "/minutes.txt";
  kaltest::WriteFile(file, "Minutes of the last meeting.\n");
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
  EXPECT_EQ(std::string(kComment), std::string(text, length));

  // A change of the title reaches node 2.
  std::strcpy(here.title, "Budget and rooms");
  ASSERT_EQ(0u, EventWrite(a_, 0, &here));
  EXPECT_TRUE(
      Eventually([&] { return Read(b_, id, &there) == 0 && std::strcmp(there.title, "Budget and rooms") == 0; }));
  // The deletion follows.
  ASSERT_EQ(0u, EventDeleteById(a_, 0, &id, nullptr, nullptr));
  EXPECT_TRUE(Eventually([&] { return Read(b_, id, &there) == CAL_EVENT_NOT_FOUND; }));
}

// Node 2's engine is down while node 1 queues 100 changes of one meeting;
// with the engine back every change arrives, the last one last, and node 2
// ends with node 1's copy. kalzwsd is then killed at random 20 times while it
// carries more changes: nothing is lost, none is applied twice, and both
// node files pass the walk.
TEST_F(PropagationTest, ChangesQueuedAcrossAStoppedEngineAndAKilledDaemonAllArriveOnce) {
  ASSERT_NO_FATAL_FAILURE(People());
  const XEventId id = Book("Round 0", nullptr, nullptr);
  KalEvent here{}, there{};
  ASSERT_TRUE(Eventually([&] { return Read(b_, id, &there) == 0; }));

  (void)SchedBaseClose(&b_);
  ASSERT_TRUE(nodes_->StopEngine(TwoNodes::kB));
  for (int i = 1; i <= 100; ++i) {
    ASSERT_EQ(0u, Read(a_, id, &here));
    std::snprintf(here.title, sizeof here.title, "Round %d", i);
    ASSERT_EQ(0u, EventWrite(a_, 0, &here)) << i;
  }
  ASSERT_TRUE(nodes_->StartEngine(TwoNodes::kB));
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
    ASSERT_EQ(0u, Read(a_, id, &here));
    std::snprintf(here.title, sizeof here.title, "Killed %d", kill);
    ASSERT_EQ(0u, EventWrite(a_, 0, &here));
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    ASSERT_TRUE(nodes_->KillZwsd(TwoNodes::kA)) << kill;
    ASSERT_TRUE(nodes_->StartZwsd(TwoNodes::kA)) << kill;
  }
  ASSERT_TRUE(Eventually([&] { return Read(b_, id, &there) == 0 && std::strcmp(there.title, "Killed 19") == 0; }));
  // Nothing left waiting on node 1 for node 2.
  EXPECT_TRUE(Eventually([&] {
    KalRequest next{};
    return NextUnServicedRequestGet(a_, 0, &next) == KAL_ENG_NO_WAITING_REQUEST;
  }));
  ASSERT_EQ(0u, Read(a_, id, &here));
  ExpectSame(here, there);
  (void)SchedBaseClose(&a_);
  (void)SchedBaseClose(&b_);
  ExpectBothWalksClean();
}

}  // namespace
