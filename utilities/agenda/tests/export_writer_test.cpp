// The export file's writers: the line splitting, the status boxes and the
// P value on their own, and whole files of users and a resource booked
// through the client library on a real engine, against files worked out
// by hand.
#include "agenda/export_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "agenda/status.h"
#include "agenda/tasks.h"
#include "client/events.h"
#include "client/instances.h"
#include "client/items.h"
#include "protocol/eng_status.h"
// (after the engine statuses it names)
#include "agenda_tasks.h"
#include "client_fixture.h"

namespace {

using clienttest::ClientEngine;

// What a writer put into a scratch stream.
class Captured {
 public:
  Captured() : fp_(std::tmpfile()) {}
  ~Captured() {
    if (fp_ != nullptr) std::fclose(fp_);
  }
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;
  FILE* fp() const { return fp_; }
  std::string Text() const {
    std::fflush(fp_);
    std::rewind(fp_);
    std::string s;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, fp_)) > 0;) s.append(buf, n);
    return s;
  }

 private:
  FILE* fp_;
};

std::string Golden(const char* name) {
  std::ifstream in(std::string(KAL_AGENDA_DATA) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

TEST(Writer, LinesAreCutAtLineBreaksAndWrappedBelowTheLimit) {
  // Ten words of 29 letters and a blank: 300 characters, wrapped after the
  // eighth word (239 characters), the blank at the cut dropped.
  std::string words;
  for (int i = 0; i < 10; ++i) words += Repeat(static_cast<char>('a' + i), 29) + " ";
  words.pop_back();
  std::string eight, two;
  for (int i = 0; i < 8; ++i) eight += Repeat(static_cast<char>('a' + i), 29) + (i < 7 ? " " : "");
  two = Repeat('i', 29) + " " + Repeat('j', 29);
  const std::string run = Repeat('x', 300);
  struct Case {
    const char* what;
    std::string text;
    std::string lines;
  };
  const Case cases[] = {
      {"empty text", "", "C \n"},
      {"two lines", "First line\r\nSecond line", "C First line\nC Second line\n"},
      {"a last line break gives an empty last line", "Only\r\n", "C Only\nC \n"},
      {"blanks inside and at the start are kept", "  two  blanks", "C   two  blanks\n"},
      {"254 characters stay one line", Repeat('y', 254), "C " + Repeat('y', 254) + "\n"},
      {"300 characters with blanks", words, "C " + eight + "\nC " + two + "\n"},
      {"300 characters without a blank", run, "C " + Repeat('x', 254) + "\nC " + Repeat('x', 46) + "\n"},
      {"a lone line feed or carriage return ends a line too", "a\nb\rc", "C a\nC b\nC c\n"},
  };
  for (const Case& c : cases) {
    Captured out;
    PrintSplitLines(out.fp(), 'C', "", c.text.c_str());
    EXPECT_EQ(out.Text(), c.lines) << c.what;
  }
  Captured address;
  PrintItemMailAddress(nullptr, address.fp(), "");
  EXPECT_EQ(address.Text(), "U a \n");
}

TEST(Writer, TheStatusBoxFollowsTheFlagBytes) {
  struct Case {
    std::uint8_t flag4, flag6, flag3;
    const char* box;
  };
  const Case cases[] = {
      {0, 0, 0, "[.?O]"}, {0, 0, 1, "[.-O]"}, {0, 1, 0, "[ .?]"}, {0, 1, 1, "[ .-]"},
      {1, 0, 1, "[.+O]"}, {1, 1, 1, "[ .+]"}, {1, 0, 0, "[???]"}, {1, 1, 0, "[???]"},
  };
  for (const Case& c : cases) {
    char box[6] = {};
    const XItemId someone{300, 1};
    ASSERT_EQ(GetAttendeeStatus(nullptr, &someone, c.flag4, c.flag6, c.flag3, 0, box), 0u);
    EXPECT_STREQ(box, c.box) << int(c.flag4) << int(c.flag6) << int(c.flag3);
  }
}

TEST(Writer, ThePreferencesLineHoldsTheTwelveSettingsInOrder) {
  KalItem item{};
  const KalDisplayBlock d{4, 480, 1140, 7, 15, 62, 2};
  std::memcpy(&item.day, &d, sizeof d);
  item.pair20 = {1, 30};
  item.itemFlags = 3;
  item.reminder[0] = {2, 600};
  char p[128];
  FormatPreferencesLine(p, sizeof p, &item);
  EXPECT_STREQ(p, "4 480 1140 7 15 62 2 1 30 3 2 600");
}

TEST(Writer, AFailedWriteIsReported) {
  FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  std::setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(PrintCmdLine(full, 'O', "", 0), XF_WRITE_FAILED);
  std::fclose(full);
}

// Ann's agenda as the golden file describes it, booked through the client
// library by Ann herself: her review with Bo and the room, her weekly
// sync with Bo, and a talk she owns but does not attend.
class WriterEngine : public ClientEngine {
 protected:
  static constexpr std::uint32_t kWeek = 7 * 1440;
  static constexpr std::uint32_t kAll = 0xFFFFFFFFu;

  void SetUp() override {
    ClientEngine::SetUp();
    ASSERT_EQ(SignOn(sysop_), 0u);
  }

  // A user or resource with its texts at their places in the record.
  XItemId MakeItem(std::uint16_t kind, const char* surname, const char* given,
                   std::initializer_list<std::pair<std::size_t, const char*>> texts = {}) {
    KalItem item{};
    item.itemType = kind;
    std::strncpy(item.x400Name.surname, surname, sizeof item.x400Name.surname - 1);
    std::strncpy(item.x400Name.givenName, given, sizeof item.x400Name.givenName - 1);
    for (const auto& [at, text] : texts) std::strcpy(item.texts + at, text);
    EXPECT_EQ(ItemCreate(ba_, &item), 0u) << surname;
    return item.xItemId;
  }

  // An event of the signed-on item with one-hour instances at the starts.
  XEventId Book(KalEvent ev, const char* title, std::initializer_list<XItemId> who,
                std::initializer_list<std::uint32_t> starts, const char* comment,
                const char* attachment = nullptr) {
    std::strcpy(ev.title, title);
    MV_ListHandle items = nullptr, occurrences = nullptr;
    EXPECT_EQ(MV_ListCreate(&items, sizeof(XItemId), 0, MV_LIST_NODATA, nullptr, nullptr), 0u);
    EXPECT_EQ(MV_ListCreate(&occurrences, sizeof(KalTriple32), 0, MV_LIST_NODATA, nullptr, nullptr), 0u);
    for (const XItemId& item : who) EXPECT_EQ(MV_ListAddTo(items, &item, nullptr), 0u);
    for (std::uint32_t start : starts) {
      const KalTriple32 when{{start, 60, 0}};
      EXPECT_EQ(MV_ListAddLast(occurrences, &when, nullptr), 0u);
    }
    XEventId event{};
    EXPECT_EQ(EventCreate(ba_, 0, 0, &ev, items, occurrences, comment, attachment, &event, nullptr), 0u) << title;
    EXPECT_EQ(MV_ListDestroy(&items), 0u);
    EXPECT_EQ(MV_ListDestroy(&occurrences), 0u);
    return event;
  }

  std::string Export(const XItemId& who, int holidays = 0, std::uint32_t start = 1, std::uint32_t end = kAll) {
    EXPECT_EQ(SignOn(who), 0u);
    Captured out;
    EXPECT_EQ(KalUserExport(out.fp(), 0, ba_, &who, start, end, holidays), 0u);
    return out.Text();
  }

  const XItemId sysop_{KAL_SYSOP_ITEM, 1};
};

TEST_F(WriterEngine, AUserWithoutEventsGivesTheHeaderAlone) {
  const XItemId cy = MakeItem(KAL_ITEM_USER, "Cordes", "");
  EXPECT_EQ(Export(cy), Golden("user_empty_export.golden"));
  // A disk that fills up shows only when the buffered stream is flushed.
  FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(KalUserExport(full, 0, ba_, &cy, 1, kAll, 0), XF_WRITE_FAILED);
  std::fclose(full);
}

TEST_F(WriterEngine, AUserFileHoldsEveryInstanceWithItsAttendeesAndComments) {
  // Ann's texts: the address (two lines), employee number, phone, fax,
  // extension and job title.
  const XItemId ann = MakeItem(KAL_ITEM_USER, "Amsel", "Ann",
                               {{0, "Hafenstrasse 12\r\n20457 Hamburg"},
                                {129, "E-1007"},
                                {140, "+49 40 5550100"},
                                {161, "+49 40 5550199"},
                                {182, "100"},
                                {188, "Controller"}});
  const XItemId bo = MakeItem(KAL_ITEM_USER, "Brandt", "Bo");
  const XItemId room = MakeItem(KAL_ITEM_RESOURCE, "", "", {{221, "Room Orion"}});
  ASSERT_EQ(SignOn(ann), 0u);
  // Her own settings (only she may change them).
  const KalDisplayBlock d{4, 420, 1080, 0, 30, 62, 2};
  ASSERT_EQ(ItemDisplaySettingsSet(ba_, &ann, &d), 0u);
  ASSERT_EQ(ItemRefreshSet(ba_, &ann, 10, 1), 0u);
  ASSERT_EQ(ItemMailNotificationSet(ba_, &ann, 1), 0u);
  const std::string attachment = std::string(testing::TempDir()) + "writer_figures.txt";
  std::ofstream(attachment) << "Figures: 4, 8, 15, 16, 23, 42.\n";

  KalEvent review = NewEvent();
  review.access = 2;
  review.s52 = 3;
  review.attachment.word[0] = 1;  // a file described by its name
  review.attachment.kind = 1;
  review.attachment.code = 1;
  std::strcpy(review.attachment.text1, "writer_figures.txt");
  const XEventId r = Book(review, "Budget review", {room, bo, ann}, {clienttest::kWednesday10},
                          "Bring the figures.\r\nAnd the plan.", attachment.c_str());
  const XInstanceId ri{r, 1};
  KalEvent event{};
  KalInstance instance{};
  ASSERT_EQ(EvInstGetById(ba_, &ri, &event, &instance, nullptr), 0u);
  std::strcpy(instance.text36, "Orion");
  ASSERT_EQ(EvInstWrite(ba_, 0, &instance), 0u);
  // Bo answers yes himself, which leaves his state word's bit 0 clear.
  ASSERT_EQ(SignOn(bo), 0u);
  std::uint8_t yes = 1, no = 0;
  std::uint32_t answered = 0;
  ASSERT_EQ(EventAttendInfosSet(ba_, &ri, &bo, {.flag4 = &yes, .flag6 = &no, .flag3 = &yes, .valueD = &answered}),
            0u);
  ASSERT_EQ(SignOn(ann), 0u);

  std::string longComment;
  for (int i = 0; i < 10; ++i) longComment += Repeat(static_cast<char>('a' + i), 29) + " ";
  longComment.pop_back();
  const XEventId w = Book(NewEvent(), "Weekly sync", {bo, ann},
                          {clienttest::kWednesday10 + kWeek, clienttest::kWednesday10 + 2 * kWeek,
                           clienttest::kWednesday10 + 3 * kWeek},
                          longComment.c_str());
  ASSERT_FALSE(XEventIdIsNull(w));
  const XEventId t = Book(NewEvent(), "Talk of Bo", {bo}, {clienttest::kWednesday10 + 4 * kWeek}, nullptr);
  ASSERT_FALSE(XEventIdIsNull(t));

  EXPECT_EQ(Export(ann), Golden("user_export.golden"));
  // A range that holds the last weekly sync and the talk alone.
  const std::string part =
      Export(ann, 0, clienttest::kWednesday10 + 3 * kWeek, clienttest::kWednesday10 + 4 * kWeek);
  EXPECT_NE(part.find("N 2 0\n"), std::string::npos) << part;
}

TEST_F(WriterEngine, AResourceFileHasItsOwnBlockAndNoTaskCount) {
  const XItemId room =
      MakeItem(KAL_ITEM_RESOURCE, "Orion", "", {{221, "Room Orion"}, {254, "R-12"}, {265, "12 seats"}});
  const XItemId ann = MakeItem(KAL_ITEM_USER, "Amsel", "Ann");
  ASSERT_EQ(SignOn(ann), 0u);
  ASSERT_FALSE(XEventIdIsNull(Book(NewEvent(), "Planning", {room, ann}, {clienttest::kWednesday10}, nullptr)));
  ASSERT_EQ(SignOn(room), 0u);
  Captured out;
  ASSERT_EQ(KalResExport(out.fp(), 0, ba_, &room, 1, kAll, 0), 0u);
  EXPECT_EQ(out.Text(), Golden("resource_export.golden"));
}

TEST_F(WriterEngine, TheWrongKindOfItemIsRefused) {
  const XItemId room = MakeItem(KAL_ITEM_RESOURCE, "Orion", "", {{221, "Room Orion"}});
  const XItemId ann = MakeItem(KAL_ITEM_USER, "Amsel", "Ann");
  Captured a, b;
  EXPECT_EQ(PrintItemData(ba_, a.fp(), &room), XF_WRONG_ITEM_KIND);
  EXPECT_EQ(PrintResourceData(ba_, b.fp(), &ann), XF_WRONG_ITEM_KIND);
}

// Finished tasks go with the range, unfinished ones whatever their dates;
// more tasks than a page of their selection, and a comment longer than the
// buffer it is first read into.
TEST_F(WriterEngine, TasksAreChosenByTheRangeAndWrittenWhole) {
  const XItemId ann = MakeItem(KAL_ITEM_USER, "Amsel", "Ann");
  ASSERT_EQ(SignOn(ann), 0u);
  const std::uint32_t from = clienttest::kWednesday10, to = from + kWeek;
  // Weight 1, as a new task has it.
  auto make = [&](const std::string& title, std::uint32_t start, std::uint32_t due, std::uint8_t completion,
                  const char* comment = nullptr) {
    (void)MakeTask(ba_, title.c_str(), start, due, 1, completion, comment);
  };
  make("Done before", from - 2 * 1440, from - 1440, 100);
  make("Done after", to + 1, to + 1440, 100);
  make("Open before", from - 2 * 1440, from - 1440, 99);
  make("Done, started before", from - 1440, from + 60, 100);
  const std::string longComment(20000, 'x');
  make("Long", from, from + 60, 0, longComment.c_str());
  for (int i = 0; i < 20; ++i) make("Slot " + std::to_string(i), from + i, from + i + 60, 100);
  const std::string file = Export(ann, 0, from, to);
  EXPECT_NE(file.find("N 0 23\n"), std::string::npos) << file;
  EXPECT_NE(file.find("\nK Tasks:\n"), std::string::npos);
  for (const char* title : {"Open before", "Done, started before", "Long", "Slot 0", "Slot 19"})
    EXPECT_NE(file.find(std::string("\nT ") + title + "\n"), std::string::npos) << title;
  for (const char* title : {"Done before", "Done after"})
    EXPECT_EQ(file.find(std::string("\nT ") + title + "\n"), std::string::npos) << title;
  std::size_t xs = 0;
  for (std::size_t at = 0; (at = file.find("\nC x", at)) != std::string::npos; ++at)
    xs += file.find('\n', at + 1) - (at + 3);
  EXPECT_EQ(xs, longComment.size());
}

// More instances than one page of the selection, and a comment longer than
// the buffer a comment is first read into.
TEST_F(WriterEngine, InstancesOfSeveralPagesAndALongCommentAreWrittenWhole) {
  const XItemId ann = MakeItem(KAL_ITEM_USER, "Amsel", "Ann");
  const XItemId bo = MakeItem(KAL_ITEM_USER, "Brandt", "Bo");
  ASSERT_EQ(SignOn(ann), 0u);
  constexpr std::uint32_t kEvents = 300;
  for (std::uint32_t i = 0; i < kEvents; ++i)
    ASSERT_FALSE(XEventIdIsNull(Book(NewEvent(), "Slot", {ann, bo}, {clienttest::kWednesday10 + i * 120},
                                     i % 2 == 0 ? "Agenda" : nullptr)));
  const std::string longComment(20000, 'x');
  ASSERT_FALSE(
      XEventIdIsNull(Book(NewEvent(), "Long", {ann}, {clienttest::kWednesday10 - 1440}, longComment.c_str())));
  const std::string file = Export(ann);
  EXPECT_NE(file.find("N 301 0\n"), std::string::npos);
  // The long comment's lines hold every one of its characters.
  std::size_t xs = 0;
  for (std::size_t at = 0; (at = file.find("\nC x", at)) != std::string::npos; ++at)
    xs += file.find('\n', at + 1) - (at + 3);
  EXPECT_EQ(xs, longComment.size());
}

}  // namespace
