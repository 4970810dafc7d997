// One run of kalrmold: the arguments checked, a session signed on as the
// node's system operator, the cut-off day, the operator's confirmation, and
// then each local user that the filter selects, its old attendances and
// tasks removed one request at a time.
#include "agenda/kalrmold.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "agenda/datetext.h"
#include "agenda/kalcpuex.h"
#include "agenda/status.h"
#include "agenda/tasks.h"
#include "agenda/um_options.h"
#include "base/log.h"
#include "base/profile.h"
#include "client/attendsel.h"
#include "client/events.h"
#include "client/items.h"
#include "client/requests.h"
#include "client/signon.h"
#include "protocol/eng_status.h"
#include "protocol/trn.h"

namespace {

constexpr const char* kProgram = "kalrmold";
constexpr const char* kVersion = "A.02.53";
constexpr const char* kTitle = "version A.02.53";
constexpr const char* kIniFile = "/users/kalvor/misc/kalvor.ini";
constexpr const char* kSection = "UTL";
constexpr int kVectorWords = 7;
constexpr std::uint32_t kReportKindShort = 1;
constexpr std::uint32_t kReportKindBlock = 2;
constexpr std::uint32_t kItemIncludeMask = 20;
constexpr std::uint32_t kNoLimit = 0xFFFFFFFFu;
constexpr std::uint32_t kPageStep = 128;
constexpr std::uint32_t kTaskRound = 100;
constexpr std::uint32_t kMinutesPerDay = 1440;
constexpr std::uint32_t kLargestArgument = 2147483647u;
constexpr std::size_t kMostDigits = 10;
constexpr std::uint32_t kLargestNodeId = 0xFFFFu;
constexpr std::size_t kTextSize = 256;
// The engine times of a task selection: the due range is the third pair.
constexpr std::size_t kDueLow = 4;
constexpr std::size_t kDueHigh = 5;

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

MV_Status Fail(MV_Status st, const char* step) { return MV_LogFailure(MASTER_LOG, st, step); }

void Report(std::uint32_t kind, const std::string& text) { UtilErrorReport(kTitle, kind, text.c_str()); }

// What one run holds from step to step.
struct Run {
  char mode = RMOLD_MODE_ALL;
  char filter[kTextSize] = {};
  std::uint32_t days = 0;
  bool confirmed = false;
  std::uint16_t nodeId = 0;
  const char* password = "";

  BaseAccess* ba = nullptr;
  MV_Date today{};
  MV_Date cutOffDay{};
  // Entries that start at or after it, or end after it, stay.
  std::uint32_t cutOff = 0;
};

// The engine's failures that have a short text of their own.
bool ShortReport(const Run& r, MV_Status st) {
  std::string text;
  switch (st) {
    case TRN_CONNECT_FAILED: text = "Network connection error"; break;
    case CAL_NO_RIGHT: text = "security error"; break;
    case CAL_BAD_PASSWORD_TEXT: text = "invalid password error"; break;
    case CAL_NODE_NOT_SERVED: text = "invalid NodeId error"; break;
    case CAL_X400_KEY_INVALID: text = std::string("syntax error in \"") + r.filter + "\""; break;
    case PROFILE_OPEN_FAILED: text = std::string("cannot open \"") + kIniFile + "\""; break;
    default: return false;
  }
  Report(kReportKindShort, text);
  return true;
}

MV_Status OpenOnce(Run& r, std::uint32_t level, std::uint16_t wanted) {
  if (r.ba != nullptr) (void)SchedBaseClose(&r.ba);
  std::uint16_t node = wanted;
  return SchedBaseOpen(&r.ba, KAL_KEEP_LOGGING | level, &node, kIniFile, kSection);
}

// Opens the node (an older engine at the older protocol level), identifies
// the program and signs on as the system operator.
MV_Status Connect(Run& r) {
  MV_Status st = OpenOnce(r, A_01_02, r.nodeId);
  if (st == CAL_DB_VERSION_UNKNOWN) st = OpenOnce(r, A_01_01, r.nodeId);
  if (st == CAL_BAD_MODE) st = OpenOnce(r, A_01_01, r.nodeId);
  if (st != 0) return Fail(st, "kalrmoldex: SchedBaseOpen");
  if ((st = ClientIdentifyToServer(r.ba, 0, kProgram, kVersion, nullptr)) != 0)
    return Fail(st, "kalrmoldex: ClientIdentifyToServer");
  XItemId sysop{};
  if ((st = ItemIdxGetSysop(r.ba, &sysop)) != 0) return Fail(st, "kalrmoldex: ItemIdxGetSysop");
  if (sysop.nodeId == 0) sysop.nodeId = r.nodeId;
  // The password travels scrambled (bit 0); the check value fills the rest.
  const char* pw = r.password[0] != '\0' ? r.password : nullptr;
  st = SchedBaseOpenForItem(r.ba, &sysop, pw, SysOpPasswordHash(pw) | KAL_SIGNON_SCRAMBLED);
  if (st != 0) return Fail(st, "kalrmoldex: SchedBaseOpenForItem(sysop)");
  return 0;
}

MV_Status Today(MV_Date* today) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return Fail(MV_DATE_NULL, "kalrmoldex: localtime_r");
  return MV_DateSet(today, static_cast<std::uint16_t>(local.tm_mday), static_cast<std::uint16_t>(local.tm_mon),
                    static_cast<std::uint16_t>(local.tm_year + 1900));
}

