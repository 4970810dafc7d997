#include "zws/zw_notify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/ids.h"
#include "client/items.h"
#include "protocol/eng_status.h"
#include "protocol/kal_client_status.h"
#include "protocol/trcodes.h"
#include "client/requestq.h"
#include "pl/paths.h"
#include "zws/zws.h"
#include "kaltest/scratch.h"
#include "mail_server.h"
#include "zws_mail.h"

namespace {

// 18 December 2026 16:30 UTC, in minutes since 1991.
constexpr std::uint32_t kStart = 18915390;

// The tests' files are native paths: no drive root while they run.
class NoDriveRoot {
 public:
  // The old root is saved in the initialiser, before the body clears it, so the destructor has the
  // right value to put back.
  NoDriveRoot() : before_(pl::drive_root()) { pl::set_drive_root(""); }
  ~NoDriveRoot() { pl::set_drive_root(before_); }
  // A copy would restore the saved root a second time, possibly while another holder still needs
  // it empty.
  NoDriveRoot(const NoDriveRoot&) = delete;
  NoDriveRoot& operator=(const NoDriveRoot&) = delete;

 private:
  std::string before_;
};

// Writes a rules file with two zones into a fresh temporary directory and loads it for the length
// of a test. Callers check status() first, because the constructor cannot report a failure in any
// other way.
class Zones {
 public:
  Zones() {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/notify-tzXXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    path_ = std::string(dir) + "/timezone.ini";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the rules are read from it. Both rules of a zone carry the same TZ string, so
    // the offset is the same whichever applies. In that notation JST-9 lies nine hours ahead of
    // UTC.
    std::ofstream(path_) << "[GMT]\nbegin1 = 0 24 1 1 1991-2099 99 GMT0\nend1 = 0 25 1 1 1991-2099 99 GMT0\n"
                            "[JST-9]\nbegin1 = 0 24 1 1 1991-2099 99 JST-9\nend1 = 0 25 1 1 1991-2099 99 JST-9\n";
    status_ = MV_TZRulesCreate(&rules_, path_.c_str(), nullptr);
    dir_ = dir;
  }
  ~Zones() {
    (void)MV_TZRulesDestroy(&rules_);
    std::remove(path_.c_str());
    // rmdir removes only an empty directory, so the rules file has to go first.
    rmdir(dir_.c_str());
  }
  // The object owns the rules handle and the files on disk; a copy would destroy both twice.
  Zones(const Zones&) = delete;
  Zones& operator=(const Zones&) = delete;
  MV_Status status() const { return status_; }
  MV_TZRulesHandle get() const { return rules_; }

