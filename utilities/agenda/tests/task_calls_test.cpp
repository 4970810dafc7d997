// The task calls against a real engine on a fresh node: Ann's tasks made,
// read, changed, selected, paged and deleted; their comment and attached
// file; trees, delegation, links and copies; and the calls' own failures.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>

#include "agenda/projects.h"
#include "agenda/tasks.h"
#include "agenda_engine.h"
#include "client/requests.h"
#include "client/status.h"
#include "kaltest/scratch.h"

namespace {

// 13154 whole days and 600 minutes: the 36 years from 1991 to 2027 hold 13149 days with their nine
// leap days, 5 more reach 6 January, and 13154 * 1440 + 600 = 18942360.
constexpr std::uint32_t kDue = 18942360;  // 2027-01-06 10:00 in minutes since 1991

// GoogleTest builds a new fixture for each test, so SetUp runs every time and each test makes its
// own tasks. The exact counts below rely on Ann owning no task when a test begins.
class TaskCalls : public AgendaEngine {
 protected:
  void SetUp() override {
    AgendaEngine::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so without this check the
    // sign-on would go ahead on an engine that did not come up.
    if (HasFatalFailure()) return;
    // The order matters: both users are made under the operator's sign-on, and the sign-on is then
    // changed to Ann, so that the calls in the tests run as her.
    ASSERT_EQ(SignOn(sysop_), 0u);
    ann_ = Make(KAL_ITEM_USER, "Amsel", "Ann");
    bo_ = Make(KAL_ITEM_USER, "Brandt", "Bo");
    ASSERT_EQ(SignOn(ann_), 0u);
    // Ann's second reminder preference: set, 15 minutes ahead.
    KalItem self{};
    ASSERT_EQ(ItemGetById(ba_, &ann_, &self), 0u);
    // Flag first, then lead. The item is read, changed in this one entry and written back whole,
    // so its other fields keep their values. TaskSetNull later hands this pair to new task
    // records.
    self.reminder[1] = {1, 15};
    ASSERT_EQ(ItemUpdateById(ba_, &self), 0u);
  }

  // A task of Ann's with title, due at due; (0, 0) after a failure.
  XTaskId NewTask(const char* title, std::uint32_t due = kDue, std::uint32_t ownerStatus = 0) {
    KalTsk t{};
    // The defaults go in first because the caller's values are laid over them. EXPECT is used here
    // since GoogleTest's ASSERT macros need a function that returns void.
    EXPECT_EQ(TaskSetNull(ba_, 0, &t), 0u);
    std::strncpy(t.title, title, sizeof t.title - 1);
    t.due = due;
    t.ownerStatus = ownerStatus;
    XTaskId id{};
    EXPECT_EQ(TaskCreate(ba_, 0, &t, &id), 0u) << title;
    return id;
  }

  // Selects Ann's tasks just for the number and deletes the result set at once, so no set is left
  // behind on the engine. The count starts at 0, which is also what a failed call returns if it
  // writes nothing.
  std::uint32_t CountForOwner() {
    std::uint32_t set = 0, count = 0;
    EXPECT_EQ(TaskSelectForOwner(ba_, 0, 0, 0, &ann_, &set, &count), 0u);
    EXPECT_EQ(SetDeleteById(ba_, 0, set), 0u);
    return count;
  }

