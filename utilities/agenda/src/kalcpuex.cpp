// One run of the user agenda programs: the listing of export files, the
// import of one file into a user's agenda and the export of a user's agenda,
// each through one session on the engine's "UTL" section, and the report
// printed from the run's status.
#include "agenda/kalcpuex.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "agenda/datetext.h"
#include "cp_core.h"
#include "agenda/export_reader.h"
#include "agenda/export_writer.h"
#include "agenda/status.h"
#include "agenda/um_options.h"
#include "agenda/um_session.h"
#include "base/log.h"
#include "base/mv_date.h"
#include "base/mv_tz.h"
#include "base/ntsys.h"
#include "base/profile.h"
#include "client/events.h"
#include "client/format.h"
#include "client/items.h"
#include "client/passwords.h"
#include "client/requests.h"
#include "client/signon.h"
#include "client/status.h"
#include "client/timezone.h"
#include "pl/error.h"
#include "pl/fs.h"
#include "protocol/eng_status.h"
#include "protocol/kal_client_status.h"
#include "protocol/trn.h"

namespace {

using cpcore::Copy;
using cpcore::IdKeyValue;
using cpcore::ItemIdOf;
using cpcore::kTextSize;

constexpr cpcore::CoreNames kNames{"kalcpuex", "kalcpu", "kalcp", ""};
constexpr const char* kTimeZoneFile = "/users/kalvor/misc/timezone.ini";
// Room for the date defaults, the zone name and the NUL. The longer defaults text takes 22
// characters, which leaves 78 for the zone; snprintf cuts a longer one.
constexpr std::uint32_t kDefaultsSize = 101;
// FindUser only has to tell none, one and several apart, so a small limit is enough. ListItems
// uses its own, much larger one.
constexpr std::uint32_t kLookupMax = 10;
constexpr std::uint32_t kListMax = 64000;
constexpr std::uint32_t kListPage = 100;
// The item record's contact texts, one after the other from its start:
// address or location, employee number, phone, fax, extension, job title.
constexpr std::size_t kContactTextsSize = 221;
// The first argument of an import's date words, and of an export's.
constexpr int kImportDates = 13;
// Both follow the last fixed word: argv[12], the text of -xa, in an import and argv[6], the
// filter, in an export.
constexpr int kExportDates = 7;

// The statuses of a malformed import file, whose line is worth naming.
bool IsFileFormatStatus(MV_Status st) {
  // The status alone does not prove that the file is at fault, so Report also asks for readingFile
  // before it names a line.
  switch (st) {
    case XF_NOT_EXPORT_FILE:
    case XF_WRONG_VERSION:
    case XF_X_BAD_KEY:
    case XF_X_NO_EQUALS:
    case XF_LINE_NOT_ALLOWED:
    case XF_BAD_NUMBER:
    case XF_DATE_UNKNOWN_MONTH:
    case XF_DATE_KEY_MISSING:
    case XF_DATE_NO_EQUALS:
    case XF_DATE_UNKNOWN_KEY:
    case XF_DATE_BAD_TIME_CHAR:
    case XF_DATE_DEFAULTS_FIELDS:
    case DT_HOUR_RANGE:
    case DT_MINUTE_RANGE:
    case DT_SECOND_RANGE:
    case MV_DATE_BAD_DAY:
    case MV_DATE_BAD_MONTH: return true;
    default: return false;
  }
}

// The agenda's own texts are tried first, and the base table describes what they do not know.
std::string Sentence(MV_Status st) {
  if (const MV_StatusText* row = MV_StatusTextFind(AgendaStatusTexts(), st)) return row->sentence;
  return MV_StatusDescribe(st, {MV_BaseStatusTexts()});
}

// The listing mode: one or two lines per export file.
MV_Status ListFiles(int argc, char** argv) {
  return cpcore::ListFiles(argc, argv, "X400 name/X400 address", "Kalcpuex: KalUserImportGetInfo",
                           [](const char* name, const KalItem& item) {
                             char shortForm[kTextSize] = {};
                             char fullForm[kTextSize] = {};
                             MV_Status st = 0;
                             // The listing formats without a session, hence the null.
                             if ((st = Kalcpu_FormatItem(nullptr, shortForm, &item, false)) != 0 ||
                                 (st = Kalcpu_FormatItem(nullptr, fullForm, &item, true)) != 0)
                               return st;
                             std::printf("%-20s %s\n", name, shortForm);
                             const std::size_t shortLength = std::strlen(shortForm);
                             // The full form begins with the short one, followed by a slash. With
                             // a short form of 10 characters the second line starts at character
                             // 11, past that slash, and it is printed only if something follows
                             // there.
                             if (std::strlen(fullForm) > shortLength + 1)
                               std::printf("%-20s %s\n", "", fullForm + shortLength + 1);
                             return MV_Status{0};
                           });
}

// What one import or export run holds from step to step.
struct Run : cpcore::RunBase {
  bool readingFile = false;  // a failure now is the import file's
  char filter[kTextSize] = {};
  char userName[kTextSize] = {};
  XItemId user{};
  KalItem userRecord{};
  // Counted by KalUserImport for records that fail without ending the import. A count above 0
  // turns a successful run into CPU_RECORDS_FAILED.
  std::uint32_t failedRecords = 0;
};

MV_Status Fail(MV_Status st, const char* step) { return MV_LogFailure(MASTER_LOG, st, step); }

// Finds the user that the filter names; r.matches says how many matched.
MV_Status FindUser(Run& r) {
  r.matches = 0;
  // Report tells by an empty name that no record was found, and then prints the filter instead.
  r.userName[0] = '\0';
  if (MV_Status st = cpcore::FilterCheck(r.filter, 'S', FillItemStruct)) return st;
  const char* idValue = IdKeyValue(r.filter);
  // "ID=*" asks for everybody. It is rewritten as "S=*", the very text that ListItems compares
  // against to list all users, and the search below takes over.
  if (idValue != nullptr && idValue[0] == '*') {
    Copy(r.filter, "S=*", sizeof r.filter);
    idValue = nullptr;
  }

  bool haveRecord = false;
  // Only an export looks the ID up directly. An import goes by the X.400 filter even if that has
  // an ID.
  if (!r.importing && idValue != nullptr) {
    XItemId id{0, r.ba->nodeId};
    // A value that is no item id ends the lookup here, before the engine is asked.
    if (!ItemIdOf(idValue, &id.itemId)) return CPU_NO_SUCH_USER;
    const MV_Status st = ItemGetById(r.ba, &id, &r.userRecord);
    if (st != 0 && st != CAL_ITEM_NOT_FOUND) return Fail(st, "kalcpuex: ItemGetById(1)");
    // An item of another type counts as a record but not as a match. Its name is still filled in
    // below, so the report can say which name does not exist as a user.
    haveRecord = st == 0;
    if (haveRecord && r.userRecord.itemType == KAL_ITEM_USER) {
      r.user = id;
      r.matches = 1;
    }
  } else {
    std::uint32_t set = 0;
    std::uint8_t more = 0;
    MV_Status st = ItemSelectByX400(r.ba, 0, r.filter, UM_USER_SEARCH_MASK, kLookupMax, &set, &r.matches, &more);
    if (st != 0) return Fail(st, "kalcpuex: ItemSelectByX400");
    MV_ListHandle page = nullptr;
    // Just a single match is fetched. With none or several there is no record, and userName stays
    // empty.
    if (r.matches == 1) {
      std::uint8_t end = 0;
      st = ItemEnum(r.ba, KAL_ENUM_FIRST, 0, set, kLookupMax, &page, &end);
      if (st != 0) st = Fail(st, "kalcpuex: ItemEnum");
      KalItem first{};
      if (st == 0 && (st = MV_ListGetFirst(page, &r.user, &first)) != 0)
        st = Fail(st, "kalcpuex: MV_ListGetFirst");
      // The list gives the id, and the full record is then read by it, as the name and the copying
      // steps need it.
      if (st == 0 && (st = ItemGetById(r.ba, &r.user, &r.userRecord)) != 0)
        st = Fail(st, "kalcpuex: ItemGetById(2)");
      haveRecord = st == 0;
    }
    // The set and the list are released whatever happened above, which is why the failures in
    // between set st and do not return. A failed delete is only logged.
    const MV_Status deleted = SetDeleteById(r.ba, 0, set);
    if (deleted != 0) (void)Fail(deleted, "kalcpuex: SetDeleteById");
    if (page != nullptr) (void)MV_ListDestroy(&page);
    if (st != 0) return st;
  }
  if (haveRecord) {
    if (MV_Status st = ItemFormat(r.ba, r.userName, sizeof r.userName, "%NA", &r.userRecord))
      return Fail(st, "kalcpuex: ItemFormat");
  }
  return cpcore::MatchOutcome(r);
}

// Makes the user that the filter names, with the contact texts of the file.
MV_Status AddUser(Run& r) {
  const MV_Status st = cpcore::AddItem(
      kNames, r.ba, KAL_ITEM_USER, r.filter, FillItemStruct,
      [&](KalItem* rec) { std::memcpy(rec->texts, r.header.texts, kContactTextsSize); }, &r.userRecord, &r.user);
  // The new record is not used for the message after a failure. The name is read from a copy of
  // the filter, because the parser may write into its text, and an unreadable filter leaves the
  // probe empty or partly filled.
  KalItem probe{};
  if (st != 0) {
    char filter[kTextSize];
    Copy(filter, r.filter, sizeof filter);
    (void)FillItemStruct(filter, &probe);
  }
  if (ItemFormat(r.ba, r.userName, sizeof r.userName, "%NA", st == 0 ? &r.userRecord : &probe) != 0)
    Copy(r.userName, r.filter, sizeof r.userName);
  if (st == 0) {
    std::printf("%s: added \"%s\" to node %i\n", r.program, r.userName, r.nodeId);
  } else {
    std::printf("%s: FAILED to add \"%s\" to node %i\n", r.program, r.userName, r.nodeId);
  }
  return st;
}

cpcore::CopyJob JobOf(Run& r) { return {kNames, r.program, r.ba, r.user, &r.userRecord, r.dates, r.dateCount}; }

MV_Status CopyIn(Run& r) {
  return cpcore::CopyIn(JobOf(r), r.add, r.header, r.userName, r.nodeId,
                        [&](std::uint32_t start, std::uint32_t end) {
                          // The flag goes up before the import and comes down only on success, so
                          // after a failure Report knows to name the line in the file.
                          r.readingFile = true;
                          const MV_Status st =
                              KalUserImport(&r.importStream, r.ba, &r.user, start, end, &r.failedRecords);
                          if (st != 0) return Fail(st, "kalcpuex: KalUserImport");
                          r.readingFile = false;
                          return MV_Status{0};
                        });
}

MV_Status CopyOut(Run& r) {
  // The name is passed twice because there is no separate masked text here, unlike in the resource
  // program.
  return cpcore::CopyOut(JobOf(r), r.stream, r.file, {"agenda", r.userName, r.userName},
                         [&](std::uint32_t start, std::uint32_t end) {
                           const MV_Status s =
                               KalUserExport(r.stream.fp, 0, r.ba, &r.user, start, end, r.holidays ? 1 : 0);
                           return s != 0 ? Fail(s, "kalcpuex: KalUserExport") : 0;
                         });
}

// The import's filter: the file's user, renamed by -xn, -xa and -xm.
MV_Status ImportFilter(Run& r, char** argv) {
  // The changes apply in a fixed order: -xn replaces the name, -xa the address, and -xm comes
  // last, so it has the final word on a field that they also set.
  KalItem item = r.header;
  char text[kTextSize];
  if (argv[9][0] == 'T') {
    // The text is read into an empty item and the name is then taken over whole, so nothing of the
    // file's name survives. With "S=Doe/G=Al" in the file, an -xn of "S=Roe" leaves no given name,
    // whereas -xm is read over the file's own item.
    KalItem name{};
    Copy(text, argv[10], sizeof text);
    if (MV_Status st = FillItemStruct(text, &name)) return st;
    item.x400Name = name.x400Name;
  }
  if (argv[11][0] == 'T') {
    KalItem address{};
    Copy(text, argv[12], sizeof text);
    if (MV_Status st = FillItemStruct(text, &address)) return st;
    item.x400Address = address.x400Address;
  }
  if (argv[7][0] == 'T') {
    Copy(text, argv[8], sizeof text);
    if (MV_Status st = FillItemStruct(text, &item)) return st;
  }
  return Kalcpu_FormatItem(r.ba, r.filter, &item, true);
}

// Prints the run's report; answers the status that the run ends with.
MV_Status Report(Run& r, MV_Status st) {
  switch (st) {
    case CPU_DONE_QUIETLY: return 0;
    // An existing user and a missing one are told to the person and end with 0. The true status
    // still reaches the caller through outcome.
    case CPU_USER_EXISTS: std::printf("%s: \"%s\" already exists\n", r.program, r.userName); return 0;
    case CPU_NO_SUCH_USER:
      if (r.userName[0] != '\0') {
        std::printf("%s: \"%s\" does not exist\n", r.program, r.userName);
      } else {
        std::printf("%s: no items matching the filter \"%s\"\n", r.program, r.filter);
      }
      return 0;
    case CPU_SEVERAL_USERS:
      std::printf("%s: don't know which of the following users to select\n", r.program);
      // Here the listing's status is the answer, so a run that found several users ends with 0
      // once they are printed.
      return ListItems(r.ba, r.filter);
    case CPU_FILTER_NO_SURNAME: std::printf("kalcpuex: you must specify the SurName of the user to copy"); break;
    case XF_USER_INI_VALUE:
      // The password is never shown: the person knows it.
      std::printf("kalcpuex: error found in \"user.ini\", to see error: kaluser -s %s %i %s", "GEN", r.nodeId,
                  r.password[0] != '\0' ? "<password>" : "");
      break;
    default: (void)cpcore::ReportCommon(kNames, st, r.filter, r.file); break;
  }
  // This adds a second line for a malformed import file. It can follow only the cases that break,
  // as the others have returned. An empty file name stands for standard input.
  if (r.readingFile && IsFileFormatStatus(st)) {
    std::printf("%s: \"%s\", line %" PRIu64 ": %s\n", r.program, r.file[0] != '\0' ? r.file : "standard input",
                r.importStream.line, Sentence(st).c_str());
  }
  return st;
}

MV_Status ImportOrExport(int argc, char** argv, MV_Status* outcome) {
  Run r;
  r.importing = argv[1][0] == 'I';
  r.program = r.importing ? "kalcpinu" : "kalcpoutu";
  using cpcore::IsFlagWord;
  // The count is tested first so that the flags can be read. Each of the flags at 7, 9 and 11 is
  // followed by its text at 8, 10 and 12, the texts of -xm, -xn and -xa.
  if (argc < (r.importing ? 15 : 8) || (r.importing && (!IsFlagWord(argv[6]) || !IsFlagWord(argv[7]) ||
                                                        !IsFlagWord(argv[9]) || !IsFlagWord(argv[11])))) {
    if (outcome != nullptr) *outcome = CPU_USAGE;
    // Nothing is open yet, so there is no session to close.
    return Report(r, CPU_USAGE);
  }
  cpcore::RunWordsRead(argc, argv, r.importing ? kImportDates : kExportDates, &r);
  if (!r.importing) Copy(r.filter, argv[6], sizeof r.filter);

  MV_Status st = r.importing ? cpcore::OpenImport(r.file, &r.stream) : cpcore::OpenExport(r.file, &r.stream);
  if (st == 0) {
    // Only the file on standard output must stay clean.
    if (r.stream.fp != stdout) std::printf("%s: working, please wait...\n", r.program);
    // The file is already open at this point, so a bad file name does not cost a sign-on.
    st = cpcore::Connect(kNames, r.host, r.nodeId, r.password, &r.ba);
    if (st == 0 && r.importing) {
      r.importStream = ImportStream{r.stream.fp, 0};
      // A failure while the header is read is the file's. The flag is lowered before ImportFilter,
      // whose failures come from the command's words.
      r.readingFile = true;
      if ((st = KalUserImportGetInfo(&r.importStream, &r.header, nullptr, 0, nullptr, nullptr, nullptr)) != 0) {
        st = Fail(st, "kalcpuex: KalUserImportGetInfo");
      } else {
        r.readingFile = false;
        st = ImportFilter(r, argv);
      }
    }
    if (st == 0) st = FindUser(r);
    // An import without a match makes the user first; CopyIn then works on the id that AddUser
    // stored in r.user.
    if (st == 0 && r.importing && r.matches == 0) st = AddUser(r);
    if (st == 0) st = r.importing ? CopyIn(r) : CopyOut(r);
    // Records that failed matter only if the run went well otherwise; an earlier failure keeps its
    // own status.
    if (st == 0 && r.failedRecords > 0) st = CPU_RECORDS_FAILED;
  }
  if (outcome != nullptr) *outcome = st;
  // The report is the person's: a failure that only the exit code carries
  // prints nothing more.
  const MV_Status reported = st == CPU_RECORDS_FAILED ? 0 : Report(r, st);
  cpcore::RunSessionClose(kNames, &r);
  return reported;
}

}  // namespace