 private:
  // Declared first, so it is built before and destroyed after the other members: the drive root
  // stays empty while the rules are loaded and released.
  NoDriveRoot noRoot_;
  MV_TZRulesHandle rules_ = nullptr;
  // Starts as non-zero, so a constructor that returns early without a directory still counts as
  // failed.
  MV_Status status_ = 1;
  std::string path_, dir_;
};

// The array size is deduced from the field, so a copy cannot run past it. Text longer than N - 1
// characters is cut without notice, and the field is terminated in either case.
template <std::size_t N>
void Set(char (&field)[N], const char* text) {
  const std::size_t n = strnlen(text, N - 1);
  std::memcpy(field, text, n);
  field[n] = '\0';
}

// Everything not set here is zero, including the item id, the flags and the address; a test that
// needs those fills them in afterwards.
KalItem User(const char* surname, const char* given, const char* initials) {
  KalItem item{};
  item.itemType = KAL_ITEM_USER;
  Set(item.x400Name.surname, surname);
  Set(item.x400Name.givenName, given);
  Set(item.x400Name.initials, initials);
  return item;
}

// One event worth notifying: a creator, the notified user with two units, a
// guest whose first unit is empty (shown by name alone) and a resource.
struct Fixture {
  KalItem creator = User("Smith", "John", "J");
  KalItem notified = User("Doe", "Jane", "");
  KalEvent event{};
  KalInstance instance{};
  std::vector<ZwNotifyGuest> guests;
  // The attachment line of the body depends on attachment.word[2] being non-zero: the invitation
  // test sets it to 0 and the line is gone. The description section follows the input's
  // description text instead, for it disappears there although commentStream is still 7.
  Fixture() {
    Set(notified.x400Address.orgUnit[0], "Sales");
    Set(notified.x400Address.orgUnit[1], "North");
    Set(event.title, "Budget review");
    event.commentStream = 7;
    event.attachment.word[2] = 9;
    instance.start = kStart;
    instance.duration = 90;
    KalItem peter = User("Pan", "Peter", "");
    // The second unit is filled while the first is empty; the expected texts show "Peter Pan"
    // alone, so "Hidden" must not leak into the list.
    Set(peter.x400Address.orgUnit[1], "Hidden");
    KalItem room{};
    room.itemType = KAL_ITEM_RESOURCE;
    // The room stands between the two people on purpose: the composer has to sort by item type,
    // giving Jane and Peter under the guests and Room 1 under the resources. The notified user is
    // copied here, so later changes to that member do not reach the guest list.
    guests = {{notified, "Jane Doe"}, {room, "Room 1"}, {peter, "Peter Pan"}};
  }
  // The input points at members of this fixture, which must therefore outlive it. Changes made to
  // the event, the instance or either user after this call are still seen by the composer.
  ZwNotifyInput Input(ZwLanguage language, MV_TZRulesHandle rules, const char* zone) {
    ZwNotifyInput in;
    in.language = language;
    in.notified = &notified;
    in.creator = &creator;
    in.creatorName = "John Smith";
    in.event = &event;
    in.described = &instance;
    in.description = "Bring slides.";
    in.guests = guests;
    in.rules = rules;
    in.zone = zone;
    return in;
  }
};

// The fixed parts of one language's body. The test joins them as head, date, start, start time,
// end, end time, tail, so the four pieces hold everything that does not vary with zone or time
// form.
struct LanguageTexts {
  ZwLanguage language;
  const char* head;  // up to the date
  const char* start;
  const char* end;
  const char* tail;  // after the end time
};

// Rows stand in the order of the enum's values, since the test uses the language as index. A new
// language needs its row at the matching place.
const LanguageTexts kTexts[] = {
    {ZwLanguage::kAmerican,
     "The following event has been added to your agenda:\n\nCreated by:\tJohn Smith\n\nTitle:\tBudget review\n"
     "\nDate:\t",
     "\n\nTime from: ", "\n       to: ",
     "\n\nDescription:\n\nBring slides.\n\n\nInvited guests:\n\nJane Doe Sales/North\nPeter Pan"
     "\n\nReserved resources:\n\nRoom 1\n\nA document has been attached to the event.\n\n"},
    {ZwLanguage::kGerman,
     "Folgender Termin wurde Ihrer Agenda hinzugefuegt:\n\nErstellt von:\tJohn Smith\n\nName:\tBudget review\n"
     "\nDatum:\t",
     "\n\nZeit von: ", "\n     bis: ",
     "\n\nBeschreibung:\n\nBring slides.\n\n\nEingeladene Personen:\n\nJane Doe Sales/North\nPeter Pan"
     "\n\nReservierte Ressourcen:\n\nRoom 1\n\nDem Termin wurde ein Dokument angehaengt.\n\n"},
    {ZwLanguage::kFrench,
     "L'evenement suivant a ete ajoute a votre agenda:\n\nCreateur:\tJohn Smith\n\nTitre:\tBudget review\n"
     "\nDate:\t",
     "\n\nHeure de: ", "\n       a: ",
     "\n\nDescription:\n\nBring slides.\n\n\nInvites:\n\nJane Doe Sales/North\nPeter Pan"
     "\n\nResources reservees:\n\nRoom 1\n\nUn document est inclus.\n\n"},
    {ZwLanguage::kFinnish,
     "Seuraava tapahtuma on lisatty aikatauluusi:\n\nLuoja:\tJohn Smith\n\nOtsikko: Budget review\n\nPaiva:\t",
     "\n\nAika mista: ", "\n     mihin: ",
     "\n\nKuvaus:\n\nBring slides.\n\n\nKutsutut osanottajat:\n\nJane Doe Sales/North\nPeter Pan"
     "\n\nVaratut resurssit:\n\nRoom 1\n\nTapahtumaan liittyy asiakirja.\n\n"},
    {ZwLanguage::kPortuguese,
     "Sr.usuario, o compromisso a seguir foi marcado em sua agenda:\n\nAgendado por:\tJohn Smith\n"
     "\nAssunto:\tBudget review\n\nData:\t",
     "\n\n Inicio: ", "\nTermino: ",
     "\n\nDescricao:\n\nBring slides.\n\n\nparticipantes:\n\nJane Doe Sales/North\nPeter Pan"
     "\n\nRecursos reservados:\n\nRoom 1\n\nUm documento esta sendo anexado a este compromisso.\n\n"},
};

// One combination of language, time form and zone, with the three strings that the body must show
// for it. h24 chooses between the 24-hour and the 12-hour form.
struct TimeRow {
  ZwLanguage language;
  bool h24;
  const char* zone;
  const char* date;
  const char* start;
  const char* end;
};

// 16:30 to 18:00 UTC; in Japan 01:30 to 03:00 the next day. Only the
// American locale has an AM/PM marker: the others leave the blank before it.
const TimeRow kTimes[] = {
    {ZwLanguage::kAmerican, true, "GMT", "12/18/2026", "16:30", "18:00"},
    {ZwLanguage::kAmerican, false, "GMT", "12/18/2026", "04:30 PM", "06:00 PM"},
    {ZwLanguage::kAmerican, true, "JST-9", "12/19/2026", "01:30", "03:00"},
    {ZwLanguage::kAmerican, false, "JST-9", "12/19/2026", "01:30 AM", "03:00 AM"},
    {ZwLanguage::kGerman, true, "GMT", "18.12.2026", "16:30", "18:00"},
    {ZwLanguage::kGerman, false, "GMT", "18.12.2026", "04:30 ", "06:00 "},
    {ZwLanguage::kGerman, true, "JST-9", "19.12.2026", "01:30", "03:00"},
    {ZwLanguage::kGerman, false, "JST-9", "19.12.2026", "01:30 ", "03:00 "},
    {ZwLanguage::kFrench, true, "GMT", "18/12/2026", "16:30", "18:00"},
    {ZwLanguage::kFrench, false, "GMT", "18/12/2026", "04:30 ", "06:00 "},
    {ZwLanguage::kFrench, true, "JST-9", "19/12/2026", "01:30", "03:00"},
    {ZwLanguage::kFrench, false, "JST-9", "19/12/2026", "01:30 ", "03:00 "},
    {ZwLanguage::kFinnish, true, "GMT", "18.12.2026", "16:30", "18:00"},
    {ZwLanguage::kFinnish, false, "GMT", "18.12.2026", "04:30 ", "06:00 "},
    {ZwLanguage::kFinnish, true, "JST-9", "19.12.2026", "01:30", "03:00"},
    {ZwLanguage::kFinnish, false, "JST-9", "19.12.2026", "01:30 ", "03:00 "},
    {ZwLanguage::kPortuguese, true, "GMT", "18/12/2026", "16:30", "18:00"},
    {ZwLanguage::kPortuguese, false, "GMT", "18/12/2026", "04:30 ", "06:00 "},
    {ZwLanguage::kPortuguese, true, "JST-9", "19/12/2026", "01:30", "03:00"},
    {ZwLanguage::kPortuguese, false, "JST-9", "19/12/2026", "01:30 ", "03:00 "},
};

TEST(ZwNotify, EveryLanguageTimeFormAndZone) {
  Zones zones;
  ASSERT_EQ(zones.status(), 0u);
  for (const TimeRow& row : kTimes) {
    const LanguageTexts& t = kTexts[static_cast<int>(row.language)];
    // Catches a table whose order no longer follows the enum, before texts of the wrong language
    // are compared.
    ASSERT_EQ(t.language, row.language);
    Fixture f;
    // This byte of the notified user's day settings selects the time form: non-zero gives 16:30,
    // zero gives 04:30 with the marker or the blank after it.
    f.notified.day.bytes[3] = row.h24 ? 1 : 0;
    const ZwNotifyText text = ZwNotifyCompose(f.Input(row.language, zones.get(), row.zone));
    const std::string expected = std::string(t.head) + row.date + t.start + row.start + t.end + row.end + t.tail;
    EXPECT_EQ(text.body, expected) << ZwLocaleName(row.language) << ' ' << row.zone << ' ' << row.h24;
    // The subject is surname, comma, initials, given name, colon and title, and it is the same in
    // all five languages.
    EXPECT_EQ(text.subject, "Smith,J John: Budget review");
  }
}

// Keys are compared with regard to case: "german" is found, "German" is not and falls back to
// American. Both "deutch" and "deutsch" are accepted, and the handler tests below configure the
// first of them.
TEST(ZwNotify, LanguageKeys) {
  EXPECT_EQ(ZwLanguageOf("german"), ZwLanguage::kGerman);
  EXPECT_EQ(ZwLanguageOf("deutch"), ZwLanguage::kGerman);
  EXPECT_EQ(ZwLanguageOf("deutsch"), ZwLanguage::kGerman);
  EXPECT_EQ(ZwLanguageOf("German"), ZwLanguage::kAmerican);
  EXPECT_EQ(ZwLanguageOf("francais"), ZwLanguage::kFrench);
  EXPECT_EQ(ZwLanguageOf("english"), ZwLanguage::kAmerican);
  EXPECT_STREQ(ZwLocaleName(ZwLanguageOf("German")), "american");
  EXPECT_STREQ(ZwLocaleName(ZwLanguageOf("portuguese")), "portuguese");
}

// A foreign guest is invited; names that cannot be formatted fall back to
// surname and given name; a whole event of three instances lists its dates;
// no description, no attachment, no resources.
TEST(ZwNotify, InvitationWithRepeatedDatesAndFallbackNames) {
  Zones zones;
  ASSERT_EQ(zones.status(), 0u);
  Fixture f;
  f.notified.day.bytes[3] = 1;
  f.event.attachment.word[2] = 0;
  // No formatted name, so the guest appears as "Doe, Jane"; the units come from the item itself
  // and still follow as "Sales/North".
  f.guests = {{f.notified, std::nullopt}};
  // Starts are in minutes and a day has 1440, so these fall on 18, 19 and 25 December, the three
  // dates expected in the list.
  const std::uint32_t starts[] = {kStart, kStart + 1440, kStart + 7 * 1440};
  ZwNotifyInput in = f.Input(ZwLanguage::kAmerican, zones.get(), "GMT");
  // Changes the opening line from "has been added to your agenda" to the invitation.
  in.notifiedForeign = true;
  in.creatorName.reset();
  in.description.reset();
  in.instanceStarts = starts;
  EXPECT_EQ(ZwNotifyCompose(in).body,
            "Invitation to attend the following event:\n\nCreated by:\tSmith, John\n\nTitle:\tBudget review\n"
            "\nDate:\t12/18/2026\n\nTime from: 16:30\n       to: 18:00"
            "\n\nThis repetitive event will occur on these dates:\n\n12/18/2026\n12/19/2026\n12/25/2026\n\n\n"
            "\n\nInvited guests:\n\nDoe, Jane Sales/North");
  // One instance of a whole event: no dates section.
  in.instanceStarts = std::span(starts, 1);
  EXPECT_EQ(ZwNotifyCompose(in).body.find("repetitive"), std::string::npos);
}

// The subject is one header line of at most 79 characters.
TEST(ZwNotify, SubjectCutAndKeptOnOneLine) {
  Zones zones;
  Fixture f;
  // Each part has its own limit, and line breaks count towards it before they are dropped. The
  // surname keeps 20 letters, a to t. "Given", CR, LF and "Nam" make 10 characters and leave
  // "GivenNam". The title's first 40 characters include its line feed, so 39 remain, ending in
  // "cut by".
  Set(f.creator.x400Name.surname, "Abcdefghijklmnopqrstuvwxyz");
  Set(f.creator.x400Name.givenName, "Given\r\nName12345");
  Set(f.event.title, "A title\nthat is long enough to be cut by the subject's forty characters");
  const ZwNotifyText text = ZwNotifyCompose(f.Input(ZwLanguage::kAmerican, zones.get(), "GMT"));
  EXPECT_EQ(text.subject, "Abcdefghijklmnopqrst,J GivenNam: A titlethat is long enough to be cut by");
}

// --- The handlers, with the engine and the mail system stood in for -------------

constexpr KalXItemId kCreator{10, 1};
constexpr KalXItemId kNotified{11, 1};
constexpr KalXItemId kRecipient2{12, 1};
constexpr KalXItemId kVanished{13, 1};

// Yields an empty string when the file cannot be opened. Binary mode keeps the line ends as
// written.
std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the stand-ins answer and what they saw.
struct Stage {
  std::uint32_t now = 0;  // the engine's time, seconds
  // When non-zero, the event lookup returns this and leaves its outputs untouched.
  MV_Status eventStatus = 0;
  MV_Status sendStatus = 0;
  std::uint8_t invited = 1;
  std::uint16_t notifiedKind = KAL_ITEM_USER;
  // With 1 the notified user gets mail, with 2 none.
  std::uint32_t notifiedFlags = 1;
  // Protocol level reported when the session opens; at 1 the handler must not ask the engine for a
  // zone.
  std::uint32_t level = 2;
  bool vanishedGuest = false;
  std::string notifiedEmail;
  std::vector<std::uint32_t> deleted;
  // One call of a send function. A notification fills address, a posted message fills to; the body
  // is the content of the message file at the time of the call.
  struct Sent {
    std::string path, subject, body, from;
    std::vector<std::uint16_t> to;
    std::string address;
  };
  std::vector<Sent> sent;
  std::string message;  // the posted message
  std::vector<KalItem> recipients;
};
Stage* g_stage = nullptr;

class ZwNotifyHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no handler sees missing rules.
    ASSERT_EQ(zones_.status(), 0u);
    g_stage = &stage_;
    char dir[] = "/tmp/notify-runXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    ini_ = dir_ + "/kalvor.ini";
    // The language key makes the expected bodies German, and omfrom is the sender that outgoing
    // mail must carry.
    std::ofstream(ini_) << "[ZWS]\nlanguage = deutch\nomfrom = daemon@example.org\n";
    ZwNotifyCalls& c = ZwNotifyCallsGet();
    c.sessionOpen = [](BaseAccess** ba, std::uint16_t, const char*, const char*, const char*, std::uint32_t* level,
                       const char**) -> MV_Status {
      static int session;
      *ba = reinterpret_cast<BaseAccess*>(&session);
      *level = g_stage->level;
      return 0;
    };
    c.sessionClose = [](BaseAccess** ba) -> MV_Status {
      *ba = nullptr;
      return 0;
    };
    c.timeZoneForItemGet = [](BaseAccess*, std::uint32_t, const KalXItemId*, char* zone) -> MV_Status {
      // Six bytes: the five characters of the name and the terminating null.
      std::memcpy(zone, "JST-9", 6);
      return 0;
    };
    c.evInstGetById = [](BaseAccess*, const KalXInstanceId* id, KalEvent* event, KalInstance* instance,
                         MV_ListHandle* attendances) -> MV_Status {
      // Returns before the attendance list is created, so a failed lookup hands no list to the
      // caller.
      if (g_stage->eventStatus != 0) return g_stage->eventStatus;
      *event = KalEvent{};
      event->creator = kCreator;
      Set(event->title, "Budget review");
      *instance = KalInstance{};
      instance->xInstanceId = *id;
      instance->start = kStart;
      instance->duration = 90;
      if (MV_Status st = EventAttendListCreate(attendances); st != 0) return st;
      // An attendee is keyed by the instance id together with the item id. The same key goes into
      // the record, and changing only the item makes the second attendee below.
      XAttendeeId a{*id, kNotified};
      KalEventAttend rec{};
      rec.xAttendeeId = a;
      if (MV_Status st = MV_ListAddTo(*attendances, &a, &rec); st != 0) return st;
      if (!g_stage->vanishedGuest) return 0;
      a.item = kVanished;
      rec.xAttendeeId = a;
      return MV_ListAddTo(*attendances, &a, &rec);
    };
    c.itemIdxIsInvited = [](BaseAccess*, const KalXItemId*, const KalXInstanceId*,
                            std::uint8_t* invited) -> MV_Status {
      *invited = g_stage->invited;
      return 0;
    };
    c.timeStampGetCurrent = [](BaseAccess*, std::uint32_t, std::uint32_t* now) -> MV_Status {
      *now = g_stage->now;
      return 0;
    };
    // Knows three kinds of item: the vanished one fails, the creator is always John Smith with
    // flags 1, and any other id is Jane Doe with the type, flags and organisation taken from the
    // stage.
    c.itemGetById = [](BaseAccess*, const KalXItemId* id, KalItem* item) -> MV_Status {
      if (id->itemId == kVanished.itemId) return CAL_ITEM_NOT_FOUND;
      *item = id->itemId == kCreator.itemId ? User("Smith", "John", "J") : User("Doe", "Jane", "");
      item->xItemId = *id;
      item->itemFlags = 1;
      if (id->itemId != kCreator.itemId) {
        item->itemType = g_stage->notifiedKind;
        item->itemFlags = g_stage->notifiedFlags;
        Set(item->x400Address.organisation, g_stage->notifiedEmail.c_str());
      }
      return 0;
    };
    c.itemIdxIsForeign = [](BaseAccess*, const KalXItemId*, std::uint8_t* foreign) -> MV_Status {
      *foreign = 0;
      return 0;
    };
    c.itemNameFormat = [](BaseAccess*, const KalItem* item, char* buffer, std::uint32_t size,
                          std::uint32_t) -> MV_Status {
      // Given name first, which is why bodies show "John Smith" while subjects, built without this
      // call, begin with the surname.
      std::snprintf(buffer, size, "%s %s", item->x400Name.givenName, item->x400Name.surname);
      return 0;
    };
    c.requestDelete = [](BaseAccess*, std::uint32_t, const std::uint32_t* id) -> MV_Status {
      g_stage->deleted.push_back(*id);
      return 0;
    };
    c.sendOne = [](ZwsMailContext*, const ZwFileContext& fc, const std::string& address) -> MV_Status {
      // The file is read during the call because the handler removes it afterwards; TearDown
      // checks that it is gone.
      g_stage->sent.push_back(
          {fc.fileName, fc.subject.data(), ReadAll(fc.fileName.c_str()), fc.omfrom.data(), {}, {}});
      g_stage->sent.back().address = address;
      // The send is recorded before the status is returned, so a refused message counts as an
      // attempt in sent.
      return g_stage->sendStatus;
    };
    c.mailMessageGet = [](BaseAccess*, std::uint32_t, MV_ListHandle* recipients, std::string* sender,
                          const char* path) -> MV_Status {
      // Appends to the file at the path, so anything the handler had put there earlier would show
      // up in the recorded body.
      std::ofstream(path, std::ios::app) << g_stage->message;
      *sender = "poster@example.org";
      if (MV_Status st = ItemListCreate(recipients); st != 0) return st;
      for (const KalItem& r : g_stage->recipients)
        if (MV_Status st = MV_ListAddLast(*recipients, &r.xItemId, &r); st != 0) return st;
      return 0;
    };
    c.sendMany = [](ZwsMailContext*, const ZwFileContext& fc, MV_ListHandle recipients) -> MV_Status {
      Stage::Sent s{fc.fileName, fc.subject.data(), ReadAll(fc.fileName.c_str()), fc.omfrom.data(), {}, {}};
      KalXItemId id{};
      KalItem item{};
      // The walk ends at the first non-zero status, which is also what the end of the list gives.
      // List order is kept, and a test compares it.
      for (MV_Status w = MV_ListGetFirst(recipients, &id, &item); w == 0;
           w = MV_ListGetNext(recipients, &id, &item))
        s.to.push_back(id.itemId);
      g_stage->sent.push_back(s);
      return g_stage->sendStatus;
    };
    cfg_.host = "calhost";
    context_.localNode = 1;
    // Points into ini_, which must not be changed after this.
    context_.ini = ini_.c_str();
    context_.cfg = &cfg_;
    context_.tzRules = zones_.get()->zones;
    context_.tmpDir = dir_;
    request_.requestId = 0x77;
    request_.nodeId = 1;
    // In a notification the first id is the event's creator and dataXItemId the user to be told.
    // For a posted message the first id is the poster, so the same request serves both handlers.
    request_.xItemId = kCreator;
    request_.dataXItemId = kNotified;
    request_.data[0] = 500;
    request_.data[1] = 1;
    request_.data[2] = 3;
  }
  void TearDown() override {
    ZwNotifyCallsReset();
    g_stage = nullptr;
    std::remove(ini_.c_str());
    // rmdir fails on a directory that still holds something, so this proves for every test, failed
    // sends included, that the handler removed its message file.
    EXPECT_EQ(rmdir(dir_.c_str()), 0) << "a message file was left behind";
  }

  Zones zones_;
  Stage stage_;
  std::string dir_, ini_;
  ZwsConfig cfg_;
  ZwNotifyContext context_;
  KalRequest request_{};
};

