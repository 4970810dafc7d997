/*
 * Writes the agenda of one user or resource as tagged text lines: a header between '{' and '}',
 * then the event entries and, for a user, the task entries. The two exporters at the end open a
 * RunScope, which gives the helpers a shared store of item records, attendances and comments, and
 * run their work through a Step that stops at the first failure. The instance and task lists are
 * gathered before the entries are written, because the header's N line carries their counts.
 * Attended instances are selected first; owned ones the item does not attend are then added.
 */
#include "agenda/export_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "agenda/status.h"
#include "agenda/tasks.h"
#include "base/log.h"
#include "client/attendsel.h"
#include "client/events.h"
#include "client/format.h"
#include "client/instances.h"
#include "client/items.h"
#include "client/requests.h"
#include "client/status.h"
#include "protocol/eng_status.h"

namespace {

// A line is cut before it reaches this many characters.
constexpr std::size_t kLineLimit = 255;
// The X value's room, its NUL included.
constexpr std::uint32_t kXSize = 256;
constexpr std::uint32_t kAttendPage = 100;
// The room for an event page to begin with; AddOwnedNonAttendEvents raises it when the engine asks
// for more.
constexpr std::uint32_t kEventPage = 50;
constexpr std::uint32_t kTaskPage = 10;
// A finished task is one done to this percentage or beyond.
constexpr std::uint8_t kTaskDone = 100;
// Attendance selection: leave out what flag bytes 5 and 7 mark, and with
// the plain export the holiday-class events too.
constexpr std::uint32_t kSelectWithHolidays = 0x81;
// GetxItemEvents takes this one, 0x2081, when its holidays argument is 0.
constexpr std::uint32_t kSelectNoHolidays = kSelectWithHolidays | 0x2000;

// Packs the three ids into one map key: event 5 on node 2, instance 3, gives 0x0000000500020003.
// Keys stay distinct as long as the node and instance ids fit in 16 bits each.
std::uint64_t InstanceKey(const XInstanceId& id) {
  return (std::uint64_t{id.event.id} << 32) | (std::uint64_t{id.event.nodeId} << 16) | id.instanceId;
}
// Node 2, item 7 gives 0x00020007.
std::uint32_t ItemKey(const XItemId& id) { return (std::uint32_t{id.nodeId} << 16) | id.itemId; }

// What one export run has already read: every item record (or its absence)
// once, and the exported item's own attendances from the selection, so that
// ten thousand instances with the same few attendees cost no item reads.
struct ExportRun {
  // The status is kept beside the record, so that a missing item is remembered as well as a found
  // one.
  struct Read {
    MV_Status st;
    KalItem item;
  };
  std::unordered_map<std::uint32_t, Read> items;
  // Keyed by InstanceKey and filled by GetxItemEvents. An instance that is not in here was not
  // given by the selection, which does not prove that the item does not attend it.
  std::unordered_map<std::uint64_t, KalEventAttend> attended;
  // An event's comment is the one of each of its instances: by event id,
  // the text or none.
  std::unordered_map<std::uint64_t, std::optional<std::string>> comments;
};
// The store of the export now running on this thread, or null outside one. Exports on different
// threads do not share it, so it needs no lock.
thread_local ExportRun* g_run = nullptr;

// Makes its own store current for as long as it lives and then puts the former one back, so a
// nested export returns its caller's store intact. It cannot be copied because g_run holds the
// address of run_ inside this very object.
class RunScope {
 public:
  RunScope() : outer_(g_run) { g_run = &run_; }
  ~RunScope() { g_run = outer_; }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

