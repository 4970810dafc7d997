// The user agenda core: the filter parser and the small helpers as tables,
// and the runs against a real engine through the core argument vector the
// programs' mains build (in this process, its report captured).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "agenda/kalcpuex.h"
#include "agenda/status.h"
#include "base/crc16.h"
#include "base/mv_date.h"
#include "client/events.h"
#include "client/items.h"
#include "client/passwords.h"
#include "client/signon.h"
#include "client/status.h"
#include "kaltest/scratch.h"
#include "pl/net.h"
#include "protocol/eng_status.h"

#include "agenda_engine.h"
#include "client_fixture.h"

namespace {

// ---------------------------------------------------------------- tables

TEST(CoreFilter, FillsTheFieldsItNamesInEitherCase) {
  // Each row gives one filter, the same buffer as the parser leaves it, and the fields expected in
  // the item. A field the filter does not name is expected empty, so a value stored under the
  // wrong key fails twice: once where it landed and once where it is missing.
  struct Case {
    const char* filter;
    const char* upper;  // the filter after the call
    const char* surname;
    const char* given;
    const char* initials;
    const char* generation;
    const char* units[4];
    const char* organisation;
    const char* country;
    const char* admd;
    const char* prmd;
  };
  const Case cases[] = {
      {"S=Amsel/G=Ann", "S=Amsel/G=Ann", "Amsel", "Ann", "", "", {"", "", "", ""}, "", "", "", ""},
      {"s=amsel/g=ann/i=B/x=Jr",
       "S=amsel/G=ann/I=B/X=Jr",
       "amsel",
       "ann",
       "B",
       "Jr",
       {"", "", "", ""},
       "",
       "",
       "",
       ""},
      {"S=A/ou1=one/Ou2=two/OU3=three/oU4=four",
       "S=A/OU1=one/OU2=two/OU3=three/OU4=four",
       "A",
       "",
       "",
       "",
       {"one", "two", "three", "four"},
       "",
       "",
       "",
       ""},
      {"S=A/o=Acme/c=DE/a=mail/p=corp",
       "S=A/O=Acme/C=DE/A=mail/P=corp",
       "A",
       "",
       "",
       "",
       {"", "", "", ""},
       "Acme",
       "DE",
       "mail",
       "corp"},
      // Blanks around the key skipped (those of the value kept), an item id read
      // over, a slash kept by its backslash.
      {"  S = Amsel / id=12/G=A\\/B",
       "  S = Amsel / ID=12/G=A\\/B",
       " Amsel ",
       "A/B",
       "",
       "",
       {"", "", "", ""},
       "",
       "",
       "",
       ""},
      // A backslash at the end ends the value.
      {"S=Amsel\\", "S=Amsel\\", "Amsel", "", "", "", {"", "", "", ""}, "", "", "", ""},
      // A value longer than its field keeps what fits.
      {"C=Germany/G=Bartholomew-Maximilian",
       "C=Germany/G=Bartholomew-Maximilian",
       "",
       "Bartholomew-Maxi",
       "",
       "",
       {"", "", "", ""},
       "",
       "Ger",
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    // The parser raises the keys in place, so it needs a writable copy and not the literal. The
    // values keep their case: "s=amsel" becomes "S=amsel" and the surname stays "amsel".
    char filter[256];
    std::strcpy(filter, c.filter);
    // The item starts all zero, so an empty string in the table means the parser left that field
    // alone.
    KalItem item{};
    ASSERT_EQ(FillItemStruct(filter, &item), 0u);
    EXPECT_STREQ(filter, c.upper);
    EXPECT_STREQ(item.x400Name.surname, c.surname);
    EXPECT_STREQ(item.x400Name.givenName, c.given);
    EXPECT_STREQ(item.x400Name.initials, c.initials);
    EXPECT_STREQ(item.x400Name.generation, c.generation);
    // The unit keys count from one and the array from zero: OU1 lands in orgUnit[0] and OU4 in
    // orgUnit[3].
    for (int u = 0; u < 4; ++u) EXPECT_STREQ(item.x400Address.orgUnit[u], c.units[u]);
    EXPECT_STREQ(item.x400Address.organisation, c.organisation);
    EXPECT_STREQ(item.x400Address.country, c.country);
    EXPECT_STREQ(item.x400Address.admd, c.admd);
    EXPECT_STREQ(item.x400Address.prmd, c.prmd);
  }
}

// A key is judged by its whole spelling, so OU without a digit and OU5 are as unknown as Q, and
// two slashes in a row make an empty key that is bad as well. An item of one word, or with a colon
// after the key, lacks its equals sign, and this also holds for ID. An empty filter, or blanks
// after the last slash, counts as no further item and gives 0.
TEST(CoreFilter, AnswersABadKeyOrAMissingEqualsSign) {
  const struct {
    const char* filter;
    MV_Status expected;
  } cases[] = {
      {"Q=1", CPU_FILTER_BAD_KEY},
      {"S=A/OU5=x", CPU_FILTER_BAD_KEY},
      {"S=A/OU=x", CPU_FILTER_BAD_KEY},
      {"S=A//G=B", CPU_FILTER_BAD_KEY},
      {"S", CPU_FILTER_NO_EQUALS},
      {"S=A/G:B", CPU_FILTER_NO_EQUALS},
      {"ID 12", CPU_FILTER_NO_EQUALS},
      {"", 0},
      {"S=A/  ", 0},
  };
  for (const auto& c : cases) {
    char filter[64];
    std::strcpy(filter, c.filter);
    KalItem item{};
    EXPECT_EQ(FillItemStruct(filter, &item), c.expected) << c.filter;
  }
}

TEST(CoreFilter, FieldCopyStopsAtTheSlashAndNeverPassesTheField) {
  // The buffer is two bytes longer than the size of 4 passed below, and filled with x, so a write
  // past the given size would show in field[4].
  char field[6];
  std::memset(field, 'x', sizeof field);
  const char* text = "ab\\/cdefgh/rest";
  // The size counts the terminator. The source reads ab\/cdefgh/rest: a, b and the escaped slash
  // fill three bytes and the zero takes the fourth. The rest of the value, cdefgh, is dropped but
  // still read over, so the returned pointer stands on the slash that ends the value, and a caller
  // can go on with the next key.
  const char* end = X400FieldCopy(field, text, 4);
  EXPECT_STREQ(field, "ab/");
  EXPECT_EQ(field[4], 'x') << "nothing written past the field";
  EXPECT_STREQ(end, "/rest");
}

// The text field is set beside a name and an address field to show where the clearing stops: it
// must not wipe the whole item, since the other data in the record is not part of the X.400 name.
TEST(CoreFilter, FieldsClearEmptiesNameAndAddressOnly) {
  KalItem item{};
  std::strcpy(item.x400Name.surname, "Amsel");
  std::strcpy(item.x400Address.prmd, "corp");
  std::strcpy(item.texts, "Main St 1");
  X400FieldsClear(&item);
  EXPECT_STREQ(item.x400Name.surname, "");
  EXPECT_STREQ(item.x400Address.prmd, "");
  EXPECT_STREQ(item.texts, "Main St 1");
}

TEST(CoreFilter, FormatWritesTheShortAndTheFullText) {
  KalItem item{};
  char filter[] = "S=Amsel/G=Ann/I=B/OU1=Sales/OU3=North/O=Acme/C=DE/A=mail/P=corp";
  ASSERT_EQ(FillItemStruct(filter, &item), 0u);
  // The filter skips OU2, so this fills the gap between OU1 and OU3 by hand. The full text then
  // has to list the units in the order of the array, not in the order in which they were set.
  std::strcpy(item.x400Address.orgUnit[1], "a/b");  // written as it is
  char text[256] = {};
  ASSERT_EQ(Kalcpu_FormatItem(nullptr, text, &item, false), 0u);
  EXPECT_STREQ(text, "S=Amsel/G=Ann/I=B");
  // The same buffer is used again without clearing. The short form has only the name fields; the
  // last argument adds the units, organisation, country, admd and prmd after them, in that order.
  ASSERT_EQ(Kalcpu_FormatItem(nullptr, text, &item, true), 0u);
  EXPECT_STREQ(text, "S=Amsel/G=Ann/I=B/OU1=Sales/OU2=a/b/OU3=North/O=Acme/C=DE/A=mail/P=corp");
}

// A leading zero does not switch to octal: "0256" is 256. The value 65537 does not fit in 16 bits,
// so it shows that the sum is kept wider than that; cut to 16 bits it would come out as 1.
TEST(CoreHelpers, DecimalStringValueWeighsEachDigitByItsPlace) {
  EXPECT_EQ(DecimalStringValue(""), 0u);
  EXPECT_EQ(DecimalStringValue("7"), 7u);
  EXPECT_EQ(DecimalStringValue("0256"), 256u);
  EXPECT_EQ(DecimalStringValue("65537"), 65537u);
}

// The three ways to the sum must agree, because a value computed by one may be compared with a
// value from another. The expected 0x6F91 also pins down the end of the calculation: with a final
// inversion the same digits would give 0x906E.
TEST(CoreHelpers, TheCrcNamesGiveTheCheckValueOfTheCcittReflectedCrc) {
  const char* digits = "123456789";
  EXPECT_EQ(Crc16Compute(0xFFFF, digits, 9), 0x6F91);
  EXPECT_EQ(Crc16ComputeLong(0xFFFF, digits, 9), 0x6F91);
  std::uint16_t crc = 0xFFFF;
  // The running value goes in and comes out unchanged in form, so a text can be summed one byte at
  // a time, and the result of one step is the start of the next.
  for (int i = 0; i < 9; ++i) crc = Crc16Update(crc, static_cast<std::uint8_t>(digits[i]));
  EXPECT_EQ(crc, 0x6F91);
  // Both halves from their own start; a palindrome reads the same both ways.
  EXPECT_EQ(Crc16ComputePair(0xFFFFFFFFu, "12321", 5) & 0xFFFF, Crc16ComputePair(0xFFFFFFFFu, "12321", 5) >> 16);
  // Only the low half starts at 0xFFFF here, and it alone is compared: it has to equal the plain
  // forward sum, whatever the other half holds.
  EXPECT_EQ(Crc16ComputePair(0x0000FFFFu, digits, 9) & 0xFFFF, 0x6F91u);
}

TEST(CoreHelpers, TheOperatorsSignOnValue) {
  // 0x6F91 squared is 0x309F1021; its low byte is cleared.
  EXPECT_EQ(SysOpPasswordHash("123456789"), 0x309F1000u);
  // No password: the value agreed with the engine.
  EXPECT_EQ(SysOpPasswordHash(nullptr), 0x6B616C00u);
  // A null pointer and an empty string must give the same value, as callers use either for a user
  // without a password.
  EXPECT_EQ(SysOpPasswordHash(""), 0x6B616C00u);
}

// ----------------------------------------------------------- the engine

// Ann with her meeting with Bo and the room, on a node reached through the
// local pipe with the section the utilities use.
class Core : public AgendaEngine {
 protected:
  void SetUp() override {
    AgendaEngine::SetUp();
    // An ASSERT that fails in the base SetUp only returns from that function, so without this
    // check the fixture would go on with an engine that did not start.
    if (HasFatalFailure()) return;
    GreenwichAllYear();
    ASSERT_EQ(SignOn(sysop_), 0u);
    ann_ = Make(KAL_ITEM_USER, "Amsel", "Ann");
    bo_ = Make(KAL_ITEM_USER, "Brandt", "Bo");
    room_ = Make(KAL_ITEM_RESOURCE, "Room Orion", "");
    // Ann signs on herself so that the meeting is entered by her. The operator signs on again
    // afterwards, because the tests expect to begin with the operator's session on ba_.
    ASSERT_EQ(SignOn(ann_), 0u);
    ASSERT_FALSE(XEventIdIsNull(Meeting(NewEvent(), "Planning meeting", {room_, bo_, ann_},
                                        clienttest::kWednesday10, clienttest::kComment, nullptr)));
    ASSERT_EQ(SignOn(sysop_), 0u);
    dir_ = WorkDir();
  }

  void TearDown() override {
    // The logs are read before the teardown, while the directory of the run is still there. The
    // names are those of the two programs whose vectors the tests build.
    ShowLogsIfFailed({"kalcpinu.log", "kalcpoutu.log"});
    ClientEngine::TearDown();
  }

  // The first word is the program name, as in any argv. It decides the prefix of the report lines,
  // such as "kalcpoutu: working", while faults found by the core itself are reported under
  // "kalcpuex:".
  static CoreResult Run(std::vector<std::string> words) { return RunCore(kalcpuex, std::move(words)); }
  // The export vector: file, host, user filter, then the date words.
  CoreResult Export(const std::string& file, const std::string& filter,
                    std::vector<std::string> dates = {"--", "--"}, const std::string& host = "") {
    std::vector<std::string> words = {"kalcpoutu", "E", file, host, "1", "", filter};
    // The number of date words varies. An open end is one "--"; a given date takes day, month and
    // year and one more "--". Hence {"7", "1", "2027", "--", "--"} is a start on 7 January 2027
    // with no end.
    words.insert(words.end(), dates.begin(), dates.end());
    return Run(words);
  }
  CoreResult Import(const std::string& file, bool add) {
    // Positions matter here, counted from zero: word 5 is the password, word 6 the add switch, and
    // words 7, 9 and 11 are switches each followed by its text. The last two words leave both ends
    // of the date range open. The tests that change a single word rely on this layout.
    return Run({"kalcpinu", "I", file, "", "1", "", add ? "T" : "F", "F", "", "F", "", "F", "", "--", "--"});
  }

  XItemId ann_{}, bo_{}, room_{};
  std::string dir_;
};

TEST_F(Core, ExportToAFileReportsAndWritesAPrivateFile) {
  const std::string file = dir_ + "/ann.kex";
  const CoreResult r = Export(file, "S=Amsel/G=Ann");
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.outcome, 0u);
  EXPECT_EQ(r.out,
            "kalcpoutu: working, please wait...\nkalcpoutu: copied \"Amsel,Ann\" agenda to \"" + file + "\"\n");
  const std::string text = kaltest::ReadFile(file);
  // A search with rfind from position 0 can only match at the very start, so this compares the
  // beginning of the file without looking at the rest. The same idiom is used for the other prefix
  // checks.
  EXPECT_EQ(text.rfind("{ \nF Kalvor Export File\nV A.02.51\nE FALSE\nX S=Amsel/G=Ann\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nT Planning meeting\n"), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits from the mode. What is left must be read and write for the
  // owner only, because the file holds a person's agenda.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Core, ExportToStandardOutputPrintsTheFileAlone) {
  // An empty file name selects standard output. The export data itself then goes there, so a
  // progress or success line would end up inside the file of anyone who redirects it; the two
  // searches below make sure that neither is printed.
  const CoreResult r = Export("", "S=Amsel");
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.out.rfind("{ \nF Kalvor Export File\n", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("working"), std::string::npos);
  EXPECT_EQ(r.out.find("copied"), std::string::npos);
}

TEST_F(Core, AnExistingExportFileIsRefusedBeforeAnyConnection) {
  const std::string file = dir_ + "/old.kex";
  const std::string link = dir_ + "/link.kex";
  const std::string target = dir_ + "/target.kex";
  kaltest::WriteFile(file, "keep me\n");
  // The link points at a name that does not exist. A test that follows links would call the name
  // free, and opening it would then create the target. So the link itself has to count as an
  // existing file, and the last check of the test looks for the target.
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  for (const std::string& name : {file, link}) {
    // A host that cannot be looked up: a connection would say so.
    const CoreResult r = Export(name, "S=Amsel", {"--", "--"}, "no-such-host.invalid");
    EXPECT_EQ(r.status, CPU_EXPORT_EXISTS);
    EXPECT_EQ(r.out, "kalcpuex: the file \"" + name + "\" already exists");
  }
  EXPECT_EQ(kaltest::ReadFile(file), "keep me\n");
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(Core, AnItemIdFilterExportsThatUserInEitherCase) {
  for (const char* key : {"ID=", "id="}) {
    const CoreResult r = Export("", key + std::to_string(bo_.itemId));
    EXPECT_EQ(r.status, 0u) << key;
    EXPECT_NE(r.out.find("\nX S=Brandt/G=Bo\n"), std::string::npos) << r.out;
  }
  // Item ids that name nobody, and a surname that holds the letters ID.
  (void)Make(KAL_ITEM_USER, "DAVID", "Dan");
  // Adding 65536 to Ann's id gives a number whose low 16 bits are her id again, so a value cut
  // short would wrongly export her. "ID=2x" must not be read as 2. The status stays 0 in such runs
  // and only the outcome says that nobody was found.
  const struct {
    std::string filter;
    std::string out;
  } others[] = {
      {"ID=999", "kalcpoutu: no items matching the filter \"ID=999\"\n"},
      {"ID=" + std::to_string(65536 + ann_.itemId),
       "kalcpoutu: no items matching the filter \"ID=" + std::to_string(65536 + ann_.itemId) + "\"\n"},
      {"ID=2x", "kalcpoutu: no items matching the filter \"ID=2x\"\n"},
  };
  for (const auto& c : others) {
    const CoreResult r = Export("", c.filter);
    EXPECT_EQ(r.outcome, CPU_NO_SUCH_USER) << c.filter;
    EXPECT_EQ(r.out, c.out);
  }
  // The surname contains the letters ID, so the choice between an id filter and a name filter has
  // to look at the key and not search the whole text for "ID".
  const CoreResult d = Export("", "S=DAVID");
  EXPECT_EQ(d.outcome, 0u) << d.out;
  EXPECT_NE(d.out.find("\nX S=DAVID/G=Dan\n"), std::string::npos) << d.out;
  // A resource is no user.
  const CoreResult r = Export("", "ID=" + std::to_string(room_.itemId));
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.outcome, CPU_NO_SUCH_USER);
  // The room has no resource name to show.
  EXPECT_EQ(r.out, "kalcpoutu: no items matching the filter \"ID=" + std::to_string(room_.itemId) + "\"\n");
}

TEST_F(Core, AnIdStarListsEveryUserToChooseFrom) {
  const CoreResult r = Export("", "ID=*");
  EXPECT_EQ(r.outcome, CPU_SEVERAL_USERS);
  EXPECT_EQ(r.status, 0u) << "the listing went well";
  EXPECT_EQ(r.out.rfind("kalcpoutu: don't know which of the following users to select\n", 0), 0u) << r.out;
  // Each user is shown with the id at the end of the filter text, so the operator can run the
  // command again with ID= and that number when two names are alike. The room is left out of the
  // list, since only users can be copied.
  EXPECT_NE(r.out.find(". S=Amsel/G=Ann/ID=" + std::to_string(ann_.itemId) + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(". S=Brandt/G=Bo/ID=" + std::to_string(bo_.itemId) + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Orion"), std::string::npos) << r.out;
}

// Status and outcome are two answers. A filter that matches nobody is a run that worked, with
// status 0 and an outcome of CPU_NO_SUCH_USER, whereas a fault in the filter sets both. The third
// row is typed as "s=Amsel/G" but quoted with a capital S, because the keys before the fault have
// already been raised in the buffer.
TEST_F(Core, FilterFaultsAndUnknownUsersAreReported) {
  const struct {
    const char* filter;
    MV_Status status;
    MV_Status outcome;
    const char* out;
  } cases[] = {
      {"S=Nobody", 0, CPU_NO_SUCH_USER, "kalcpoutu: no items matching the filter \"S=Nobody\"\n"},
      {"S=Amsel/Q=1", CPU_FILTER_BAD_KEY, CPU_FILTER_BAD_KEY,
       "kalcpuex: syntax error in \"S=Amsel/Q=1\". At least one key is invalid"},
      {"s=Amsel/G", CPU_FILTER_NO_EQUALS, CPU_FILTER_NO_EQUALS,
       "kalcpuex: syntax error in \"S=Amsel/G\". A \"=\" is missing"},
      {"G=Ann", CPU_FILTER_NO_SURNAME, CPU_FILTER_NO_SURNAME,
       "kalcpuex: you must specify the SurName of the user to copy"},
  };
  for (const auto& c : cases) {
    const CoreResult r = Export("", c.filter);
    EXPECT_EQ(r.status, c.status) << c.filter;
    EXPECT_EQ(r.outcome, c.outcome) << c.filter;
    EXPECT_EQ(r.out, c.out);
  }
}

// The four vectors fail for different reasons: no action letter, an unknown letter, an export
// without its date words, and a switch that is neither T nor F. All of them must end in the usage
// error before a file or the engine is touched.
TEST_F(Core, AWrongVectorIsAUsageError) {
  for (std::vector<std::string> words :
       std::vector<std::vector<std::string>>{{"kalcpinu"},
                                             {"kalcpinu", "Q"},
                                             {"kalcpoutu", "E", "", "", "1", "", "S=Amsel"},
                                             {"kalcpinu", "I", "", "", "1", "", "yes", "F", "", "F", "", "F", "",
                                              "--", "--"}}) {
    const CoreResult r = Run(words);
    EXPECT_EQ(r.status, CPU_USAGE) << words.size();
    EXPECT_EQ(r.out, "kalcpuex: usage error");
  }
}

TEST_F(Core, AddMakesTheUserWithTheFilesPasswordAndTexts) {
  const CoreResult r = Import(AgendaData("cpu_new_user.kex"), true);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.outcome, 0u);
  EXPECT_EQ(r.out,
            "kalcpinu: working, please wait...\n"
            "kalcpinu: added \"Neumann,Nora\" to node 1\n"
            "WARNING: changing duration of \"Quick note\" event to one.\n"
            "kalcpinu: copied \"Neumann,Nora\" agenda to node 1\n");
  XItemId nora{};
  // The lookup takes the name as "surname, given name" with a blank after the comma, while the
  // report prints the same user without it.
  ASSERT_EQ(ItemIdByUserNameGet(ba_, "Neumann, Nora", &nora, 0), 0u);
  const KalItem rec = Record(nora);
  EXPECT_STREQ(rec.x400Address.orgUnit[0], "Sales");
  EXPECT_STREQ(rec.x400Address.organisation, "Acme");
  EXPECT_EQ(std::string(rec.texts).rfind("Hauptstrasse 1", 0), 0u);
  EXPECT_EQ(Titles(nora), std::vector<std::string>{"Quick note"});
  // The file's password is hers now.
  EXPECT_EQ(SchedBaseOpenForItem(ba_, &nora, "", KAL_SIGNON_SCRAMBLED | SysOpPasswordHash("")), CAL_NO_RIGHT);
  // The sign-on takes the password as text and, in the flags, the value derived from it, so both
  // have to be built from the same string. The attempt with the empty password comes first and
  // must be refused, or the second one would prove nothing.
  EXPECT_EQ(SchedBaseOpenForItem(ba_, &nora, "secret", KAL_SIGNON_SCRAMBLED | SysOpPasswordHash("secret")), 0u);
}

// The two runs are opposite mistakes: adding a user who is there, and importing without the add
// switch for one who is not. Both give status 0 and tell the difference in the outcome. Ann's
// titles are read at the end to show that the refused add left her agenda as it was.
TEST_F(Core, AddOfAnExistingUserOrImportOfAMissingOneChangesNothing) {
  CoreResult r = Import(AgendaData("cpu_ann.kex"), true);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.outcome, CPU_USER_EXISTS);
  EXPECT_EQ(r.out, "kalcpinu: working, please wait...\nkalcpinu: \"Amsel,Ann\" already exists\n");
  r = Import(AgendaData("cpu_new_user.kex"), false);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.outcome, CPU_NO_SUCH_USER);
  EXPECT_EQ(r.out,
            "kalcpinu: working, please wait...\n"
            "kalcpinu: no items matching the filter \"S=Neumann/G=Nora/OU1=Sales/O=Acme\"\n");
  EXPECT_EQ(Titles(ann_), std::vector<std::string>{"Planning meeting"});
}

TEST_F(Core, ImportIntoAUserKeepsHerMailAndReminderSettings) {
  // The whole record is read first and only four values are changed, so the update writes the
  // other fields back as they were. The import that follows must leave all four alone and still
  // add the event of the file beside the existing one.
  KalItem ann = Record(ann_);
  ann.itemFlags = 1;
  ann.reminder[0].flag = 1;
  ann.reminder[0].lead = 30;
  ann.day.dayStart = 420;
  // Her settings are hers: only she (or her designate) sets them.
  ASSERT_EQ(SignOn(ann_), 0u);
  ASSERT_EQ(ItemUpdateById(ba_, &ann), 0u);
  ASSERT_EQ(SignOn(sysop_), 0u);
  const CoreResult r = Import(AgendaData("cpu_ann.kex"), false);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.outcome, 0u);
  EXPECT_EQ(r.out, "kalcpinu: working, please wait...\nkalcpinu: copied \"Amsel,Ann\" agenda to node 1\n");
  const KalItem after = Record(ann_);
  EXPECT_EQ(after.itemFlags, 1u);
  EXPECT_EQ(after.reminder[0].flag, 1u);
  EXPECT_EQ(after.reminder[0].lead, 30u);
  EXPECT_EQ(after.day.dayStart, 420u);
  EXPECT_EQ(Titles(ann_), (std::vector<std::string>{"Imported call", "Planning meeting"}));
}

TEST_F(Core, ARecordThatCannotBeCreatedLeavesTheOthersButFailsTheRun) {
  const CoreResult r = Import(AgendaData("cpu_failing_event.kex"), false);
  EXPECT_EQ(r.status, 0u) << "the report is the reader's line";
  // One event that cannot be created does not stop the import: the reader prints its own line, the
  // next records are still taken, and the closing "copied" line appears. Only the outcome tells a
  // script that something is missing.
  EXPECT_EQ(r.outcome, CPU_RECORDS_FAILED);
  EXPECT_EQ(r.out,
            "kalcpinu: working, please wait...\n"
            "kalcpin: Unable to import event \"Beyond the calendar\"\n"
            "kalcpinu: copied \"Amsel,Ann\" agenda to node 1\n");
  EXPECT_EQ(Titles(ann_), (std::vector<std::string>{"Imported call", "Planning meeting"}));
}

TEST_F(Core, TheDateRangeChoosesTheInstances) {
  // The meeting is on 6 January 2027.
  const struct {
    std::vector<std::string> dates;
    bool meeting;
  } cases[] = {
      {{"--", "--"}, true},
      {{"1", "1", "2027", "--", "31", "1", "2027", "--"}, true},
      {{"6", "1", "2027", "--", "6", "1", "2027", "--"}, true},
      {{"7", "1", "2027", "--", "--"}, false},
      {{"--", "5", "1", "2027", "--"}, false},
  };
  for (const auto& c : cases) {
    const CoreResult r = Export("", "S=Amsel", c.dates);
    EXPECT_EQ(r.status, 0u) << r.out;
    EXPECT_EQ(r.out.find("\nT Planning meeting\n") != std::string::npos, c.meeting) << c.dates[0] << r.out;
  }
}

TEST_F(Core, BadDatesAreReported) {
  const struct {
    std::vector<std::string> dates;
    MV_Status status;
    const char* out;
  } cases[] = {
      {{"7", "1", "2027", "--", "6", "1", "2027", "--"},
       XF_DATE_END_BEFORE_START,
       "kalcpuex: Ending time is earlier than starting time"},
      {{"7", "13", "2027", "--", "--"}, XF_DATE_START_INVALID, "kalcpuex: Incorrect starting date"},
      {{"--", "32", "1", "2027", "--"}, XF_DATE_END_INVALID, "kalcpuex: Incorrect ending date"},
  };
  for (const auto& c : cases) {
    const CoreResult r = Export("", "S=Amsel", c.dates);
    EXPECT_EQ(r.status, c.status) << c.out;
    // Only the end of the output is compared. The smaller of the two lengths is subtracted, since
    // an output shorter than the text would otherwise make the unsigned start position wrap round,
    // and substr would throw.
    EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), std::strlen(c.out))), c.out) << r.out;
  }
}

