// kalrmold: its helpers as tables (the cut-off day, the confirmation, the
// filter's keys, the numbers, the core vector), and the removal against a
// real engine, in this process and as the program on a terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "agenda/kalrmold.h"
#include "agenda/tasks.h"
#include "agenda/um_options.h"
#include "client/attendsel.h"
#include "client/events.h"
#include "client/items.h"
#include "client/requestq.h"
#include "client/requests.h"
#include "client/synchkeys.h"
#include "client/security.h"
#include "client/signon.h"
#include "protocol/eng_status.h"

#include "agenda_engine.h"
#include "client_fixture.h"

namespace {

// Months are given from 1 to 12 as people write them, while MV_DateSet counts them from 0, so
// December goes in as 11. The helper returns a value, so it has to use EXPECT; an ASSERT can only
// stand in a function that returns void.
MV_Date Date(std::uint16_t day, std::uint16_t month, std::uint16_t year) {
  MV_Date d{};
  EXPECT_EQ(MV_DateSet(&d, day, static_cast<std::uint16_t>(month - 1), year), 0u);
  return d;
}

// DatePrint writes to a stream, so the stream is laid over a small buffer. It must be closed
// before the text is read, as the characters may still sit in the stream's own buffer until then.
std::string Printed(const MV_Date& d) {
  char text[64] = {};
  FILE* f = ::fmemopen(text, sizeof text, "w");
  DatePrint(f, &d);
  std::fclose(f);
  return text;
}

// ---------------------------------------------------------------- tables

TEST(RmoldCutOff, CountsWholeCalendarDaysBack) {
  // The expected days can be counted by hand. From 1 March 2024, 29 days lead back to 1 February
  // and one more to 31 January; in 2025 February has 28 days, so 30 days end on 30 January. The
  // two rows across a clock change would be a day off if the count used blocks of 24 hours from a
  // local midnight.
  const struct {
    MV_Date today;
    std::uint32_t days;
    const char* cutOff;
  } cases[] = {
      {Date(5, 2, 2027), 30, "6 Jan, 2027"},     // across a month and a year end
      {Date(1, 3, 2024), 30, "31 Jan, 2024"},    // a leap February
      {Date(1, 3, 2025), 30, "30 Jan, 2025"},    // a common one
      {Date(31, 3, 2027), 30, "1 Mar, 2027"},    // the summer time began on the 28th
      {Date(1, 11, 2026), 31, "1 Oct, 2026"},    // it ended on 25 October
      {Date(18, 12, 2026), 90, "19 Sep, 2026"},  // the default
  };
  for (const auto& c : cases) {
    MV_Date cutOff{};
    std::uint32_t minutes = 0;
    ASSERT_EQ(RmoldCutOff(&c.today, c.days, &cutOff, &minutes), 0u);
    EXPECT_EQ(Printed(cutOff), c.cutOff) << Printed(c.today) << " - " << c.days;
  }
  // 6 January 2027 00:00 is 10 hours before the fixture's Wednesday 10:00.
  MV_Date today = Date(5, 2, 2027), cutOff{};
  std::uint32_t minutes = 0;
  ASSERT_EQ(RmoldCutOff(&today, 30, &cutOff, &minutes), 0u);
  // The cut-off is also given in minutes of the engine's time, and it means midnight at the start
  // of the day: ten hours, or 600 minutes, before the meeting time the fixtures share.
  EXPECT_EQ(minutes, clienttest::kWednesday10 - 10 * 60);
  // The first day of the engine's time has nothing before it.
  today = Date(31, 1, 1991);
  ASSERT_EQ(RmoldCutOff(&today, 30, &cutOff, &minutes), 0u);
  EXPECT_EQ(minutes, 0u);
  today = Date(18, 12, 2026);
  // The largest count the number check lets through reaches far beyond the first day. The result
  // must stop at 0, because an unsigned value that wrapped round would put the cut-off in the far
  // future and make everything look old.
  ASSERT_EQ(RmoldCutOff(&today, 2147483647u, &cutOff, &minutes), 0u);
  EXPECT_EQ(minutes, 0u);
}

TEST(RmoldConfirm, AnswersOnlyALoneLetterAndTakesTheEndAsNo) {
  // The rows fix how a line is read. White space, even an empty line, is passed over without
  // asking again. A line with more than one letter is thrown away as a whole, so "y es" does not
  // count as y and costs one more question. After "yes" the input may end, which gives no after
  // two questions.
  const struct {
    const char* input;
    int answer;
    int questions;
  } cases[] = {
      {"y\n", 1, 1}, {"Y\n", 1, 1},        {"n\n", 0, 1},       {"Q\n", 0, 1},
      {"q", 0, 1},   {"  \n\t y\n", 1, 1}, {"yes\ny\n", 1, 2},  {"x\nn\n", 0, 2},
      {"", 0, 1},    {"yes\n", 0, 2},      {"y es\nN\n", 0, 2},
  };
  const MV_Date cutOff = Date(6, 1, 2027);
  for (const auto& c : cases) {
    FILE* in = std::tmpfile();
    ASSERT_NE(in, nullptr);
    std::fputs(c.input, in);
    // The stream has just been written, and the C library wants a reposition between writing and
    // reading; it also has to be read from the start.
    std::rewind(in);
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    EXPECT_EQ(DeleteConfirmOn(in, out, &cutOff, RMOLD_MODE_ALL), c.answer) << c.input;
    // The text and size of a memory stream are only valid once it is flushed or closed, so the
    // close comes before the comparison. The buffer then belongs to the test, which frees it.
    std::fclose(out);
    std::fclose(in);
    const std::string question =
        "\a*WARNING* Once the deletion has been performed, the deleted data cannot\n"
        "   be recovered in any way; there is NO undo!\n"
        "kalrmold: delete ALL events, tasks and notes prior to 6 Jan, 2027? (y/n) ";
    std::string expected;
    // The warning is repeated with each question and not just shown once, so the expected output
    // is the whole block as many times as the row says.
    for (int i = 0; i < c.questions; ++i) expected += question;
    EXPECT_EQ(std::string(text, size), expected) << c.input;
    std::free(text);
  }
}

TEST(RmoldHelpers, FilterKeysNumbersAndDates) {
  // Only the letters of a key are raised. In "ou1=a=b/o=x" the second equals sign belongs to the
  // value, so a and b stay small, and the next key begins after the slash.
  const struct {
    const char* filter;
    const char* upper;
  } filters[] = {
      {"s=smith", "S=smith"},
      {"  s=smith/g=ann", "  S=smith/G=ann"},
      {"ou1=a=b/o=x", "OU1=a=b/O=x"},
      {"S=*", "S=*"},
  };
  for (const auto& f : filters) {
    char text[64];
    std::strcpy(text, f.filter);
    FilterUpperCase(text);
    EXPECT_STREQ(text, f.upper);
  }
  // The check only looks for a character that is not a digit, so the empty string passes, and a
  // minus sign is refused like a letter.
  EXPECT_EQ(NumericArgCheck(""), 1);
  EXPECT_EQ(NumericArgCheck("0090"), 1);
  EXPECT_EQ(NumericArgCheck("12x"), 0);
  EXPECT_EQ(NumericArgCheck("-1"), 0);
  std::uint32_t value = 0;
  EXPECT_TRUE(NumericArgValue("2147483647", &value));
  EXPECT_EQ(value, 2147483647u);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(NumericArgValue("2147483648", &value));
  // This text is worth only 30 but is refused because of its eleven characters: the length is
  // limited as well as the value. The largest number accepted, 2147483647, has ten.
  EXPECT_FALSE(NumericArgValue("00000000030", &value));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("\nNumeric argument [2147483648] is much too large.\n"), std::string::npos) << err;
  EXPECT_NE(err.find("\nNumeric argument [00000000030] is much too large.\n"), std::string::npos) << err;
  EXPECT_EQ(Printed(Date(1, 12, 1999)), "1 Dec, 1999");
}