 private:
  ExportRun run_;
  ExportRun* outer_;
};

// Reads an item through the run's store, or straight from the engine when no run is open. On a
// status other than success or "not found" *item is left as it was and nothing is stored, so the
// next call asks the engine again.
MV_Status ItemRead(BaseAccess* ba, const XItemId& id, KalItem* item) {
  if (g_run == nullptr) return ItemGetById(ba, &id, item);
  auto found = g_run->items.find(ItemKey(id));
  if (found == g_run->items.end()) {
    ExportRun::Read r{};
    r.st = ItemGetById(ba, &id, &r.item);
    // Only an answer that stays true for the run is kept.
    if (r.st != 0 && r.st != CAL_ITEM_NOT_FOUND) return r.st;
    found = g_run->items.emplace(ItemKey(id), r).first;
  }
  *item = found->second.item;
  // A stored "not found" is returned as such each time: a missing attendee of many instances costs
  // one read, yet is logged for each entry that names it.
  return found->second.st;
}

// The exported item's attendance at an instance, when the selection gave it.
const KalEventAttend* Attended(const XInstanceId& id) {
  if (g_run == nullptr) return nullptr;
  const auto found = g_run->attended.find(InstanceKey(id));
  return found == g_run->attended.end() ? nullptr : &found->second;
}

// A fixed field of a record as text, never past its end.
std::string_view Field(const char* field, std::size_t size) { return {field, strnlen(field, size)}; }

// A value that goes on one line: line breaks become blanks.
std::string OneLine(std::string_view text) {
  // Replaced one for one, so the length stays the same and a CR LF becomes two blanks.
  std::string s(text);
  std::replace(s.begin(), s.end(), '\r', ' ');
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

// Joins its arguments with single blanks: Numbers(9, 30) gives "9 30". The cast to long long makes
// byte-sized fields come out as numbers rather than characters, and 24 digits hold the longest
// value, 20 characters with its sign, so to_chars does not run out of room.
template <class... N>
std::string Numbers(N... n) {
  std::string s;
  char digits[24];
  for (long long v : {static_cast<long long>(n)...}) {
    if (!s.empty()) s += ' ';
    s.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
  }
  return s;
}

// The value is written as it is, without splitting. Text that may hold line breaks has to go
// through OneLine first, or a break would start a line without a tag.
MV_Status Line(FILE* fp, char tag, const std::string& value) { return PrintCmdLine(fp, tag, value.c_str(), 0); }

// The name of an item in M, W and attendee lines.
MV_Status ItemName(BaseAccess* ba, const KalItem& item, char* buffer, std::uint32_t size) {
  return ItemFormat(ba, buffer, size, item.itemType == KAL_ITEM_RESOURCE ? "%re" : "%sn %gn", &item);
}

void LogBad(const char* what, const XItemId& who, const char* kind, std::string_view title, const XItemId& item) {
  // A string_view need not end in a NUL, which the %s below needs, hence the copy.
  const std::string t(title);
  WriteErrLogFormat(MASTER_LOG, "Found bad %s (xitemid = (%d,%d))%s: %s\nUser: %d %d", what,
                    static_cast<std::uint32_t>(who.itemId), static_cast<std::uint32_t>(who.nodeId), kind,
                    t.c_str(), static_cast<std::uint32_t>(item.itemId), static_cast<std::uint32_t>(item.nodeId));
}

// Every element of a list, in list order.
template <class Id, class Data, class Fn>
MV_Status ForEach(MV_ListHandle list, Fn fn) {
  // The elements are copied into these two, so Id and Data must be the types the list was created
  // with. The walk ends at the first nonzero status, from the list or from fn; an fn that wants to
  // pass over an element returns 0.
  Id id{};
  Data data{};
  for (MV_Status g = MV_ListGetFirst(list, &id, &data); g != MV_LIST_END; g = MV_ListGetNext(list, &id, &data)) {
    if (g != 0) return g;
    if (MV_Status st = fn(id, data)) return st;
  }
  return 0;
}

void Destroy(MV_ListHandle* list, const char* text) {
  // A handle is still null here when an earlier step failed before its list was created.
  if (*list == nullptr) return;
  if (MV_Status st = MV_ListDestroy(list)) WriteErrLog(MASTER_LOG, st, text);
}

// Carries the status of a chain of calls. After the first failure the later steps do nothing, so
// st keeps the status of that failure and the log gets one line for it, such as "KalUserExport:
// PrintItemData".
struct Step {
  MV_Status st = 0;
  const char* caller;
  // Runs the step only while the earlier ones succeeded; logs its failure.
  template <class Fn>
  void operator()(const char* what, Fn fn) {
    if (st != 0) return;
    if ((st = fn()) != 0) WriteErrLog(MASTER_LOG, st, (std::string(caller) + ": " + what).c_str());
  }
};

void Header(Step& step, FILE* fp, const char* version, int encrypt) {
  // This opens the header; the exporter closes it with '}' after it has written the item's own
  // lines and the N line.
  step("PrintCmdLine({)", [&] { return PrintCmdLine(fp, '{', "", 0); });
  step("PrintCmdLine(F)", [&] { return PrintCmdLine(fp, 'F', KAL_EXPORT_FILE_TYPE, 0); });
  step("PrintCmdLine(V)", [&] { return PrintCmdLine(fp, 'V', version, 0); });
  step("PrintCmdLine(E)", [&] { return PrintCmdLine(fp, 'E', encrypt != 0 ? "TRUE" : "FALSE", 0); });
}

void Records(Step& step, BaseAccess* ba, FILE* fp, MV_ListHandle instances, const XItemId& item) {
  std::uint32_t count = 0;
  // The status is tested before the list is touched, since after a failed step the handle may be
  // null. An empty list gets no "Events:" heading.
  if (step.st != 0 || MV_ListGetElemNum(instances, &count) != 0 || count == 0) return;
  step("PrintCmdLine(K)", [&] { return PrintCmdLine(fp, 'K', "Events:", 0); });
  step("PrintInstanceData", [&] {
    return ForEach<XInstanceId, KalInstance>(instances, [&](const XInstanceId& id, const KalInstance&) {
      if (MV_Status st = PrintInstanceData(ba, fp, &id, &item)) return st;
      // Tag and text are both blank here, so the entries are set apart by a line of two blanks.
      return PrintCmdLine(fp, ' ', "", 0);
    });
  });
}

void TaskRecords(Step& step, BaseAccess* ba, FILE* fp, MV_ListHandle tasks, const XItemId& item) {
  std::uint32_t count = 0;
  // As in Records: no list is touched after a failure, and no heading is written without tasks.
  if (step.st != 0 || MV_ListGetElemNum(tasks, &count) != 0 || count == 0) return;
  step("PrintCmdLine(K)", [&] { return PrintCmdLine(fp, 'K', "Tasks:", 0); });
  step("PrintTaskData", [&] {
    return ForEach<XTaskId, KalTsk>(tasks, [&](const XTaskId& id, const KalTsk&) {
      if (MV_Status st = PrintTaskData(ba, fp, &id, &item)) return st;
      return PrintCmdLine(fp, ' ', "", 0);
    });
  });
}

// A buffered stream reports a failed write only when it is flushed.
void Flush(Step& step, FILE* fp) {
  // Skipped after a failed step, so the earlier status is the one reported.
  step("fflush", [&] { return std::fflush(fp) != 0 || std::ferror(fp) != 0 ? XF_WRITE_FAILED : MV_Status{0}; });
}

}  // namespace

// Writes tag, blank, text and newline: 'K' with "Events:" gives "K Events:". The ferror test also
// catches a write that failed earlier, because a stream's error mark stays set; callers that drop
// a result, such as PrintSplitLines, rely on that.
MV_Status PrintCmdLine(FILE* fp, char tag, const char* text, std::uint32_t) {
  if (std::fprintf(fp, "%c %s\n", tag, text) < 0 || std::ferror(fp) != 0) return XF_WRITE_FAILED;
  return 0;
}

// Writes the text as one or more lines with the same tag, each beginning with the prefix, which is
// not counted in the piece's length. piece is where the current line starts, lastBlank the start
// of the last run of blanks seen in it, and pos the reading point. Empty text still gives one
// line, and so does the empty rest after a final line break.
void PrintSplitLines(FILE* fp, char tag, const char* prefix, const char* text) {
  const std::string_view t(text);
  const std::string_view pre(prefix);
  std::string line;
  auto put = [&](std::size_t from, std::size_t to) {
    line.assign(pre);
    line.append(t.substr(from, to - from));
    (void)Line(fp, tag, line);
  };
  std::size_t piece = 0, lastBlank = 0, pos = 0;
  while (pos < t.size() && t[pos] == ' ') ++pos;
  for (;;) {
    while (pos < t.size() && t[pos] != ' ' && t[pos] != '\r' && t[pos] != '\n') ++pos;
    // Tested at the end of each word, so a piece of up to 254 characters goes out whole.
    if (pos - piece < kLineLimit) {
      if (pos == t.size()) {
        put(piece, pos);
        return;
      }
      if (t[pos] == ' ') {
        // The whole run of blanks is passed over while lastBlank stays at its start; a cut made
        // there leaves no blanks at the end of the line.
        lastBlank = pos;
        while (pos < t.size() && t[pos] == ' ') ++pos;
        continue;
      }
      // A line break: CR LF as one, a lone CR or LF as well, so that no
      // break reaches the file inside a value and no character is lost.
      put(piece, pos);
      pos += (t[pos] == '\r' && pos + 1 < t.size() && t[pos + 1] == '\n') ? 2 : 1;
      // lastBlank moves along with piece. Left behind or ahead, it would make the test below cut
      // at a blank outside the current line.
      piece = lastBlank = pos;
      continue;
    }
    // The word just read went past the limit, so the line ends before it. With 300 characters
    // whose last blank is at 250, the first line takes 0 to 249, the blank is dropped and the
    // second takes 251 to 299. An unbroken run of 600 gives lines of 254, 254 and 92.
    if (lastBlank > piece) {
      put(piece, lastBlank);
      pos = lastBlank;
      while (pos < t.size() && t[pos] == ' ') ++pos;
    } else {
      // No blank to cut at: the run is cut short of the limit.
      put(piece, piece + kLineLimit - 1);
      pos = piece + kLineLimit - 1;
    }
    piece = lastBlank = pos;
  }
}

void PrintItemMailAddress(BaseAccess*, FILE* fp, const char* text) { PrintSplitLines(fp, 'U', "a ", text); }

// Appends one formatted piece to a buffer that must already end in a NUL. A piece that would not
// fit together with its NUL is left out whole and 0 is returned, so the result never ends in half
// a piece.
MV_Status xItemFormatCat(BaseAccess* ba, char* buffer, std::uint32_t size, const char* format,
                         const KalItem* item) {
  char piece[kXSize];
  if (MV_Status st = ItemFormat(ba, piece, sizeof piece, format, item)) return st;
  if (std::strlen(buffer) + std::strlen(piece) < size) std::strcat(buffer, piece);
  return 0;
}

// Builds the name as "S=" and the surname, followed by the parts whose fields are not empty, in
// table order. With full 0 only the first three are considered: "S=Lee/G=Ann" against
// "S=Lee/G=Ann/C=SE" for the same item.
MV_Status FormatItem(BaseAccess* ba, char* buffer, std::uint32_t size, const KalItem* item, int full) {
  struct Piece {
    const char* format;
    const char* field;
    std::size_t size;
  };
  const KalX400Name& n = item->x400Name;
  const KalX400Address& a = item->x400Address;
  const Piece pieces[] = {
      {"/G=%gn", n.givenName, sizeof n.givenName},
      {"/I=%in", n.initials, sizeof n.initials},
      {"/X=%ge", n.generation, sizeof n.generation},
      {"/OU1=%u1", a.orgUnit[0], sizeof a.orgUnit[0]},
      {"/OU2=%u2", a.orgUnit[1], sizeof a.orgUnit[1]},
      {"/OU3=%u3", a.orgUnit[2], sizeof a.orgUnit[2]},
      {"/OU4=%u4", a.orgUnit[3], sizeof a.orgUnit[3]},
      {"/O=%or", a.organisation, sizeof a.organisation},
      {"/C=%co", a.country, sizeof a.country},
      {"/A=%d1", a.admd, sizeof a.admd},
      {"/P=%d2", a.prmd, sizeof a.prmd},
  };
  if (MV_Status st = ItemFormat(ba, buffer, size, "S=%sn", item)) return st;
  // 3 is the number of name parts at the head of the table. They have to stay there, ahead of the
  // address parts, for the short form to come out right.
  const std::size_t last = full != 0 ? std::size(pieces) : 3;
  for (std::size_t i = 0; i < last; ++i) {
    // Without this test an empty field would leave a bare "/I=" in the name.
    if (Field(pieces[i].field, pieces[i].size).empty()) continue;
    if (MV_Status st = xItemFormatCat(ba, buffer, size, pieces[i].format, item)) return st;
  }
  return 0;
}

MV_Status FormatResourceX400(BaseAccess* ba, char* buffer, std::uint32_t size, const KalItem* item) {
  if (MV_Status st = ItemFormat(ba, buffer, size, "S=%sn", item)) return st;
  if (!Field(item->x400Name.givenName, sizeof item->x400Name.givenName).empty()) {
    if (MV_Status st = ItemFormatCat(ba, buffer, size, "/G=%gn", item)) return st;
  }
  // With neither name set only the bare "S=" remains, and the result becomes empty instead. A
  // given name alone keeps its "S=" in front.
  if (std::strcmp(buffer, "S=") == 0) buffer[0] = '\0';
  return 0;
}

// Writes twelve numbers without labels, so their order is the format: seven from the display
// block, then the two ids of pair20, the item flags, and the first reminder's flag and lead.
void FormatPreferencesLine(char* buffer, std::uint32_t size, const KalItem* item) {
  KalDisplayBlock d{};
  // The day bytes are copied into the typed block as a whole; a difference in size would cut the
  // copy short or read past the field, so it stops the build.
  static_assert(sizeof d == sizeof item->day);
  std::memcpy(&d, &item->day, sizeof d);
  const std::string s = Numbers(d.labelFlags, d.startDay, d.endDay, d.display, d.timeInc, d.shownDays,
                                d.timeFormat, item->pair20.itemId, item->pair20.nodeId, item->itemFlags,
                                item->reminder[0].flag, item->reminder[0].lead);
  MV_StrCopy(buffer, s.c_str(), size);
}

namespace {

MV_Status PasswordAndSettings(FILE* fp, const KalItem& item) {
  const std::string password(Field(item.passWord, std::min<std::size_t>(15, sizeof item.passWord)));
  if (MV_Status st = Line(fp, 'I', password)) return st;
  char p[128];
  FormatPreferencesLine(p, sizeof p, &item);
  return PrintCmdLine(fp, 'P', p, 0);
}

}  // namespace

MV_Status PrintItemData(BaseAccess* ba, FILE* fp, const XItemId* id) {
  KalItem item{};
  if (MV_Status st = ItemRead(ba, *id, &item)) return st;
  if (item.itemType != KAL_ITEM_USER) return XF_WRONG_ITEM_KIND;
  char x[kXSize] = {};
  if (MV_Status st = FormatItem(ba, x, sizeof x, &item, 1)) return st;
  if (MV_Status st = PrintCmdLine(fp, 'X', x, 0)) return st;
  // The address is taken from the first 128 characters at most and need not fill them.
  const std::string address(Field(item.texts, 128));
  PrintItemMailAddress(ba, fp, address.c_str());
  // The letter is part of the line's text: the format "c %ph" comes out under the tag as "U c" and
  // the value.
  for (const char* format : {"b %en", "c %ph", "d %fa", "e %ex", "f %jt"}) {
    char u[kXSize] = {};
    if (MV_Status st = ItemFormat(ba, u, sizeof u, format, &item)) return st;
    if (MV_Status st = PrintCmdLine(fp, 'U', u, 0)) return st;
  }
  return PasswordAndSettings(fp, item);
}

// The resource counterpart of PrintItemData, with R lines in place of the U lines. Here a
// formatting failure does not end the export, which is why the buffer is cleared for each line
// before it is used.
MV_Status PrintResourceData(BaseAccess* ba, FILE* fp, const XItemId* id) {
  KalItem item{};
  if (MV_Status st = ItemRead(ba, *id, &item)) return st;
  if (item.itemType != KAL_ITEM_RESOURCE) return XF_WRONG_ITEM_KIND;
  char x[kXSize] = {};
  if (MV_Status st = FormatResourceX400(ba, x, sizeof x, &item)) return st;
  if (MV_Status st = PrintCmdLine(fp, 'X', x, 0)) return st;
  for (const char* format : {"a %re", "b %rn", "c %ca", "d %ph", "e %ex", "f %fa"}) {
    char r[kXSize] = {};
    // A line that cannot be formatted keeps what the buffer holds.
    (void)ItemFormat(ba, r, sizeof r, format, &item);
    if (MV_Status st = PrintCmdLine(fp, 'R', r, 0)) return st;
  }
  return PasswordAndSettings(fp, item);
}

// Sets *attends when the item is in the list and its record can be read. The walk goes on after a
// match, so that attendees whose records are gone are still logged. On a nonzero return *attends
// may cover only part of the list.
MV_Status ItemInAttendance(BaseAccess* ba, MV_ListHandle attendees, const XItemId* item, bool* attends,
                           const char* title) {
  *attends = false;
  return ForEach<XAttendeeId, KalEventAttend>(attendees, [&](const XAttendeeId& a, const KalEventAttend&) {
    KalItem who{};
    const MV_Status st = ItemRead(ba, a.item, &who);
    // A missing attendee is logged and passed over before the comparison, so it does not count as
    // attending, even if it is the item itself.
    if (st == CAL_ITEM_NOT_FOUND) {
      LogBad("attendee", a.item, "Event", title, *item);
      return MV_Status{0};
    }
    if (st != 0) return st;
    if (XItemIdEqual(a.item, *item)) *attends = true;
    return MV_Status{0};
  });
}

// Adds to instances those the item owns within the range but does not attend. It works in two
// passes: first all instances of the owned events are collected, then each is tested. The range is
// applied only in the second pass, since the selection by owner takes no dates.
MV_Status AddOwnedNonAttendEvents(BaseAccess* ba, const XItemId* item, std::uint32_t start, std::uint32_t end,
                                  MV_ListHandle instances) {
  std::uint32_t setId = 0, count = 0;
  MV_ListHandle owned = nullptr, kept = nullptr;
  MV_Status st = EventSelectForOwner(ba, 0, 0, 0, item, &setId, &count);
  if (st == 0 && (st = EventInstanceListCreate(&owned)) == 0 && count > 0) {
    // The enumeration gives the events' instances with them: no event is
    // read a second time. An event with more instances than a page holds
    // is asked again with the room the engine names; a refused page takes
    // its list with it, so each page comes in a list of its own.
    std::uint32_t room = kEventPage, step = KAL_ENUM_FIRST;
    // last is set by the engine on the final page. A failure leaves the loop too, and the set is
    // still deleted below.
    for (std::uint8_t last = 0; st == 0 && last == 0;) {
      MV_ListHandle page = nullptr;
      st = EventEnum(ba, step, 0, setId, room, nullptr, &page, nullptr, &last);
      // The retry skips the change of step, so the same page is asked for again: refused at 50
      // with minVol 120, it comes with room for 120, and later pages keep that room. Requiring a
      // larger room than before keeps the loop from repeating for ever; otherwise the refusal ends
      // it as an error.
      if (st == CAL_RD_PAGE_TOO_SMALL && ba->minVol > room) {
        room = ba->minVol;
        st = 0;
        continue;
      }
      if (st == 0 && page != nullptr) st = MV_ListMerge(owned, page);
      if (page != nullptr) (void)MV_ListDestroy(&page);
      step = KAL_ENUM_NEXT;
    }
  }
  // Done whether or not the enumeration succeeded, since the set would otherwise outlive this
  // call.
  if (setId != 0) (void)SetDeleteById(ba, 0, setId);
  if (st == 0) st = EventInstanceListCreate(&kept);
  if (st == 0) {
    st = ForEach<XInstanceId, KalInstance>(owned, [&](const XInstanceId& id, const KalInstance& inst) {
      // Both ends count as inside. For a range of 100 to 200, start 40 with duration 60 ends at
      // 100 and is kept, while duration 59 is dropped. The sum is taken in 64 bits because a late
      // start plus a long duration could wrap in 32.
      if (std::uint64_t{inst.start} + inst.duration < start || inst.start > end) return MV_Status{0};
      // An instance the selection found is one the item attends.
      if (Attended(id) != nullptr) return MV_Status{0};
      KalEvent event{};
      KalInstance read{};
      MV_ListHandle attendees = nullptr;
      // The selection leaves out some attended instances by its flags, holiday-class ones for
      // instance, so absence from the store is not enough. The attendee list decides; without it,
      // those instances would come back into the export by way of their owner.
      MV_Status s = EvInstGetById(ba, &id, &event, &read, &attendees);
      bool attends = false;
      if (s == 0) {
        const std::string title(Field(event.title, sizeof event.title));
        s = ItemInAttendance(ba, attendees, item, &attends, title.c_str());
      }
      if (s == 0 && !attends) s = MV_ListAddLast(kept, &id, &read);
      if (attendees != nullptr) (void)MV_ListDestroy(&attendees);
      return s;
    });
  }
  // kept is merged only after every instance has been tested, so a failure on the way adds nothing
  // to the caller's list.
  if (st == 0) st = MV_ListMerge(instances, kept);
  if (owned != nullptr) (void)MV_ListDestroy(&owned);
  if (kept != nullptr) (void)MV_ListDestroy(&kept);
  return st;
}

// Gives in *instances what the item attends within the range plus what it owns without attending.
// The list is created here but belongs to the caller, who must destroy it even when this fails, as
// it may already exist by then.
MV_Status GetxItemEvents(BaseAccess* ba, const XItemId* item, std::uint32_t start, std::uint32_t end, int holidays,
                         MV_ListHandle* instances) {
  MV_ListHandle items = nullptr, attendances = nullptr;
  std::uint32_t setId = 0, count = 0;
  // The selection takes a list of items, so the single one is wrapped in a list without data.
  MV_Status st = MV_ListCreate(&items, sizeof(XItemId), 0, MV_LIST_NODATA, nullptr, nullptr);
  if (st == 0) st = MV_ListAddTo(items, item, nullptr);
  if (st == 0) st = EventInstanceListCreate(instances);
  if (st == 0) st = EventAttendListCreate(&attendances);
  if (st == 0)
    st = AttendSelect(ba, 0, 0, 0, holidays != 0 ? kSelectWithHolidays : kSelectNoHolidays, start, end, items,
                      &setId, &count);
  if (st == 0 && count > 0) {
    std::uint8_t last = 0;
    for (std::uint32_t step = KAL_ENUM_FIRST; st == 0 && last == 0; step = KAL_ENUM_NEXT)
      st = AttendEnum(ba, step, 0, setId, kAttendPage, nullptr, instances, &attendances, &last);
  }
  if (setId != 0) (void)SetDeleteById(ba, 0, setId);
  if (st == 0 && g_run != nullptr) {
    // This must come before AddOwnedNonAttendEvents, which uses the entries to pass over attended
    // instances without reading them. PrintInstanceData later takes the A line's values from the
    // same entries.
    st = ForEach<XAttendeeId, KalEventAttend>(attendances, [](const XAttendeeId& id, const KalEventAttend& a) {
      g_run->attended[InstanceKey(id.instance)] = a;
      return MV_Status{0};
    });
  }
  if (st == 0) st = AddOwnedNonAttendEvents(ba, item, start, end, *instances);
  if (items != nullptr) (void)MV_ListDestroy(&items);
  if (attendances != nullptr) (void)MV_ListDestroy(&attendances);
  return st;
}

// Gives the owner's tasks in *tasks, which the caller destroys, after a failure too. The dates are
// tested here, record by record, because the selection takes none.
MV_Status GetxItemTasks(BaseAccess* ba, const XItemId* item, std::uint32_t start, std::uint32_t end,
                        MV_ListHandle* tasks) {
  std::uint32_t setId = 0, count = 0;
  MV_Status st = TaskListCreate(tasks);
  if (st == 0) st = TaskSelectForOwner(ba, 0, 0, 0, item, &setId, &count);
  auto outside = [&](std::uint32_t t) { return t < start || t > end; };
  // An empty selection starts out as finished, so no page is asked for.
  std::uint8_t last = count == 0 ? 1 : 0;
  for (std::uint32_t step = KAL_ENUM_FIRST; st == 0 && last == 0; step = KAL_ENUM_NEXT) {
    // A refused page takes its list with it: each page comes in its own.
    MV_ListHandle page = nullptr;
    st = TaskEnum(ba, step, 0, setId, kTaskPage, &page, &last);
    // The page holds the records as the engine has them now: unfinished
    // tasks whatever their dates, finished ones that touch the range.
    if (st == 0) {
      st = ForEach<XTaskId, KalTsk>(page, [&](const XTaskId& id, const KalTsk& task) {
        // Returning 0 passes over the task and goes on. For a range of 100 to 200, a finished task
        // with start 90 and due 110 stays because its due date is inside; with start 50 and due 90
        // it goes. At completion 99 both would stay.
        if (task.completion >= kTaskDone && outside(task.start) && outside(task.due)) return MV_Status{0};
        return MV_ListAddLast(*tasks, &id, &task);
      });
    }
    if (page != nullptr) (void)MV_ListDestroy(&page);
  }
  if (setId != 0) (void)SetDeleteById(ba, 0, setId);
  return st;
}

MV_Status GetAttendeeStatus(BaseAccess* ba, const XItemId* attendee, std::uint8_t flag4, std::uint8_t flag6,
                            std::uint8_t flag3, std::uint32_t state, char* box) {
  const char* b = nullptr;
  // The low bit of state outweighs the three flags: only whether the item is foreign matters then.
  // If that lookup fails, box is not written.
  if ((state & 1) != 0) {
    std::uint8_t foreign = 0;
    if (MV_Status st = ItemIdxIsForeign(ba, attendee, &foreign)) return st;
    b = foreign != 0 ? "[ .?]" : "[ ??]";
  } else if (flag4 == 0) {
    b = flag6 == 0 ? (flag3 == 0 ? "[.?O]" : "[.-O]") : (flag3 == 0 ? "[ .?]" : "[ .-]");
  } else {
    b = flag3 == 0 ? "[???]" : (flag6 == 0 ? "[.+O]" : "[ .+]");
  }
  // Five characters and the NUL: box needs room for 6.
  std::memcpy(box, b, 6);
  return 0;
}

// Writes a C line with box and name for each attendee other than the item. One whose record is
// gone is logged and left out; another failure ends the list.
MV_Status PrintAttendees(BaseAccess* ba, FILE* fp, MV_ListHandle attendees, const XItemId* item,
                         const char* title) {
  return ForEach<XAttendeeId, KalEventAttend>(attendees, [&](const XAttendeeId& id, const KalEventAttend& a) {
    // The item's own attendance already stands in the entry's A line.
    if (XItemIdEqual(id.item, *item)) return MV_Status{0};
    KalItem who{};
    MV_Status st = ItemRead(ba, id.item, &who);
    if (st == CAL_ITEM_NOT_FOUND) {
      LogBad("attendee", id.item, "Event", title, *item);
      return MV_Status{0};
    }
    char box[6];
    char name[kXSize] = {};
    if (st == 0)
      st = GetAttendeeStatus(ba, &id.item, a.attendeeFlags[3], a.attendeeFlags[5], a.attendeeFlags[2],
                             a.attendeeBits, box);
    if (st == 0) st = ItemName(ba, who, name, sizeof name);
    if (st == 0) st = Line(fp, 'C', std::string(box) + ' ' + name);
    return st;
  });
}

// attendance may be null only when attends is false, since it is not looked at then.
MV_Status PrintItemAttendState(FILE* fp, bool attends, const KalEventAttend* attendance) {
  if (!attends) return PrintCmdLine(fp, 'A', "FALSE 0 0", 0);
  // The answer is FALSE only when element 3 is clear and element 2 is set, the combination that
  // GetAttendeeStatus draws with a '-'.
  const bool yes = attendance->attendeeFlags[3] != 0 || attendance->attendeeFlags[2] == 0;
  return Line(fp, 'A', std::string(yes ? "TRUE " : "FALSE ") + Numbers(attendance->start, attendance->duration));
}

namespace {

// Comments are read straight into a buffer that holds most of them; only a
// longer one costs the size request and a second read, so that an export
// asks the engine once per comment rather than twice. get and size are the
// event's or the task's comment calls.
template <class Id, class Get, class Size>
char* CommentRead(BaseAccess* ba, const Id* id, Get get, Size size) {
  // 16384 bytes, of which one is held back for the NUL.
  constexpr std::uint32_t kFirstRoom = 16 * 1024;
  std::uint32_t room = kFirstRoom, length = 0;
  auto text = std::make_unique<char[]>(room);
  MV_Status st = get(ba, 0, id, text.get(), room - 1, &length);
  if (st == KAL_BUFFER_TOO_SMALL) {
    std::uint32_t bytes = 0;
    st = size(ba, 0, id, &bytes);
    if (st == 0) {
      // Rounds up to the next full 1024 and always leaves at least one byte over for the NUL:
      // 20000 bytes give 20480, and exactly 20480 give 21504.
      room = (bytes / 1024 + 1) * 1024;
      text = std::make_unique<char[]>(room);
      st = get(ba, 0, id, text.get(), room - 1, &length);
    }
  }
  // A comment the reader has no right to counts as empty text, not as a failure. Both this and the
  // long form come from new[], so the caller frees either with delete[].
  if (st == CAL_NO_RIGHT) return new char[1]{};
  if (st != 0) return nullptr;
  // The length is held to the buffer, so the NUL lands inside it whatever length is reported.
  text[std::min(length, room - 1)] = '\0';
  return text.release();
}

char* CommentRead(BaseAccess* ba, const XInstanceId* id) {
  return CommentRead(ba, id, EvInstCommentGet, EvInstCommentSizeGet);
}

char* Copy(const std::string& text) {
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

// Returns a text the caller must delete[], or null for another kind or a failed read. Within a run
// the engine is asked once per event, and a failed read is remembered as "none", so the event's
// other instances do not try again.
char* CommentTextGet(BaseAccess* ba, std::uint32_t kind, const XInstanceId* id) {
  if (kind != KAL_COMMENT_INSTANCE) return nullptr;
  if (g_run == nullptr) return CommentRead(ba, id);
  // The instance number is left out on purpose, so that all instances of an event share one entry.
  const std::uint64_t event = (std::uint64_t{id->event.id} << 16) | id->event.nodeId;
  auto found = g_run->comments.find(event);
  if (found == g_run->comments.end()) {
    char* text = CommentRead(ba, id);
    found =
        g_run->comments.emplace(event, text != nullptr ? std::optional<std::string>(text) : std::nullopt).first;
    delete[] text;
  }
  // The stored text stays with the run; each caller gets a copy of its own to free.
  return found->second.has_value() ? Copy(*found->second) : nullptr;
}

char* CommentTextGet(BaseAccess* ba, std::uint32_t kind, const XTaskId* id) {
  if (kind != KAL_COMMENT_TASK) return nullptr;
  return CommentRead(ba, id, TaskCommentGet, TaskCommentSizeGet);
}

// A comment that cannot be read writes no line and does not end the entry, while an empty one
// gives a single empty C line. A write that fails here shows in the next PrintCmdLine or in the
// flush.
MV_Status PrintComment(BaseAccess* ba, FILE* fp, std::uint32_t kind, const XInstanceId* id) {
  char* text = CommentTextGet(ba, kind, id);
  if (text != nullptr) PrintSplitLines(fp, 'C', "", text);
  delete[] text;
  return 0;
}

MV_Status PrintComment(BaseAccess* ba, FILE* fp, std::uint32_t kind, const XTaskId* id) {
  char* text = CommentTextGet(ba, kind, id);
  if (text != nullptr) PrintSplitLines(fp, 'C', "", text);
  delete[] text;
  return 0;
}

namespace {

// The entry an M or W line belongs to, as a bad item's log names it.
struct EntryOf {
  const char* kind;  // "Event" or "Task"
  // References, so an EntryOf must not outlive the title and item it was made from; it is built
  // for the length of one PrintPartyLine call.
  const std::string& title;
  const XItemId& item;  // whose agenda is written
};
using ItemNamer = MV_Status (*)(BaseAccess* ba, const KalItem& item, char* buffer, std::uint32_t size);

// The line (tag) with the name of an entry's creator or owner. One that is
// gone is logged and its line left out, unless that ends the entry.
MV_Status PrintPartyLine(BaseAccess* ba, FILE* fp, const EntryOf& entry, const XItemId& who, const char* what,
                         char tag, bool missingEnds, ItemNamer namer) {
  KalItem rec{};
  MV_Status s = ItemRead(ba, who, &rec);
  // With missingEnds set the status is passed on instead. It then goes up through ForEach to the
  // Step and stops the whole export, not just this entry.
  if (s == CAL_ITEM_NOT_FOUND && !missingEnds) {
    LogBad(what, who, entry.kind, entry.title, entry.item);
    return 0;
  }
  char name[kXSize] = {};
  if (s == 0) s = namer(ba, rec, name, sizeof name);
  if (s == 0) s = PrintCmdLine(fp, tag, name, 0);
  return s;
}

}  // namespace

// Writes one event entry: S, D, T, G, I, R, M, W, A, then comment and attendee lines, and O as its
// end. Comment and attendees share the tag C and the comment comes first. Nothing returns early,
// so the attendee list is destroyed on every path.
MV_Status PrintInstanceData(BaseAccess* ba, FILE* fp, const XInstanceId* id, const XItemId* item) {
  KalEvent event{};
  KalInstance instance{};
  MV_ListHandle attendees = nullptr;
  MV_Status st = EvInstGetById(ba, id, &event, &instance, &attendees);
  // Computed before the status is looked at, which works because event starts out zeroed. The
  // field's last byte is left out of the text.
  const std::string title = OneLine(Field(event.title, sizeof event.title - 1));
  auto names = [&](const XItemId& who, const char* what, char tag, bool missingEnds) {
    return PrintPartyLine(ba, fp, {"Event", title, *item}, who, what, tag, missingEnds, ItemName);
  };
  if (st == 0) st = Line(fp, 'S', Numbers(instance.start));
  if (st == 0) st = Line(fp, 'D', Numbers(instance.duration));
  if (st == 0) st = Line(fp, 'T', title);
  const std::string location = OneLine(Field(instance.text36, sizeof instance.text36 - 1));
  if (st == 0 && !location.empty()) st = Line(fp, 'G', location);
  if (st == 0) st = Line(fp, 'I', Numbers(event.eventClass));
  if (st == 0) {
    const char letter = event.access == 0 ? 'N' : event.access == 1 ? 'C' : event.access == 2 ? 'P' : 'A';
    // A character plus a string joins them: access 1 with s52 equal to 3 gives "R C3". Access
    // values above 2 take the letter A.
    st = Line(fp, 'R', letter + Numbers(event.s52));
  }
  if (st == 0) st = names(event.creator, "creator", 'M', false);
  // A missing owner ends the entry, while a missing creator above only loses its M line.
  if (st == 0) st = names(event.owner, "owner", 'W', true);
  if (st == 0) {
    KalEventAttend attendance{};
    if (const KalEventAttend* known = Attended(*id)) {
      attendance = *known;
    } else {
      const XAttendeeId who{*id, *item};
      // Asked for only when the selection did not give the attendance, as with an owned instance
      // the item does not attend.
      st = EvInstAttGetById(ba, &who, nullptr, nullptr, &attendance);
    }
    // "Not found" is an answer here, not a failure: st is replaced by the result of writing "A
    // FALSE 0 0", and the entry goes on.
    if (st == CAL_ATTENDEE_NOT_FOUND) st = PrintItemAttendState(fp, false, nullptr);
    else if (st == 0) st = PrintItemAttendState(fp, true, &attendance);
  }
  // The signed-on owner sees its events whole: a local one of its own
  // without a comment stream has no comment to ask the engine for.
  const bool noComment = event.commentStream == 0 && event.xEventId.nodeId == ba->nodeId &&
                         XItemIdEqual(event.owner, *item);
  if (st == 0 && !noComment) st = PrintComment(ba, fp, KAL_COMMENT_INSTANCE, id);
  if (st == 0) st = PrintAttendees(ba, fp, attendees, item, title.c_str());
  if (st == 0) st = PrintCmdLine(fp, 'O', "", 0);
  if (attendees != nullptr) (void)MV_ListDestroy(&attendees);
  return st;
}

// Writes one task entry in the manner of PrintInstanceData, but some tags mean something else: D
// holds the due date rather than a duration, R the weight, and L, which events do not have, the
// completion.
MV_Status PrintTaskData(BaseAccess* ba, FILE* fp, const XTaskId* id, const XItemId* item) {
  KalTsk task{};
  MV_Status st = TaskGetById(ba, 0, id, &task);
  const std::string title = OneLine(Field(task.title, sizeof task.title - 1));
  // Tasks name their creator and owner as users do, whatever they are.
  auto names = [&](const XItemId& who, const char* what, char tag, bool missingEnds) {
    return PrintPartyLine(ba, fp, {"Task", title, *item}, who, what, tag, missingEnds,
                          [](BaseAccess* b, const KalItem& rec, char* buffer, std::uint32_t size) {
                            return ItemFormat(b, buffer, size, "%sn %gn", &rec);
                          });
  };
  if (st == 0) st = Line(fp, 'S', Numbers(task.start));
  if (st == 0) st = Line(fp, 'D', Numbers(task.due));
  if (st == 0) st = Line(fp, 'T', title);
  if (st == 0) st = Line(fp, 'R', Numbers(task.weight));
  if (st == 0) st = Line(fp, 'L', Numbers(task.completion));
  if (st == 0) st = names(task.creator, "creator", 'M', false);
  if (st == 0) st = names(task.owner, "owner", 'W', true);
  // A task without a comment stream has none to ask the engine for.
  if (st == 0 && task.commentStream != 0) st = PrintComment(ba, fp, KAL_COMMENT_TASK, id);
  if (st == 0) st = PrintCmdLine(fp, 'O', "", 0);
  return st;
}

// Exports a user with events and tasks and returns the status of the first step that failed, or 0.
// Lines written before a failure stay in the stream.
MV_Status KalUserExport(FILE* fp, std::uint32_t, BaseAccess* ba, const XItemId* user, std::uint32_t start,
                        std::uint32_t end, int holidays) {
  // Opened before the first read, so that the item lines, the selection and the entries all use
  // the same store; it goes away when the function returns.
  RunScope run;
  Step step{0, "KalUserExport"};
  MV_ListHandle instances = nullptr, tasks = nullptr;
  Header(step, fp, KAL_EXPORT_USER_VERSION, 0);
  step("PrintItemData", [&] { return PrintItemData(ba, fp, user); });
  step("GetxItemEvents", [&] { return GetxItemEvents(ba, user, start, end, holidays, &instances); });
  step("GetxItemTasks", [&] { return GetxItemTasks(ba, user, start, end, &tasks); });
  // The counts are taken from the finished lists, events first and then tasks: "N 12 3".
  step("PrintCmdLine(N)", [&] {
    std::uint32_t n = 0, t = 0;
    MV_Status st = MV_ListGetElemNum(instances, &n);
    if (st == 0) st = MV_ListGetElemNum(tasks, &t);
    return st != 0 ? st : Line(fp, 'N', Numbers(n, t));
  });
  step("PrintCmdLine(})", [&] { return PrintCmdLine(fp, '}', "", 0); });
  step("PrintCmdLine( )", [&] { return PrintCmdLine(fp, ' ', "", 0); });
  Records(step, ba, fp, instances, *user);
  TaskRecords(step, ba, fp, tasks, *user);
  Flush(step, fp);
  // Not run as a step, so that the lists are freed after a failure as well.
  Destroy(&instances, "KalUserExport: MV_ListDestroy(instanceList)");
  Destroy(&tasks, "KalUserExport: MV_ListDestroy(taskList)");
  return step.st;
}

// Exports a resource in the same order as KalUserExport, but without tasks, so its N line holds
// one number and no "Tasks:" part follows.
MV_Status KalResExport(FILE* fp, int encrypt, BaseAccess* ba, const XItemId* resource, std::uint32_t start,
                       std::uint32_t end, int holidays) {
  RunScope run;
  Step step{0, "KalResExport"};
  MV_ListHandle instances = nullptr;
  Header(step, fp, KAL_EXPORT_RES_VERSION, encrypt);
  step("PrintResourceData", [&] { return PrintResourceData(ba, fp, resource); });
  step("GetxItemEvents", [&] { return GetxItemEvents(ba, resource, start, end, holidays, &instances); });
  step("PrintCmdLine(N)", [&] {
    std::uint32_t n = 0;
    const MV_Status st = MV_ListGetElemNum(instances, &n);
    return st != 0 ? st : Line(fp, 'N', Numbers(n));
  });
  step("PrintCmdLine(})", [&] { return PrintCmdLine(fp, '}', "", 0); });
  step("PrintCmdLine( )", [&] { return PrintCmdLine(fp, ' ', "", 0); });
  Records(step, ba, fp, instances, *resource);
  Flush(step, fp);
  Destroy(&instances, "KalResExport: MV_ListDestroy(instanceList)");
  return step.st;
}