TEST_F(Core, AMalformedImportFileNamesTheLineThatFailed) {
  const std::string file = AgendaData("cpu_bad_key.kex");
  const CoreResult r = Import(file, false);
  EXPECT_EQ(r.outcome, XF_X_BAD_KEY);
  EXPECT_EQ(r.status, XF_X_BAD_KEY);
  // The sentence is taken from the status table, so the test fixes the file name, the line number
  // and the form of the message but not the wording of the fault.
  const MV_StatusText* row = MV_StatusTextFind(AgendaStatusTexts(), XF_X_BAD_KEY);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(r.out,
            "kalcpinu: working, please wait...\nkalcpinu: \"" + file + "\", line 5: " + row->sentence + "\n");
}

TEST_F(Core, TheListingShowsEachFilesUserAndWhatIsWrongWithTheOthers) {
  // Names as a person gives them: relative to the working directory.
  const std::filesystem::path before = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back right after the run and
  // before the checks.
  std::filesystem::current_path(KAL_AGENDA_DATA);
  const CoreResult r =
      Run({"kalcpinu", "L", "cpu_new_user.kex", "cpu_ann.kex", "missing.kex", "cpu_not_export.txt"});
  std::filesystem::current_path(before);
  // Files that are missing or of the wrong type get a remark in their row and do not fail the
  // listing. A user without an address, as in cpu_ann.kex, takes one row instead of two.
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.out,
            "\n"
            "File                 X400 name/X400 address\n"
            "------------------------------------------------------------\n"
            "cpu_new_user.kex     S=Neumann/G=Nora\n"
            "                     OU1=Sales/O=Acme\n"
            "cpu_ann.kex          S=Amsel/G=Ann\n"
            "missing.kex          --- (file does not exist)\n"
            "cpu_not_export.txt   --- (file not of good type)\n"
            "\n");
}