// A list of ids without data, destroyed with the object.
struct IdList {
  MV_ListHandle list = nullptr;
  IdList() = default;
  IdList(const IdList&) = delete;
  IdList& operator=(const IdList&) = delete;
  ~IdList() {
    if (list != nullptr) (void)MV_ListDestroy(&list);
  }
};

// A result set on the engine, deleted with the object.
struct EngineSet {
  BaseAccess* ba;
  std::uint32_t id = 0;
  explicit EngineSet(BaseAccess* b) : ba(b) {}
  EngineSet(const EngineSet&) = delete;
  EngineSet& operator=(const EngineSet&) = delete;
  ~EngineSet() {
    if (id != 0) {
      if (MV_Status st = SetDeleteById(ba, 0, id)) (void)Fail(st, "kalrmoldex: SetDeleteById");
    }
  }
};

// Reads the whole set page by page into ids (a page too small for its
// first entry is asked again, larger). The attendances are read before any
// is removed, so that the removals never move the set under the reading.
template <class Id, class Data, class Page>
MV_Status ReadSet(Page page, std::vector<std::pair<Id, Data>>* entries, const char* step) {
  std::uint32_t pageSize = kPageStep;
  std::uint8_t end = 0;
  for (std::uint32_t next = KAL_ENUM_FIRST; end == 0;) {
    MV_ListHandle list = nullptr;
    MV_Status st = page(next, pageSize, &list, &end);
    if (st == CAL_RD_PAGE_TOO_SMALL) {
      pageSize += kPageStep;
      continue;
    }
    if (st != 0) {
      if (list != nullptr) (void)MV_ListDestroy(&list);
      return Fail(st, step);
    }
    Id id{};
    Data data{};
    for (MV_Status got = MV_ListGetFirst(list, &id, &data); got == 0; got = MV_ListGetNext(list, &id, &data))
      entries->emplace_back(id, data);
    if (list != nullptr) (void)MV_ListDestroy(&list);
    next = KAL_ENUM_NEXT;
  }
  return 0;
}

