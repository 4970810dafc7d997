/*
 * Turns queued calendar requests into mails and removes each request once it is dealt with. For an
 * event notification, a private session reads the event, the creator, the notified user and the
 * guests. A composer then lays these out as text in one of five languages and in the user's time
 * zone, and the text travels to the mail backend through a temporary file. A posted message takes
 * a shorter path, with its text and recipients coming straight from the stored request. Database
 * and mail calls go through one replaceable table of function pointers. A status and a step name
 * are passed back up, and they decide what is logged and whether the request stays queued.
 */
#include "zws/zw_notify.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <locale.h>  // NOLINT(modernize-deprecated-headers): newlocale and strftime_l are POSIX

#include <algorithm>
#include <array>

#include "base/log.h"
#include "base/profile.h"
#include "client/events.h"
#include "client/ids.h"
#include "client/items.h"
#include "client/mailmsg.h"
#include "client/requestq.h"
#include "client/timestamps.h"
#include "client/timezone.h"
#include "pl/fs.h"
#include "zws/zw_file.h"
#include "zws_mail.h"
#include "protocol/eng_status.h"
#include "protocol/kal_client_status.h"
#include "zws/zws.h"

namespace {

// Minutes since 1991 start this many seconds after 1970.
constexpr std::time_t kEpoch1991 = 662688000;

// The tables below fill this by position, so a field added or moved here must be added or moved in
// all five. The strings carry their own line breaks and tabs, and the composer adds few of its
// own. The two entries with a %s are used as printf formats, so a literal percent sign in them
// would have to be doubled; the others are appended as they are.
struct Texts {
  const char* openingLocal;
  const char* openingForeign;
  const char* creatorLabel;
  const char* titleLine;  // one %s
  const char* dateLabel;
  const char* startLabel;
  const char* endLabel;
  const char* guestsHeading;
  const char* resourcesHeading;
  const char* descriptionLine;  // one %s
  const char* attachmentLine;
  const char* repeatedHeading;
};

constexpr Texts kAmerican = {
    "The following event has been added to your agenda:\n",
    "Invitation to attend the following event:\n",
    "\nCreated by:\t",
    "\nTitle:\t%s\n",
    "\nDate:\t",
    "\n\nTime from: ",
    "\n       to: ",
    "\n\nInvited guests:\n",
    "\n\nReserved resources:\n",
    "\n\nDescription:\n\n%s\n",
    "\n\nA document has been attached to the event.\n\n",
    "\n\nThis repetitive event will occur on these dates:\n\n",
};
constexpr Texts kGerman = {
    "Folgender Termin wurde Ihrer Agenda hinzugefuegt:\n",
    "Einladung zu folgendem Termin:\n",
    "\nErstellt von:\t",
    "\nName:\t%s\n",
    "\nDatum:\t",
    "\n\nZeit von: ",
    "\n     bis: ",
    "\n\nEingeladene Personen:\n",
    "\n\nReservierte Ressourcen:\n",
    "\n\nBeschreibung:\n\n%s\n",
    "\n\nDem Termin wurde ein Dokument angehaengt.\n\n",
    "\n\nDieser Termin wird an folgenden Tagen wiederholt:\n\n",
};
constexpr Texts kFrench = {
    "L'evenement suivant a ete ajoute a votre agenda:\n",
    "Invitation a l'evenement suivant:\n",
    "\nCreateur:\t",
    "\nTitre:\t%s\n",
    "\nDate:\t",
    "\n\nHeure de: ",
    "\n       a: ",
    "\n\nInvites:\n",
    "\n\nResources reservees:\n",
    "\n\nDescription:\n\n%s\n",
    "\n\nUn document est inclus.\n\n",
    "\n\nCet evenement se repetera aux dates suivantes:\n\n",
};
constexpr Texts kFinnish = {
    "Seuraava tapahtuma on lisatty aikatauluusi:\n",
    "Kutsu osallistua seuraavaan tapahtumaan:\n",
    "\nLuoja:\t",
    "\nOtsikko: %s\n",
    "\nPaiva:\t",
    "\n\nAika mista: ",
    "\n     mihin: ",
    "\n\nKutsutut osanottajat:\n",
    "\n\nVaratut resurssit:\n",
    "\n\nKuvaus:\n\n%s\n",
    "\n\nTapahtumaan liittyy asiakirja.\n\n",
    "\n\nTama toistuva tapahtuma toistuu seuraavina paivina:\n\n",
};
constexpr Texts kPortuguese = {
    "Sr.usuario, o compromisso a seguir foi marcado em sua agenda:\n",
    "Convidados a participar do seguinte compromisso:\n",
    "\nAgendado por:\t",
    "\nAssunto:\t%s\n",
    "\nData:\t",
    "\n\n Inicio: ",
    "\nTermino: ",
    "\n\nparticipantes:\n",
    "\n\nRecursos reservados:\n",
    "\n\nDescricao:\n\n%s\n",
    "\n\nUm documento esta sendo anexado a este compromisso.\n\n",
    "\n\nEste compromisso e repetitivo e ira ocorrer nas seguintes datas:\n\n",
};

// The American case leaves the switch instead of returning, so a value outside the enumeration
// also ends at the American texts. With no default label, the compiler can still warn when a new
// language is not handled.
const Texts& TextsOf(ZwLanguage language) {
  switch (language) {
    case ZwLanguage::kGerman: return kGerman;
    case ZwLanguage::kFrench: return kFrench;
    case ZwLanguage::kFinnish: return kFinnish;
    case ZwLanguage::kPortuguese: return kPortuguese;
    case ZwLanguage::kAmerican: break;
  }
  return kAmerican;
}

// The language's locale, made once; the C locale when the system lacks it
// (said once in the log).
locale_t LocaleOf(ZwLanguage language) {
  // Indexed by the enumerator's own value, so a further language needs a larger array. The locales
  // are kept until the process ends, because strftime_l needs them for each date and time written.
  static std::array<locale_t, 5> made{};
  const auto i = static_cast<std::size_t>(language);
  if (made[i] == nullptr) {
    made[i] = newlocale(LC_ALL_MASK, ZwSystemLocale(language), nullptr);
    if (made[i] == nullptr) {
      WriteErrLogFormat(ZWS_LOG, "locale %s (%s) is not installed: notifications use the C forms",
                        ZwLocaleName(language), ZwSystemLocale(language));
      // The substitute is stored in the same slot, so the next call finds it filled and neither
      // tries the missing locale nor logs again.
      made[i] = newlocale(LC_ALL_MASK, "C", nullptr);
    }
  }
  return made[i];
}

// A record's fixed-width text up to its NUL, at most max characters.
std::string Field(const char* text, std::size_t width, std::size_t max = std::string::npos) {
  // strnlen stops at the width, so a field filled to its last byte without a NUL is not read past
  // its end. With width 40, max 10 and a text of 14 characters, n is 14 and 10 are kept.
  const std::size_t n = strnlen(text, width);
  return {text, n < max ? n : max};
}

// Takes the width from the array type, so it fits only real arrays. A pointer into a larger
// buffer, as with the resource texts, needs the form above with its width given.
template <std::size_t N>
std::string Field(const char (&text)[N], std::size_t max = std::string::npos) {
  return Field(text, N, max);
}

// printf into a string; the texts are the tables' own.
template <typename... Args>
std::string Format(const char* format, const Args&... args) {
  // The first pass writes nothing and only returns the length. For "%s, %s" with "Doe" and "Ann"
  // that is 8, so 9 bytes are set aside.
  const int n = std::snprintf(nullptr, 0, format, args...);  // NOLINT(cppcoreguidelines-pro-type-vararg)
  if (n <= 0) return {};
  // The extra byte is for the NUL that snprintf always writes; the resize afterwards drops it from
  // the string.
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  (void)std::snprintf(out.data(), out.size(), format, args...);  // NOLINT(cppcoreguidelines-pro-type-vararg)
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The fallback must be a format with exactly two %s, surname first and then given name. It is used
// when the formatted name could not be had, so a person still appears under some name.
std::string NameOf(const KalItem& item, const std::optional<std::string>& name, const char* fallback) {
  if (name) return *name;
  return Format(fallback, Field(item.x400Name.surname).c_str(), Field(item.x400Name.givenName).c_str());
}

}  // namespace

// The comparison is exact and case-sensitive, and several spellings lead to the same language.
// Anything not listed, "english" and an empty key included, gives American.
ZwLanguage ZwLanguageOf(std::string_view key) {
  if (key == "finnish") return ZwLanguage::kFinnish;
  if (key == "deutch" || key == "deutsch" || key == "german") return ZwLanguage::kGerman;
  if (key == "portuguese") return ZwLanguage::kPortuguese;
  if (key == "french" || key == "francais") return ZwLanguage::kFrench;
  return ZwLanguage::kAmerican;
}

const char* ZwLocaleName(ZwLanguage language) {
  switch (language) {
    case ZwLanguage::kGerman: return "german";
    case ZwLanguage::kFrench: return "french";
    case ZwLanguage::kFinnish: return "finnish";
    case ZwLanguage::kPortuguese: return "portuguese";
    case ZwLanguage::kAmerican: break;
  }
  return "american";
}

const char* ZwSystemLocale(ZwLanguage language) {
  switch (language) {
    case ZwLanguage::kGerman: return "de_DE.UTF-8";
    case ZwLanguage::kFrench: return "fr_FR.UTF-8";
    case ZwLanguage::kFinnish: return "fi_FI.UTF-8";
    case ZwLanguage::kPortuguese: return "pt_PT.UTF-8";
    case ZwLanguage::kAmerican: break;
  }
  return "en_US.UTF-8";
}

// When the conversion fails, the UTC minutes come back unchanged after a log line. The mail then
// shows UTC times instead of not being sent.
std::uint32_t ZW_UTCToLocal(std::uint32_t utcMinutes, MV_TZRulesHandle rules, const char* zone) {
  std::uint32_t local = 0;
  std::uint16_t type = 0;
  const MV_Status st = MV_TZFromUTCToLocalTime(rules, zone, &local, &type, utcMinutes, nullptr, 0);
  if (st != 0) {
    WriteErrLog(ZWS_LOG, st, "ZW_UTCToLocal: MV_TZFromUTCToLocalTime");
    return utcMinutes;
  }
  return local;
}

// Converts minutes since 1991 into seconds since 1970 and formats them. Local minute 1500 is one
// day and one hour, so 1500 * 60 + 662688000 prints as 2 January 1991, 01:00. The cast to time_t
// comes before the multiplication because a 32-bit product would wrap at about 71.5 million
// minutes.
std::string ZW_LocalTimeText(std::uint32_t utcMinutes, const char* format, MV_TZRulesHandle rules,
                             const char* zone, ZwLanguage language) {
  // Broken down as UTC: the zone's shift is already in the minutes.
  const std::time_t seconds = static_cast<std::time_t>(ZW_UTCToLocal(utcMinutes, rules, zone)) * 60 + kEpoch1991;
  std::tm tm{};
  if (gmtime_r(&seconds, &tm) == nullptr) return {};
  std::array<char, 200> buffer{};
  // strftime_l returns 0 when the result does not fit the buffer, and the caller then gets an
  // empty string, not a cut one.
  const std::size_t n = strftime_l(buffer.data(), buffer.size(), format, &tm, LocaleOf(language));
  return {buffer.data(), n};
}

// Only the value 1 in this byte selects the 24-hour clock; any other value gives the 12-hour form
// with %p.
bool ZwItemWants24Hours(const KalItem& item) { return item.day.bytes[3] == 1; }
bool ZwItemWantsMail(const KalItem& item) { return (item.itemFlags & 1U) != 0; }

// Builds subject and body from the input alone and makes no database calls, so all records must
// have been read before. The creator, event, described and notified pointers are followed without
// a check and must be set.
ZwNotifyText ZwNotifyCompose(const ZwNotifyInput& in) {
  const Texts& t = TextsOf(in.language);
  const KalItem& creator = *in.creator;
  const KalEvent& event = *in.event;
  const KalInstance& described = *in.described;
  const std::string title = Field(event.title);
  ZwNotifyText out;

  // A subject is a header line: whatever a name or title holds, it stays one.
  std::string subject = Format("%s,%s %s: %s", Field(creator.x400Name.surname, 20).c_str(),
                               Field(creator.x400Name.initials).c_str(),
                               Field(creator.x400Name.givenName, 10).c_str(), Field(event.title, 40).c_str());
  std::erase_if(subject, [](char ch) { return ch == '\r' || ch == '\n'; });
  // Without the initials the parts reach at most 20 + 1 + 1 + 10 + 2 + 40 = 74 characters, so the
  // cut bites only when the initials are longer than 5. It comes after the line breaks are
  // removed, so they use up none of the 79.
  if (subject.size() > 79) subject.resize(79);
  out.subject = std::move(subject);

  std::string& b = out.body;
  b += in.notifiedForeign ? t.openingForeign : t.openingLocal;
  b += t.creatorLabel;
  b += NameOf(creator, in.creatorName, "%s, %s");
  b += '\n';
  b += Format(t.titleLine, title.c_str());

  // The clock form follows the person who receives the mail, not the creator.
  const char* timeFormat = ZwItemWants24Hours(*in.notified) ? "%H:%M" : "%I:%M %p";
  const auto text = [&](std::uint32_t minutes, const char* format) {
    return ZW_LocalTimeText(minutes, format, in.rules, in.zone, in.language);
  };
  b += t.dateLabel;
  b += text(described.start, "%x");
  b += t.startLabel;
  b += text(described.start, timeFormat);
  b += t.endLabel;
  // The end is computed in UTC minutes and converted on its own. If the zone changes its clock
  // during the event, the end shows the new offset.
  b += text(described.start + described.duration, timeFormat);

  // The list of dates appears only for two or more instances. For a single one it would merely
  // repeat the date above.
  if (in.instanceStarts.size() > 1) {
    b += t.repeatedHeading;
    for (const std::uint32_t start : in.instanceStarts) {
      b += text(start, "%x");
      b += '\n';
    }
    b += "\n\n";
  }
  // The description goes in as an argument and not as the format, so percent signs typed by a user
  // are printed as they are.
  if (in.description && !in.description->empty()) b += Format(t.descriptionLine, in.description->c_str());

  b += t.guestsHeading;
  // The first pass over the guests writes the users and only notes that something else was seen.
  // The second pass runs just in that case, so no resources heading stands above an empty list.
  bool resources = false;
  for (const ZwNotifyGuest& g : in.guests) {
    if (g.item.itemType != KAL_ITEM_USER) {
      resources = true;
      continue;
    }
    b += '\n';
    b += NameOf(g.item, g.name, "%s, %s");
    // Units are shown while each one before was: an empty unit ends them.
    for (std::size_t u = 0; u < 4; ++u) {
      const std::string unit = Field(g.item.x400Address.orgUnit[u]);
      if (unit.empty()) break;
      // A space parts the name from the first unit and slashes part the units, as in "Doe, Ann
      // sales/north".
      b += u == 0 ? ' ' : '/';
      b += unit;
    }
  }
  if (resources) {
    b += t.resourcesHeading;
    for (const ZwNotifyGuest& g : in.guests) {
      if (g.item.itemType == KAL_ITEM_USER) continue;
      b += '\n';
      b += NameOf(g.item, g.name, "%s, %s");
    }
  }
  if (event.attachment.word[2] != 0) b += t.attachmentLine;
  return out;
}

// --- The handlers ----------------------------------------------------------------

namespace {

// Opens the base, looks up the item to sign on as, then opens a scheduler session for it. On
// failure step names the call that failed. The base may already be open at that point and is not
// closed here, so the caller must close whatever handle it finds set.
MV_Status OpenOwnSession(BaseAccess** ba, std::uint16_t node, const char* ini, const char* section,
                         const char* password, std::uint32_t* level, const char** step) {
  if (MV_Status st = ZWSBaseOpenGetVersion(ba, node, ini, section, level); st != 0) {
    *step = "ZWREQ_Notify: ZWSBaseOpenGetVersion";
    return st;
  }
  XItemId op{};
  if (MV_Status st = ItemIdxGetZWS(*ba, &op); st != 0) {
    *step = "ZWREQ_Notify: ItemIdxGetZWS";
    return st;
  }
  if (MV_Status st = ZWSSchedBaseOpenForItem(*ba, &op, password, 0); st != 0) {
    *step = "ZWREQ_Notify: ZWSSchedBaseOpenForItem";
    return st;
  }
  return 0;
}

// Fetches a posted message: its text goes to the file at path, its recipients into the list and
// its sender address into the string. The file is created if needed and positioned at its end, so
// existing content is kept and the text follows it.
MV_Status MessageGet(BaseAccess* ba, std::uint32_t requestId, MV_ListHandle* recipients, std::string* sender,
                     const char* path) {
  pl::File file;
  std::uint64_t end = 0;
  if (!file.open_host(path, pl::kWrite, pl::kShareAll, pl::Disposition::kOpenAlways, pl::kModePrivate) ||
      !file.size(&end) || !file.seek(end))
    return KAL_FILE_CREATE;
  std::array<char, 205> from{};
  std::array<char, 10> password{};
  const MV_Status st = MailMessageByRequestIdGet(ba, 0, requestId, recipients, from.data(), from.size(),
                                                 password.data(), password.size(), &file);
  sender->assign(from.data(), strnlen(from.data(), from.size()));
  // The poster's password text serves only a mail system that signs on.
  volatile char* p = password.data();
  // The stores go through a volatile pointer because the buffer is not read again, and the
  // compiler could otherwise drop them.
  for (std::size_t i = 0; i < password.size(); ++i) p[i] = '\0';
  return st;
}

// Longer text is cut so that the last byte stays NUL: a 12-character text in an array of 10 keeps
// 9 characters. The array is cleared first, so nothing of an earlier value remains behind a
// shorter one.
template <std::size_t N>
void CopyTo(std::array<char, N>* to, const std::string& text) {
  to->fill('\0');
  std::memcpy(to->data(), text.data(), std::min(text.size(), N - 1));
}

// Connects each entry to its real function. An entry added to the table but not set here stays
// null, and calling it would crash.
ZwNotifyCalls MakeDefaults() {
  ZwNotifyCalls c{};
  c.sessionOpen = OpenOwnSession;
  c.sessionClose = SchedBaseClose;
  c.timeZoneForItemGet = TimeZoneForItemGet;
  c.evInstGetById = EvInstGetById;
  c.eventGetById = EventGetById;
  c.itemIdxIsInvited = ItemIdxIsInvited;
  c.timeStampGetCurrent = TimeStampGetCurrent;
  c.itemGetById = ItemGetById;
  c.itemIdxIsForeign = ItemIdxIsForeign;
  c.itemNameFormat = ItemNameFormatFromItemRec;
  c.evInstCommentGet = EvInstCommentGet;
  c.requestDelete = RequestDelete;
  c.mailMessageGet = MessageGet;
  c.sendOne = SendMailMessage;
  c.sendMany = SendMailMessageToMany;
  return c;
}

ZwNotifyCalls g_calls = MakeDefaults();

// A list the handler made, destroyed when it goes.
struct ListGuard {
  MV_ListHandle list = nullptr;
  ListGuard() = default;
  // Copying is forbidden because two guards holding one handle would destroy the list twice.
  ListGuard(const ListGuard&) = delete;
  ListGuard& operator=(const ListGuard&) = delete;
  ~ListGuard() {
    // The handle stays null when the call that should fill it was not reached, and then there is
    // nothing to destroy.
    if (list != nullptr) (void)MV_ListDestroy(&list);
  }
};

// Carries results from the writing steps up to ZWREQ_Notify. A status of 0 with written still
// false means that no mail is due, which is not an error.
struct Written {
  bool ended = false;
  bool written = false;
  KalItem notified{};
  std::string subject;
};

// Reads the guests of the described instance; the status of the last read
// or name formatting is the result (Failures of single guests do not stop
// the writing: they are logged and the guest is left out or named by the
// fallback.)
MV_Status ReadGuests(BaseAccess* ba, MV_ListHandle attendances, const KalXInstanceId& described,
                     std::vector<ZwNotifyGuest>* guests) {
  MV_Status last = 0;
  XAttendeeId id{};
  KalEventAttend attend{};
  for (MV_Status w = MV_ListGetFirst(attendances, &id, &attend); w == 0;
       w = MV_ListGetNext(attendances, &id, &attend)) {
    // Attendances of other instances are passed over; otherwise a guest of a repeating event could
    // be listed once per date.
    if (XInstanceIdCompare(id.instance, described) != 0) continue;
    ZwNotifyGuest g;
    last = g_calls.itemGetById(ba, &id.item, &g.item);
    if (last != 0) {
      WriteErrLog(ZWS_LOG, last, "Notify Process: ItemGetById (item 2)");
      // A guest deleted meanwhile is left out: its status would otherwise
      // delete the whole notification unsent.
      if (last == CAL_ITEM_NOT_FOUND) last = 0;
      continue;
    }
    std::array<char, 100> name{};
    last = g_calls.itemNameFormat(ba, &g.item, name.data(), name.size(), KAL_NAME_PLAIN);
    if (last == 0) {
      // When formatting fails the name stays unset, and the composer falls back to surname and
      // given name.
      g.name = std::string(name.data(), strnlen(name.data(), name.size()));
    } else {
      WriteErrLog(ZWS_LOG, last, "Notify Process: ItemNameFormatFromItemRec");
    }
    guests->push_back(std::move(g));
  }
  return last;
}

// Gathers what the composer needs, writes the composed body to path and hands the subject back
// through out. The caller must already have filled out->notified, since its clock preference and
// its foreign mark shape the text.
MV_Status NotifyByMail(BaseAccess* ba, const char* path, const KalItem& creator, const KalEvent& event,
                       const KalInstance& described, MV_ListHandle attendances, MV_ListHandle instances,
                       ZwLanguage language, MV_TZRulesHandle rules, const char* zone, Written* out,
                       const char** step) {
  std::vector<std::uint32_t> starts;
  // A request for a single instance comes with no list. The starts then stay empty and the body
  // shows no repeat dates.
  if (instances != nullptr) {
    KalXInstanceId id{};
    KalInstance inst{};
    for (MV_Status w = MV_ListGetFirst(instances, &id, &inst); w == 0; w = MV_ListGetNext(instances, &id, &inst))
      starts.push_back(inst.start);
  }
  // The status is ignored because only the opening sentence depends on this flag, which starts out
  // as local.
  std::uint8_t foreign = 0;
  (void)g_calls.itemIdxIsForeign(ba, &out->notified.xItemId, &foreign);

  ZwNotifyInput in;
  in.language = language;
  in.notified = &out->notified;
  in.notifiedForeign = foreign != 0;
  in.creator = &creator;
  std::array<char, 100> name{};
  if (MV_Status st = g_calls.itemNameFormat(ba, &creator, name.data(), name.size(), KAL_NAME_PLAIN); st == 0)
    in.creatorName = std::string(name.data(), strnlen(name.data(), name.size()));
  else WriteErrLog(ZWS_LOG, st, "NotifyByMail: ItemNameFormatFromItemRec");
  in.event = &event;
  in.described = &described;
  in.instanceStarts = starts;
  if (event.commentStream != 0) {
    std::string text(32769, '\0');
    std::uint32_t length = 0;
    const MV_Status st = g_calls.evInstCommentGet(ba, 0, &described.xInstanceId, text.data(),
                                                  static_cast<std::uint32_t>(text.size()), &length);
    if (st == 0) {
      // The text ends at the first NUL, at the reported length or at the buffer's end, whichever
      // comes first.
      text.resize(strnlen(text.data(), std::min<std::size_t>(length, text.size())));
      in.description = std::move(text);
    } else if (st != CAL_STREAM_NOT_FOUND && st != CAL_NO_STREAM) {
      WriteErrLog(ZWS_LOG, st, "NotifyByMail: EvInstCommentGet");
    }
  }
  std::vector<ZwNotifyGuest> guests;
  // This status is held back until the file is written. If it is not 0 it is returned at the end,
  // and ZWREQ_Notify does not send the file.
  const MV_Status st = ReadGuests(ba, attendances, described.xInstanceId, &guests);
  in.guests = guests;
  in.rules = rules;
  in.zone = zone;
  const ZwNotifyText text = ZwNotifyCompose(in);

  std::FILE* f = std::fopen(path, "w+");  // NOLINT(cppcoreguidelines-owning-memory): closed below
  if (f == nullptr) {
    *step = "NotifyByMail fopen: unable to open message file";
    return ZW_NOTIFY_FILE_FAILED;
  }
  const bool wrote = std::fwrite(text.body.data(), 1, text.body.size(), f) == text.body.size();
  // fclose comes first in the condition so that the file is closed even after a short write. Its
  // result matters because buffered data may reach the disk only here, so a full disk can show up
  // this late.
  if (std::fclose(f) != 0 || !wrote) {
    *step = "NotifyByMail: fclose unable to close message file";
    return ZW_NOTIFY_FILE_FAILED;
  }
  out->subject = text.subject;
  out->written = true;
  if (st != 0) *step = "MessageWriteInFile: ItemNotifyByMail";
  return st;
}

// Reads the event and decides whether a mail is due at all; only then is the body written. The
// checks that need no further item records come first, so an ended event costs no reads of creator
// or user.
MV_Status MessageWriteInFile(BaseAccess* ba, const KalRequest& rq, const char* path, ZwLanguage language,
                             MV_TZRulesHandle rules, const char* zone, Written* out, const char** step) {
  XEventId eventId{};
  // The request packs its target into three words: the event number, its node in the low 16 bits
  // of the second and the instance in the low 16 bits of the third. A third word of 0x00010003
  // therefore means instance 3.
  eventId.id = rq.data[0];
  eventId.nodeId = static_cast<std::uint16_t>(rq.data[1] & 0xFFFFU);
  const auto instanceId = static_cast<std::uint16_t>(rq.data[2] & 0xFFFFU);
  KalEvent event{};
  KalInstance described{};
  ListGuard instances, attendances;
  MV_Status st = 0;
  // Instance 0 stands for the whole event. In that case all instances are fetched for the list of
  // dates, and the first one supplies date, time and guests.
  if (instanceId != 0) {
    const XInstanceId id{eventId, instanceId};
    if ((st = g_calls.evInstGetById(ba, &id, &event, &described, &attendances.list)) != 0) {
      *step = "MessageWriteInFile: EvInstGetById(1)";
      return st;
    }
  } else {
    if ((st = g_calls.eventGetById(ba, &eventId, &event, &instances.list, &attendances.list)) != 0) {
      *step = "MessageWriteInFile: EventGetById(1)";
      return st;
    }
    XInstanceId first{};
    // An event without instances ends here as well, since there is nothing to describe.
    if ((st = MV_ListGetFirst(instances.list, &first, &described)) != 0) {
      *step = "MessageWriteInFile: MV_ListGetFirst (Instance)";
      return st;
    }
  }
  std::uint8_t invited = 0;
  if ((st = g_calls.itemIdxIsInvited(ba, &rq.dataXItemId, &described.xInstanceId, &invited)) != 0) {
    *step = "MessageWriteInFile: ItemIdxIsInvited";
    return st;
  }
  std::uint32_t now = 0;
  if ((st = g_calls.timeStampGetCurrent(ba, 0, &now)) != 0) {
    *step = "MessageWriteInFile: TimeStampGetCurrent(&now)";
    return st;
  }
  // The current time is in seconds and the event in minutes, both counted from the same start. An
  // event with start 70 and duration 30 ends at minute 100: at second 6059 the division gives 100
  // and it still counts as running, at 6060 it gives 101 and it has ended.
  out->ended = now / 60 > described.start + described.duration;
  // Returning 0 with nothing written lets the caller delete the request without sending a mail.
  if (invited == 0 || out->ended) return 0;
  KalItem creator{};
  if ((st = g_calls.itemGetById(ba, &event.creator, &creator)) != 0) {
    *step = "MessageWriteInFile: ItemGetById (owner)";
    return st;
  }
  if ((st = g_calls.itemGetById(ba, &rq.dataXItemId, &out->notified)) != 0) {
    *step = "MessageWriteInFile: ItemGetById (destItem)";
    return st;
  }
  // Nothing is mailed to resources or other non-users, to users without the mail flag, or to the
  // creator about their own event. These also count as success, so the request is removed.
  if (out->notified.itemType != KAL_ITEM_USER || !ZwItemWantsMail(out->notified) ||
      XItemIdCompare(rq.dataXItemId, event.creator) == 0)
    return 0;
  return NotifyByMail(ba, path, creator, event, described, attendances.list, instances.list, language, rules, zone,
                      out, step);
}

// The default "english" is not among the names ZwLanguageOf knows, so it ends at American like any
// unknown word.
ZwLanguage LanguageKey(const ZwNotifyContext& c) {
  std::array<char, 50> key{};
  // A key that cannot be read leaves the default: the notification still goes.
  (void)MV_GetProfileStr(c.ini, c.cfg->section.c_str(), "language", key.data(), key.size(), "english");
  return ZwLanguageOf(key.data());
}

}  // namespace

// Hands out the live table itself, so a replaced entry takes effect from the next call on.
// ZwNotifyCallsReset puts the real functions back.
ZwNotifyCalls& ZwNotifyCallsGet() { return g_calls; }
void ZwNotifyCallsReset() { g_calls = MakeDefaults(); }

// Besides success, these are the statuses where something the request refers to no longer exists.
// Trying again could not succeed, so the request need not wait in the queue.
bool ZwNotifyDeletes(MV_Status st) {
  return st == 0 || st == CAL_ITEM_NOT_FOUND || st == CAL_EVENT_NOT_FOUND || st == CAL_INSTANCE_NOT_FOUND ||
         st == CAL_ATTENDEE_NOT_FOUND;
}

// Works in three stages: write the body over a session of its own, send it, then delete the
// request over the caller's session c.ba. Each stage runs only if the status allows it, and step
// follows along so that the log names the call that failed.
MV_Status ZWREQ_Notify(const ZwNotifyContext& c, const KalRequest& rq) {
  const char* step = nullptr;
  MV_Status st = 0;
  ZwTempFile file;
  if ((st = TempFileName(c.tmpDir.c_str(), "NOT", &file)) != 0) step = "ZWREQ_Notify: TempFileName";
  const ZwLanguage language = LanguageKey(c);
  Written w;
  if (st == 0) {
    BaseAccess* own = nullptr;
    std::uint32_t level = 0;
    st = g_calls.sessionOpen(&own, c.localNode, c.ini, c.cfg->section.c_str(), c.password, &level, &step);
    std::array<char, KAL_TZ_NAME_SIZE> zone{};
    if (st == 0) {
      if (level == 1) {
        // At level 1 no zone is looked up and times are shown in UCT. The 4 bytes copied include
        // the NUL.
        std::memcpy(zone.data(), "UCT", 4);
      } else if ((st = g_calls.timeZoneForItemGet(own, 0, &rq.dataXItemId, zone.data())) != 0) {
        step = "TimeZoneSetDefault: TimeZoneForItemGet";
      }
    }
    if (st == 0) {
      MV_TZRules rules{c.tzRules};
      st = MessageWriteInFile(own, rq, file.name().c_str(), language, &rules, zone.data(), &w, &step);
    }
    // Tests the handle and not the status, because opening may have failed halfway with the base
    // already open. The session is closed before the mail is sent.
    if (own != nullptr) {
      const MV_Status closed = g_calls.sessionClose(&own);
      // A failed close is reported only when nothing failed earlier, so the first error is kept.
      // It also stops the sending, because st is no longer 0.
      if (st == 0 && closed != 0) {
        st = closed;
        step = "ZWREQ_Notify: SchedBaseClose";
      }
    }
  }
  if (st == 0 && !w.ended && w.written) {
    // The sender and designate sign-ons are for a mail system that signs on;
    // the Unix mail backend sends from the configured omfrom.
    ZwFileContext fc;
    fc.iniFile = c.ini;
    fc.section = c.cfg->section;
    if ((st = InitializeFBA(&fc, c.password)) != 0) {
      step = "ZWREQ_Notify: InitializeFBA";
    } else {
      fc.fileName = file.name();
      fc.mail = c.mail;
      CopyTo(&fc.subject, w.subject);
      std::string address;
      MailAddressBuild(w.notified.x400Name, w.notified.x400Address, &address);
      // The array in the context may hold a shortened address; sendOne also receives the full
      // string.
      CopyTo(&fc.destAddress, address);
      // The mail object is switched to text for this one message and back to binary below, whether
      // or not the send worked.
      if (c.mail != nullptr) c.mail->binaryData = false;
      if ((st = g_calls.sendOne(c.mail, fc, address)) != 0) {
        step = "ZWREQ_Notify: SendMailMessage (3)";
        WriteErrLogFormat(ZWS_LOG, "<%s,node %u> Tried to send to <%s,node %u>", fc.hostname.data(),
                          static_cast<unsigned>(c.localNode), address.c_str(), static_cast<unsigned>(rq.nodeId));
      }
      if (c.mail != nullptr) c.mail->binaryData = true;
    }
  }
  // A request that could not be sent stays queued for a later pass.
  if (ZwNotifyDeletes(st)) {
    // A missing record counts as settled here, so its step is cleared. The status is then replaced
    // by that of the deletion, and a request for a vanished event returns 0 once it is removed.
    if (step != nullptr && st != 0) step = nullptr;
    st = g_calls.requestDelete(c.ba, 0, &rq.requestId);
    if (st != 0) step = "ZWREQ_Notify: RequestDeleteById";
  }
  if (st != 0) WriteErrLog(ZWS_LOG, st, step != nullptr ? step : "ZWREQ_Notify");
  return st;
}

// Sends a posted message to its recipients. Unlike ZWREQ_Notify it opens no session and reads
// everything over c.ba. The subject is made from the poster's name alone, and the text goes out as
// stored, with no language or time zone applied.
MV_Status ZWREQ_MailMessage(const ZwNotifyContext& c, const KalRequest& rq) {
  const char* step = nullptr;
  MV_Status st = 0;
  ZwTempFile file;
  if ((st = TempFileName(c.tmpDir.c_str(), "MAI", &file)) != 0) step = "ZWREQ_MailMessage: TempFileName";
  ListGuard recipients;
  std::string sender;
  std::string subject;
  if (st == 0) {
    WriteErrLogFormat(ZWS_LOG, "temporary filename is %s", file.name().c_str());
    if ((st = g_calls.mailMessageGet(c.ba, rq.requestId, &recipients.list, &sender, file.name().c_str())) != 0) {
      step = "GetMailingParms: MailMessageByRequestIdGet";
    }
  }
  if (st == 0) {
    KalItem poster{};
    if ((st = g_calls.itemGetById(c.ba, &rq.xItemId, &poster)) != 0) {
      step = "GetMailingParms: ItemGetById";
    } else if (poster.itemType == KAL_ITEM_RESOURCE) {
      // A resource keeps its name and number side by side in texts, so the number starts one name
      // width after the name. Cut to 20 and 10 characters, the subject has at most 20 + 2 + 10 + 2
      // = 34.
      subject =
          Format("%s (%s) ", Field(&poster.texts[KAL_RESOURCE_NAME_AT], KAL_RESOURCE_NAME_SIZE, 20).c_str(),
                 Field(&poster.texts[KAL_RESOURCE_NAME_AT + KAL_RESOURCE_NAME_SIZE], KAL_RESOURCE_NUMBER_SIZE, 10)
                     .c_str());
    } else {
      subject = Format("%s,%s %s", Field(poster.x400Name.surname, 20).c_str(),
                       Field(poster.x400Name.givenName, 10).c_str(), Field(poster.x400Name.initials).c_str());
    }
    if (subject.size() > 80) subject.resize(80);
  }
  std::uint32_t count = 0;
  if (st == 0 && (st = MV_ListGetElemNum(recipients.list, &count)) != 0)
    step = "ZWREQ_MailMessage: MV_ListGetElemNum";
  // With no recipients nothing is sent, but the status stays 0 and the request is deleted below.
  if (st == 0 && count != 0) {
    // The plain send: under the configured omfrom, never under the sender
    // address the poster gave (that one only served a sign-on as the sender).
    ZwFileContext fc;
    fc.iniFile = c.ini;
    fc.section = c.cfg->section;
    if ((st = InitializeFBA(&fc, c.password)) != 0) {
      step = "ZWREQ_MailMessage: InitializeFBA";
    } else {
      fc.fileName = file.name();
      fc.mail = c.mail;
      CopyTo(&fc.subject, subject);
      if (c.mail != nullptr) c.mail->binaryData = false;
      if ((st = g_calls.sendMany(c.mail, fc, recipients.list)) != 0)
        step = "ZWREQ_MailMessage: SendMailMessageToMany";
      if (c.mail != nullptr) c.mail->binaryData = true;
    }
  }
  // Of the failures only a missing item, such as a deleted poster, removes the request. Any other
  // leaves it queued.
  if (st == 0 || st == CAL_ITEM_NOT_FOUND) {
    st = g_calls.requestDelete(c.ba, 0, &rq.requestId);
    // Replaces any earlier step, so a failure logged after this point names the deletion.
    step = st != 0 ? "ZWREQ_MailMessage: RequestDeleteById" : nullptr;
  }
  if (st != 0) WriteErrLog(ZWS_LOG, st, step != nullptr ? step : "ZWREQ_MailMessage");
  return st;
}