MV_Status CreateIniFile(const char* fileName, const char* section, int nodeId, const char* host) {
  // An existing file of that name is emptied, and its other sections are lost.
  FILE* f = pl::fopen_native(fileName, "w");
  if (f == nullptr) return CPU_INI_OR_TZ_OPEN;
  const bool written = std::fprintf(f, "[%s]\n", section) >= 0 && std::fprintf(f, " host = %s\n", host) >= 0 &&
                       std::fprintf(f, " nodeId = %i\n", nodeId) >= 0;
  // The file is closed before the results are judged, so it does not stay open after a failed
  // write. The result of fclose counts too, since buffered text may reach the disk only then.
  const bool closed = std::fclose(f) == 0;
  return written && closed ? MV_Status{0} : MV_Status{CPU_INI_OR_TZ_OPEN};
}

MV_Status ListItems(BaseAccess* ba, const char* filter) {
  std::uint32_t set = 0, count = 0;
  std::uint8_t more = 0;
  // "S=*" selects the users without a count limit, while other filters stop at kListMax.
  MV_Status st = std::strcmp(filter, "S=*") == 0
                     ? ItemSelect(ba, 0, 0, UM_USER_SEARCH_MASK, &set, &count)
                     : ItemSelectByX400(ba, 0, filter, UM_USER_SEARCH_MASK, kListMax, &set, &count, &more);
  if (st != 0) return Fail(st, "ListItems: ItemSelect");
  MV_ListHandle page = nullptr;
  std::uint8_t end = 0;
  for (std::uint32_t step = KAL_ENUM_FIRST; st == 0 && end == 0; step = KAL_ENUM_NEXT) {
    // The same list takes the next page, so it is emptied first. The break leaves st set and still
    // passes the clean-up below.
    if (page != nullptr && (st = MV_ListDeleteAll(page)) != 0) break;
    if ((st = ItemEnum(ba, step, 0, set, kListPage, &page, &end)) != 0) {
      st = Fail(st, "ListItems: ItemEnum");
      break;
    }
    XItemId id{};
    KalItem item{};
    for (MV_Status got = MV_ListGetFirst(page, &id, &item); got == 0; got = MV_ListGetNext(page, &id, &item)) {
      char text[kTextSize] = {};
      // This break leaves the inner loop only; the non-zero st then ends the outer one.
      if ((st = Kalcpu_FormatItem(ba, text, &item, true)) != 0) break;
      std::printf(". %s/ID=%i\n", text, id.itemId);
    }
  }
  const MV_Status deleted = SetDeleteById(ba, 0, set);
  if (deleted != 0) (void)Fail(deleted, "ListItems: SetDeleteById");
  if (page != nullptr) (void)MV_ListDestroy(&page);
  return st;
}