// Removes one old attendance of the item; *removed says whether it went.
// The engine refuses a node-wide holiday's single attendance: its owner's
// instance goes whole, anybody else's attendance stays.
MV_Status AttendanceRemove(Run& r, const KalEventAttend& att, const XItemId& item, bool* removed) {
  *removed = false;
  const XEventId event = att.xAttendeeId.instance.event;
  const std::uint16_t instance = att.xAttendeeId.instance.instanceId;
  MV_Status st = EventDeleteById(r.ba, 0, &event, &instance, &item);
  if (st == 0) {
    *removed = true;
    return 0;
  }
  if (st != CAL_EV_CLASS2_ATTENDEES) return Fail(st, "kalrmoldex: EventDeleteById(attendance)");
  KalEvent record{};
  if ((st = EventGetById(r.ba, &event, &record, nullptr, nullptr)) != 0)
    return Fail(st, "kalrmoldex: EventGetById");
  if (record.owner.itemId != item.itemId || record.owner.nodeId != item.nodeId) return 0;
  if ((st = EventDeleteById(r.ba, 0, &event, &instance, nullptr)) != 0)
    return Fail(st, "kalrmoldex: EventDeleteById(instance)");
  *removed = true;
  return 0;
}

MV_Status EventsRemove(Run& r, const XItemId& item, MV_ListHandle items, std::uint32_t* count) {
  *count = 0;
  // Nothing lies before a cut-off at the engine's first minute; a window
  // end of 0 would be read as no end at all.
  if (r.cutOff <= 1) return 0;
  EngineSet set(r.ba);
  std::uint32_t found = 0;
  std::uint8_t limited = 0;
  // The window's end is inclusive: the last minute before the cut-off day.
  MV_Status st = AttendSelectExt(r.ba, 0, 0, 0, 0, 0, r.ba->nodeId, 0, r.cutOff - 1, 0, 0, items, kNoLimit,
                                 &set.id, &found, &limited);
  if (st == CAL_ITEM_NOT_FOUND) return 0;
  if (st != 0) return Fail(st, "kalrmoldex: AttendSelectExt");
  if (found == 0) return 0;
  std::vector<std::pair<XAttendeeId, KalEventAttend>> attendances;
  st = ReadSet<XAttendeeId, KalEventAttend>(
      [&](std::uint32_t step, std::uint32_t pageSize, MV_ListHandle* list, std::uint8_t* end) {
        return AttendEnum(r.ba, step, 0, set.id, pageSize, nullptr, nullptr, list, end);
      },
      &attendances, "kalrmoldex: AttendEnum");
  if (st != 0) return st;
  for (const auto& [id, att] : attendances) {
    // An attendance that runs into the cut-off day is not old yet.
    if (static_cast<std::uint64_t>(att.start) + att.duration > r.cutOff) continue;
    bool removed = false;
    if ((st = AttendanceRemove(r, att, item, &removed)) != 0) return st;
    if (removed) ++*count;
  }
  return 0;
}

// The tasks of the tree under root (root included or not, the same for
// both counts): all of them, and those due before the cut-off.
MV_Status TreeIsOld(Run& r, const XTaskId& root, bool* old) {
  std::uint32_t counts[2] = {};
  for (int pass = 0; pass < 2; ++pass) {
    std::array<std::uint32_t, 10> times{};
    if (pass == 1) {
      times[kDueLow] = 1;
      times[kDueHigh] = r.cutOff - 1;
    }
    EngineSet set(r.ba);
    std::uint8_t more = 0;
    const MV_Status st = TaskSelectExt(r.ba, 0, 0, 0, nullptr, &root, nullptr, nullptr, nullptr, nullptr, times,
                                       {}, 0, &set.id, &counts[pass], &more);
    if (st != 0) return Fail(st, "kalrmoldex: TaskSelectExt(tree)");
  }
  *old = counts[0] == counts[1];
  return 0;
}