// The notification in the key's language (German) and the user's zone,
// sent to the notified item, and the request deleted after the send.
TEST_F(ZwNotifyHandlers, NotificationSentThenDeleted) {
  // The engine's time is in seconds, kStart in minutes: one hour before the start, times 60.
  stage_.now = (kStart - 60) * 60;
  EXPECT_EQ(ZWREQ_Notify(context_, request_), 0u);
  ASSERT_EQ(stage_.sent.size(), 1u);
  std::string jane;
  // The expected address comes from the same builder, given the name and a zeroed address.
  MailAddressBuild(User("Doe", "Jane", "").x400Name, KalX400Address{}, &jane);
  EXPECT_EQ(stage_.sent[0].address, jane);
  EXPECT_EQ(stage_.sent[0].subject, "Smith,J John: Budget review");
  EXPECT_EQ(
      stage_.sent[0].body,
      "Folgender Termin wurde Ihrer Agenda hinzugefuegt:\n\nErstellt von:\tJohn Smith\n\nName:\tBudget review\n"
      "\nDatum:\t19.12.2026\n\nZeit von: 01:30 \n     bis: 03:00 \n\nEingeladene Personen:\n\nJane Doe");
  EXPECT_EQ(stage_.deleted, std::vector<std::uint32_t>{0x77});
}