TEST_F(Core, AHostGetsAnInitialisationFileOfItsOwnThatNeverStays) {
  std::string host;
  // The name of this very machine is used, so that the run has a host that can be looked up and
  // has the test's engine behind it.
  ASSERT_TRUE(pl::host_name(host));
  const CoreResult r = Export("", "S=Amsel", {"--", "--"}, host);
  EXPECT_EQ(r.outcome, 0u);
  EXPECT_EQ(r.out.rfind("{ \n", 0), 0u) << r.out;
  // A file left over in the tmp directory would have a name that starts with kalcp, so no entry
  // may begin that way once the run is over.
  for (const auto& entry : std::filesystem::directory_iterator(run_->Drive() + "/users/kalvor/tmp"))
    EXPECT_NE(entry.path().filename().string().rfind("kalcp", 0), 0u) << entry.path();
  // A host with a line break would write a line of its own into that file.
  EXPECT_EQ(Export("", "S=Amsel", {"--", "--"}, "vm\nsocketfile = x").status, CPU_USAGE);
}

// The programs themselves: the report, the warning of the reader and the
// exit code that tells a job done from one refused.
TEST_F(Core, TheProgramsReportAndExitByTheOutcome) {
  // The order of the rows matters: the second repeats the command of the first and is refused only
  // because the first has made the user. The last row feeds the file through standard input, so
  // the message names "standard input" where a file name would stand.
  const struct {
    const char* program;
    std::string words;
    int exitCode;
    std::string out;
  } cases[] = {
      {KALCPINU_PATH, "-add -f '" + AgendaData("cpu_new_user.kex") + "' 1", 0,
       "kalcpinu: working, please wait...\n"
       "kalcpinu: added \"Neumann,Nora\" to node 1\n"
       "WARNING: changing duration of \"Quick note\" event to one.\n"
       "kalcpinu: copied \"Neumann,Nora\" agenda to node 1\n"},
      {KALCPINU_PATH, "-add -f '" + AgendaData("cpu_new_user.kex") + "' 1", 1,
       "kalcpinu: working, please wait...\nkalcpinu: \"Neumann,Nora\" already exists\n"},
      {KALCPOUTU_PATH, "S=Nobody 1", 1, "kalcpoutu: no items matching the filter \"S=Nobody\"\n"},
      {KALCPINU_PATH, "1 < '" + AgendaData("cpu_bad_key.kex") + "'", 1,
       "kalcpinu: working, please wait...\nkalcpinu: \"standard input\", line 5: " +
           std::string(MV_StatusTextFind(AgendaStatusTexts(), XF_X_BAD_KEY)->sentence) + "\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    // The program and file paths are put in single quotes for the shell, and the error output is
    // dropped, so the comparison covers standard output alone.
    const int exitCode = RunCommand("'" + std::string(c.program) + "' " + c.words + " 2>/dev/null", &out);
    EXPECT_EQ(exitCode, c.exitCode) << c.words << "\n" << out;
    EXPECT_EQ(out, c.out) << c.words;
  }
}

TEST_F(Core, ABadUserIniNamesTheCheckCommandButNeverThePassword) {
  const char* password = "opensesame";
  // The operator gets a real password here, because only a password that is in use could turn up
  // in a message or a log.
  ASSERT_EQ(ItemPassWordChange(ba_, 0, &sysop_, "", password), 0u);
  kaltest::WriteFile(run_->Drive() + "/users/kalvor/misc/user.ini", "[GEN]\nTimeBeforeReminder = 3\n");
  const CoreResult r = Run(
      {"kalcpinu", "I", AgendaData("cpu_ann.kex"), "", "1", password, "F", "F", "", "F", "", "F", "", "--", "--"});
  EXPECT_EQ(r.status, XF_USER_INI_VALUE);
  // The hint shows the command with a placeholder where the password belongs. The logs of both
  // programs are searched for the real one as well.
  EXPECT_EQ(r.out,
            "kalcpinu: working, please wait...\n"
            "kalcpuex: error found in \"user.ini\", to see error: kaluser -s GEN 1 <password>");
  for (const char* log : {"kalcpinu.log", "kalcpoutu.log"})
    EXPECT_EQ(kaltest::ReadFile(run_->Drive() + "/users/kalvor/log/" + log).find(password), std::string::npos)
        << log;
}

TEST_F(Core, RenamingOptionsReplaceOrModifyTheFilesUser) {
  // The file's user is Amsel, Ann without an address.
  const struct {
    int slot;  // 7 -xm, 9 -xn, 11 -xa
    const char* text;
    const char* added;  // the name of the user made
  } cases[] = {
      {9, "S=Zeller", "Zeller"},            // the whole name block
      {7, "S=Yilmaz", "Yilmaz,Ann"},        // only the fields it names
      {11, "s=Xu/ou1=North", "Amsel,Ann"},  // the address block: another Amsel, Ann
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = {
        "kalcpinu", "I", AgendaData("cpu_ann.kex"), "", "1", "", "T", "F", "", "F", "", "F", "", "--", "--"};
    // The switch stands at the slot and its text in the word after it, so one number is enough to
    // set the pair.
    words[c.slot] = "T";
    words[c.slot + 1] = c.text;
    const CoreResult r = Run(words);
    EXPECT_EQ(r.outcome, 0u) << c.text;
    EXPECT_EQ(r.out, "kalcpinu: working, please wait...\nkalcpinu: added \"" + std::string(c.added) +
                         "\" to node 1\nkalcpinu: copied \"" + c.added + "\" agenda to node 1\n");
  }
  EXPECT_NE(Export("", "S=Zeller").out.find("\nX S=Zeller\n"), std::string::npos);
  // The unit in the filter is needed to pick the new user, as two users are now called Amsel, Ann.
  EXPECT_NE(Export("", "S=Amsel/OU1=North").out.find("\nX S=Amsel/G=Ann/OU1=North\n"), std::string::npos);
}

}  // namespace