using Words = std::vector<std::string>;

TEST(RmoldVector, TheMainFillsTheSevenWords) {
  // The main only sorts the words into their places and leaves the judgement to the core, so "12x"
  // and "12a" pass through unchanged. In the third row -task wins over -event whatever their
  // order, and in the last the second filter replaces the first. Without options the vector asks
  // for all kinds, every user and 90 days.
  const struct {
    Words line;
    Words vector;
  } cases[] = {
      {{"1"}, {"kalrmold", "A", "S=*", "90", "F", "1", ""}},
      {{"-event", "s=smith", "2", "secret"}, {"kalrmold", "E", "s=smith", "90", "F", "2", "secret"}},
      {{"-task", "-event", "-n", "45", "-y", "1"}, {"kalrmold", "T", "S=*", "45", "T", "1", ""}},
      {{"/y", "S=a", "G=b", "/n", "12x", "12a"}, {"kalrmold", "A", "G=b", "12x", "T", "12a", ""}},
  };
  for (const auto& c : cases) {
    // The parsed options are kept in state that outlives the call, so they are reset before each
    // line; otherwise a -y from one row would still be set in the next.
    um_OptionsReset();
    Words line = {"kalrmold"};
    line.insert(line.end(), c.line.begin(), c.line.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of line, so line must not grow or change from here until
    // the vector is built.
    for (std::string& w : line) argv.push_back(w.data());
    CpuCoreArgs core;
    ASSERT_EQ(KalrmoldArgsBuild(static_cast<int>(argv.size()), argv.data(), &core), 0u);
    EXPECT_EQ(core.Words(), c.vector);
  }
  // These lines must fail in the main: -n without its number, a word with a plus sign, and an
  // option that belongs to another of the utilities.
  for (const Words& bad : {Words{"kalrmold", "-n"}, Words{"kalrmold", "+1"}, Words{"kalrmold", "-add", "1"}}) {
    um_OptionsReset();
    Words line = bad;
    std::vector<char*> argv;
    for (std::string& w : line) argv.push_back(w.data());
    CpuCoreArgs core;
    EXPECT_NE(KalrmoldArgsBuild(static_cast<int>(argv.size()), argv.data(), &core), 0u) << bad.back();
  }
  um_OptionsReset();
}

// ----------------------------------------------------------- the engine

struct CoreRun {
  MV_Status status = 0;
  std::string out, err;
};

// The date is taken in local time. The C library counts months from 0 and years from 1900; both
// are put right here, and Date turns the month back for the engine's own call.
MV_Date Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return Date(static_cast<std::uint16_t>(local.tm_mday), static_cast<std::uint16_t>(local.tm_mon + 1),
              static_cast<std::uint16_t>(local.tm_year + 1900));
}