// An instance already over: nothing is written or sent, the request goes.
TEST_F(ZwNotifyHandlers, EndedInstanceDeletedWithoutMail) {
  // The instance lasts 90 minutes, so at minute 91 it has been over for one minute.
  stage_.now = (kStart + 91) * 60;
  EXPECT_EQ(ZWREQ_Notify(context_, request_), 0u);
  EXPECT_TRUE(stage_.sent.empty());
  EXPECT_EQ(stage_.deleted, std::vector<std::uint32_t>{0x77});
}

// No mail is due: the notified item created the event, is a resource, is not
// invited, or wants no mail; the request goes all the same.
TEST_F(ZwNotifyHandlers, NoMailDueDeletesRequest) {
  stage_.now = (kStart - 60) * 60;
  // Clears the deletions between cases so that each must produce its own. sent is not cleared,
  // since it has to stay empty throughout.
  const auto run = [&](const char* what) {
    stage_.deleted.clear();
    EXPECT_EQ(ZWREQ_Notify(context_, request_), 0u) << what;
    EXPECT_TRUE(stage_.sent.empty()) << what;
    EXPECT_EQ(stage_.deleted, std::vector<std::uint32_t>{0x77}) << what;
  };
  request_.dataXItemId = kCreator;
  run("the creator");
  // Each case first undoes the one before, so that a single reason is at work whenever the handler
  // runs.
  request_.dataXItemId = kNotified;
  stage_.notifiedKind = KAL_ITEM_RESOURCE;
  run("a resource");
  stage_.notifiedKind = KAL_ITEM_USER;
  stage_.invited = 0;
  run("not invited");
  stage_.invited = 1;
  stage_.notifiedFlags = 2;
  run("no mail wanted");
}

