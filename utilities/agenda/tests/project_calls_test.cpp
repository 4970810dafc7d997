// The project calls against a real engine on a fresh node: Ann's projects
// made, read, changed, selected, paged and deleted, and the checks of the
// caller's list and record that the calls make before sending.
#include <gtest/gtest.h>

#include <cstring>

#include "agenda/projects.h"
#include "agenda_engine.h"
#include "client/requests.h"
#include "client/status.h"

namespace {

class ProjectCalls : public AgendaEngine {
 protected:
  void SetUp() override {
    AgendaEngine::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(SignOn(sysop_), 0u);
    ann_ = Make(KAL_ITEM_USER, "Amsel", "Ann");
    ASSERT_EQ(SignOn(ann_), 0u);
  }

  XProjectId NewProject(const char* name) {
    KalProject p{};
    std::strncpy(p.name, name, sizeof p.name - 1);
    XProjectId id{};
    EXPECT_EQ(ProjectCreate(ba_, 0, &p, &id), 0u) << name;
    return id;
  }

  // A selection of all of Ann's projects; its set id.
  std::uint32_t SelectAll(std::uint32_t* count) {
    std::uint32_t set = 0;
    std::uint8_t more = 9;
    XProjectId last{};
    EXPECT_EQ(ProjectSelect(ba_, 0, 0, 0, &ann_, nullptr, 0, &set, count, &more, &last), 0u);
    EXPECT_EQ(more, 0u);
    return set;
  }

