// The client's tests against a real kalengd on a fresh node: a base
// access opened on it, and a table fixture with Ann, Bo and a room and
// Ann's meeting with both, made through the library.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "client/baseaccess.h"
#include "client/events.h"
#include "client/ids.h"
#include "client/items.h"
#include "client/signon.h"
#include "engine_run.h"
#include "protocol/eng_status.h"

namespace clienttest {

constexpr std::uint32_t kWednesday10 = 18942360;  // 2027-01-06 10:00 in minutes since 1991
constexpr const char* kComment = "Bring the figures of the last quarter.";
constexpr const char* kAttachment = "Figures: 4, 8, 15, 16, 23, 42.\n";
// Engine statuses the table expects, as the engine names them.
constexpr MV_Status kItemNotFound = CAL_ITEM_NOT_FOUND;
constexpr MV_Status kEventNotFound = CAL_EVENT_NOT_FOUND;
constexpr MV_Status kBadMode = CAL_BAD_MODE;
constexpr MV_Status kNoRight = CAL_NO_RIGHT;
constexpr MV_Status kUserNotFound = CAL_USER_NOT_FOUND;
constexpr MV_Status kNoSuchSet = CAL_NO_SUCH_SET;
constexpr MV_Status kZeroPage = CAL_ZERO_PAGE;
constexpr MV_Status kAlreadyAttends = CAL_ALREADY_ATTENDS;
constexpr MV_Status kNoStream = CAL_NO_STREAM;

class ClientEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    run_ = std::make_unique<EngineRun>();
    std::uint16_t node = 0;
    ASSERT_EQ(SchedBaseOpen(&ba_, KAL_KEEP_LOGGING | A_01_02, &node, EngineRun::kIni, EngineRun::kSection), 0u)
        << run_->Log();
    ASSERT_EQ(node, 1u);
    ASSERT_EQ(ba_->nodeId, 1u);
  }
  void TearDown() override {
    if (ba_ != nullptr) {
      EXPECT_EQ(SchedBaseClose(&ba_), 0u);
    }
    if (HasFailure()) std::cerr << run_->Log();
    run_.reset();
  }

  MV_Status SignOn(const XItemId& who) { return SchedBaseOpenForItem(ba_, &who, "", KAL_SIGNON_SCRAMBLED); }

  // A user or resource with its name, made through the library.
  XItemId Make(std::uint16_t kind, const char* surname, const char* given) {
    KalItem item{};
    item.itemType = kind;
    std::strncpy(item.x400Name.surname, surname, sizeof item.x400Name.surname - 1);
    std::strncpy(item.x400Name.givenName, given, sizeof item.x400Name.givenName - 1);
    EXPECT_EQ(ItemCreate(ba_, &item), 0u) << surname;
    return item.xItemId;
  }

  // A one-hour meeting of the signed-on item at start with the items
  // given, made through the library (the event's record as ev gives it,
  // its title set here); (0, 0) after a failure.
  XEventId Meeting(KalEvent ev, const char* title, std::initializer_list<XItemId> who, std::uint32_t start,
                   const char* comment, const char* attachmentPath) {
    std::strcpy(ev.title, title);
    MV_ListHandle items = nullptr, occurrences = nullptr;
    EXPECT_EQ(MV_ListCreate(&items, sizeof(XItemId), 0, MV_LIST_NODATA, nullptr, nullptr), 0u);
    EXPECT_EQ(MV_ListCreate(&occurrences, sizeof(KalTriple32), 0, MV_LIST_NODATA, nullptr, nullptr), 0u);
    for (const XItemId& item : who) EXPECT_EQ(MV_ListAddTo(items, &item, nullptr), 0u);
    const KalTriple32 when{{start, 60, 0}};
    EXPECT_EQ(MV_ListAddTo(occurrences, &when, nullptr), 0u);
    XEventId event{};
    EXPECT_EQ(EventCreate(ba_, 0, 0, &ev, items, occurrences, comment, attachmentPath, &event, nullptr), 0u)
        << title;
    EXPECT_EQ(MV_ListDestroy(&items), 0u);
    EXPECT_EQ(MV_ListDestroy(&occurrences), 0u);
    return event;
  }
  static KalEvent NewEvent() {
    KalEvent ev{};
    EventRecordInit(&ev);
    return ev;
  }

  std::unique_ptr<EngineRun> run_;
  BaseAccess* ba_ = nullptr;
};

// Every call of these families that the engine serves, once with valid
// arguments (the values read back) and once with invalid ones, on one
// session: the meeting of Ann, Bo and the room as the road made it.
class ClientTable : public ClientEngine {
 protected:
  void SetUp() override {
    ClientEngine::SetUp();
    ASSERT_EQ(SignOn(sysop_), 0u);
    ann_ = Make(KAL_ITEM_USER, "Amsel", "Ann");
    bo_ = Make(KAL_ITEM_USER, "Brandt", "Bo");
    room_ = Make(KAL_ITEM_RESOURCE, "Room Orion", "");
    ASSERT_EQ(SignOn(ann_), 0u);
    event_ = Meeting(NewEvent(), "Planning meeting", {room_, bo_, ann_}, kWednesday10, kComment, nullptr);
    ASSERT_FALSE(XEventIdIsNull(event_));
    instance_ = {event_, 1};
  }

  struct Row {
    const char* what;
    std::function<MV_Status()> call;
    MV_Status expected;
  };
  void Run(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
      SCOPED_TRACE(r.what);
      EXPECT_EQ(r.call(), r.expected) << r.what;
    }
  }

  const XItemId sysop_{KAL_SYSOP_ITEM, 1};
  const XItemId nobody_{999, 1};
  XItemId ann_{}, bo_{}, room_{};
  XEventId event_{};
  XInstanceId instance_{};
};

}  // namespace clienttest