// The tests place their events around the same boundary that the program will work out for itself,
// which is why it comes from the same function. Its correctness is shown separately by the tables
// with fixed dates.
std::uint32_t CutOffMinutes(std::uint32_t days) {
  const MV_Date today = Today();
  MV_Date cutOff{};
  std::uint32_t minutes = 0;
  EXPECT_EQ(RmoldCutOff(&today, days, &cutOff, &minutes), 0u);
  return minutes;
}

// Ann and Bo of node 1, each with one old meeting of both, and Ann with a
// meeting after the cut-off.
class Rmold : public AgendaEngine {
 protected:
  void SetUp() override {
    AgendaEngine::SetUp();
    if (HasFatalFailure()) return;
    today_ = Today();
    // The 30 days match the default of Remove, so each event placed relative to cutOff_ lies on
    // the intended side of the program's own boundary.
    cutOff_ = CutOffMinutes(30);
    // Unidentified clients are not shown the holidays.
    ASSERT_EQ(ClientIdentifyToServer(ba_, 0, "kalrmold_test", "A.02.53", nullptr), 0u);
    ASSERT_EQ(SignOn(sysop_), 0u);
    ann_ = Make(KAL_ITEM_USER, "Amsel", "Ann");
    bo_ = Make(KAL_ITEM_USER, "Brandt", "Bo");
  }
  void TearDown() override {
    // The pointer is tested because the teardown also runs after a setup that failed before the
    // run was made.
    if (HasFailure() && run_ != nullptr)
      std::cerr << "kalrmold.log:\n" << kaltest::ReadFile(run_->Drive() + "/users/kalvor/log/kalrmold.log");
    ClientEngine::TearDown();
  }
  // A date change during the test moves the program's cut-off away from ours.
  bool SameDay() const {
    // The date is compared with the one kept in SetUp. The tests that depend on the boundary skip
    // themselves when it has changed.
    const MV_Date now = Today();
    return now.day == today_.day && now.month == today_.month && now.year == today_.year;
  }

  CoreRun Core(Words words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    // The vector ends with a null pointer as an argv does, but the count passed to the core comes
    // from words and leaves it out.
    argv.push_back(nullptr);
    CoreRun r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.status = kalrmoldex(static_cast<int>(words.size()), argv.data());
    // Output still in the buffer of stdout must be pushed out while it is being captured, or it
    // would be missing from r.out and turn up later.
    std::fflush(stdout);
    r.err = testing::internal::GetCapturedStderr();
    r.out = testing::internal::GetCapturedStdout();
    return r;
  }
  CoreRun Remove(const char* mode, const char* filter = "S=*", const char* days = "30") {
    // The fifth word answers yes in advance, so the core asks nothing and the run needs no
    // terminal.
    return Core({"kalrmold", mode, filter, days, "T", "1", ""});
  }

