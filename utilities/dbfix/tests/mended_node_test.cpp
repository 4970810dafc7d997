// The engine serves the main road on a node kaldbfix has mended or
// compacted: over the wire through the client library, sign-on, a meeting
// with an attendee and both agendas read back, and the instances of the
// events made before read back whole.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/attendsel.h"
#include "client/baseaccess.h"
#include "client/events.h"
#include "client/ids.h"
#include "client/items.h"
#include "client/requests.h"
#include "client/signon.h"
#include "client/status.h"
#include "mended_engine.h"

namespace {

using dbfixtest::MendedEngine;

constexpr std::uint16_t kNode = 7;
constexpr std::uint32_t kWednesday10 = 18942360;  // 2027-01-06 10:00 in minutes since 1991
constexpr std::uint32_t kPage = 10000;

// The agenda of an owner between two times: the number of instances, the
// titles of their events and the number of attendances.
struct Agenda {
  std::uint32_t count = 0;
  std::vector<std::string> titles;
  std::uint32_t attending = 0;
};

// Reads the page the enumeration gave into the agenda and lets the set go.
void TakePage(BaseAccess* ba, std::uint32_t set, std::uint8_t end, MV_ListHandle events, MV_ListHandle instances,
              MV_ListHandle attendances, Agenda* a) {
  EXPECT_EQ(end, 1u);
  XEventId id{};
  KalEvent ev{};
  for (MV_Status st = MV_ListGetFirst(events, &id, &ev); st == 0; st = MV_ListGetNext(events, &id, &ev))
    a->titles.push_back(ev.title);
  EXPECT_EQ(MV_ListGetElemNum(attendances, &a->attending), 0u);
  for (MV_ListHandle* l : {&events, &instances, &attendances}) EXPECT_EQ(MV_ListDestroy(l), 0u);
  EXPECT_EQ(SetDeleteById(ba, 0, set), 0u);
}

Agenda AgendaOf(BaseAccess* ba, const XItemId& owner, std::uint32_t from, std::uint32_t to) {
  Agenda a;
  std::uint32_t set = 0;
  std::uint8_t more = 1;
  EXPECT_EQ(EvInstSelectForOwner(ba, 0, 0, 0, &owner, from, to, nullptr, 0, &set, &a.count, &more, nullptr), 0u);
  MV_ListHandle events = nullptr, instances = nullptr, attendances = nullptr;
  std::uint32_t minVol = 0;
  std::uint8_t end = 0;
  EXPECT_EQ(EvInstEnum(ba, KAL_ENUM_FIRST, 0, set, 20, &events, &instances, &attendances, &minVol, &end), 0u);
  TakePage(ba, set, end, events, instances, attendances, &a);
  return a;
}

// What an item attends between two times, as its own agenda shows it: the
// number of attendances and the titles of their events.
Agenda AttendingOf(BaseAccess* ba, const XItemId& who, std::uint32_t from, std::uint32_t to) {
  Agenda a;
  EXPECT_EQ(SchedBaseOpenForItem(ba, &who, "", KAL_SIGNON_SCRAMBLED), 0u);
  MV_ListHandle items = nullptr;
  EXPECT_EQ(MV_ListCreate(&items, sizeof(XItemId), 0, MV_LIST_NODATA, nullptr, nullptr), 0u);
  EXPECT_EQ(MV_ListAddTo(items, &who, nullptr), 0u);
  std::uint32_t set = 0;
  EXPECT_EQ(AttendSelect(ba, 0, 0, 0, 0, from, to, items, &set, &a.count), 0u);
  EXPECT_EQ(MV_ListDestroy(&items), 0u);
  MV_ListHandle events = nullptr, instances = nullptr, attendances = nullptr;
  std::uint8_t end = 0;
  EXPECT_EQ(AttendEnum(ba, KAL_ENUM_FIRST, 0, set, kPage, &events, &instances, &attendances, &end), 0u);
  TakePage(ba, set, end, events, instances, attendances, &a);
  return a;
}

// Signs on, makes two users, Ann and Bo, and books a meeting of Ann's with
// Bo; Ann's agenda holds it with both attending, and each one's own
// agenda holds it. The owner of the events
// made before the damage (the node's first user) sees `before` instances.
void WalkTheMainRoad(const MendedEngine& run, std::uint32_t before) {
  BaseAccess* ba = nullptr;
  std::uint16_t node = 0;
  ASSERT_EQ(SchedBaseOpen(&ba, KAL_KEEP_LOGGING | A_01_02, &node, MendedEngine::kIni, MendedEngine::kSection), 0u)
      << run.Log();
  EXPECT_EQ(node, kNode);
  const XItemId sysop{KAL_SYSOP_ITEM, kNode};
  ASSERT_EQ(SchedBaseOpenForItem(ba, &sysop, "", KAL_SIGNON_SCRAMBLED), 0u);
  XItemId people[2]{};
  const char* names[2][2] = {{"Amsel", "Ann"}, {"Brandt", "Bo"}};
  for (int i = 0; i < 2; ++i) {
    KalItem item{};
    item.itemType = KAL_ITEM_USER;
    std::strcpy(item.x400Name.surname, names[i][0]);
    std::strcpy(item.x400Name.givenName, names[i][1]);
    ASSERT_EQ(ItemCreate(ba, &item), 0u) << names[i][0];
    people[i] = item.xItemId;
  }

  ASSERT_EQ(SchedBaseOpenForItem(ba, &people[0], "", KAL_SIGNON_SCRAMBLED), 0u);
  KalEvent ev{};
  EventRecordInit(&ev);
  std::strcpy(ev.title, "Planning meeting");
  MV_ListHandle items = nullptr, occurrences = nullptr;
  ASSERT_EQ(MV_ListCreate(&items, sizeof(XItemId), 0, MV_LIST_NODATA, nullptr, nullptr), 0u);
  ASSERT_EQ(MV_ListCreate(&occurrences, sizeof(KalTriple32), 0, MV_LIST_NODATA, nullptr, nullptr), 0u);
  for (const XItemId& who : people) ASSERT_EQ(MV_ListAddTo(items, &who, nullptr), 0u);
  const KalTriple32 when{{kWednesday10, 60, 0}};
  ASSERT_EQ(MV_ListAddTo(occurrences, &when, nullptr), 0u);
  XEventId event{};
  ASSERT_EQ(EventCreate(ba, 0, 0, &ev, items, occurrences, nullptr, nullptr, &event, nullptr), 0u);
  EXPECT_EQ(MV_ListDestroy(&items), 0u);
  EXPECT_EQ(MV_ListDestroy(&occurrences), 0u);
  EXPECT_EQ(event.nodeId, kNode);
  const Agenda ann = AgendaOf(ba, people[0], kWednesday10 - 1440, kWednesday10 + 1440);
  EXPECT_EQ(ann.count, 1u);
  EXPECT_EQ(ann.titles, std::vector<std::string>{"Planning meeting"});
  EXPECT_EQ(ann.attending, 2u);
  EXPECT_EQ(AgendaOf(ba, XItemId{256, kNode}, 11000, 13000).count, before);
  for (const XItemId& who : people) {
    SCOPED_TRACE(who.itemId);
    const Agenda agenda = AttendingOf(ba, who, kWednesday10 - 1440, kWednesday10 + 1440);
    EXPECT_EQ(agenda.count, 1u);
    EXPECT_EQ(agenda.titles, std::vector<std::string>{"Planning meeting"});
  }

  EXPECT_EQ(SchedBaseClose(&ba), 0u);
}

TEST(MendedNode, TheEngineServesTheMainRoadOnANodeKaldbfixMended) {
  MendedEngine run;
  if (testing::Test::HasFatalFailure()) return;
  // Both instances of each of the three events, the mended one too.
  WalkTheMainRoad(run, 6);
}

TEST(MendedNode, TheEngineServesTheMainRoadOnANodeWhoseFileTailsWereCutBack) {
  MendedEngine run(MendedEngine::FixTails);
  if (testing::Test::HasFatalFailure()) return;
  WalkTheMainRoad(run, 6);
}

TEST(MendedNode, TheEngineServesTheMainRoadOnACompactedNode) {
  MendedEngine run(MendedEngine::FixAndCompact);
  if (testing::Test::HasFatalFailure()) return;
  // Two of the six instances were deleted before the compaction.
  WalkTheMainRoad(run, 4);
}

}  // namespace