  XItemId ann_{}, bo_{};
};

TEST_F(TaskCalls, ANewRecordTakesTheSignedOnItemsSecondReminderAndNoId) {
  KalTsk t{};
  // Filling the record with a nonzero pattern first means that each zero, null id and empty title
  // found below was written by the call and was not there by chance.
  std::memset(&t, 0xA5, sizeof t);
  ASSERT_EQ(TaskSetNull(ba_, 0, &t), 0u);
  EXPECT_EQ(t.rollup, 1u);
  EXPECT_EQ(t.weight, 1u);
  EXPECT_EQ(t.ownerStatus, 0u);
  EXPECT_EQ(t.delegated, 0u);
  EXPECT_EQ(t.changeState, 0u);
  EXPECT_EQ(t.dueReminder.flag, 1u);
  EXPECT_EQ(t.dueReminder.lead, 15u);
  EXPECT_NE(t.due, 0u);
  EXPECT_TRUE(XEventIdIsNull(t.xTskId));
  EXPECT_TRUE(XItemIdIsNull(t.owner));
  EXPECT_EQ(t.title[0], '\0');
}

TEST_F(TaskCalls, ATaskIsMadeReadChangedPagedAndDeleted) {
  const XTaskId id = NewTask("Write the report");
  ASSERT_FALSE(XEventIdIsNull(id));

  KalTsk got{};
  ASSERT_EQ(TaskGetById(ba_, 0, &id, &got), 0u);
  EXPECT_STREQ(got.title, "Write the report");
  EXPECT_EQ(got.due, kDue);
  EXPECT_TRUE(XItemIdEqual(got.owner, ann_));

  // The record that was read is changed and sent back whole. TaskUpdate takes no separate id, so
  // the id inside the record names the task, and untouched fields go back as they came.
  std::strcpy(got.title, "Write the final report");
  got.completion = 40;
  ASSERT_EQ(TaskUpdate(ba_, 0, &got), 0u);
  KalTsk again{};
  ASSERT_EQ(TaskGetById(ba_, 0, &id, &again), 0u);
  EXPECT_STREQ(again.title, "Write the final report");
  EXPECT_EQ(again.completion, 40u);

  const XTaskId second = NewTask("Book the room");
  std::uint32_t set = 0, count = 0;
  // Only an owner: every other id goes as a null id, no condition.
  ASSERT_EQ(TaskSelect(ba_, 0, 0, 0, &ann_, nullptr, nullptr, nullptr, nullptr, &set, &count), 0u);
  EXPECT_EQ(count, 2u);
  MV_ListHandle list = nullptr;
  std::uint8_t end = 0;
  // The page size of 10 exceeds the two selected tasks, so the first page is also the last and the
  // end byte is 1 at once.
  ASSERT_EQ(TaskEnum(ba_, KAL_ENUM_FIRST, 0, set, 10, &list, &end), 0u);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(end, 1u);
  std::uint32_t n = 0;
  ASSERT_EQ(MV_ListGetElemNum(list, &n), 0u);
  EXPECT_EQ(n, 2u);
  KalTsk rec{};
  // The list is searched by task id, so the check does not depend on the order in which the engine
  // returned the records.
  ASSERT_EQ(MV_ListGet(list, &second, &rec), 0u);
  EXPECT_STREQ(rec.title, "Book the room");
  EXPECT_EQ(MV_ListDestroy(&list), 0u);
  EXPECT_EQ(SetDeleteById(ba_, 0, set), 0u);

  std::uint16_t type = 99;
  EXPECT_EQ(TaskTypeGet(ba_, 0, id, &type), 0u);
  // The type is an optional output: a null pointer is accepted and the call still succeeds.
  EXPECT_EQ(TaskTypeGet(ba_, 0, id, nullptr), 0u);

  ASSERT_EQ(TaskDeleteById(ba_, 0, &id), 0u);
  EXPECT_EQ(TaskGetById(ba_, 0, &id, &got), CAL_TSK_NOT_FOUND);
  EXPECT_EQ(TaskDeleteById(ba_, 0, &id), CAL_TSK_NOT_FOUND);
  // Two tasks were made and one deleted, so one is left; the refused second delete took nothing
  // more.
  EXPECT_EQ(CountForOwner(), 1u);
}

TEST_F(TaskCalls, PagesComeInThePageSizeAndAFailedPageEndsAndDropsItsList) {
  for (const char* title : {"One", "Two", "Three"}) NewTask(title);
  std::uint32_t set = 0, count = 0;
  ASSERT_EQ(TaskSelectForOwner(ba_, 0, 0, 0, &ann_, &set, &count), 0u);
  ASSERT_EQ(count, 3u);
  MV_ListHandle list = nullptr;
  // Starts at 1 so that the 0 expected after the first page must come from the call. Three tasks
  // in pages of 2 give two records with end 0, then one record with end 1.
  std::uint8_t end = 1;
  ASSERT_EQ(TaskEnum(ba_, KAL_ENUM_FIRST, 0, set, 2, &list, &end), 0u);
  EXPECT_EQ(end, 0u);
  // The next page is added to the caller's list.
  ASSERT_EQ(TaskEnum(ba_, KAL_ENUM_NEXT, 0, set, 2, &list, &end), 0u);
  EXPECT_EQ(end, 1u);
  std::uint32_t n = 0;
  ASSERT_EQ(MV_ListGetElemNum(list, &n), 0u);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(MV_ListDestroy(&list), 0u);
  EXPECT_EQ(SetDeleteById(ba_, 0, set), 0u);

  // The engine refuses the page: the end byte is 1 and the list the call
  // made is gone.
  end = 0;
  // The set was deleted just above, so even a first page cannot be had from it.
  EXPECT_NE(TaskEnum(ba_, KAL_ENUM_FIRST, 0, set, 2, &list, &end), 0u);
  EXPECT_EQ(end, 1u);
  EXPECT_EQ(list, nullptr);

  // A caller's list too small for task records is refused before anything is sent.
  MV_ListHandle small = nullptr;
  // Elements of this list have the size of an id, less than a task record. The set is gone too,
  // yet the status is KAL_BAD_LIST, which shows that the list is checked first. Unlike a list the
  // call made itself, this one stays with the caller, who must destroy it.
  ASSERT_EQ(MV_ListCreate(&small, sizeof(XTaskId), 100, 0, nullptr, nullptr), 0u);
  end = 0;
  EXPECT_EQ(TaskEnum(ba_, KAL_ENUM_FIRST, 0, set, 2, &small, &end), KAL_BAD_LIST);
  EXPECT_EQ(end, 1u);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(MV_ListDestroy(&small), 0u);
  EXPECT_EQ(CountForOwner(), 3u);
}

TEST_F(TaskCalls, TheExtendedSelectionTakesRangesAndALimit) {
  NewTask("Early", kDue);
  NewTask("Middle", kDue + 60);
  NewTask("Late", kDue + 120);
  // The due range sits at positions 4 and 5 and includes both ends: kDue and kDue + 60 match, kDue
  // + 120 does not, which leaves two of the three tasks. The zero entries exclude none of them.
  const std::array<std::uint32_t, 10> dueUpToMiddle = {0, 0, 0, 0, kDue, kDue + 60, 0, 0, 0, 0};
  // Two pairs of lower and upper bounds, the second for completion. These are wide enough to let
  // every task here through.
  const std::array<std::uint8_t, 4> anyBytes = {0, 255, 0, 100};
  struct Row {
    std::uint32_t limit;
    std::uint32_t count;
    std::uint8_t more;
  };
  // A limit of 0 means no limit: both matches come and more is 0. With a limit of 1 the count
  // stops at 1, and more is 1 because a match was left out.
  for (const Row& r : {Row{0, 2, 0}, Row{1, 1, 1}}) {
    SCOPED_TRACE(r.limit);
    std::uint32_t set = 0, count = 0;
    std::uint8_t more = 9;
    ASSERT_EQ(TaskSelectExt(ba_, 0, 0, 0, &ann_, nullptr, nullptr, nullptr, nullptr, nullptr, dueUpToMiddle,
                            anyBytes, r.limit, &set, &count, &more),
              0u);
    EXPECT_EQ(count, r.count);
    EXPECT_EQ(more, r.more);
    EXPECT_EQ(SetDeleteById(ba_, 0, set), 0u);
  }
  // A refused selection hands nothing out.
  const std::array<std::uint8_t, 4> badCompletion = {0, 255, 50, 10};
  std::uint32_t set = 77, count = 77;
  std::uint8_t more = 77;
  EXPECT_NE(TaskSelectExt(ba_, 0, 0, 0, &ann_, nullptr, nullptr, nullptr, nullptr, nullptr, dueUpToMiddle,
                          badCompletion, 0, &set, &count, &more),
            0u);
  EXPECT_EQ(set, 77u);
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(more, 77u);

  XTaskId last{};
  EXPECT_EQ(TaskSelectActive(ba_, 0, 0, 0, &ann_, 0, 0xFFFFFFFFu, nullptr, 0, &set, &count, &more, &last), 0u);
  EXPECT_EQ(SetDeleteById(ba_, 0, set), 0u);
  EXPECT_EQ(TaskSelectActive(nullptr, 0, 0, 0, &ann_, 0, 1, nullptr, 0, &set, &count, &more, &last),
            KAL_NULL_HANDLE);
}

TEST_F(TaskCalls, TheCommentTravelsWithItsNulAndATooSmallBufferLeavesTheConnectionReady) {
  const XTaskId id = NewTask("Comment me");
  const char* text = "Ask Bo for the figures.";
  std::uint32_t stream = 0;
  ASSERT_EQ(TaskCommentReplace(ba_, 0, &id, text, &stream), 0u);
  EXPECT_NE(stream, 0u);
  std::uint32_t size = 0;
  ASSERT_EQ(TaskCommentSizeGet(ba_, 0, &id, &size), 0u);
  // The text has 23 characters, so the stored size is 24 with the NUL.
  EXPECT_EQ(size, std::strlen(text) + 1);

  char small[8] = {};
  std::uint32_t length = 0;
  // Eight bytes cannot hold the 24 of the comment. The full read that follows on the same base
  // access must succeed, so the refused call may not leave part of a reply waiting there.
  EXPECT_EQ(TaskCommentGet(ba_, 0, &id, small, sizeof small, &length), KAL_BUFFER_TOO_SMALL);
  char buffer[64] = {};
  ASSERT_EQ(TaskCommentGet(ba_, 0, &id, buffer, sizeof buffer, &length), 0u);
  EXPECT_EQ(length, std::strlen(text) + 1);
  EXPECT_STREQ(buffer, text);

  // An empty comment is its NUL alone.
  ASSERT_EQ(TaskCommentReplace(ba_, 0, &id, "", nullptr), 0u);
  ASSERT_EQ(TaskCommentSizeGet(ba_, 0, &id, &size), 0u);
  EXPECT_EQ(size, 1u);

  ASSERT_EQ(TaskCommentRemove(ba_, 0, &id), 0u);
  // Either status is accepted for a task without a comment, but the size must be 0 in both cases.
  // It held 1 before the call, so the call has to write it even when it reports CAL_NO_STREAM.
  const MV_Status after = TaskCommentSizeGet(ba_, 0, &id, &size);
  EXPECT_TRUE(after == 0 || after == CAL_NO_STREAM) << after;
  EXPECT_EQ(size, 0u);
}

TEST_F(TaskCalls, TheAttachedFileGoesAndComesBackIntoANewPrivateFile) {
  const XTaskId id = NewTask("Attach to me");
  const kaltest::ScratchDir scratch;
  const std::string dir = scratch.str();
  const std::string source = dir + "/figures.txt";
  const std::string body = "Figures: 4, 8, 15, 16, 23, 42.\n";
  kaltest::WriteFile(source, body);
  KalAttachment desc{};
  desc.word[0] = 1;
  desc.kind = 1;
  desc.code = 1;
  std::strcpy(desc.text1, "figures.txt");
  std::uint32_t stream = 0;
  ASSERT_EQ(TaskAttachReplace(ba_, 0, &id, &desc, source.c_str(), &stream, nullptr), 0u);
  EXPECT_NE(stream, 0u);
  std::uint32_t size = 0;
  ASSERT_EQ(TaskAttachSizeGet(ba_, 0, &id, &size), 0u);
  // File bytes are counted as they are, with no NUL added as for a comment: 31 here.
  EXPECT_EQ(size, body.size());

  // Without a path nothing is sent: not even a base access is needed.
  EXPECT_EQ(TaskAttachGet(nullptr, 0, &id, nullptr, nullptr, nullptr, KAL_ATTACH_CREATE_NEW, nullptr, nullptr),
            0u);

  const std::string target = dir + "/back.txt";
  KalAttachment got{};
  std::uint32_t error = 0;
  ASSERT_EQ(TaskAttachGet(ba_, 0, &id, &got, &size, target.c_str(), KAL_ATTACH_CREATE_NEW, &error, nullptr), 0u);
  EXPECT_STREQ(got.text1, "figures.txt");
  EXPECT_EQ(size, body.size());
  EXPECT_EQ(kaltest::ReadFile(target), body);
  // Masking with perms::all drops the special mode bits, so the comparison covers only the read,
  // write and execute bits: the owner may read and write, and nobody else has access.
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A file that is there is not overwritten unless asked, and stays as it was.
  kaltest::WriteFile(target, "mine");
  EXPECT_EQ(TaskAttachGet(ba_, 0, &id, &got, &size, target.c_str(), KAL_ATTACH_CREATE_NEW, &error, nullptr),
            KAL_FILE_CREATE);
  EXPECT_NE(error, 0u);
  EXPECT_EQ(kaltest::ReadFile(target), "mine");
  ASSERT_EQ(TaskAttachGet(ba_, 0, &id, &got, &size, target.c_str(), KAL_ATTACH_REPLACE, &error, nullptr), 0u);
  EXPECT_EQ(kaltest::ReadFile(target), body);

  EXPECT_EQ(TaskAttachReplace(ba_, 0, &id, &desc, (dir + "/absent").c_str(), &stream, nullptr),
            KAL_NO_ATTACHED_FILE);
  ASSERT_EQ(TaskAttachRemove(ba_, 0, &id), 0u);
  const MV_Status after = TaskAttachSizeGet(ba_, 0, &id, &size);
  EXPECT_TRUE(after == 0 || after == CAL_NO_STREAM) << after;
  EXPECT_EQ(size, 0u);
}

TEST_F(TaskCalls, TreesLinksDelegationAndCopies) {
  const XTaskId parent = NewTask("Move house");
  const XTaskId child = NewTask("Pack the books");
  // The parent comes first, then the child. The link is kept in the child's record, which is why
  // the child is the one read back.
  ASSERT_EQ(TaskAttach(ba_, 0, &parent, &child), 0u);
  KalTsk t{};
  ASSERT_EQ(TaskGetById(ba_, 0, &child, &t), 0u);
  EXPECT_TRUE(XEventIdEqual(t.parentTask, parent));
  std::uint32_t set = 0, count = 0;
  // With the parent given as a condition only its direct child is counted, not the parent itself,
  // though Ann owns both.
  ASSERT_EQ(TaskSelect(ba_, 0, 0, 0, &ann_, &parent, nullptr, nullptr, nullptr, &set, &count), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(SetDeleteById(ba_, 0, set), 0u);
  ASSERT_EQ(TaskDetach(ba_, 0, &child), 0u);
  ASSERT_EQ(TaskGetById(ba_, 0, &child, &t), 0u);
  EXPECT_TRUE(XEventIdIsNull(t.parentTask));
  EXPECT_EQ(TaskDetach(ba_, 0, &child), CAL_TSK_NO_PARENT);

  KalProject p{};
  std::strcpy(p.name, "Household");
  XProjectId project{};
  ASSERT_EQ(ProjectCreate(ba_, 0, &p, &project), 0u);
  ASSERT_EQ(TaskLinkToProject(ba_, 0, child, project), 0u);
  ASSERT_EQ(TaskGetById(ba_, 0, &child, &t), 0u);
  EXPECT_TRUE(XEventIdEqual(t.project, project));
  ASSERT_EQ(TaskSelect(ba_, 0, 0, 0, &ann_, nullptr, nullptr, &project, nullptr, &set, &count), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(SetDeleteById(ba_, 0, set), 0u);

  // Starts as a non-null id, as does the one for the failing copy below: the first must be
  // replaced by a new id, the second must still be {7, 7} after the refusal.
  XTaskId copy{7, 7};
  ASSERT_EQ(TaskCopy(ba_, 0, &child, &copy), 0u);
  EXPECT_FALSE(XEventIdEqual(copy, child));
  KalTsk c{};
  ASSERT_EQ(TaskGetById(ba_, 0, &copy, &c), 0u);
  EXPECT_STREQ(c.title, "Pack the books");
  const XTaskId gone{999999, 1};
  XTaskId untouched{7, 7};
  EXPECT_EQ(TaskCopy(ba_, 0, &gone, &untouched), CAL_TSK_NOT_FOUND);
  EXPECT_TRUE(XEventIdEqual(untouched, XTaskId{7, 7}));

  const XTaskId errand = NewTask("Fetch the keys", kDue, 3);
  ASSERT_EQ(TaskDelegate(ba_, 0, &errand, &bo_), 0u);
  ASSERT_EQ(TaskGetById(ba_, 0, &errand, &t), 0u);
  EXPECT_TRUE(XItemIdEqual(t.delegatee, bo_));
  // A delegated task cannot be delegated again, not even to the same person.
  EXPECT_EQ(TaskDelegate(ba_, 0, &errand, &bo_), CAL_TSK_DELEGATED);
}

TEST_F(TaskCalls, TheReminderIsReadAndReplacedInPlace) {
  const XTaskId id = NewTask("Remind me");
  const std::uint32_t lead = 30;
  // Flag and lead are set independently: a null pointer leaves that half as it is. Here only the
  // lead changes, from 15 to 30, and further down only the flag is cleared.
  ASSERT_EQ(TaskReminderSet(ba_, &id, nullptr, &lead), 0u);
  std::uint8_t f = 0;
  std::uint32_t l = 0;
  ASSERT_EQ(TaskReminderGet(ba_, &id, &f, &l), 0u);
  EXPECT_EQ(f, 1u);  // kept from the new record
  EXPECT_EQ(l, 30u);
  const std::uint8_t off = 0;
  ASSERT_EQ(TaskReminderSet(ba_, &id, &off, nullptr), 0u);
  ASSERT_EQ(TaskReminderGet(ba_, &id, &f, nullptr), 0u);
  EXPECT_EQ(f, 0u);
  const XTaskId gone{999999, 1};
  EXPECT_EQ(TaskReminderGet(ba_, &gone, &f, &l), CAL_TSK_NOT_FOUND);
}

TEST_F(TaskCalls, AMissingRecordIsRefusedBeforeAnythingIsSent) {
  // The base access is null as well, yet the answer is KAL_NO_TASK and not KAL_NULL_HANDLE, so the
  // record is checked before the handle.
  EXPECT_EQ(TaskUpdate(nullptr, 0, nullptr), KAL_NO_TASK);
  EXPECT_EQ(TaskCreate(nullptr, 0, nullptr, nullptr), KAL_NO_TASK);
  EXPECT_EQ(CountForOwner(), 0u);
}

}  // namespace