  // An event of the signed-on item with one instance of `minutes` at each
  // start, attended by the items given.
  XEventId Event(std::vector<XItemId> who, const std::vector<std::uint32_t>& starts, std::uint32_t minutes = 60,
                 std::uint16_t eventClass = 0, XItemId owner = {}) {
    KalEvent ev = NewEvent();
    ev.eventClass = eventClass;
    ev.owner = owner;
    std::strcpy(ev.title, "Old times");
    MV_ListHandle items = nullptr, occurrences = nullptr;
    EXPECT_EQ(MV_ListCreate(&items, sizeof(XItemId), 0, MV_LIST_NODATA, nullptr, nullptr), 0u);
    EXPECT_EQ(MV_ListCreate(&occurrences, sizeof(KalTriple32), 0, MV_LIST_NODATA, nullptr, nullptr), 0u);
    for (const XItemId& item : who) EXPECT_EQ(MV_ListAddTo(items, &item, nullptr), 0u);
    for (std::uint32_t start : starts) {
      const KalTriple32 when{{start, minutes, 0}};
      EXPECT_EQ(MV_ListAddTo(occurrences, &when, nullptr), 0u);
    }
    XEventId event{};
    // With nobody to attend, a null list is passed in place of an empty one; the holiday test uses
    // this for an event whose attendees the engine sets itself. The class and owner default to
    // zero for a plain event.
    EXPECT_EQ(EventCreate(ba_, 0, 0, &ev, who.empty() ? nullptr : items, occurrences, nullptr, nullptr, &event,
                          nullptr),
              0u);
    EXPECT_EQ(MV_ListDestroy(&items), 0u);
    EXPECT_EQ(MV_ListDestroy(&occurrences), 0u);
    return event;
  }

  // The item's attendances that start in [from, to].
  std::uint32_t Attendances(const XItemId& who, std::uint32_t from, std::uint32_t to) {
    MV_ListHandle items = nullptr;
    EXPECT_EQ(MV_ListCreate(&items, sizeof(XItemId), 0, MV_LIST_NODATA, nullptr, nullptr), 0u);
    EXPECT_EQ(MV_ListAddTo(items, &who, nullptr), 0u);
    std::uint32_t set = 0, count = 0;
    EXPECT_EQ(AttendSelect(ba_, 1, 0, 0, 0, from, to, items, &set, &count), 0u);
    EXPECT_EQ(MV_ListDestroy(&items), 0u);
    return count;
  }
  // The bounds take in every start from minute 1 up to one below the largest 32-bit value.
  std::uint32_t AllAttendances(const XItemId& who) { return Attendances(who, 1, 0xFFFFFFFEu); }

  // A task of the signed-on item due at `due` (under parent when given).
  XTaskId Task(std::uint32_t due, const XTaskId* parent = nullptr) {
    KalTsk task{};
    // The record is first filled with the engine's null values and only then given its due date
    // and title, so the fields not named here do not hold stray settings. A parent is attached
    // after the creation, because that call needs the id of the new task.
    EXPECT_EQ(TaskSetNull(ba_, 0, &task), 0u);
    task.due = due;
    task.start = 0;
    std::strcpy(task.title, "Chore");
    XTaskId id{};
    EXPECT_EQ(TaskCreate(ba_, 0, &task, &id), 0u);
    if (parent != nullptr) {
      EXPECT_EQ(TaskAttach(ba_, 0, parent, &id), 0u);
    }
    return id;
  }
  std::uint32_t Tasks(const XItemId& owner) {
    std::uint32_t set = 0, count = 0;
    std::uint8_t more = 0;
    EXPECT_EQ(TaskSelectExt(ba_, 0, 0, 0, &owner, nullptr, nullptr, nullptr, nullptr, nullptr, {}, {}, 0, &set,
                            &count, &more),
              0u);
    // The selection leaves a set behind in the engine under this number, and it is deleted once
    // the count is known. A number of 0 means there is no set to delete.
    if (set != 0) {
      EXPECT_EQ(SetDeleteById(ba_, 0, set), 0u);
    }
    return count;
  }

  XItemId ann_{}, bo_{};
  MV_Date today_{};
  std::uint32_t cutOff_ = 0;
};

TEST_F(Rmold, ArgumentFaultsAreRefusedWithTheirTexts) {
  const struct {
    Words words;
    const char* text;
  } cases[] = {
      {{"kalrmold", "A", "S=*", "29", "T", "1", ""}, "numOfDays must be greater than or equal to 30."},
      {{"kalrmold", "A", "S=*", "12x", "T", "1", ""}, "Non-numeric numOfDays argument '12x'"},
      {{"kalrmold", "A", "S=*", "30", "T", "12a", ""}, "Non-numeric nodeId argument '12a'"},
      {{"kalrmold", "A", "S=*", "30", "T", "65537", ""}, "Numeric argument [65537] is much too large.\n"},
      {{"kalrmold", "N", "S=*", "30", "T", "1", ""},
       "kalrmold: usage: kalrmoldex A|E|T|N numOfDay nodeId password"},
      {{"kalrmold", "A", "S=*", "30", "T", "1"}, "kalrmold: usage: kalrmoldex A|E|T|N numOfDay nodeId password"},
  };
  ASSERT_EQ(SignOn(ann_), 0u);
  // One old event is put in place first. Without it, the later check that nothing was removed
  // would hold even if a refused run had gone on to delete.
  Event({ann_}, {cutOff_ - 3 * 1440});
  for (const auto& c : cases) {
    const CoreRun r = Core(c.words);
    EXPECT_EQ(r.status, RMOLD_FAILURE) << c.text;
    EXPECT_EQ(r.out, "") << c.text;
    EXPECT_NE(r.err.find(std::string("\n") + c.text + "\n"), std::string::npos) << r.err;
  }
  ASSERT_EQ(SignOn(sysop_), 0u);
  EXPECT_EQ(AllAttendances(ann_), 1u) << "nothing was removed";
  // 30 days is the least that is taken.
  const CoreRun r = Remove("A", "S=*", "30");
  EXPECT_EQ(r.status, RMOLD_DONE) << r.err;
  EXPECT_EQ(AllAttendances(ann_), 0u);
}