  XItemId ann_{};
};

TEST_F(ProjectCalls, AProjectIsMadeReadChangedSelectedPagedAndDeleted) {
  const XProjectId garden = NewProject("Garden");
  const XProjectId house = NewProject("House");
  ASSERT_FALSE(XEventIdIsNull(garden));

  KalProject p{};
  ASSERT_EQ(ProjectGetById(ba_, 0, garden, &p), 0u);
  EXPECT_STREQ(p.name, "Garden");
  EXPECT_TRUE(XItemIdEqual(p.owner, ann_));
  EXPECT_EQ(ProjectGetById(ba_, 0, garden, nullptr), 0u);
  std::strcpy(p.name, "Garden and shed");
  ASSERT_EQ(ProjectUpdate(ba_, 0, &p), 0u);
  ASSERT_EQ(ProjectGetById(ba_, 0, garden, &p), 0u);
  EXPECT_STREQ(p.name, "Garden and shed");

  std::uint32_t count = 0;
  std::uint32_t set = SelectAll(&count);
  EXPECT_EQ(count, 2u);
  MV_ListHandle list = nullptr;
  std::uint8_t end = 0;
  ASSERT_EQ(ProjectEnum(ba_, KAL_ENUM_FIRST, 0, set, 10, &list, &end), 0u);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(end, 1u);
  KalProject rec{};
  ASSERT_EQ(MV_ListGet(list, &house, &rec), 0u);
  EXPECT_STREQ(rec.name, "House");
  ASSERT_EQ(MV_ListGet(list, &garden, &rec), 0u);
  EXPECT_STREQ(rec.name, "Garden and shed");
  EXPECT_EQ(MV_ListDestroy(&list), 0u);
  EXPECT_EQ(SetDeleteById(ba_, 0, set), 0u);

  // A limit of one: the flag says there is more, the last is the first.
  std::uint8_t more = 0;
  XProjectId last{};
  ASSERT_EQ(ProjectSelect(ba_, 0, 0, 0, &ann_, nullptr, 1, &set, &count, &more, &last), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(more, 1u);
  EXPECT_TRUE(XEventIdEqual(last, garden));
  EXPECT_EQ(SetDeleteById(ba_, 0, set), 0u);

  ASSERT_EQ(ProjectDeleteById(ba_, 0, garden), 0u);
  EXPECT_EQ(ProjectGetById(ba_, 0, garden, &p), CAL_PROJECT_NOT_FOUND);
  EXPECT_EQ(ProjectDeleteById(ba_, 0, garden), CAL_PROJECT_NOT_FOUND);
  set = SelectAll(&count);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(SetDeleteById(ba_, 0, set), 0u);
}

TEST_F(ProjectCalls, TheCallersListIsCheckedAndAFailedPageClearsThePlace) {
  NewProject("Garden");
  std::uint32_t count = 0;
  const std::uint32_t set = SelectAll(&count);
  ASSERT_EQ(count, 1u);
  struct Row {
    const char* what;
    std::uint32_t idSize, dataSize;
    MV_Status status;
  };
  for (const Row& r : {Row{"larger data", sizeof(XProjectId), 100, 0},
                       Row{"smaller data", sizeof(XProjectId), 80, KAL_PROJECT_LIST_DATA_SIZE},
                       Row{"other ids", sizeof(XItemId), sizeof(KalProject), KAL_PROJECT_LIST_ID_SIZE}}) {
    SCOPED_TRACE(r.what);
    MV_ListHandle mine = nullptr;
    ASSERT_EQ(MV_ListCreate(&mine, r.idSize, r.dataSize, 0, nullptr, nullptr), 0u);
    MV_ListHandle place = mine;
    std::uint8_t end = 0;
    EXPECT_EQ(ProjectEnum(ba_, KAL_ENUM_FIRST, 0, set, 10, &place, &end), r.status);
    std::uint32_t n = 0;
    ASSERT_EQ(MV_ListGetElemNum(mine, &n), 0u);
    if (r.status == 0) {
      EXPECT_EQ(place, mine);
      EXPECT_EQ(n, 1u);
      EXPECT_EQ(end, 1u);
    } else {
      EXPECT_EQ(place, nullptr);
      EXPECT_EQ(n, 0u);
      EXPECT_EQ(end, 1u);
    }
    EXPECT_EQ(MV_ListDestroy(&mine), 0u);
  }
  std::uint8_t end = 0;
  EXPECT_EQ(ProjectEnum(ba_, KAL_ENUM_FIRST, 0, set, 10, nullptr, &end), KAL_NO_PROJECT_LIST);
  EXPECT_EQ(SetDeleteById(ba_, 0, set), 0u);

  // The engine refuses the page (the set is gone): end byte 1, no list.
  MV_ListHandle list = nullptr;
  end = 0;
  EXPECT_NE(ProjectEnum(ba_, KAL_ENUM_FIRST, 0, set, 10, &list, &end), 0u);
  EXPECT_EQ(end, 1u);
  EXPECT_EQ(list, nullptr);
}

TEST_F(ProjectCalls, WithoutARecordOrAConversationNothingIsSent) {
  // No base access at all: a call that sent would fail on the conversation.
  EXPECT_EQ(ProjectCreate(nullptr, 0, nullptr, nullptr), KAL_NO_PROJECT);
  EXPECT_EQ(ProjectUpdate(nullptr, 0, nullptr), KAL_NO_PROJECT);
  std::uint32_t set = 5, count = 5;
  EXPECT_EQ(ProjectSelect(nullptr, 0, 0, 0, &ann_, nullptr, 0, &set, &count, nullptr, nullptr), KAL_NULL_HANDLE);
  EXPECT_EQ(set, 5u);
  EXPECT_EQ(ProjectCreate(ba_, 0, nullptr, nullptr), KAL_NO_PROJECT);
  // The session goes on.
  EXPECT_FALSE(XEventIdIsNull(NewProject("Garden")));
  // A refused selection hands nothing out.
  const XItemId nobody{999, 1};
  EXPECT_NE(ProjectSelect(ba_, 0, 0, 0, &nobody, nullptr, 0, &set, &count, nullptr, nullptr), 0u);
  EXPECT_EQ(set, 5u);
  EXPECT_EQ(count, 5u);
}

}  // namespace