MV_Status TasksRemove(Run& r, const XItemId& item, std::uint32_t* count) {
  *count = 0;
  if (r.cutOff <= 1) return 0;
  // A task without a due date (0) is never old; the due range is
  // inclusive.
  std::array<std::uint32_t, 10> times{};
  times[kDueLow] = 1;
  times[kDueHigh] = r.cutOff - 1;
  for (bool again = true; again;) {
    EngineSet set(r.ba);
    std::uint32_t found = 0;
    std::uint8_t more = 0;
    MV_Status st = TaskSelectExt(r.ba, 0, 0, 0, &item, nullptr, nullptr, nullptr, nullptr, nullptr, times, {},
                                 kTaskRound, &set.id, &found, &more);
    if (st != 0) return Fail(st, "kalrmoldex: TaskSelectExt");
    if (found == 0) break;
    std::vector<std::pair<XTaskId, KalTsk>> tasks;
    st = ReadSet<XTaskId, KalTsk>(
        [&](std::uint32_t step, std::uint32_t pageSize, MV_ListHandle* list, std::uint8_t* end) {
          return TaskEnum(r.ba, step, 0, set.id, pageSize, list, end);
        },
        &tasks, "kalrmoldex: TaskEnum");
    if (st != 0) return st;
    std::uint32_t removedNow = 0;
    for (const auto& [id, task] : tasks) {
      // A task takes its sub-tasks with it: only a tree that is old all
      // through goes.
      if (task.subTaskCount != 0) {
        bool old = false;
        if ((st = TreeIsOld(r, id, &old)) != 0) {
          if (st == CAL_TSK_NOT_FOUND) continue;  // gone with its parent
          return st;
        }
        if (!old) continue;
      }
      st = TaskDeleteById(r.ba, 0, &id);
      if (st == CAL_TSK_NOT_FOUND) continue;  // gone with its parent
      if (st != 0) return Fail(st, "kalrmoldex: TaskDeleteById");
      ++removedNow;
    }
    *count += removedNow;
    // Another round only while this one took something away: the tasks
    // kept would otherwise be selected again and again.
    again = more != 0 && removedNow > 0;
  }
  return 0;
}

std::string Deleted(std::uint32_t count) { return std::to_string(count) + " deleted"; }

MV_Status ItemsWalk(Run& r) {
  EngineSet items(r.ba);
  std::uint32_t count = 0;
  std::uint8_t more = 0;
  MV_Status st = ItemSelectByX400(r.ba, 0, r.filter, kItemIncludeMask, kNoLimit, &items.id, &count, &more);
  if (st != 0) return Fail(st, "kalrmoldex: ItemSelectByX400");
  if (count == 0) {
    std::printf("kalrmold: no items on node %d matching the filter \"%s\"\n", r.ba->nodeId, r.filter);
    return 0;
  }
  switch (r.mode) {
    case RMOLD_MODE_ALL: std::printf("\n\n%-37s %-20s %-20s\n", "X400 NAME", "EVENTS", "TASKS"); break;
    case RMOLD_MODE_EVENTS: std::printf("\n\n%-39s %-39s\n", "X400 NAME", "EVENTS"); break;
    default: std::printf("\n\n%-39s %-39s\n", "X400 NAME", "TASKS"); break;
  }
  std::printf("%s\n", std::string(79, '-').c_str());
  std::uint8_t end = 0;
  for (std::uint32_t step = KAL_ENUM_FIRST; end == 0; step = KAL_ENUM_NEXT) {
    MV_ListHandle page = nullptr;
    st = ItemEnum(r.ba, step, 0, items.id, 1, &page, &end);
    XItemId id{};
    KalItem item{};
    const MV_Status got = st == 0 ? MV_ListGetFirst(page, &id, &item) : st;
    if (page != nullptr) (void)MV_ListDestroy(&page);
    if (st != 0) return Fail(st, "kalrmoldex: ItemEnum");
    if (got != 0 || id.nodeId != r.ba->nodeId) continue;
    const std::string name = std::string(item.x400Name.surname) + "," + item.x400Name.givenName;
    IdList list;
    if (MV_ListCreate(&list.list, sizeof(XItemId), 0, MV_LIST_NODATA, nullptr, nullptr) != 0 ||
        MV_ListAddTo(list.list, &id, nullptr) != 0)
      return Fail(UM_NO_MEMORY, "kalrmoldex: item list");
    std::uint32_t events = 0, tasks = 0;
    if (r.mode != RMOLD_MODE_TASKS && (st = EventsRemove(r, id, list.list, &events)) != 0) return st;
    if (r.mode != RMOLD_MODE_EVENTS && (st = TasksRemove(r, id, &tasks)) != 0) return st;
    switch (r.mode) {
      case RMOLD_MODE_ALL:
        std::printf("%-37s %-20s %-20s\n", name.c_str(), Deleted(events).c_str(), Deleted(tasks).c_str());
        break;
      case RMOLD_MODE_EVENTS: std::printf("%-39s %-39s\n", name.c_str(), Deleted(events).c_str()); break;
      default: std::printf("%-39s %-39s\n", name.c_str(), Deleted(tasks).c_str()); break;
    }
    std::fflush(stdout);
  }
  return 0;
}