TEST_F(Rmold, RemovesOnlyWhatEndsBeforeTheCutOffDay) {
  if (!SameDay()) GTEST_SKIP() << "the date changed";
  ASSERT_EQ(SignOn(ann_), 0u);
  // Old: ended a minute before the cut-off day, long ago; kept: running
  // into the cut-off day, starting on it, after it.
  Event({ann_, bo_}, {cutOff_ - 60, cutOff_ - 400 * 1440});
  // With the default length of 60 minutes, the first instance runs from 30 minutes before the
  // cut-off to 30 minutes after it and is kept, although it starts on an old day. What decides is
  // the end. An instance that starts 60 minutes before ends just at the boundary and goes.
  Event({ann_}, {cutOff_ - 30, cutOff_, cutOff_ + 20 * 1440});
  // A due time one minute before the cut-off is old, while one exactly on it is not.
  const XTaskId oldTask = Task(cutOff_ - 1);
  (void)Task(cutOff_);
  (void)Task(0);  // no due date: never old
  ASSERT_EQ(SignOn(bo_), 0u);
  (void)Task(cutOff_ - 5 * 1440);
  ASSERT_EQ(SignOn(sysop_), 0u);
  ASSERT_EQ(AllAttendances(ann_), 5u);
  ASSERT_EQ(Tasks(ann_), 3u);

  const CoreRun r = Remove("A");
  EXPECT_EQ(r.status, RMOLD_DONE) << r.err;
  const std::string dashes(79, '-');
  // Counts are given for each user, not for each meeting: the two shared instances appear as 2
  // deleted for Ann and again for Bo. All columns are padded with blanks to a fixed width, so the
  // trailing blanks are part of the expected text.
  EXPECT_EQ(r.out, "\n\nX400 NAME                             EVENTS               TASKS               \n" +
                       dashes +
                       "\n"
                       "Amsel,Ann                             2 deleted            1 deleted           \n"
                       "Brandt,Bo                             2 deleted            1 deleted           \n")
      << r.out;
  EXPECT_EQ(AllAttendances(ann_), 3u);
  EXPECT_EQ(Attendances(ann_, cutOff_ - 30, 0xFFFFFFFEu), 3u) << "the kept ones";
  EXPECT_EQ(AllAttendances(bo_), 0u);
  EXPECT_EQ(Tasks(ann_), 2u);
  EXPECT_EQ(Tasks(bo_), 0u);
  KalTsk gone{};
  EXPECT_EQ(TaskGetById(ba_, 0, &oldTask, &gone), CAL_TSK_NOT_FOUND);
}

TEST_F(Rmold, EventsAndTasksModesAndTheFilter) {
  if (!SameDay()) GTEST_SKIP() << "the date changed";
  ASSERT_EQ(SignOn(ann_), 0u);
  Event({ann_}, {cutOff_ - 2 * 1440});
  (void)Task(cutOff_ - 2 * 1440);
  ASSERT_EQ(SignOn(bo_), 0u);
  Event({bo_}, {cutOff_ - 2 * 1440});
  ASSERT_EQ(SignOn(sysop_), 0u);
  const std::string dashes(79, '-');

  // -event and -task together: tasks only. The filter's keys in either
  // case.
  CoreRun r = Remove("T", "s=amsel");
  EXPECT_EQ(r.status, RMOLD_DONE) << r.err;
  EXPECT_EQ(r.out, "\n\nX400 NAME                               TASKS                                  \n" +
                       dashes +
                       "\nAmsel,Ann                               1 deleted                              \n");
  // The run for tasks must leave the events alone, so Ann's meeting is still there for the second
  // run, which then removes it.
  EXPECT_EQ(AllAttendances(ann_), 1u);
  EXPECT_EQ(Tasks(ann_), 0u);
  r = Remove("E", "s=amsel");
  EXPECT_EQ(r.status, RMOLD_DONE) << r.err;
  EXPECT_EQ(r.out, "\n\nX400 NAME                               EVENTS                                 \n" +
                       dashes +
                       "\nAmsel,Ann                               1 deleted                              \n");
  EXPECT_EQ(AllAttendances(ann_), 0u);
  EXPECT_EQ(AllAttendances(bo_), 1u) << "Bo was not selected";
  r = Remove("E", "S=Nobody");
  // A filter that finds nobody is no failure: the run is done, and a line on standard output says
  // that there was nothing to do.
  EXPECT_EQ(r.status, RMOLD_DONE) << r.err;
  EXPECT_EQ(r.out, "kalrmold: no items on node 1 matching the filter \"S=Nobody\"\n");
}