MV_Status ParseDateCLArgs(char** words, int count, std::uint32_t* start, std::uint32_t* end, BaseAccess* ba,
                          const KalItem* item) {
  *start = cpcore::kWholeStart;
  *end = cpcore::kWholeEnd;
  // The start words run to the first "--", the end words to the next.
  int startCount = 0;
  while (startCount < count && std::strcmp(words[startCount], "--") != 0) ++startCount;
  // Without a "--" the end words start past the last word, so none are left. With "1", "May",
  // "--", "3", "May" startCount is 2, the end words begin at index 3 and both counts are 2. Words
  // after a second "--" are ignored.
  char** endWords = startCount < count ? words + startCount + 1 : words + count;
  const int left = static_cast<int>(words + count - endWords);
  int endCount = 0;
  while (endCount < left && std::strcmp(endWords[endCount], "--") != 0) ++endCount;
  // Without any date words the whole range stands, and neither the time zone file nor the engine
  // is needed.
  if (startCount == 0 && endCount == 0) return 0;

  MV_TZRulesHandle rules = nullptr;
  MV_Status st = MV_TZRulesCreate(&rules, kTimeZoneFile, nullptr);
  if (st != 0) {
    (void)Fail(st, "ParseDateCLArgs: MV_TZRulesCreate");
    // The rules file that cannot be opened gets the program's own status; other failures pass
    // through as they are.
    return st == PROFILE_OPEN_FAILED ? CPU_INI_OR_TZ_OPEN : st;
  }
  // The zone of the agenda's owner fills the open "Z=" of the defaults, so words that name no zone
  // are read in that one.
  char zone[KAL_TZ_NAME_SIZE] = {};
  if ((st = TimeZoneForItemGet(ba, 0, &item->xItemId, zone)) != 0)
    st = Fail(st, "ParseDateCLArgs: TimeZoneForItemGet");
  auto convert = [&](char** w, int n, const char* defaults, std::uint32_t* time, MV_Status invalid) {
    char text[kDefaultsSize];
    std::snprintf(text, sizeof text, "%s%s", defaults, zone);
    MV_Status s = DateFieldDefaults(n, w, time, text, rules);
    // These statuses also occur for a bad date inside an import file. They are renamed to say that
    // the start or the end on the command line is wrong.
    if (s == XF_DATE_UNKNOWN_MONTH || s == XF_DATE_BAD_TIME_CHAR || s == MV_DATE_BAD_DAY || s == MV_DATE_BAD_MONTH)
      s = invalid;
    return s != 0 ? Fail(s, "ParseDateCLArgs: DateFieldDefaults") : 0;
  };
  // A start without a time means the beginning of the day, and an end without one means 23:59:59,
  // so giving the same day twice covers that day. A side without words keeps the limit of the
  // whole range.
  if (st == 0 && startCount > 0)
    st = convert(words, startCount, "T=00:00/M=/D=/Y=/Z=", start, XF_DATE_START_INVALID);
  if (st == 0 && endCount > 0)
    st = convert(endWords, endCount, "T=23:59:59/M=/D=/Y=/Z=", end, XF_DATE_END_INVALID);
  (void)MV_TZRulesDestroy(&rules);
  // Equal times are accepted. After a failure start and end may already be changed, so they count
  // only when the status is 0.
  if (st == 0 && *end < *start) st = Fail(XF_DATE_END_BEFORE_START, "ParseDateCLArgs: end before start");
  return st;
}