// A guest deleted meanwhile is left out of the list; the mail still goes.
TEST_F(ZwNotifyHandlers, VanishedGuestLeftOut) {
  stage_.now = (kStart - 60) * 60;
  stage_.vanishedGuest = true;
  EXPECT_EQ(ZWREQ_Notify(context_, request_), 0u);
  ASSERT_EQ(stage_.sent.size(), 1u);
  EXPECT_TRUE(stage_.sent[0].body.ends_with("Eingeladene Personen:\n\nJane Doe")) << stage_.sent[0].body;
  EXPECT_EQ(stage_.deleted, std::vector<std::uint32_t>{0x77});
}

// At protocol level 1 the zone is "UCT" without asking the engine; a zone
// the rules lack shows UTC.
TEST_F(ZwNotifyHandlers, LevelOneShowsUtc) {
  stage_.now = (kStart - 60) * 60;
  stage_.level = 1;
  ZwNotifyCallsGet().timeZoneForItemGet = [](BaseAccess*, std::uint32_t, const KalXItemId*, char*) -> MV_Status {
    ADD_FAILURE() << "asked the engine";
    return 0;
  };
  EXPECT_EQ(ZWREQ_Notify(context_, request_), 0u);
  ASSERT_EQ(stage_.sent.size(), 1u);
  // The rules file has only GMT and JST-9, so "UCT" is not found and 16:30 UTC appears as 04:30 on
  // the 18th, not as 01:30 on the 19th.
  EXPECT_NE(stage_.sent[0].body.find("\nDatum:\t18.12.2026\n\nZeit von: 04:30 \n     bis: 06:00 \n"),
            std::string::npos)
      << stage_.sent[0].body;
}