TEST_F(Rmold, UsersOfOtherNodesAreLeftAlone) {
  if (!SameDay()) GTEST_SKIP() << "the date changed";
  // Node 2's Amsel, as its propagation would have brought her here.
  KalRemoteNode node2{};
  node2.nodeId = 2;
  node2.accessMethod = 1;  // by mail: nothing is dialled
  std::strcpy(node2.name, "two");
  ASSERT_EQ(NodeAdd(ba_, 0, &node2), 0u);
  // Users of another node are entered under this special item and not under the operator, as the
  // node's own propagation would do.
  ASSERT_EQ(SignOn(XItemId{KAL_ZWSOP_ITEM, 1}), 0u);
  KalItem remote{};
  remote.xItemId = XItemId{300, 2};
  remote.itemType = KAL_ITEM_USER;
  std::strcpy(remote.x400Name.surname, "Amsel");
  std::strcpy(remote.x400Name.givenName, "Remote");
  KalSynchKey key{};
  // The key is joined from the node and item numbers as text, and they have to agree with the id
  // {300, 2} given to the record above.
  ASSERT_EQ(SynchKeyJoin("2", "300", &key), 0u);
  ASSERT_EQ(ItemAddOrUpdate(ba_, 0, &remote, 1, &key), 0u);
  ASSERT_EQ(SignOn(ann_), 0u);
  Event({ann_, remote.xItemId}, {cutOff_ - 3 * 1440});
  ASSERT_EQ(SignOn(sysop_), 0u);
  ASSERT_EQ(AllAttendances(remote.xItemId), 1u);

  // The filter fits both users called Amsel, so only the node number in the vector keeps the
  // remote one out. Her attendance at the shared meeting has to survive even though Ann's goes.
  const CoreRun r = Remove("E", "S=Amsel");
  EXPECT_EQ(r.status, RMOLD_DONE) << r.err;
  const std::string dashes(79, '-');
  EXPECT_EQ(r.out, "\n\nX400 NAME                               EVENTS                                 \n" +
                       dashes +
                       "\nAmsel,Ann                               1 deleted                              \n");
  EXPECT_EQ(AllAttendances(remote.xItemId), 1u);
}