// Checks the vector's words into the run: 0, or the failure reported.
MV_Status ArgumentsRead(int argc, char** argv, Run& r) {
  if (argc != kVectorWords || argv == nullptr || argv[1] == nullptr || std::strlen(argv[1]) != 1 ||
      std::strchr("AET", argv[1][0]) == nullptr) {
    Report(kReportKindBlock, "kalrmold: usage: kalrmoldex A|E|T|N numOfDay nodeId password");
    return RMOLD_FAILURE;
  }
  for (int i = 2; i < kVectorWords; ++i) {
    if (argv[i] == nullptr) {
      Report(kReportKindBlock, "kalrmold: usage: kalrmoldex A|E|T|N numOfDay nodeId password");
      return RMOLD_FAILURE;
    }
  }
  r.mode = argv[1][0];
  std::snprintf(r.filter, sizeof r.filter, "%s", argv[2]);
  FilterUpperCase(r.filter);
  r.confirmed = argv[4][0] == 'T';
  r.password = argv[6];
  if (NumericArgCheck(argv[3]) == 0) {
    Report(kReportKindBlock, std::string("Non-numeric numOfDays argument '") + argv[3] + "'");
    return RMOLD_FAILURE;
  }
  if (!NumericArgValue(argv[3], &r.days)) return RMOLD_FAILURE;
  if (NumericArgCheck(argv[5]) == 0) {
    Report(kReportKindBlock, std::string("Non-numeric nodeId argument '") + argv[5] + "'");
    return RMOLD_FAILURE;
  }
  std::uint32_t node = 0;
  if (!NumericArgValue(argv[5], &node)) return RMOLD_FAILURE;
  // A node id that does not fit would name another node.
  if (node > kLargestNodeId) {
    Report(kReportKindBlock, std::string("Numeric argument [") + argv[5] + "] is much too large.\n");
    return RMOLD_FAILURE;
  }
  r.nodeId = static_cast<std::uint16_t>(node);
  if (r.days < RMOLD_MIN_DAYS) {
    Report(kReportKindBlock, "numOfDays must be greater than or equal to 30.");
    return RMOLD_FAILURE;
  }
  return 0;
}

MV_Status Remove(Run& r) {
  MV_Status st = Connect(r);
  if (st == 0 && (st = Today(&r.today)) == 0) st = RmoldCutOff(&r.today, r.days, &r.cutOffDay, &r.cutOff);
  if (st != 0) return st;
  if (!r.confirmed) {
    std::printf("kalrmold: today is ");
    DatePrint(stdout, &r.today);
    std::printf("\n");
    if (DeleteConfirm(&r.cutOffDay, r.mode) == 0) return 0;
  }
  return ItemsWalk(r);
}

}  // namespace

int NumericArgCheck(const char* text) {
  for (const char* p = text; *p != '\0'; ++p)
    if (std::isdigit(static_cast<unsigned char>(*p)) == 0) return 0;
  return 1;
}

bool NumericArgValue(const char* text, std::uint32_t* value) {
  const std::size_t length = std::strlen(text);
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < length && i < kMostDigits + 1; ++i)
    v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
  if (length > kMostDigits || v > kLargestArgument) {
    Report(kReportKindBlock, std::string("Numeric argument [") + text + "] is much too large.\n");
    return false;
  }
  *value = static_cast<std::uint32_t>(v);
  return true;
}

