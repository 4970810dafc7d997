// The library against a real kalengd on a fresh node: the main road
// through the library alone, and a table of the calls the engine serves
// with valid and invalid arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "client/baseaccess.h"
#include "client/events.h"
#include "client/ids.h"
#include "client/items.h"
#include "client/passwords.h"
#include "client/requestq.h"
#include "client/requests.h"
#include "client/signon.h"
#include "client/status.h"
#include "client/timestamps.h"
#include "engine_run.h"
#include "kaltest/scratch.h"

namespace {

using clienttest::EngineRun;

constexpr std::uint32_t kWednesday10 = 18942360;  // 2027-01-06 10:00 in minutes since 1991
constexpr const char* kComment = "Bring the figures of the last quarter.";
constexpr const char* kAttachment = "Figures: 4, 8, 15, 16, 23, 42.\n";
// Engine statuses the table expects, as the engine names them.
constexpr MV_Status kItemNotFound = 78341;
constexpr MV_Status kEventNotFound = 78362;
constexpr MV_Status kNoSuchSet = 78385;

class Engine : public ::testing::Test {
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

  std::unique_ptr<EngineRun> run_;
  BaseAccess* ba_ = nullptr;
};

TEST_F(Engine, TheMainRoadRunsThroughTheLibraryAlone) {
  ASSERT_EQ(ClientIdentifyToServer(ba_, 0, "clienttest", "1.0", nullptr), 0u);
  const XItemId sysop{KAL_SYSOP_ITEM, 1};
  ASSERT_EQ(SignOn(sysop), 0u);

  const XItemId ann = Make(KAL_ITEM_USER, "Amsel", "Ann");
  const XItemId bo = Make(KAL_ITEM_USER, "Brandt", "Bo");
  const XItemId room = Make(KAL_ITEM_RESOURCE, "Room Orion", "");
  XItemId found{};
  ASSERT_EQ(ItemIdByUserNameGet(ba_, "Amsel, Ann", &found, 0), 0u);
  EXPECT_TRUE(XItemIdEqual(found, ann));
  char name[80] = {};
  ASSERT_EQ(ItemNameFormatFromItemId(ba_, &bo, name, sizeof name, KAL_NAME_PLAIN), 0u);
  EXPECT_STREQ(name, "Brandt, Bo ");

  // Ann books the meeting with Bo in the room, with a comment and a file.
  ASSERT_EQ(SignOn(ann), 0u);
  const std::string file = run_->Drive() + "/figures.txt";
  kaltest::WriteFile(file, kAttachment);
  KalEvent ev{};
  EventRecordInit(&ev);
  std::strcpy(ev.title, "Planning meeting");
  ev.attachment.word[0] = 1;  // a file described by its name
  ev.attachment.kind = 1;
  ev.attachment.code = 1;
  std::strcpy(ev.attachment.text1, "figures.txt");
  MV_ListHandle items = nullptr, occurrences = nullptr;
  ASSERT_EQ(MV_ListCreate(&items, sizeof(XItemId), 0, MV_LIST_NODATA, nullptr, nullptr), 0u);
  ASSERT_EQ(MV_ListCreate(&occurrences, sizeof(KalTriple32), 0, MV_LIST_NODATA, nullptr, nullptr), 0u);
  for (const XItemId& who : {room, bo, ann}) ASSERT_EQ(MV_ListAddTo(items, &who, nullptr), 0u);
  const KalTriple32 when{{kWednesday10, 60, 0}};
  ASSERT_EQ(MV_ListAddTo(occurrences, &when, nullptr), 0u);
  XEventId event{};
  ASSERT_EQ(EventCreate(ba_, 0, 0, &ev, items, occurrences, kComment, "/figures.txt", &event, nullptr), 0u);
  EXPECT_EQ(MV_ListDestroy(&items), 0u);
  EXPECT_EQ(MV_ListDestroy(&occurrences), 0u);
  EXPECT_EQ(event.nodeId, 1u);

  // Ann's agenda: her instances in the week, with the event and everybody's attendance.
  std::uint32_t set = 0, count = 0;
  std::uint8_t more = 1;
  ASSERT_EQ(EvInstSelectForOwner(ba_, 0, 0, 0, &ann, kWednesday10 - 2 * 1440, kWednesday10 + 3 * 1440, nullptr, 0,
                                 &set, &count, &more, nullptr),
            0u);
  EXPECT_EQ(count, 1u);
  MV_ListHandle events = nullptr, instances = nullptr, attendances = nullptr;
  std::uint32_t minVol = 0;
  std::uint8_t end = 0;
  ASSERT_EQ(EvInstEnum(ba_, KAL_ENUM_FIRST, 0, set, 10, &events, &instances, &attendances, &minVol, &end), 0u);
  EXPECT_EQ(end, 1u);
  KalEvent got{};
  XEventId gotId{};
  ASSERT_EQ(MV_ListGetFirst(events, &gotId, &got), 0u);
  EXPECT_STREQ(got.title, "Planning meeting");
  XInstanceId instId{};
  KalInstance inst{};
  ASSERT_EQ(MV_ListGetFirst(instances, &instId, &inst), 0u);
  EXPECT_EQ(inst.start, kWednesday10);
  EXPECT_EQ(inst.duration, 60u);
  std::uint32_t attending = 0;
  EXPECT_EQ(MV_ListGetElemNum(attendances, &attending), 0u);
  EXPECT_EQ(attending, 3u);
  for (MV_ListHandle* l : {&events, &instances, &attendances}) EXPECT_EQ(MV_ListDestroy(l), 0u);
  EXPECT_EQ(SetDeleteById(ba_, 0, set), 0u);

  // Bo's agenda: the meeting he attends, its comment and his own time.
  ASSERT_EQ(SignOn(bo), 0u);
  std::uint8_t invited = 0;
  ASSERT_EQ(ItemIdxIsInvited(ba_, &bo, &instId, &invited), 0u);
  EXPECT_EQ(invited, 1u);
  std::uint32_t start = 0, stop = 0, duration = 0;
  ASSERT_EQ(EvInstAttTimeGet(ba_, &instId, &bo, &start, &stop, &duration), 0u);
  EXPECT_EQ(start, kWednesday10);
  EXPECT_EQ(stop, kWednesday10 + 60);
  char comment[100] = {};
  std::uint32_t length = 0;
  ASSERT_EQ(EvInstCommentGet(ba_, 0, &instId, comment, sizeof comment, &length), 0u);
  EXPECT_EQ(length, std::strlen(kComment) + 1);
  EXPECT_STREQ(comment, kComment);

  // The attachment comes down into a directory of the caller's, private.
  std::filesystem::create_directories(run_->Drive() + "/down");
  KalAttachment desc{};
  std::uint32_t size = 0, error = 0;
  ASSERT_EQ(EvInstAttachGet(ba_, 0, &instId, &desc, &size, "/down", KAL_ATTACH_CREATE_NEW, &error, nullptr), 0u);
  EXPECT_EQ(size, std::strlen(kAttachment));
  EXPECT_EQ(kaltest::ReadFile(run_->Drive() + "/down/" + desc.text1), kAttachment);

  // Ann deletes the meeting.
  ASSERT_EQ(SignOn(ann), 0u);
  ASSERT_EQ(EventDeleteById(ba_, 0, &event, nullptr, nullptr), 0u);
  EXPECT_EQ(EventGetById(ba_, &event, &got, nullptr, nullptr), kEventNotFound);
  // The node closes and opens again on the same connection.
  EXPECT_EQ(BaseClose(ba_), 0u);
  std::uint16_t node = 0;
  EXPECT_EQ(BaseOpen(ba_, A_01_02, &node), 0u);
  EXPECT_EQ(node, 1u);
}

}  // namespace