// The engine refuses to take a single attendance from a node-wide holiday
// (its owner is the node's holiday operator, never a user the filter
// selects): the attendances stay, and the run goes on to the next ones.
TEST_F(Rmold, ANodeWideHolidaysAttendancesStay) {
  if (!SameDay()) GTEST_SKIP() << "the date changed";
  KalSecurity right{{sysop_, ann_, 7}, {0x10, 0, 0, 0}};
  ASSERT_EQ(SecurityCreate(ba_, 0, &right), 0u);
  ASSERT_EQ(SignOn(ann_), 0u);
  const XEventId holiday = Event({}, {cutOff_ - 10 * 1440}, 1440, 2, ann_);
  ASSERT_FALSE(XEventIdIsNull(holiday));
  // One ordinary event lies a day before the holiday and one a day after it. Both must go, which
  // shows that the refusal in the middle neither ends the loop nor makes it try the same
  // attendance for ever.
  Event({ann_}, {cutOff_ - 11 * 1440, cutOff_ - 9 * 1440});
  ASSERT_EQ(SignOn(sysop_), 0u);
  const std::uint16_t first = 1;
  // This checks the premise of the test: the engine really refuses to take a single person from
  // this event. If it ever allowed it, the counts below would no longer test the refusal.
  ASSERT_EQ(EventDeleteById(ba_, 0, &holiday, &first, &bo_), CAL_EV_CLASS2_ATTENDEES);
  KalEvent record{};
  ASSERT_EQ(EventGetById(ba_, &holiday, &record, nullptr, nullptr), 0u);
  ASSERT_NE(record.owner.itemId, ann_.itemId);

  const CoreRun r = Remove("E");
  EXPECT_EQ(r.status, RMOLD_DONE) << r.err;
  // Only attendances that were really deleted are counted, so the refused holiday is missing from
  // Ann's 2 and leaves Bo with 0. Each of them still has one attendance afterwards.
  EXPECT_NE(r.out.find("Amsel,Ann                               2 deleted"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Brandt,Bo                               0 deleted"), std::string::npos) << r.out;
  EXPECT_EQ(AllAttendances(ann_), 1u);
  EXPECT_EQ(AllAttendances(bo_), 1u);
}

TEST_F(Rmold, ATreeGoesOnlyWhenItIsOldAllThrough) {
  if (!SameDay()) GTEST_SKIP() << "the date changed";
  ASSERT_EQ(SignOn(ann_), 0u);
  // Two trees are built. The first is old in its root and its child, and goes as a whole. In the
  // second the root is old but one child is due after the cut-off, so the root stays to hold it,
  // while the old child next to it is removed. Of five tasks, two remain.
  const XTaskId oldRoot = Task(cutOff_ - 9 * 1440);
  (void)Task(cutOff_ - 8 * 1440, &oldRoot);
  const XTaskId mixedRoot = Task(cutOff_ - 9 * 1440);
  const XTaskId newChild = Task(cutOff_ + 8 * 1440, &mixedRoot);
  const XTaskId oldChild = Task(cutOff_ - 8 * 1440, &mixedRoot);
  ASSERT_EQ(SignOn(sysop_), 0u);
  ASSERT_EQ(Tasks(ann_), 5u);
  const CoreRun r = Remove("T");
  EXPECT_EQ(r.status, RMOLD_DONE) << r.err;
  KalTsk task{};
  EXPECT_EQ(TaskGetById(ba_, 0, &oldRoot, &task), CAL_TSK_NOT_FOUND);
  EXPECT_EQ(TaskGetById(ba_, 0, &oldChild, &task), CAL_TSK_NOT_FOUND);
  EXPECT_EQ(TaskGetById(ba_, 0, &mixedRoot, &task), 0u) << "it holds a task that is not old";
  EXPECT_EQ(TaskGetById(ba_, 0, &newChild, &task), 0u);
  EXPECT_EQ(Tasks(ann_), 2u);
}

// The program on a terminal: the warning and the question before anything
// goes. Answers each question with the next line of `answers` ("\x04" at
// the start of a line ends the input); the output and the exit code.
struct Terminal {
  std::string out;
  int exit = -1;
  int questions = 0;
};

Terminal OnTerminal(const Words& words, const std::vector<std::string>& answers) {
  Terminal t;
  std::vector<std::string> line = {KALRMOLD_PATH};
  line.insert(line.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& w : line) argv.push_back(w.data());
  argv.push_back(nullptr);
  int master = -1;
  // The child gets a terminal of its own as input and output, so the program behaves as it does
  // for an operator. The argument vector is built before the fork, so the child has nothing left
  // to do but start the program.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // Without a child the result keeps its exit code of -1, which no test expects, so the failure
  // shows.
  if (pid < 0) return t;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::size_t asked = 0;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    // The wait is cut into half seconds so that the deadline above is looked at even when the
    // program prints nothing. After the deadline the child is killed and still waited for below.
    if (::poll(&p, 1, 500) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // the program is gone
    t.out.append(buffer, static_cast<std::size_t>(n));
    // The whole output is searched again after each read, because a question can be split between
    // two reads and would be missed in either piece.
    std::size_t seen = 0;
    for (std::size_t at = t.out.find("? (y/n) "); at != std::string::npos; at = t.out.find("? (y/n) ", at + 1))
      ++seen;
    // An answer is sent only after its question has appeared, and each one once. With more
    // questions than answers, nothing is sent and the deadline ends the run.
    while (asked < seen && asked < answers.size()) {
      const std::string& a = answers[asked++];
      (void)!::write(master, a.data(), a.size());
    }
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that was killed by a signal has no exit code and is reported as -1.
  t.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  for (std::size_t at = t.out.find("? (y/n) "); at != std::string::npos; at = t.out.find("? (y/n) ", at + 1))
    ++t.questions;
  return t;
}

TEST_F(Rmold, WithoutYesNothingGoesUntilTheOperatorSaysY) {
  if (!SameDay()) GTEST_SKIP() << "the date changed";
  ASSERT_EQ(SignOn(ann_), 0u);
  Event({ann_}, {cutOff_ - 50 * 1440});
  ASSERT_EQ(SignOn(sysop_), 0u);
  const std::string date = Printed(today_);
  // There are three ways to decline: a letter, the end of the input, and a wrong word followed by
  // n. All of them exit with 0, since a refusal by the operator is not an error, and none may
  // reach the table or remove the meeting.
  for (const auto& declined : std::vector<std::vector<std::string>>{{"q\n"}, {"\x04"}, {"yes\n", "n\n"}}) {
    const Terminal t = OnTerminal({"-event", "-n", "30", "1"}, declined);
    EXPECT_EQ(t.exit, 0) << t.out;
    // The terminal turns each line feed into a carriage return and a line feed, hence the
    // different line end from the tests that capture the output directly.
    EXPECT_NE(t.out.find("kalrmold: today is " + date + "\r\n"), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("*WARNING* Once the deletion has been performed"), std::string::npos) << t.out;
    EXPECT_EQ(t.questions, static_cast<int>(declined.size())) << t.out;
    EXPECT_EQ(t.out.find("X400 NAME"), std::string::npos) << t.out;
    EXPECT_EQ(AllAttendances(ann_), 1u);
  }
  const Terminal t = OnTerminal({"-event", "-n", "30", "1"}, {"yes\n", "y\n"});
  EXPECT_EQ(t.exit, 0) << t.out;
  EXPECT_EQ(t.questions, 2) << t.out;
  EXPECT_NE(t.out.find("kalrmold: delete ALL events prior to "), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("Amsel,Ann                               1 deleted"), std::string::npos) << t.out;
  EXPECT_EQ(AllAttendances(ann_), 0u);
}

TEST_F(Rmold, TheProgramExitsWithTheCoresStatus) {
  // The three exit codes are told apart: 2 for a bad argument, 1 for a node that cannot be used,
  // and 0 for a finished run. All three pass -y, so no answers are needed.
  const Terminal refused = OnTerminal({"-n", "29", "-y", "1"}, {});
  EXPECT_EQ(refused.exit, 2) << refused.out;
  EXPECT_NE(refused.out.find("numOfDays must be greater than or equal to 30."), std::string::npos) << refused.out;
  const Terminal wrongNode = OnTerminal({"-y", "7"}, {});
  EXPECT_EQ(wrongNode.exit, 1) << wrongNode.out;
  EXPECT_NE(wrongNode.out.find("invalid NodeId error"), std::string::npos) << wrongNode.out;
  const Terminal done = OnTerminal({"-y", "1"}, {});
  EXPECT_EQ(done.exit, 0) << done.out;
}

// Ten thousand attendances of ten events and two hundred tasks, half of
// each before the cut-off.
TEST_F(Rmold, ANodeOfTenThousandAttendancesLosesExactlyItsOldOnes) {
  if (!SameDay()) GTEST_SKIP() << "the date changed";
  ASSERT_EQ(SignOn(ann_), 0u);
  constexpr std::uint32_t kEvents = 10, kInstances = 1000, kTasks = 100;
  for (std::uint32_t e = 0; e < kEvents; ++e) {
    std::vector<std::uint32_t> starts;
    // Every other event lies wholly before the cut-off day, one instance a
    // day, the others after it.
    const bool old = e % 2 == 0;
    // The last old instance of an event starts two days before the cut-off plus its offset of at
    // most 480 minutes, so with its hour it ends well before the boundary. The first kept one
    // starts exactly on it. The offset of an hour for each event keeps their instances from
    // falling on the same minute.
    for (std::uint32_t i = 0; i < kInstances; ++i)
      starts.push_back(old ? cutOff_ - (kInstances + 1) * 1440 + i * 1440 + e * 60 : cutOff_ + i * 1440 + e * 60);
    ASSERT_FALSE(XEventIdIsNull(Event({ann_}, starts))) << e;
  }
  for (std::uint32_t t = 0; t < kTasks; ++t) {
    (void)Task(cutOff_ - (t + 1) * 1440);
    (void)Task(cutOff_ + t * 1440);
  }
  ASSERT_EQ(SignOn(sysop_), 0u);
  // Both figures are read from the engine before the run and checked against the constants: 10000
  // in all and 5000 from the cut-off on. Comparing both ranges again afterwards shows that the
  // right half was kept, and not just the right number.
  const std::uint32_t before = AllAttendances(ann_), after = Attendances(ann_, cutOff_, 0xFFFFFFFEu);
  ASSERT_EQ(before, kEvents * kInstances);
  ASSERT_EQ(after, kEvents * kInstances / 2);
  ASSERT_EQ(Tasks(ann_), 2 * kTasks);

  const CoreRun r = Remove("A");
  EXPECT_EQ(r.status, RMOLD_DONE) << r.err;
  EXPECT_NE(r.out.find("Amsel,Ann                             5000 deleted         100 deleted"), std::string::npos)
      << r.out;
  EXPECT_EQ(AllAttendances(ann_), after);
  EXPECT_EQ(Attendances(ann_, cutOff_, 0xFFFFFFFEu), after);
  EXPECT_EQ(Tasks(ann_), kTasks);
}

}  // namespace