// The event was deleted before the notification was handled.
TEST_F(ZwNotifyHandlers, VanishedEventDeletesRequest) {
  stage_.eventStatus = CAL_EVENT_NOT_FOUND;
  EXPECT_EQ(ZWREQ_Notify(context_, request_), 0u);
  EXPECT_TRUE(stage_.sent.empty());
  EXPECT_EQ(stage_.deleted, std::vector<std::uint32_t>{0x77});
}

// A mail program that did not take the message: the request stays queued
// (a later pass sends it), for a notification and for a mail message.
TEST_F(ZwNotifyHandlers, FailedSendLeavesRequestQueued) {
  stage_.now = (kStart - 60) * 60;
  stage_.sendStatus = KAL_FILE_CREATE;
  EXPECT_EQ(ZWREQ_Notify(context_, request_), KAL_FILE_CREATE);
  EXPECT_EQ(stage_.sent.size(), 1u);
  // The second half needs a recipient, as a posted message without one is not sent at all and its
  // request would be deleted.
  stage_.recipients = {User("Doe", "Jane", "")};
  stage_.message = "Hello";
  EXPECT_EQ(ZWREQ_MailMessage(context_, request_), KAL_FILE_CREATE);
  EXPECT_EQ(stage_.sent.size(), 2u);
  EXPECT_TRUE(stage_.deleted.empty());
}

