// The resource agenda core: the filter parser, its formatter and the
// wildcard match as tables, and the runs against a real engine through the
// core argument vector the programs' mains build (in this process, its
// report captured), and the programs' exit codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agenda/kalcprex.h"
#include "agenda/status.h"
#include "client/events.h"
#include "client/items.h"
#include "client/passwords.h"
#include "client/signon.h"
#include "kaltest/scratch.h"
#include "protocol/eng_status.h"

#include "agenda_engine.h"
#include "client_fixture.h"

namespace {

// The resource texts' places in the item record.
constexpr std::size_t kLocationAt = 0, kPhoneAt = 140, kFaxAt = 161, kExtensionAt = 182;
// Each offset is the previous one plus that field's size, so the name, number and capacity lie
// back to back and a changed size moves the ones after it. The four offsets above are plain
// numbers and do not follow.
constexpr std::size_t kNameAt = KAL_RESOURCE_NAME_AT, kNumberAt = kNameAt + KAL_RESOURCE_NAME_SIZE,
                      kCapacityAt = kNumberAt + KAL_RESOURCE_NUMBER_SIZE;

// ---------------------------------------------------------------- tables

TEST(ResourceFilter, FillsTheFieldsItNamesAndUpperCasesTheKeys) {
  // The filter has to be a writable array, because the parser upper-cases the keys in place; a
  // string literal could not be passed. The backslash before the slash in the location keeps that
  // slash from ending the value.
  char filter[] =
      "r=Room 1/n=R-1/ca=8 seats/loc=Hall\\/East/S=Pfleger/g=Paul/phone=555/psw=pw/ext=10/fax=556/id=12";
  KalItem item{};
  ASSERT_EQ(kalcpr::FillItemStruct(filter, &item), 0u);
  // Only the keys change in the caller's buffer: "ca" becomes "CA", while the values and the
  // backslash stay. The backslash is dropped only in the copy that goes to the item, which reads
  // "Hall/East".
  EXPECT_STREQ(filter,
               "R=Room 1/N=R-1/CA=8 seats/LOC=Hall\\/East/S=Pfleger/G=Paul/PHONE=555/PSW=pw/EXT=10/FAX=556/ID=12");
  EXPECT_STREQ(item.texts + kNameAt, "Room 1");
  EXPECT_STREQ(item.texts + kNumberAt, "R-1");
  EXPECT_STREQ(item.texts + kCapacityAt, "8 seats");
  EXPECT_STREQ(item.texts + kLocationAt, "Hall/East");
  EXPECT_STREQ(item.x400Name.surname, "Pfleger");
  EXPECT_STREQ(item.x400Name.givenName, "Paul");
  EXPECT_STREQ(item.texts + kPhoneAt, "555");
  EXPECT_STREQ(item.passWord, "pw");
  EXPECT_STREQ(item.texts + kExtensionAt, "10");
  EXPECT_STREQ(item.texts + kFaxAt, "556");
  EXPECT_EQ(item.xItemId.itemId, 12u);
}

TEST(ResourceFilter, AnswersABadKeyAMissingEqualsSignAndTheItemId) {
  // The two faults differ in where the parse stops. "NAME=Room" begins with the known key N, and
  // the A stands where "=" must be, so "=" is missing. "Q" begins no key, and neither does the
  // empty part between the two slashes of "R=Room//N=1", so both answer a bad key.
  const struct {
    const char* filter;
    MV_Status expected;
    // The id expected afterwards, 0 where none is set. 70000 is above 65535, the largest
    // sixteen-bit number, and must give 0, not the wrapped 4464; "0042" is read as decimal 42
    // despite its leading zeros.
    std::uint16_t id;
  } cases[] = {
      {"NAME=Room", CPU_FILTER_NO_EQUALS, 0},  // the key N, then no "="
      {"R=Room/Q=1", CPU_FILTER_BAD_KEY, 0},
      {"R=Room//N=1", CPU_FILTER_BAD_KEY, 0},
      {"R Room", CPU_FILTER_NO_EQUALS, 0},
      {"  R=Room 1/", 0, 0},
      {"R=Room/ID=*", 0, 0},
      {"ID=70000", 0, 0},  // no item id: names no item
      {"ID=0042", 0, 42},
  };
  for (const auto& c : cases) {
    char filter[64];
    // The parser writes into its text, so each case is parsed from a copy and the table keeps the
    // original for the failure messages. A new case must fit the 64 bytes, its terminator
    // included.
    std::strcpy(filter, c.filter);
    KalItem item{};
    EXPECT_EQ(kalcpr::FillItemStruct(filter, &item), c.expected) << c.filter;
    EXPECT_EQ(item.xItemId.itemId, c.id) << c.filter;
  }
  // Four bytes hold three characters and the terminator, so "12345" is cut to "123" and the answer
  // is still 0: too long a value is no error.
  char field[4] = {};
  EXPECT_EQ(kalcpr::CopyIfKeyMatch(field, sizeof field, "CA=12345", "CA"), 0u);
  EXPECT_STREQ(field, "123");
  EXPECT_EQ(kalcpr::CopyIfKeyMatch(field, sizeof field, "CA=1", "N"), CPU_FILTER_BAD_KEY);
  // "CAP=1" does begin with CA, but a P follows where "=" must stand, so the fault is the missing
  // "=", not a bad key as in the call before.
  EXPECT_EQ(kalcpr::CopyIfKeyMatch(field, sizeof field, "CAP=1", "CA"), CPU_FILTER_NO_EQUALS);
}

TEST(ResourceFilter, FormatWritesTheShortAndTheFullText) {
  KalItem item{};
  char filter[] = "R=Room 1/CA=8 seats/LOC=Hall/G=Paul/PSW=secret/FAX=556";
  ASSERT_EQ(kalcpr::FillItemStruct(filter, &item), 0u);
  char text[256] = {};
  // The short text stops after the capacity although the item also has a location, a given name, a
  // password and a fax number.
  ASSERT_EQ(Kalcpr_FormatItem(nullptr, text, &item, false), 0u);
  EXPECT_STREQ(text, "R=Room 1/CA=8 seats");
  // The buffer still holds the short text here. The full text must overwrite it from the start; if
  // it were appended, "R=Room 1" would appear twice. The password is written in clear at this
  // level, so callers that show the text have to mask it.
  ASSERT_EQ(Kalcpr_FormatItem(nullptr, text, &item, true), 0u);
  EXPECT_STREQ(text, "R=Room 1/CA=8 seats/LOC=Hall/G=Paul/PSW=secret/FAX=556");
}

TEST(ResourceFilter, WildcardsMatchAnythingAPrefixOrTheWholeText) {
  // Without a star the whole text must agree, so "Room 1" does not match "Room 12", and case
  // counts. An empty pattern matches an empty field, and a lone star matches an empty field too.
  const struct {
    const char* field;
    const char* pattern;
    bool matches;
  } cases[] = {
      {"Room 1", "*", true},
      {"", "*", true},
      {"Room 12", "Room*", true},
      {"Hall", "Room*", false},
      {"Room 1", "Room 1", true},
      {"Room 12", "Room 1", false},
      {"room 1", "Room 1", false},
      {"Room", "*oom", true},
      {"", "", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kalcpr::WildcardFieldMatch(c.field, c.pattern, 33), c.matches) << c.field << " / " << c.pattern;
}

// ----------------------------------------------------------- the engine

// Rooms 1, 12 and Orion, Ann's planning in Room 1, on a node reached
// through the local pipe with the section the utilities use.
class ResCore : public AgendaEngine {
 protected:
  void SetUp() override {
    AgendaEngine::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be asked for
    // here before the engine is used.
    if (HasFatalFailure()) return;
    GreenwichAllYear();
    ASSERT_EQ(SignOn(sysop_), 0u);
    ann_ = Make(KAL_ITEM_USER, "Amsel", "Ann");
    room1_ = Room("Pfleger", "Paul",
                  {{kNameAt, "Room 1"},
                   {kNumberAt, "R-1"},
                   {kCapacityAt, "8 seats"},
                   {kPhoneAt, "555-10"},
                   {kExtensionAt, "10"},
                   {kFaxAt, "555-11"}});
    room12_ = Room("", "", {{kNameAt, "Room 12"}, {kLocationAt, "Annex"}});
    (void)Room("", "", {{kNameAt, "Orion"}});
    // Room 12 gets a password so that the listing test has a text to look for that must not show
    // up.
    ASSERT_EQ(ItemPassWordChange(ba_, 0, &room12_, "", "r12secret"), 0u);
    // The session is switched to Ann for the meeting and back to the system operator afterwards;
    // the tests start from the operator's session.
    ASSERT_EQ(SignOn(ann_), 0u);
    ASSERT_FALSE(XEventIdIsNull(
        Meeting(NewEvent(), "Planning", {room1_, ann_}, clienttest::kWednesday10, nullptr, nullptr)));
    ASSERT_EQ(SignOn(sysop_), 0u);
    dir_ = WorkDir();
  }

  void TearDown() override {
    ShowLogsIfFailed({"kalcpinr.log", "kalcpoutr.log"});
    ClientEngine::TearDown();
  }

  // Makes a resource from pairs of an offset in the item's texts and the text to put there. The
  // copies are not bounded, so a text longer than its field would run into the next one.
  XItemId Room(const char* surname, const char* given,
               std::initializer_list<std::pair<std::size_t, const char*>> texts) {
    KalItem item{};
    item.itemType = KAL_ITEM_RESOURCE;
    std::strcpy(item.x400Name.surname, surname);
    std::strcpy(item.x400Name.givenName, given);
    for (const auto& [at, text] : texts) std::strcpy(item.texts + at, text);
    // EXPECT is used because ASSERT returns without a value and so does not compile in a function
    // that returns one; a failed create is reported and the id is returned as it stands.
    EXPECT_EQ(ItemCreate(ba_, &item), 0u);
    return item.xItemId;
  }

  static CoreResult Run(std::vector<std::string> words) { return RunCore(kalcprex, std::move(words)); }
  // The words are taken by position, so an unused one is passed as an empty string and not left
  // out. An empty file name sends the export to standard output, where the tests read it from the
  // captured report.
  CoreResult Export(const std::string& file, const std::string& filter) {
    return Run({"kalcpoutr", "E", file, "", "1", "", filter, "--", "--"});
  }
  // The T or F before the modifier tells whether there is one. It is derived from the text, so an
  // empty modifier means none.
  CoreResult Import(const std::string& file, bool add, const std::string& modifier = "") {
    return Run(
        {"kalcpinr", "I", file, "", "1", "", add ? "T" : "F", modifier.empty() ? "F" : "T", modifier, "--", "--"});
  }

  // The name goes into the filter as it is, so it must hold no slash or star. The count has to be
  // 1, otherwise the returned id may be another resource's.
  XItemId ResourceNamed(const char* name) {
    KalItem first{};
    std::uint32_t count = 0;
    EXPECT_EQ(kalcpr::ResourceSelectAndEnum(ba_, (std::string("R=") + name).c_str(), &first, nullptr, &count), 0u);
    EXPECT_EQ(count, 1u) << name;
    return first.xItemId;
  }
  XItemId ann_{}, room1_{}, room12_{};
  std::string dir_;
};

TEST_F(ResCore, AnExactNameExportsTheResourceWithItsBookingsAsTheGoldenFile) {
  const std::string file = dir_ + "/room1.kex";
  const CoreResult r = Export(file, "r=Room 1");
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.outcome, 0u);
  EXPECT_EQ(r.out,
            "kalcpoutr: working, please wait...\nkalcpoutr: copied \"Room 1\" resource to \"" + file + "\"\n");
  EXPECT_EQ(kaltest::ReadFile(file), kaltest::ReadFile(AgendaData("kalcpoutr_room1.golden")));
  // By its item id, in either case, to standard output: the file alone.
  const CoreResult byId = Export("", "id=" + std::to_string(room1_.itemId));
  EXPECT_EQ(byId.outcome, 0u);
  EXPECT_EQ(byId.out, kaltest::ReadFile(AgendaData("kalcpoutr_room1.golden")));
}

TEST_F(ResCore, APrefixMatchingSeveralListsThemSortedWithThePasswordMasked) {
  // The prefix takes in Room 1 and Room 12 but not Orion. With more than one match nothing is
  // exported, and the candidates are listed for the user to choose from.
  const CoreResult r = Export("", "R=Room*");
  EXPECT_EQ(r.outcome, CPU_SEVERAL_USERS);
  EXPECT_EQ(r.out,
            "kalcpoutr: don't know which of the following resources to select\n"
            ". R=Room 1/N=R-1/CA=8 seats/S=Pfleger/G=Paul/PHONE=555-10/EXT=10/FAX=555-11/ID=" +
                std::to_string(room1_.itemId) + "\n. R=Room 12/LOC=Annex/ID=" + std::to_string(room12_.itemId) +
                "\n");
  EXPECT_EQ(r.out.find("r12secret"), std::string::npos);
}

TEST_F(ResCore, FilterFaultsAndUnknownResourcesAreReported) {
  // A filter without a resource name is refused before its keys are parsed: "NAME=Room" asks for
  // the name here, while "R=Room/NAME=x" gets past that check and fails on the missing "=".
  // "S=Pfleger" is a valid key but does not name a resource.
  const struct {
    const char* filter;
    MV_Status outcome;
    std::string out;
  } cases[] = {
      {"R=Room/NAME=x", CPU_FILTER_NO_EQUALS, "kalcprex: syntax error in \"R=Room/NAME=x\". A \"=\" is missing\n"},
      {"NAME=Room", CPU_FILTER_NO_SURNAME, "kalcprex: you must specify the resName of the user to copy\n"},
      {"R=Room/Q=1", CPU_FILTER_BAD_KEY,
       "kalcprex: syntax error in \"R=Room/Q=1\". At least one key is invalid\n"},
      {"S=Pfleger", CPU_FILTER_NO_SURNAME, "kalcprex: you must specify the resName of the user to copy\n"},
      {"R=Hall", CPU_NO_SUCH_USER, "kalcpoutr: \"R=Hall\" does not exist\n"},
      {"R=room 1", CPU_NO_SUCH_USER, "kalcpoutr: \"R=room 1\" does not exist\n"},
      {"ID=99999", CPU_NO_SUCH_USER, "kalcpoutr: \"ID=99999\" does not exist\n"},
  };
  for (const auto& c : cases) {
    const CoreResult r = Export("", c.filter);
    EXPECT_EQ(r.outcome, c.outcome) << c.filter;
    EXPECT_EQ(r.status, c.outcome) << c.filter << ": 106 and 107 keep their value too";
    EXPECT_EQ(r.out, c.out) << c.filter;
  }
  // The import's -xm text is parsed before any search.
  const CoreResult modified = Import(AgendaData("cpr_studio.kex"), true, "NAME=Room");
  // The same text that the export refuses for want of a name reaches the parser here, so the
  // answer is the missing "=".
  EXPECT_EQ(modified.outcome, CPU_FILTER_NO_EQUALS);
  EXPECT_EQ(modified.out,
            "kalcpinr: working, please wait...\n"
            "kalcprex: syntax error in \"NAME=Room\". A \"=\" is missing\n");
  // A user's id names no resource.
  const CoreResult user = Export("", "ID=" + std::to_string(ann_.itemId));
  EXPECT_EQ(user.outcome, CPU_NO_SUCH_USER);
  // The seventh word, the add flag, must be T or F, so X is a usage error. The export below is one
  // as well, because its words end after the node.
  EXPECT_EQ(Run({"kalcpinr", "I", "", "", "1", "", "X", "F", "", "--", "--"}).outcome, CPU_USAGE);
  EXPECT_EQ(Run({"kalcpoutr", "E", "", "", "1"}).out, "kalcprex: usage error\n");
}

TEST_F(ResCore, AddMakesTheResourceWithTheFilesLocationAndPasswordAndItsOwnSettings) {
  const CoreResult r = Import(AgendaData("cpr_studio.kex"), true);
  EXPECT_EQ(r.outcome, 0u);
  EXPECT_EQ(r.out,
            "kalcpinr: working, please wait...\n"
            "kalcpinr: added \"Studio Nord\" resource to node 1\n"
            "kalcpinr: copied \"Studio Nord\" agenda to node 1\n");
  const XItemId studio = ResourceNamed("Studio Nord");
  const KalItem rec = Record(studio);
  EXPECT_EQ(rec.itemType, KAL_ITEM_RESOURCE);
  EXPECT_STREQ(rec.texts + kLocationAt, "Harbour Street 7, second floor");
  EXPECT_STREQ(rec.texts + kNumberAt, "S-7");
  EXPECT_STREQ(rec.x400Name.surname, "Lange");
  // The file's settings line (mail 1, reminder 2 of 10 minutes) is not taken.
  EXPECT_EQ(rec.itemFlags, 0u);
  EXPECT_EQ(rec.reminder[0].flag, 0u);
  // The file's password is the resource's now.
  EXPECT_EQ(SchedBaseOpenForItem(ba_, &studio, "studio7", KAL_SIGNON_SCRAMBLED), 0u);
  EXPECT_NE(SchedBaseOpenForItem(ba_, &studio, "", KAL_SIGNON_SCRAMBLED), 0u);
  // The sign-on above left the session with the studio, so the operator signs on again before the
  // agenda is read.
  ASSERT_EQ(SignOn(sysop_), 0u);
  EXPECT_EQ(Titles(studio), (std::vector<std::string>{"Recording", "Rehearsal"}));

  // Again: it exists, and nothing is copied twice.
  const CoreResult again = Import(AgendaData("cpr_studio.kex"), true);
  // The refusal quotes the file's resource as a full filter text, with the password replaced by a
  // fixed word.
  EXPECT_EQ(again.outcome, CPU_USER_EXISTS);
  EXPECT_EQ(again.out,
            "kalcpinr: working, please wait...\n"
            "kalcpinr: \"R=Studio Nord/N=S-7/CA=30 seats/LOC=Harbour Street 7, second floor/S=Lange/G=Lea/"
            "PHONE=555-70/PSW=<password>/EXT=70/FAX=555-71\" already exists\n");
  // A second copy of the file's two events would make four.
  EXPECT_EQ(Titles(studio).size(), 2u);
}

TEST_F(ResCore, ImportIntoAnExistingResourceKeepsItsSettings) {
  // Settings other than the import file's (which says 420 to 1260, mail on),
  // as far as the engine keeps them for a resource.
  KalItem rec = Record(room12_);
  KalDisplayBlock display{};
  // The display settings lie in the record from day onwards. They are copied out to a block,
  // changed and copied back, so the members left alone keep their values.
  std::memcpy(&display, &rec.day, sizeof display);
  display.startDay = 360;
  display.timeInc = 20;
  std::memcpy(&rec.day, &display, sizeof display);
  rec.itemFlags = 1;
  rec.reminder[0].flag = 2;
  rec.reminder[0].lead = 25;
  rec.pair20 = {1, 45};
  ASSERT_EQ(ItemUpdateById(ba_, &rec), 0u);
  // The record is read back after the update and serves as the reference, because the engine may
  // keep less than was sent.
  const KalItem before = Record(room12_);

  // The file's studio renamed by -xm into Room 12 (the fields it names).
  const CoreResult missing = Import(AgendaData("cpr_studio.kex"), false);
  // Without the add flag the resource must already exist, and the file's own name, Studio Nord, is
  // not on the node.
  EXPECT_EQ(missing.outcome, CPU_NO_SUCH_USER);
  const CoreResult r =
      Import(AgendaData("cpr_studio.kex"), false, "R=Room 12/N=/CA=/LOC=Annex/S=/G=/PHONE=/EXT=/FAX=");
  EXPECT_EQ(r.outcome, 0u) << r.out;
  EXPECT_EQ(r.out, "kalcpinr: working, please wait...\nkalcpinr: copied \"Room 12\" agenda to node 1\n");
  const KalItem after = Record(room12_);
  EXPECT_EQ(std::memcmp(&after.day, &before.day, sizeof before.day), 0);
  EXPECT_EQ(after.itemFlags, before.itemFlags);
  EXPECT_EQ(after.reminder[0].flag, before.reminder[0].flag);
  EXPECT_EQ(after.reminder[0].lead, before.reminder[0].lead);
  EXPECT_EQ(after.pair20.itemId, before.pair20.itemId);
  EXPECT_EQ(after.pair20.nodeId, before.pair20.nodeId);
  // SetUp booked only Room 1, so both titles in Room 12 come from the file.
  EXPECT_EQ(Titles(room12_), (std::vector<std::string>{"Recording", "Rehearsal"}));
}

TEST_F(ResCore, TheListingShowsEachFilesResource) {
  const std::string file = dir_ + "/room1.kex";
  ASSERT_EQ(Export(file, "R=Room 1").outcome, 0u);
  const std::string missing = dir_ + "/none.kex";
  const CoreResult r = Run({"kalcpinr", "L", file, AgendaData("cpu_ann.kex"), missing,
                            AgendaData("cpu_not_export.txt"), AgendaData("cpr_studio.kex")});
  // The status is 0 although two of the five names cannot be read as exports; their faults show
  // only in their lines.
  EXPECT_EQ(r.status, 0u);
  char line[512];
  std::string expected = "\nFile                 Resource\n" + std::string(60, '-') + "\n";
  for (const auto& [name, shown] : std::vector<std::pair<std::string, std::string>>{
           {file, "Room 1"},
           {AgendaData("cpu_ann.kex"), ""},  // a user's file: no resource name
           {missing, "--- (file does not exist)"},
           {AgendaData("cpu_not_export.txt"), "--- (file not of good type)"},
           {AgendaData("cpr_studio.kex"), "Studio Nord"}}) {
    // The width of 20 is a minimum: a shorter name is padded, while a longer path is printed in
    // full and pushes the resource to the right.
    std::snprintf(line, sizeof line, "%-20s %s\n", name.c_str(), shown.c_str());
    expected += line;
  }
  EXPECT_EQ(r.out, expected + "\n");
}

// The programs: the exit code tells a job done from one refused, and the
// password never shows.
TEST_F(ResCore, TheProgramsExitByTheOutcome) {
  const std::string pwFile = dir_ + "/pw";
  kaltest::WriteFile(pwFile, "\n");
  // The exit codes fall into three groups: 0 for a job done, 1 for one the core refused, such as
  // an unknown resource, and 2 for options the program does not accept. With 2, standard output
  // stays empty.
  const struct {
    const char* program;
    std::string words;
    int exitCode;
    std::string out;
  } cases[] = {
      {KALCPOUTR_PATH, "'R=Room 1' -pwfile '" + pwFile + "' -f '" + dir_ + "/p.kex' 1", 0,
       "kalcpoutr: working, please wait...\nkalcpoutr: copied \"Room 1\" resource to \"" + dir_ + "/p.kex\"\n"},
      {KALCPOUTR_PATH, "R=Hall 1", 1, "kalcpoutr: \"R=Hall\" does not exist\n"},
      {KALCPOUTR_PATH, "-xm x 'R=Room 1' 1", 2, ""},
      {KALCPINR_PATH, "-add -f '" + AgendaData("cpr_studio.kex") + "' -xm 'R=Studio Sued' 1", 0,
       "kalcpinr: working, please wait...\nkalcpinr: added \"Studio Sued\" resource to node 1\n"
       "kalcpinr: copied \"Studio Sued\" agenda to node 1\n"},
      {KALCPINR_PATH, "-xn S=x 1", 2, ""},
      {KALCPINR_PATH, "-v", 0, "kalcpinr: A.02.53\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    // Only standard output is compared, since the error output is dropped. The words go to the
    // shell unquoted, so the table itself must quote names with blanks.
    const int exitCode = RunCommand("'" + std::string(c.program) + "' " + c.words + " 2>/dev/null", &out);
    EXPECT_EQ(exitCode, c.exitCode) << c.words << "\n" << out;
    EXPECT_EQ(out, c.out) << c.words;
  }
  // The import above read a file whose password is "studio7", so the log would hold that text if
  // the program wrote passwords there.
  EXPECT_EQ(kaltest::ReadFile(run_->Drive() + "/users/kalvor/log/kalcpinr.log").find("studio7"),
            std::string::npos);
}

}  // namespace
