// The format expansion's golden table against a real kalengd: every code
// of the four record kinds on a fixture record of each kind, the codes
// that fetch from the engine among them, and nested formats that do not
// fit the caller's buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/attendsel.h"
#include "client/format.h"
#include "client/requests.h"
#include "client/status.h"
#include "client/synchkeys.h"
#include "client_fixture.h"

namespace {

using namespace clienttest;

// Each text slot runs up to the next offset, so a text must be shorter than the gap, terminator
// included. The slot at 182 has 6 bytes, which holds "123" and matches the 5 characters that %*ex
// pads to.
constexpr std::size_t kResourceTexts[] = {0, 129, 140, 161, 182, 188, 221, 254, 265};  // where each text starts

enum class Kind { kItem, kEvent, kInstance, kAttend };

// One expansion and its expected outcome. The record is held as a bare pointer, so kind must name
// its real type, and the record must outlive the case.
struct Case {
  Kind kind;
  const void* record;
  const char* format;
  std::string text;
  // Rows that leave this out expect success. A failing row pairs its status with an empty text.
  MV_Status status = 0;
};

class ClientFormat : public ClientTable {
 protected:
  // Expands into a buffer of size bytes with guard bytes behind it.
  MV_Status Expand(const Case& r, std::string* text, std::uint32_t size = 1024) {
    // The 16 extra bytes are never mentioned to the format call, which is told only size, so a
    // changed '#' there means it overran its limit.
    std::vector<char> buf(size + 16, '#');
    MV_Status st = 0;
    // The kind picks both the engine call and the cast; a kind that does not fit the record would
    // make the call read the wrong structure.
    switch (r.kind) {
      case Kind::kItem:
        st = ItemFormat(ba_, buf.data(), size, r.format, static_cast<const KalItem*>(r.record));
        break;
      case Kind::kEvent:
        st = EventFormat(ba_, buf.data(), size, r.format, static_cast<const KalEvent*>(r.record));
        break;
      case Kind::kInstance:
        st = EvInstFormat(ba_, buf.data(), size, r.format, static_cast<const KalInstance*>(r.record));
        break;
      case Kind::kAttend:
        st = AttendFormat(ba_, buf.data(), size, r.format, static_cast<const KalEventAttend*>(r.record));
        break;
    }
    for (std::size_t i = size; i < buf.size(); ++i) EXPECT_EQ(buf[i], '#') << "written past the buffer";
    *text = buf.data();
    return st;
  }
};

TEST_F(ClientFormat, EveryCodeExpandsAsTheGoldenTableSays) {
  // A user with every text of the record set, and a resource.
  ASSERT_EQ(SignOn(sysop_), 0u);
  // Zeroing leaves every field not set below as an empty string.
  KalItem smith{};
  smith.itemType = KAL_ITEM_USER;
  std::strcpy(smith.x400Name.surname, "Smith");
  std::strcpy(smith.x400Name.givenName, "John");
  std::strcpy(smith.x400Name.initials, "JS");
  std::strcpy(smith.x400Name.generation, "Jr");
  std::strcpy(smith.x400Address.orgUnit[0], "Sales");
  std::strcpy(smith.x400Address.orgUnit[1], "North");
  // Unit 2 stays empty on purpose. %u4 still reaches "Apart", but %OU gives "Sales,North", because
  // the joined form ends at the first gap.
  std::strcpy(smith.x400Address.orgUnit[3], "Apart");
  std::strcpy(smith.x400Address.organisation, "Acme");
  std::strcpy(smith.x400Address.country, "DE");
  std::strcpy(smith.x400Address.admd, "dbp");
  std::strcpy(smith.x400Address.prmd, "acme");
  const char* texts[] = {"Main St 1", "E-42", "+49 30 1", "+49 30 2", "123", "Clerk", "", "", ""};
  for (std::size_t i = 0; i < std::size(texts); ++i) std::strcpy(smith.texts + kResourceTexts[i], texts[i]);
  ASSERT_EQ(ItemCreate(ba_, &smith), 0u);
  KalItem orion{};
  orion.itemType = KAL_ITEM_RESOURCE;
  std::strcpy(orion.x400Name.surname, "Orion");
  // These use the same nine slots as the user's texts. The last three are filled only here, so
  // %re, %rn and %ca have something to print and %RE is empty for smith.
  const char* roomTexts[] = {"Floor 2", "", "", "", "", "", "Orion", "R-12", "12 seats"};
  for (std::size_t i = 0; i < std::size(roomTexts); ++i)
    std::strcpy(orion.texts + kResourceTexts[i], roomTexts[i]);
  ASSERT_EQ(ItemCreate(ba_, &orion), 0u);
  KalSynchKey key{};
  // The two parts joined here come back separately as %SN and %SM. Only smith gets a key, so the
  // same codes on orion must give nothing.
  ASSERT_EQ(SynchKeyJoin("crm-1", "eu", &key), 0u);
  ASSERT_EQ(SynchKeyForxItemIdAdd(ba_, 0, &smith.xItemId, &key), 0u);
  // Read both items back so that the rows format what the engine stored, not the structures filled
  // in above.
  ASSERT_EQ(ItemGetById(ba_, &smith.xItemId, &smith), 0u);
  ASSERT_EQ(ItemGetById(ba_, &orion.xItemId, &orion), 0u);
  // These copies exist only in memory and differ from the stored items in their node alone. That
  // is enough to turn "local" into "(F) foreign" for 60001 and "(R) remote" for 2. They must be
  // taken after the items are read back.
  KalItem far = smith, near = orion;
  far.xItemId.nodeId = 60001;
  near.xItemId.nodeId = 2;

  ASSERT_EQ(SignOn(ann_), 0u);
  KalEvent ev{};
  ASSERT_EQ(EventGetById(ba_, &event_, &ev, nullptr, nullptr), 0u);
  KalInstance inst{};
  ASSERT_EQ(EvInstGetById(ba_, &instance_, nullptr, &inst, nullptr), 0u);
  const XAttendeeId seat{instance_, bo_};
  KalEventAttend bo{};
  ASSERT_EQ(EvInstAttGetById(ba_, &seat, nullptr, nullptr, &bo), 0u);
  KalEventAttend flags = bo;
  // The mixed values make a swapped flag show up: the first seven bytes 1,0,1,1,0,1,0 give yes,
  // no, yes, yes, no, yes, no in the flag row.
  const std::uint8_t set[8] = {1, 0, 1, 1, 0, 1, 0, 1};
  std::memcpy(flags.attendeeFlags, set, sizeof set);
  // Two different items, so that %ER and %BR cannot be mistaken for each other: the first entry
  // prints as Ann, the second as the room.
  flags.pair24[0] = ann_;
  flags.pair24[1] = room_;

  // The engine assigns the id, so the expected text is built from it. The padding in the first row
  // needs an id of at most five digits, since 5 - id.size() is unsigned.
  const std::string id = std::to_string(smith.xItemId.itemId);
  const Kind I = Kind::kItem, E = Kind::kEvent, N = Kind::kInstance, A = Kind::kAttend;
  // A * pads to the field's own width on the left, and -* on the right: "John" plus 12 blanks
  // makes 16. A number does the same with a given width, as in %12CR. Braces after a code that
  // names another record hold a format for that record, and a second pair after %AT replaces the
  // default "/" separator. %AT on an instance yields attendances, so a name needs a further %AT
  // inside, and %sn directly there is a bad format.
  const std::vector<Case> rows = {
      // Items.
      {I, &smith, "%id|%*id", id + "|" + std::string(5 - id.size(), ' ') + id},
      {I, &smith, "%no|%*no", "1|    1"},
      {I, &smith, "%sn|%*sn|", "Smith|" + std::string(35, ' ') + "Smith|"},
      {I, &smith, "%gn|%-*gn|", "John|John" + std::string(12, ' ') + "|"},
      {I, &smith, "%in|%*in", "JS|   JS"},
      {I, &smith, "%ge|%*ge", "Jr| Jr"},
      {I, &smith, "%u1|%u2|%u3|%u4|%*u2", "Sales|North||Apart|" + std::string(27, ' ') + "North"},
      {I, &smith, "%or|%co|%d1|%d2|%*co", "Acme|DE|dbp|acme| DE"},
      {I, &smith, "%ad|%en|%ph|%fa|%ex|%jt", "Main St 1|E-42|+49 30 1|+49 30 2|123|Clerk"},
      {I, &smith, "%*ex|%*en", "  123|      E-42"},
      {I, &orion, "%re|%rn|%ca|%ad", "Orion|R-12|12 seats|Floor 2"},
      {I, &orion, "%*rn|%*ca|", "      R-12|" + std::string(12, ' ') + "12 seats|"},
      {I, &smith, "[%is]%rl|%*rl", "[]local|  local"},
      {I, &near, "%is %rl", "(R) remote"},
      {I, &far, "%is %rl", "(F) foreign"},
      {I, &smith, "%NA", "Smith,John,JS,Jr"},
      {I, &smith, "%OU", "Sales,North"},
      {I, &smith, "%OR", "Acme/DE/dbp/acme"},
      {I, &smith, "%NO", "Smith,John,JS,Jr/Sales,North"},
      {I, &smith, "%X4", "Smith,John,JS,Jr/Sales,North/Acme/DE/dbp/acme"},
      {I, &far, "%X4", "Smith,John,JS,Jr (F)/Sales,North/Acme/DE/dbp/acme"},
      {I, &smith, "[%RE]", "[]"},
      {I, &orion, "%RE|%NA|%NO|%X4", "Orion|Orion|Orion|Orion"},
      {I, &near, "%RE|%*RE|%*NA|",
       "Orion (R)|Orion (R)|" + std::string(62, ' ') + "Orion" + std::string(63, ' ') + " (R)|"},
      {I, &smith, "%SN/%SM|%*SN|", "crm-1/eu|" + std::string(11, ' ') + "crm-1|"},
      {I, &orion, "[%SN%SM]", "[]"},
      // Events.
      {E, &ev, "%ei|%no|%il", std::to_string(event_.id) + "|1|" + std::to_string(ev.s52)},
      {E, &ev, "%ct|%tw", std::to_string(ev.created) + "|" + std::to_string(ev.modified)},
      {E, &ev, "%it", "Planning meeting"},
      {E, &ev, "%OW|%CR|%LW", "Amsel,Ann|Amsel,Ann|Amsel,Ann"},
      {E, &ev, "%OW{%gn %sn}|%12CR{%sn}|", "Ann Amsel|       Amsel|"},
      {E, &ev, "%zz", "", KAL_FORMAT_BAD},
      // Instances.
      {N, &inst, "%ei|%no|%ii|%*ii", std::to_string(event_.id) + "|1|1|    1"},
      {N, &inst, "%st|%du|%ac", std::to_string(kWednesday10) + "|60|" + std::to_string(inst.attendeeCount)},
      {N, &inst, "[%lo][%it]", std::string("[") + inst.text36 + "][" + inst.text69 + "]"},
      {N, &inst, "<%co>", std::string("<") + kComment + ">"},
      {N, &inst, "%EV|%EV{}|%EV{%ei}", "Planning meeting|Planning meeting|" + std::to_string(event_.id)},
      {N, &inst, "%EV{%OW{%sn}}", "Amsel"},
      {N, &inst, "%AT{%AT{%sn}}{, }", "Room Orion, Brandt, Amsel"},
      {N, &inst, "%AT{%ai}",
       std::to_string(room_.itemId) + "/" + std::to_string(bo_.itemId) + "/" + std::to_string(ann_.itemId)},
      {N, &inst, "%AT{%sn}{, }", "", KAL_FORMAT_BAD},
      // Attendances.
      {A, &bo, "%ei|%no|%ii|%ai", std::to_string(event_.id) + "|1|1|" + std::to_string(bo_.itemId)},
      {A, &bo, "%st|%du|%*du", std::to_string(bo.start) + "|" + std::to_string(bo.duration) + "|   60"},
      {A, &bo, "%AT|%AT{%gn}", "Brandt,Bo|Bo"},
      {A, &flags, "%ER|%BR{%sn}", "Amsel,Ann|Room Orion"},
      {A, &flags, "%bo%ar%co%at%er%ot%ac", "yesnoyesyesnoyesno"},
      {A, &flags, "%bo{1}{0}%ar{1}{0}|%*ar|", "10| no|"},
      {A, &flags, "%cr|%*cr|", "[.+]| [.+]|"},
  };
  for (const Case& r : rows) {
    // Many rows share the checks below, so a failure has to name its format.
    SCOPED_TRACE(r.format);
    // Only an operator reads synchronisation keys; the meeting is Ann's.
    ASSERT_EQ(SignOn(r.kind == Kind::kItem ? sysop_ : ann_), 0u);
    std::string text;
    EXPECT_EQ(Expand(r, &text), r.status);
    EXPECT_EQ(text, r.text);
  }
  // Every code of the tables appears above.
  std::string all;
  for (const Case& r : rows) all += r.format;
  // The search is case-sensitive, so "re" and "RE" are separate entries. The list is kept by hand:
  // a code added to the format tables must be added here as well as to the rows.
  for (const char* code :
       {"id", "no", "sn", "gn", "in", "ge", "u1", "u2", "u3", "u4", "or", "co", "d1", "d2", "ad",
        "en", "ph", "fa", "ex", "jt", "re", "rn", "ca", "is", "rl", "NA", "OU", "OR", "NO", "X4",
        "RE", "SN", "SM", "ei", "ct", "tw", "il", "it", "OW", "CR", "LW", "ii", "st", "du", "ac",
        "lo", "EV", "AT", "ai", "ER", "BR", "bo", "ar", "at", "er", "ot", "cr"})
    EXPECT_NE(all.find(code), std::string::npos) << code;
  // The last rows ran as Ann, so the operator is signed on again before the test ends.
  EXPECT_EQ(SignOn(sysop_), 0u);
}

// Nested formats take only what is left of the caller's buffer: a nested
// text that does not fit fails the whole expansion with nothing written
// past the buffer, and every set the attendee code made is gone.
TEST_F(ClientFormat, NestedFormatsThatDoNotFitFailWithinTheBuffer) {
  KalInstance inst{};
  ASSERT_EQ(EvInstGetById(ba_, &instance_, nullptr, &inst, nullptr), 0u);
  // Expand reads neither the expected text nor the status, so both are left empty here and checked
  // by hand below.
  const Case at{Kind::kInstance, &inst, "%AT{%AT{%sn}}{, }", ""};
  std::string text;
  // The text has 25 characters, 10 + 2 + 6 + 2 + 5, and the terminator makes 26.
  ASSERT_EQ(Expand(at, &text, 26), 0u) << "an exact fit";
  EXPECT_EQ(text, "Room Orion, Brandt, Amsel");
  // Room for the terminator alone, one byte too few for "Room Orion" with its terminator, and one
  // byte too few for the whole text.
  for (std::uint32_t size : {1u, 10u, 25u}) {
    EXPECT_EQ(Expand(at, &text, size), KAL_FORMAT_NO_ROOM) << size;
    EXPECT_EQ(text, "");
  }
  const Case ev{Kind::kInstance, &inst, "title: %EV{%OW{%NA}}", ""};
  // "title: " takes 7 bytes, so 12 leaves 5 for the nested name. "Amsel,Ann" needs 9 and a
  // terminator, which makes 17 the smallest size that works.
  EXPECT_EQ(Expand(ev, &text, 12), KAL_FORMAT_NO_ROOM);
  EXPECT_EQ(Expand(ev, &text, 17), 0u);
  EXPECT_EQ(text, "title: Amsel,Ann");
  const Case co{Kind::kInstance, &inst, "%co", ""};
  // This code fails with a different status from the nested formats, so a caller has to expect
  // both.
  EXPECT_EQ(Expand(co, &text, 8), KAL_BUFFER_TOO_SMALL) << "a comment longer than what is left";
  EXPECT_EQ(text, "");
  // The sets of the attendee code were deleted: a page of the last one fails.
  MV_ListHandle attendances = nullptr;
  std::uint8_t end = 0;
  std::uint32_t last = 0;
  std::uint32_t n = 0;
  // This new set serves as a marker: its number bounds those handed out earlier, by the failed
  // expansions as well as the successful ones.
  EXPECT_EQ(AttendSelect(ba_, 0, 0, 0, 0, kWednesday10 - 60, kWednesday10 + 120, nullptr, &last, &n), 0u);
  // The loop stops short of last because that set still exists. Any other status for a lower
  // number means that a set was left behind.
  for (std::uint32_t s = 1; s < last; ++s)
    EXPECT_EQ(AttendEnum(ba_, KAL_ENUM_FIRST, 0, s, 10000, nullptr, nullptr, &attendances, &end), kNoSuchSet)
        << "set " << s;
  // The marker set is this test's own, so it has to be deleted here.
  EXPECT_EQ(SetDeleteById(ba_, 0, last), 0u);
}

}  // namespace