// A posted message goes to every recipient in one send, its subject the
// poster's name; without recipients nothing is sent and the request goes.
TEST_F(ZwNotifyHandlers, MailMessageReachesEachRecipient) {
  KalItem jane = User("Doe", "Jane", "");
  jane.xItemId = kNotified;
  KalItem bob = User("Roe", "Bob", "");
  bob.xItemId = kRecipient2;
  stage_.recipients = {jane, bob};
  stage_.message = "Line one\nLine two\n";
  EXPECT_EQ(ZWREQ_MailMessage(context_, request_), 0u);
  ASSERT_EQ(stage_.sent.size(), 1u);
  EXPECT_EQ(stage_.sent[0].to, (std::vector<std::uint16_t>{kNotified.itemId, kRecipient2.itemId}));
  EXPECT_EQ(stage_.sent[0].body, "Line one\nLine two\n");
  // Here the given name comes before the initials, unlike the notification's "Smith,J John".
  EXPECT_EQ(stage_.sent[0].subject, "Smith,John J");
  // Under the configured sender, not the address the poster gave.
  EXPECT_EQ(stage_.sent[0].from, "daemon@example.org");
  EXPECT_EQ(stage_.deleted, std::vector<std::uint32_t>{0x77});

  stage_.recipients.clear();
  stage_.sent.clear();
  EXPECT_EQ(ZWREQ_MailMessage(context_, request_), 0u);
  EXPECT_TRUE(stage_.sent.empty());
  // Not cleared between the two runs, so 2 means one deletion for each.
  EXPECT_EQ(stage_.deleted.size(), 2u);
}