void FilterUpperCase(char* filter) {
  char* p = filter;
  while (*p == ' ') ++p;
  bool inKey = true;
  for (; *p != '\0'; ++p) {
    if (*p == '/') {
      inKey = true;
    } else if (*p == '=') {
      inKey = false;
    } else if (inKey) {
      *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
  }
}

void DatePrint(std::FILE* stream, const MV_Date* date) {
  const char* month = date->month < 12 ? kMonths[date->month] : "";
  std::fprintf(stream, "%i %s, %i", date->day, month, date->year);
}

int DeleteConfirmOn(std::FILE* in, std::FILE* out, const MV_Date* cutOff, char mode) {
  for (;;) {
    std::fputs("\a*WARNING* Once the deletion has been performed, the deleted data cannot\n", out);
    std::fputs("   be recovered in any way; there is NO undo!\n", out);
    std::fputs("kalrmold: delete ALL ", out);
    std::fputs(mode == RMOLD_MODE_EVENTS  ? "events"
               : mode == RMOLD_MODE_TASKS ? "tasks"
                                          : "events, tasks and notes",
               out);
    std::fputs(" prior to ", out);
    DatePrint(out, cutOff);
    std::fputs("? (y/n) ", out);
    std::fflush(out);
    int c = std::fgetc(in);
    while (c == ' ' || c == '\t' || c == '\n') c = std::fgetc(in);
    if (c == EOF) return 0;
    const int answer = c;
    // The rest of the line is thrown away; anything on it spoils the answer.
    bool alone = true;
    for (c = std::fgetc(in); c != '\n' && c != EOF; c = std::fgetc(in)) alone = false;
    if (!alone) {
      if (c == EOF) return 0;
      continue;
    }
    if (answer == 'y' || answer == 'Y') return 1;
    if (std::strchr("nNqQ", answer) != nullptr) return 0;
    if (c == EOF) return 0;
  }
}

int DeleteConfirm(const MV_Date* cutOff, char mode) { return DeleteConfirmOn(stdin, stdout, cutOff, mode); }

MV_Status RmoldCutOff(const MV_Date* today, std::uint32_t numOfDays, MV_Date* cutOff, std::uint32_t* minutes) {
  *cutOff = *today;
  *minutes = 0;
  std::uint16_t todayId = 0;
  if (MV_Status st = MV_DateGetDayId(cutOff, &todayId)) return st;
  if (today->year < 1991 || numOfDays + 1 >= todayId) {
    // Day 1 is 1 January 1991: nothing lies before a cut-off there.
    (void)MV_DateSet(cutOff, 1, 0, 1991);
    return 0;
  }
  if (MV_Status st = MV_DateOffset32(cutOff, -static_cast<std::int32_t>(numOfDays))) return st;
  std::uint16_t day = 0;
  if (MV_Status st = MV_DateGetDayId(cutOff, &day)) return st;
  *minutes = static_cast<std::uint32_t>(day - 1) * kMinutesPerDay;
  return 0;
}

MV_Status kalrmoldex(int argc, char** argv) {
  const MV_Status logging = um_EnableLogging(argc, argv);
  if (logging != 0) {
    Report(kReportKindBlock, "kalrmold: um_EnableLogging");
    return RMOLD_FAILURE;
  }
  Run r;
  MV_Status st = ArgumentsRead(argc, argv, r);
  if (st == 0) {
    st = Remove(r);
    if (st != 0 && !ShortReport(r, st)) {
      char text[64];
      std::snprintf(text, sizeof text, "MORVISK ERRCODE 0x%0x -> Kalrmold", st);
      Report(kReportKindBlock, text);
      st = RMOLD_FAILURE;
    } else if (st != 0) {
      st = RMOLD_ENGINE_FAILURE;
    }
    if (r.ba != nullptr) {
      if (const MV_Status closed = SchedBaseClose(&r.ba)) (void)Fail(closed, "kalrmoldex: SchedBaseClose");
    }
  }
  std::fflush(stdout);
  (void)um_DisableLogging();
  return st;
}