MV_Status kalcpuex(int argc, char** argv, MV_Status* outcome) {
  if (outcome != nullptr) *outcome = 0;
  const MV_Status logging = um_EnableLogging(argc, argv);
  MV_Status st = 0;
  MV_Status before = 0;
  const bool copies = argc >= 2 &&
                      (argv[1][0] == 'I' || std::strcmp(argv[1], "E") == 0 || std::strcmp(argv[1], "EH") == 0);
  if (copies) {
    // The outcome goes through a local and is handed on only if the caller asked for it. It can
    // differ from st, for example when records failed.
    st = ImportOrExport(argc, argv, &before);
    if (outcome != nullptr) *outcome = before;
    if (logging == 0) (void)um_DisableLogging();
    return st;
  }
  if (argc >= 2 && argv[1][0] == 'L') {
    st = ListFiles(argc, argv);
  } else if (argc >= 2 && std::strcmp(argv[1], "-v") == 0) {
    std::printf("%s\n", cpcore::kVersion);
  } else {
    st = CPU_USAGE;
  }
  if (outcome != nullptr) *outcome = st;
  // The test is on the status and not on the branch, so a listing that answers CPU_USAGE gets the
  // message as well. The copying modes have returned by now, after their own report.
  if (st == CPU_USAGE) std::printf("kalcpuex: usage error");
  if (logging == 0) (void)um_DisableLogging();
  return st;
}