// The dispatcher hands the notification codes and the mail message code to
// these handlers.
TEST_F(ZwNotifyHandlers, DispatcherHandsMailRequestsHere) {
  stage_.now = (kStart - 60) * 60;
  ZwsDispatch d;
  d.cfg = &cfg_;
  d.ini = "/users/kalvor/kalvor.ini";  // a suite path, under the drive root below
  d.localNode = 1;
  d.tzRules = context_.tzRules;
  // The dispatcher passes over requests in any other state.
  request_.status = KAL_RQ_WAITING;
  // The files go to the installation's tmp directory, under the drive root.
  const std::string before = pl::drive_root();
  const std::string tmp = dir_ + "/users/kalvor/tmp";
  ASSERT_EQ(std::system(("mkdir -p " + tmp + " && cp " + ini_ + " " + dir_ + d.ini).c_str()), 0);
  // From here the suite paths resolve below the test's own directory, so the copied ini file is
  // found as d.ini. The root must be put back before the test ends.
  pl::set_drive_root(dir_);
  for (const std::uint32_t code : {TRCODE_ZWSNOTIFYEVENT, TRCODE_ZWSNOTIFYNEWEVENT}) {
    request_.trCode = code;
    EXPECT_EQ(ProcessRequest(d, request_), 0u);
  }
  EXPECT_EQ(stage_.sent.size(), 2u);
  stage_.recipients = {User("Doe", "Jane", "")};
  request_.trCode = TRCODE_ZWSMAILMESSAGEPOST;
  EXPECT_EQ(ProcessRequest(d, request_), 0u);
  ASSERT_EQ(stage_.sent.size(), 3u);
  EXPECT_EQ(stage_.sent[2].subject, "Smith,John J");
  EXPECT_EQ(stage_.deleted.size(), 3u);
  pl::set_drive_root(before);
  std::remove((dir_ + d.ini).c_str());
  // Deepest directory first, since each must be empty to be removed. The first removal also shows
  // that no message file stayed in tmp.
  for (const char* sub : {"/users/kalvor/tmp", "/users/kalvor", "/users"})
    EXPECT_EQ(rmdir((dir_ + sub).c_str()), 0) << sub;
}

// A notification through postmail and a real mail server into a Maildir,
// read back as sent; with the server down the request stays queued, and
// once it is back the notification goes out and the request goes.
TEST_F(ZwNotifyHandlers, RealMailServerCarriesANotification) {
  zwstest::MailServer server;
  if (!server.usable())
    GTEST_SKIP() << "needs exim4 (scripts/install-deps installs it) and root, who alone may start its daemon";
  ASSERT_TRUE(server.Start()) << server.Log();
  ::setenv("POSTMAIL_SENDMAIL", server.Sendmail().c_str(), 1);
  ZwNotifyCallsGet().sendOne = SendMailMessage;
  ZwsMailContext mail;
  mail.backend = ZwsMailBackend::kUnixMail;
  mail.unixmailpath = std::filesystem::path(POSTMAIL_PATH).parent_path().string();
  mail.maildir = server.Maildir();
  context_.mail = &mail;
  // The item lookup copies this into the organisation field of the notified user, which brings the
  // mail to the test server's domain.
  stage_.notifiedEmail = std::string("jane@") + zwstest::kMailDomain;
  stage_.now = (kStart - 60) * 60;
  const std::string body =
      "Folgender Termin wurde Ihrer Agenda hinzugefuegt:\n\nErstellt von:\tJohn Smith\n\nName:\tBudget review\n"
      "\nDatum:\t19.12.2026\n\nZeit von: 01:30 \n     bis: 03:00 \n\nEingeladene Personen:\n\nJane Doe";
  kaltest::ScratchDir dir;
  // Fetches one message and deletes it, so the next wait starts from an empty Maildir. On failure
  // it returns a reason instead of a body, which the comparison then prints.
  const auto received = [&] {
    if (!server.WaitForMessages(1)) return std::string("nothing arrived: ") + server.Log();
    if (GetNextMailMessage(&mail, dir / "got", 0) != 0) return std::string("unreadable");
    EXPECT_EQ(mail.subject, "Smith,J John: Budget review");
    EXPECT_EQ(DeleteNextMailMessage(&mail), 0u);
    return kaltest::ReadFile(dir / "got");
  };

  EXPECT_EQ(ZWREQ_Notify(context_, request_), 0u);
  EXPECT_EQ(received(), body);
  EXPECT_EQ(stage_.deleted.size(), 1u);

  server.Stop();
  EXPECT_EQ(ZWREQ_Notify(context_, request_), ZWS_MAILER_FAILED);
  // Still 1 from the first delivery: the failed attempt must not delete its request.
  EXPECT_EQ(stage_.deleted.size(), 1u);
  ASSERT_TRUE(server.Start()) << server.Log();
  // Clears the retry time set by the failure, so the next attempt is made at once and the test
  // need not wait.
  mail.mailerRetryAt = {};  // the back-off is over
  EXPECT_EQ(ZWREQ_Notify(context_, request_), 0u);
  EXPECT_EQ(received(), body);
  EXPECT_EQ(stage_.deleted.size(), 2u);
  ::unsetenv("POSTMAIL_SENDMAIL");
}

}  // namespace
