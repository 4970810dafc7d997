#include "agenda/export_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "agenda/datetext.h"
#include "agenda/export_writer.h"
#include "agenda/status.h"
#include "agenda/tasks.h"
#include "base/log.h"
#include "client/events.h"
#include "client/instances.h"
#include "client/items.h"
#include "client/signon.h"
#include "protocol/kal_client_status.h"

namespace {

constexpr const char* kTimeZoneFile = "/users/kalvor/misc/timezone.ini";
constexpr const char* kUserIniSection = "GEN";
// Display, refresh, reminder, mail, view-right and booking keys: those a
// settings read without a session can give.
constexpr std::uint32_t kDefaultSettingsMask = 63;
// A control-Z ends a file read as text.
constexpr int kTextEnd = 0x1A;

// The item record's descriptive texts, one after the other in its text block.
struct TextField {
  std::size_t at;
  std::size_t size;
};
constexpr TextField kAddress{0, 129}, kEmployee{129, 11}, kPhone{140, 21}, kFax{161, 21}, kExtension{182, 6},
    kJobTitle{188, 33}, kResourceName{KAL_RESOURCE_NAME_AT, 33}, kResourceNumber{254, 11}, kCapacity{265, 21};
static_assert(kResourceName.at == kJobTitle.at + kJobTitle.size, "the item's text block");
static_assert(kCapacity.at + kCapacity.size == sizeof(KalItem::texts), "the item's text block");

MV_Status Fail(MV_Status st, const char* step) { return MV_LogFailure(MASTER_LOG, st, step); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
const char* SkipBlanks(const char* p) {
  while (IsBlank(*p)) ++p;
  return p;
}

// The decimal number after blanks at *p, moving *p past it. No digit at all
// reads as 0 with *found false; a sign or a value above max is refused.
MV_Status ReadNumber(const char** p, std::uint64_t max, std::uint64_t* value, bool* found = nullptr) {
  const char* s = SkipBlanks(*p);
  if ((*s == '-' || *s == '+') && IsDigit(s[1])) return XF_BAD_NUMBER;
  std::uint64_t v = 0;
  const char* digits = s;
  for (; IsDigit(*s); ++s) {
    v = v * 10 + static_cast<std::uint64_t>(*s - '0');
    if (v > max) return XF_BAD_NUMBER;
  }
  if (found != nullptr) *found = s != digits;
  *value = v;
  *p = s;
  return 0;
}

template <typename T>
MV_Status ReadField(const char** p, T* out, bool* found = nullptr) {
  std::uint64_t v = 0;
  const MV_Status st = ReadNumber(p, std::numeric_limits<T>::max(), &v, found);
  if (st == 0) *out = static_cast<T>(v);
  return st;
}

// Copies text into a field of size bytes, cut to fit.
void CopyCut(char* field, std::size_t size, const char* text, std::size_t length) {
  const std::size_t n = length < size - 1 ? length : size - 1;
  std::memcpy(field, text, n);
  field[n] = '\0';
}
void CopyCut(char* field, std::size_t size, const char* text) { CopyCut(field, size, text, strnlen(text, size)); }
void AppendCut(char* field, std::size_t size, const char* text) {
  const std::size_t used = strnlen(field, size - 1);
  CopyCut(field + used, size - used, text);
}
char* Text(KalItem* item, TextField f) { return item->texts + f.at; }

// The value of a record line: what follows the tag and its blank.
const char* ValueOf(const char* line) {
  if (line[0] == '\0') return line;
  return line[1] == '\0' || line[1] == '\r' ? line + 1 : line + 2;
}
// The text after a U or R line's letter and its blank.
const char* AfterLetter(const char* text) {
  if (*text == '\0') return text;
  return text[1] == '\0' || text[1] == '\r' ? text + 1 : text + 2;
}

KalDisplayBlock DisplayOf(const KalItem& item) {
  KalDisplayBlock block{};
  static_assert(sizeof block == sizeof item.day, "the display block is the item's day block");
  std::memcpy(&block, &item.day, sizeof block);
  return block;
}
void SetDisplay(KalItem* item, const KalDisplayBlock& block) { std::memcpy(&item->day, &block, sizeof block); }

// ---------------------------------------------------------------------------
// The body of a file: one record under construction at a time.

enum class FileKind { kUser, kResource };

struct Body {
  BaseAccess* ba = nullptr;
  XItemId item{};
  std::uint32_t from = 0, to = 0;
  FileKind kind = FileKind::kUser;
  const char* who = "";  // the reader's name in log texts
  std::uint32_t mode = KAL_IMPORT_EVENTS;

  KalEvent event{};
  std::uint32_t start = 0, duration = 0;
  char location[sizeof(KalInstance::text36)] = {};
  bool attends = false;
  std::uint32_t attendStart = 0, attendDuration = 0;
  KalTsk task{};

  std::string creatorNote, ownerNote;
  std::unique_ptr<char[]> comment;  // allocated at the first comment line, kept for the next records
  bool hasComment = false, commentFull = false;
  std::uint32_t commentLength = 0;

  MV_TZRulesHandle rules = nullptr;
  std::string selfName;  // surname, a blank, given name
  int newerEngine = -1;  // asked once, at the first class
  std::uint32_t failed = 0;

  bool Users() const { return kind == FileKind::kUser; }
  void ClearEvent() {
    EventRecordInit(&event);
    attends = false;
    attendStart = attendDuration = 0;
    location[0] = '\0';
  }
  // A new task record as the engine's defaults make it for the signed-on
  // user; a resource's file has no task records to fill.
  MV_Status ClearTask() {
    task = KalTsk{};
    if (Users()) {
      if (MV_Status st = TaskSetNull(ba, 0, &task)) return Fail(st, "KalUserImport: TaskSetNull");
    }
    task.owner = item;
    return 0;
  }
  // A record's notes and comment end with it: a record without M or W lines
  // names no creator or owner rather than those of the record before it.
  void EndRecord() {
    hasComment = commentFull = false;
    commentLength = 0;
    creatorNote.clear();
    ownerNote.clear();
  }
  void SetNote(std::string* note, const char* prefix, const char* value) {
    if (selfName == value) note->clear();
    else note->assign(prefix).append(value);
  }
  // Appends a note and its line end, as much as the comment holds.
  void AppendNote(const std::string& note) {
    if (note.empty()) return;
    for (const std::string& piece : {note, std::string("\r\n")}) {
      const std::size_t n = std::min<std::size_t>(piece.size(), KAL_IMPORT_COMMENT_MAX - commentLength);
      std::memcpy(comment.get() + commentLength, piece.data(), n);
      commentLength += static_cast<std::uint32_t>(n);
    }
    comment[commentLength] = '\0';
  }
  MV_Status StartComment() {
    if (!comment) {
      comment.reset(new (std::nothrow) char[KAL_IMPORT_COMMENT_SIZE]);
      if (!comment) return XF_NO_COMMENT_MEMORY;
    }
    hasComment = true;
    commentFull = false;
    commentLength = 0;
    comment[0] = '\0';
    AppendNote(creatorNote);
    AppendNote(ownerNote);
    return 0;
  }
  MV_Status CommentLine(const char* text) {
    if (!hasComment) {
      if (StartComment() != 0)
        return Fail(XF_NO_COMMENT_MEMORY, Users() ? "KalUserImport: bad comment" : "KalResImport: bad comment");
    }
    if (commentFull) return 0;
    const std::size_t n = std::strlen(text);
    if (commentLength + n > KAL_IMPORT_COMMENT_MAX) {
      commentFull = true;  // this line and the rest of the record's
      return 0;
    }
    std::memcpy(comment.get() + commentLength, text, n + 1);
    commentLength += static_cast<std::uint32_t>(n);
    return 0;
  }
  // The comment to give the record: its lines, or its notes alone, or none.
  MV_Status RecordComment(const char** text) {
    *text = nullptr;
    if (!hasComment && (!creatorNote.empty() || !ownerNote.empty())) {
      if (StartComment() != 0)
        return Fail(XF_NO_COMMENT_MEMORY, Users() ? "KalUserImport: bad comment" : "KalResImport: bad comment");
    }
    if (!hasComment) return 0;
    // Every comment line came with a line break; the writer made one line
    // of each piece between breaks, so the last break is none of the text's.
    if (commentLength >= 2 && comment[commentLength - 2] == '\r' && comment[commentLength - 1] == '\n')
      comment[commentLength -= 2] = '\0';
    *text = comment.get();
    return 0;
  }

  MV_Status EventClass(const char* text) {
    if (newerEngine < 0) {
      const MV_Status st = CurrentVersionAtLeast(ba, 0, KAL_VERSION_ENGINE, KAL_NEWER_ENGINE);
      if (st != 0 && st != KAL_VERSION_OLDER) return Fail(st, "SetEventClassId: CurrentVersionAtLeast");
      newerEngine = st == 0 ? 1 : 0;
    }
    return SetEventClassIdFor(newerEngine != 0, text, &event);
  }

  MV_Status EndEvent();
  MV_Status EndTask();
  MV_Status Line(const char* line, bool* done);
};

MV_Status Body::EndEvent() {
  const char* text = nullptr;
  MV_Status st = RecordComment(&text);
  const bool overlaps = start <= to && std::uint64_t{start} + duration >= from;
  if (st == 0 && overlaps) {
    st = AddImportedEventInstance(ba, &item, start, duration, location, &event, attends, attendStart,
                                  attendDuration, text);
    if (st != 0 && Users()) {
      WriteErrLogFormat(MASTER_LOG, "MORVISK ERRCODE 0x%x -> KalUserImport: AddImportedEventTitle\n(Title = %s)",
                        st, event.title);
      std::printf("kalcpin: Unable to import event \"%s\"\n", event.title);
      ++failed;
      st = 0;
    } else if (st != 0) {
      st = Fail(st, "KalResImport: AddImportedEventInstance");
    }
  }
  ClearEvent();
  EndRecord();
  return st;
}

MV_Status Body::EndTask() {
  const char* text = nullptr;
  MV_Status st = RecordComment(&text);
  auto outside = [&](std::uint32_t t) { return t < from || t > to; };
  const bool finished = task.completion >= 100;
  if (st == 0 && !(finished && outside(task.start) && outside(task.due))) {
    st = AddImportTask(ba, 0, &task, text);
    if (st != 0) {
      const char* format = !finished ? "MORVISK ERRCODE 0x%x -> KalUserImport: AddImportedTask(1)\n(Title = %s)"
                           : !outside(task.start)
                               ? "MORVISK ERRCODE 0x%x -> KalUserImport: AddImportedTask(2)\n(Title = %s)"
                               : "MORVISK ERRCODE 0x%x -> KalUserImport: AddImportedTask(3)\n(Title = %s)";
      WriteErrLogFormat(MASTER_LOG, format, st, task.title);
      std::printf("kalcpin: Unable to import task \"%s\"\n", task.title);
      ++failed;
      st = 0;
    }
  }
  if (st == 0) st = ClearTask();
  EndRecord();
  return st;
}

// One line of the body by its tag and the import mode; *done at an N line
// whose counts are 0.
MV_Status Body::Line(const char* line, bool* done) {
  const char* v = ValueOf(line);
  const bool events = mode == KAL_IMPORT_EVENTS;
  const bool users = Users();
  auto failed_step = [&](MV_Status st, const char* reader) {
    return st == 0 ? st : Fail(st, (std::string(who) + ": " + reader).c_str());
  };
  auto refused = [&]() {
    const std::string text = std::string(who) + ": a " + line[0] + " line is not allowed among tasks";
    return Fail(XF_LINE_NOT_ALLOWED, text.c_str());
  };
  // A resource has no task records: their lines end its import.
  if (!events && !users && std::strchr("ADGIORST", line[0]) != nullptr && line[0] != '\0') return refused();
  switch (line[0]) {
    case 'A':
      if (events)
        return failed_step(GetAttendanceState(v, &attends, &attendStart, &attendDuration), "GetAttendanceState");
      return 0;
    case 'C': return CommentLine(v);
    case 'D':
      if (events) return failed_step(SetApiDuration(v, &duration), "SetApiDuration");
      return failed_step(SetApiTime(v, rules, &task.due), "SetApiTime");
    case 'F': return failed_step(VerifyFileType(v), "VerifyFileType");
    case 'G':
      if (!events) return refused();
      SetLocation(v, location, sizeof location);
      return 0;
    case 'I':
      if (!events) return refused();
      return failed_step(EventClass(v), "SetEventClassId");
    case 'K': SetImportMode(v, &mode); return 0;
    case 'L':
      if (events || !users) return 0;
      return failed_step(GetTaskCompletionLevel(v, &task.completion), "GetTaskCompletionLevel");
    case 'M': SetNote(&creatorNote, events ? "Event creator: " : "Task creator: ", v); return 0;
    case 'W': SetNote(&ownerNote, events ? "Event owner: " : "Task owner: ", v); return 0;
    case 'N': {
      std::uint32_t instances = 0, tasks = 0;
      const MV_Status st = users ? GetInstanceAndTaskCount(v, &instances, &tasks)
                                 : GetInstanceCount(v, &instances);
      if (st != 0) return failed_step(st, users ? "GetInstanceAndTaskCount" : "GetInstanceCount");
      *done = instances == 0 && tasks == 0;
      return 0;
    }
    case 'O': return events ? EndEvent() : EndTask();
    case 'R':
      if (events) {
        SetEventPriorityAndSecurity(v, &event);
        return 0;
      }
      return failed_step(SetTaskPriority(v, &task), "SetTaskPriority");
    case 'S': return failed_step(SetApiTime(v, rules, events ? &start : &task.start), "SetApiTime");
    case 'T':
      if (!events) {
        SetApiTitle(v, task.title, sizeof task.title);
        return 0;
      }
      EventRecordInit(&event);
      SetApiTitle(v, event.title, sizeof event.title);
      if (duration == 0) {
        duration = 1;
        std::printf("WARNING: changing duration of \"%s\" event to one.\n", event.title);
      }
      return 0;
    case 'V':
      return failed_step(VerifyVersion(v, users ? KAL_EXPORT_USER_VERSION : KAL_EXPORT_RES_VERSION),
                         "VerifyVersion");
    default: return 0;
  }
}

MV_Status ImportBody(ImportStream* in, BaseAccess* ba, const XItemId* item, std::uint32_t from, std::uint32_t to,
                     FileKind kind, std::uint32_t* failedRecords) {
  Body b;
  b.kind = kind;
  b.who = kind == FileKind::kUser ? "KalUserImport" : "KalResImport";
  if (failedRecords != nullptr) *failedRecords = 0;
  if (in == nullptr || in->fp == nullptr || ba == nullptr || item == nullptr)
    return Fail(UM_NULL_ARGUMENT, kind == FileKind::kUser ? "KalUserImport: no stream, session or item"
                                                          : "KalResImport: no stream, session or item");
  b.ba = ba;
  b.item = *item;
  b.from = from;
  b.to = to;
  b.ClearEvent();
  const std::string who = b.who;
  MV_Status st = b.ClearTask();
  if (st != 0) return st;
  st = MV_TZRulesCreate(&b.rules, kTimeZoneFile, nullptr);
  if (st != 0) return Fail(st, (who + ": MV_TZRulesCreate").c_str());
  KalItem self{};
  st = ItemGetById(ba, item, &self);
  if (st != 0) {
    st = Fail(st, (who + ": ItemGetById").c_str());
  } else if (self.itemType != (kind == FileKind::kUser ? KAL_ITEM_USER : KAL_ITEM_RESOURCE)) {
    st = Fail(XF_WRONG_ITEM_KIND, (who + ": Bad item class").c_str());
  }
  // The name the writer gives the item in M and W lines: a resource by its
  // resource name, so that its own events carry no note about itself.
  if (kind == FileKind::kResource) {
    const char* name = self.texts + KAL_RESOURCE_NAME_AT;
    b.selfName.assign(name, strnlen(name, KAL_RESOURCE_NAME_SIZE));
  } else {
    b.selfName =
        std::string(self.x400Name.surname, strnlen(self.x400Name.surname, sizeof self.x400Name.surname)) + " " +
        std::string(self.x400Name.givenName, strnlen(self.x400Name.givenName, sizeof self.x400Name.givenName));
  }

  const std::unique_ptr<char[]> line(new (std::nothrow) char[KAL_IMPORT_LINE_SIZE]);
  if (st == 0 && !line) st = Fail(UM_NO_MEMORY, (who + ": no memory for a line").c_str());
  bool done = false;
  while (st == 0 && !done && !ImportLineRead(in, line.get(), KAL_IMPORT_LINE_SIZE)) st = b.Line(line.get(), &done);
  if (st == 0 && !done && std::ferror(in->fp) != 0) st = Fail(XF_READ_FAILED, (who + ": read error").c_str());

  const MV_Status destroyed = MV_TZRulesDestroy(&b.rules);
  if (destroyed != 0) {
    (void)Fail(destroyed, (who + ": MV_TZRulesDestroy").c_str());
    if (st == 0) st = destroyed;
  }
  if (failedRecords != nullptr) *failedRecords = b.failed;
  return st;
}

}  // namespace

// ---------------------------------------------------------------------------

bool ImportLineRead(ImportStream* in, char* buffer, std::uint32_t size) {
  if (buffer == nullptr || size < 2) return true;
  buffer[0] = '\0';
  if (in == nullptr || in->fp == nullptr) return true;
  FILE* fp = in->fp;
  // Room for the line end some lines get, when the buffer has it.
  const std::uint32_t most = size >= 4 ? size - 3 : size - 1;
  std::uint32_t n = 0;
  bool any = false, ended = false, textEnd = false;
  int c = 0;
  while (n < most && (c = getc_unlocked(fp)) != EOF) {
    any = true;
    if (c == '\n') {
      ended = true;
      break;
    }
    if (c == kTextEnd) {
      textEnd = true;
      break;
    }
    buffer[n++] = static_cast<char>(c);
  }
  if (textEnd) {
    while (getc_unlocked(fp) != EOF) {
    }
    if (n == 0) return true;
    ended = true;
  }
  if (!any) return true;
  if (!ended && n == most) {
    // A line exactly as long as the buffer: its line feed is no piece of its own.
    c = getc_unlocked(fp);
    if (c == '\n') ended = true;
    else if (c != EOF) (void)ungetc(c, fp);
  }
  if (n > 0 && buffer[n - 1] == '\r' && (ended || c == EOF)) --n;  // a line ended by CR LF
  buffer[n] = '\0';
  const bool keepsBreak = buffer[0] == 'C' || (buffer[0] == 'U' && n >= 3 && buffer[2] == 'a');
  if (keepsBreak && n + 3 <= size) {
    buffer[n] = '\r';
    buffer[n + 1] = '\n';
    buffer[n + 2] = '\0';
  }
  ++in->line;
  return false;
}

MV_Status KalUserImportGetInfo(ImportStream* in, KalItem* item, char* version, std::uint32_t versionSize,
                               std::uint32_t* instances, std::uint32_t* tasks, bool* encrypted) {
  if (instances != nullptr) *instances = 0;
  if (tasks != nullptr) *tasks = 0;
  if (version != nullptr && versionSize > 0) version[0] = '\0';
  if (in == nullptr || in->fp == nullptr) return Fail(UM_NULL_ARGUMENT, "KalUserImportGetInfo: no stream");
  const std::unique_ptr<char[]> buffer(new (std::nothrow) char[KAL_IMPORT_LINE_SIZE]);
  if (!buffer) return Fail(UM_NO_MEMORY, "KalUserImportGetInfo: no memory for a line");
  char* line = buffer.get();
  auto nextLine = [&]() {
    bool end = false;
    while (!(end = ImportLineRead(in, line, KAL_IMPORT_LINE_SIZE)) && line[0] == '\0') {
    }
    return !end;
  };
  if (!nextLine() || line[0] != '{') return Fail(XF_NOT_EXPORT_FILE, "KalUserImportGetInfo: bad file type");
  if (!nextLine() || VerifyFileType(std::strlen(line) >= 2 ? line + 2 : "") != 0)
    return Fail(XF_NOT_EXPORT_FILE, "KalUserImportGetInfo: bad file type");
  if (item != nullptr) {
    if (MV_Status st = SetPreferences(nullptr, item); st != 0)
      return Fail(st, "KalUserImportGetInfo: SetPreferences");
  }
  bool resource = false, address = false;
  // The address lines came with a line break each, as comment lines do; the
  // last one is none of the address's.
  auto dropLastBreak = [&]() {
    if (!address) return;
    char* text = Text(item, kAddress);
    const std::size_t n = strnlen(text, kAddress.size - 1);
    if (n >= 2 && text[n - 2] == '\r' && text[n - 1] == '\n') text[n - 2] = '\0';
  };
  while (!ImportLineRead(in, line, KAL_IMPORT_LINE_SIZE)) {
    if (line[0] == '}') {
      dropLastBreak();
      return 0;
    }
    const char* v = ValueOf(line);
    MV_Status st = 0;
    const char* step = "";
    switch (line[0]) {
      case 'E':
        if (encrypted != nullptr) GetEncryptionState(v, encrypted);
        break;
      case 'I':
        if (item != nullptr) SetPassword(v, item);
        break;
      case 'N': {
        std::uint32_t i = 0, t = 0;
        if (resource) {
          st = GetInstanceCount(v, &i);
          step = "KalUserImportGetInfo: GetInstanceCount";
        } else {
          st = GetInstanceAndTaskCount(v, &i, &t);
          step = "KalUserImportGetInfo: GetInstanceAndTaskCount";
        }
        if (st == 0 && instances != nullptr) *instances = i;
        if (st == 0 && tasks != nullptr) *tasks = t;
        break;
      }
      case 'P':
        if (item != nullptr) {
          st = SetPreferences(v, item);
          step = "KalUserImportGetInfo: SetPreferences";
        }
        break;
      case 'R':
        if (item != nullptr) {
          resource = true;
          GetResourceData(v, item);
        }
        break;
      case 'U':
        if (item != nullptr) GetItemData(v, item);
        address = address || (item != nullptr && v[0] == 'a');
        break;
      case 'V':
        if (version != nullptr && versionSize > 0) CopyCut(version, versionSize, v);
        break;
      case 'X':
        if (item != nullptr) {
          st = SetItemX400(v, item);
          step = "KalUserImportGetInfo: SetItemX400";
        }
        break;
      default: break;
    }
    if (st != 0) return Fail(st, step);
  }
  if (std::ferror(in->fp) != 0) return Fail(XF_READ_FAILED, "KalUserImportGetInfo: read error");
  dropLastBreak();
  return 0;
}

MV_Status KalUserImport(ImportStream* in, BaseAccess* ba, const XItemId* user, std::uint32_t start,
                        std::uint32_t end, std::uint32_t* failedRecords) {
  return ImportBody(in, ba, user, start, end, FileKind::kUser, failedRecords);
}

MV_Status KalResImport(ImportStream* in, BaseAccess* ba, const XItemId* resource, std::uint32_t start,
                       std::uint32_t end) {
  return ImportBody(in, ba, resource, start, end, FileKind::kResource, nullptr);
}

// ---------------------------------------------------------------------------
// The value readers.

MV_Status VerifyFileType(const char* text) {
  return std::strcmp(text, KAL_EXPORT_FILE_TYPE) == 0 ? MV_Status{0} : MV_Status{XF_NOT_EXPORT_FILE};
}

MV_Status VerifyVersion(const char* text, const char* expected) {
  return std::strcmp(text, expected) == 0 ? MV_Status{0} : MV_Status{XF_WRONG_VERSION};
}

void GetEncryptionState(const char* text, bool* encrypted) {
  if (*text == 'T' || *text == 't') *encrypted = true;
  else if (*text == 'F' || *text == 'f') *encrypted = false;
}

MV_Status GetInstanceAndTaskCount(const char* text, std::uint32_t* instances, std::uint32_t* tasks) {
  std::uint32_t i = 0, t = 0;
  MV_Status st = ReadField(&text, &i);
  if (st == 0) st = ReadField(&text, &t);
  if (st != 0) return st;
  *instances = i;
  *tasks = t;
  return 0;
}

MV_Status GetInstanceCount(const char* text, std::uint32_t* instances) { return ReadField(&text, instances); }

MV_Status SetItemX400(const char* text, KalItem* item) {
  KalX400Name& name = item->x400Name;
  KalX400Address& address = item->x400Address;
  const char* p = text;
  for (;;) {
    p = SkipBlanks(p);
    if (*p == '\0') return 0;
    char* field = nullptr;
    std::size_t size = 0;
    switch (*p++) {
      case 'S': field = name.surname, size = sizeof name.surname; break;
      case 'G': field = name.givenName, size = sizeof name.givenName; break;
      case 'I': field = name.initials, size = sizeof name.initials; break;
      case 'X': field = name.generation, size = sizeof name.generation; break;
      case 'O':
        if (*p == 'U') {
          if (p[1] < '1' || p[1] > '4') return XF_X_BAD_KEY;
          field = address.orgUnit[p[1] - '1'], size = sizeof address.orgUnit[0];
          p += 2;
        } else {
          field = address.organisation, size = sizeof address.organisation;
        }
        break;
      case 'C': field = address.country, size = sizeof address.country; break;
      case 'A': field = address.admd, size = sizeof address.admd; break;
      case 'P': field = address.prmd, size = sizeof address.prmd; break;
      default: return XF_X_BAD_KEY;
    }
    p = SkipBlanks(p);
    if (*p != '=') return XF_X_NO_EQUALS;
    ++p;
    const char* end = std::strchr(p, '/');
    if (end == nullptr) end = p + std::strlen(p);
    CopyCut(field, size, p, static_cast<std::size_t>(end - p));
    p = *end == '/' ? end + 1 : end;
  }
}

void SetPassword(const char* text, KalItem* item) { CopyCut(item->passWord, sizeof item->passWord, text); }

MV_Status SetPreferences(const char* text, KalItem* item) {
  if (text == nullptr) {
    ItemSettings settings{};
    MV_Status st = ItemSettingGetFromIniFile(nullptr, 0, KAL_IMPORT_USER_INI, kUserIniSection,
                                             kDefaultSettingsMask, 0, &settings);
    // Neither case marks a key as given: every built-in default applies.
    if (st == SETTING_NO_FILE) {
      std::printf("kalcpinu: CANNOT OPEN \"%s\", default values will be used\n", KAL_IMPORT_USER_INI);
      st = 0;
    } else if (st == SETTING_NO_SECTION) {
      // An empty file, or one without the default section, gives the
      // built-in defaults as a missing one does.
      st = 0;
    } else if (st != 0 && ItemSettingUseDefault(st, 1) != 0) {
      st = XF_USER_INI_VALUE;
    }
    if (st == 0) UpdateItemSettings(item, &settings);
    (void)ItemSettingFree(&settings);
    return st;
  }
  const char* p = SkipBlanks(text);
  if (!IsDigit(*p)) return 0;
  // The twelve numbers in their order, as far as the text has them.
  std::uint32_t labels = 0, mail = 0, lead = 0;
  std::uint16_t startDay = 0, endDay = 0, refreshOn = 0, refreshMinutes = 0;
  std::uint8_t display = 0, timeInc = 0, shownDays = 0, timeFormat = 0, reminder = 0;
  int count = 0;
  bool found = true;
  MV_Status st = 0;
  auto next = [&](auto* field) {
    if (st != 0 || !found) return;
    if ((st = ReadField(&p, field, &found)) == 0 && found) ++count;
  };
  next(&labels);
  next(&startDay);
  next(&endDay);
  next(&display);
  next(&timeInc);
  next(&shownDays);
  next(&timeFormat);
  next(&refreshOn);
  next(&refreshMinutes);
  next(&mail);
  next(&reminder);
  next(&lead);
  if (st != 0) return st;
  KalDisplayBlock block = DisplayOf(*item);
  if (count > 0) block.labelFlags = labels;
  if (count > 1) block.startDay = startDay;
  if (count > 2) block.endDay = endDay;
  if (count > 3) block.display = display;
  if (count > 4) block.timeInc = timeInc;
  if (count > 5) block.shownDays = shownDays;
  if (count > 6) block.timeFormat = timeFormat;
  SetDisplay(item, block);
  if (count > 7) item->pair20.itemId = refreshOn;
  if (count > 8) item->pair20.nodeId = refreshMinutes;
  if (count > 9) item->itemFlags = mail;
  if (count > 10) item->reminder[0].flag = reminder;
  if (count > 11) item->reminder[0].lead = lead;
  return 0;
}

void UpdateItemSettings(KalItem* item, const ItemSettings* s) {
  const auto has = [s](SettingKey k) { return s->present[k] != 0; };
  KalDisplayBlock block = DisplayOf(*item);
  block.labelFlags = has(kShowLabels) ? s->show_labels : 4;
  std::uint8_t days = 255;
  for (int d = 0; d < 7; ++d) {
    if (!has(static_cast<SettingKey>(kShowSunday + d))) continue;
    const auto bit = static_cast<std::uint8_t>(1u << (6 - d));  // Sunday bit 6 .. Saturday bit 0
    days = static_cast<std::uint8_t>(s->days[d] != 0 ? days | bit : days & ~bit);
  }
  block.shownDays = days;
  block.timeFormat = has(kTimeFormat) ? s->time_format : 2;
  block.startDay = has(kStartDay) ? s->start_day : 480;
  block.endDay = has(kEndDay) ? s->end_day : 1140;
  block.timeInc = has(kTimeInc) ? s->time_inc : 15;
  block.display = 1;
  SetDisplay(item, block);
  item->pair20.itemId = has(kRefreshFrequency) ? s->refresh_on : 0;
  item->pair20.nodeId = has(kRefreshFrequency) ? s->refresh_minutes : 15;
  item->itemFlags = has(kMailNotification) ? s->mail : 0;
  item->reminder[0].flag = has(kDefaultReminder) ? static_cast<std::uint8_t>(s->reminder_kind) : 0;
  item->reminder[0].lead = has(kTimeBeforeReminder) ? s->reminder_minutes : 0;
}

void GetItemData(const char* text, KalItem* item) {
  const char* value = AfterLetter(text);
  switch (*text) {
    case 'a': AppendCut(Text(item, kAddress), kAddress.size, value); break;
    case 'b': CopyCut(Text(item, kEmployee), kEmployee.size, value); break;
    case 'c': CopyCut(Text(item, kPhone), kPhone.size, value); break;
    case 'd': CopyCut(Text(item, kFax), kFax.size, value); break;
    case 'e': CopyCut(Text(item, kExtension), kExtension.size, value); break;
    case 'f': CopyCut(Text(item, kJobTitle), kJobTitle.size, value); break;
    default: break;
  }
}

void GetResourceData(const char* text, KalItem* item) {
  const char* value = AfterLetter(text);
  TextField f{};
  switch (*text) {
    case 'a': f = kResourceName; break;
    case 'b': f = kResourceNumber; break;
    case 'c': f = kCapacity; break;
    case 'd': f = kPhone; break;
    case 'e': f = kExtension; break;
    case 'f': f = kFax; break;
    default: return;
  }
  CopyCut(Text(item, f), f.size, value);
}

void SetImportMode(const char* text, std::uint32_t* mode) {
  if (*text == 'T' || *text == 't') *mode = KAL_IMPORT_TASKS;
  else if (*text == 'E' || *text == 'e') *mode = KAL_IMPORT_EVENTS;
}

MV_Status SetApiTime(const char* text, MV_TZRulesHandle rules, std::uint32_t* time) {
  const char* p = SkipBlanks(text);
  if (*p != '\0' && std::strchr("DMTYZdmtyz", *p) != nullptr) {
    std::uint32_t t = 0;
    if (MV_Status st = DateToKalapiTime(p, rules, &t); st != 0) return Fail(st, "SetApiTime: DateToKalapiTime");
    *time = t;
    return 0;
  }
  return ReadField(&p, time);
}

MV_Status SetApiDuration(const char* text, std::uint32_t* duration) { return ReadField(&text, duration); }

void SetApiTitle(const char* text, char* field, std::uint32_t size) { CopyCut(field, size, text); }
void SetLocation(const char* text, char* field, std::uint32_t size) { CopyCut(field, size, text); }

MV_Status SetEventClassId(BaseAccess* ba, const char* text, KalEvent* event) {
  const MV_Status st = CurrentVersionAtLeast(ba, 0, KAL_VERSION_ENGINE, KAL_NEWER_ENGINE);
  if (st != 0 && st != KAL_VERSION_OLDER) return Fail(st, "SetEventClassId: CurrentVersionAtLeast");
  return SetEventClassIdFor(st == 0, text, event);
}

MV_Status SetEventClassIdFor(bool newerEngine, const char* text, KalEvent* event) {
  std::uint16_t eventClass = 0;
  if (newerEngine) {
    if (MV_Status st = ReadField(&text, &eventClass); st != 0) return st;
    // Holidays are the node's to make, never an import's.
    if (eventClass == 1 || eventClass == 2) eventClass = 0;
  }
  event->eventClass = eventClass;
  return 0;
}

void SetEventPriorityAndSecurity(const char* text, KalEvent* event) {
  const char* p = SkipBlanks(text);
  switch (p[0]) {
    case 'A': event->access = 3; break;
    case 'C': event->access = 1; break;
    case 'P': event->access = 2; break;
    default: event->access = 0; break;
  }
  const char second = p[0] != '\0' ? p[1] : '\0';
  event->s52 = second >= '0' && second <= '4' ? static_cast<std::uint16_t>(second - '0') : 2;
}

MV_Status SetTaskPriority(const char* text, KalTsk* task) {
  const char* p = SkipBlanks(text);
  const char c = *p;
  if (c < '1' || c > 'Z' || (c > '9' && c < 'A')) {
    task->weight = 2;
    return 0;
  }
  return ReadField(&p, &task->weight);  // a capital letter reads as 0
}

MV_Status GetTaskCompletionLevel(const char* text, std::uint8_t* level) { return ReadField(&text, level); }

MV_Status GetAttendanceState(const char* text, bool* attends, std::uint32_t* start, std::uint32_t* duration) {
  *attends = true;
  const char* p = SkipBlanks(text);
  if (*p == 'T' || *p == 't') *attends = true;
  else if (*p == 'F' || *p == 'f') *attends = false;
  while (*p != '\0' && !IsBlank(*p)) ++p;  // the word TRUE or FALSE
  std::uint32_t s = 0, d = 0;
  bool hasStart = false, hasDuration = false;
  MV_Status st = ReadField(&p, &s, &hasStart);
  if (st == 0 && hasStart) st = ReadField(&p, &d, &hasDuration);
  if (st != 0) return st;
  if (hasStart) *start = s;
  if (hasDuration) *duration = d;
  return 0;
}

MV_Status AddImportedEventInstance(BaseAccess* ba, const XItemId* item, std::uint32_t start,
                                   std::uint32_t duration, const char* location, const KalEvent* event,
                                   bool attends, std::uint32_t attendStart, std::uint32_t attendDuration,
                                   const char* comment) {
  MV_ListHandle items = nullptr, times = nullptr, instances = nullptr, attendances = nullptr;
  const char* step = "AddImportedEventInstance: MV_ListCreate(items)";
  MV_Status st = MV_ListCreate(&items, sizeof(XItemId), 0, MV_LIST_NODATA, nullptr, nullptr);
  if (st == 0) {
    step = "AddImportedEventInstance: MV_ListCreate(TimeAndMisc)";
    st = MV_ListCreate(&times, sizeof(KalTriple32), 0, MV_LIST_NODATA, nullptr, nullptr);
  }
  const KalTriple32 when{{start, duration, 0}};
  if (st == 0) {
    step = "AddImportedEventInstance: MV_ListAddTo";
    st = MV_ListAddTo(items, item, nullptr);
    if (st == 0) st = MV_ListAddTo(times, &when, nullptr);
  }
  XEventId id{};
  if (st == 0) {
    step = "AddImportedEventInstance: EventCreate";
    st = EventCreate(ba, 0, 0, event, items, times, comment, nullptr, &id, nullptr);
  }
  if (st == 0) {
    step = "AddImportedEventInstance: EventGetById";
    st = EventGetById(ba, &id, nullptr, &instances, nullptr);
  }
  XInstanceId instanceId{};
  KalInstance instance{};
  if (st == 0) {
    step = "AddImportedEventInstance: MV_ListGetFirst";
    st = MV_ListGetFirst(instances, &instanceId, &instance);
  }
  if (st == 0) {
    step = "AddImportedEventInstance: EvInstGetById";
    st = EvInstGetById(ba, &instanceId, nullptr, &instance, &attendances);
  }
  if (st == 0 && location != nullptr && location[0] != '\0') {
    CopyCut(instance.text36, sizeof instance.text36, location);
    step = "AddImportedEventInstance: EvInstWrite";
    st = EvInstWrite(ba, 0, &instance);
  }
  if (st == 0) {
    std::uint8_t flag = attends ? 1 : 0;
    KalAttendFields values;
    values.flag4 = &flag;
    // "FALSE 0 0" is how the file says the item had no attendance of its
    // own: its times stay the instance's, which the engine gave it.
    const bool ownTimes = attendStart != 0 && attendDuration != 0;
    if (ownTimes) {
      values.start = &attendStart;
      values.duration = &attendDuration;
    }
    // The attendance as the event's creation made it: a write that would
    // change nothing (the usual case) is not sent.
    const XAttendeeId key{instanceId, *item};
    KalEventAttend made{};
    const bool same = MV_ListGet(attendances, &key, &made) == 0 && made.attendeeFlags[3] == flag &&
                      (!ownTimes || (made.start == attendStart && made.duration == attendDuration));
    if (!same) {
      step = "AddImportedEventInstance: EventAttendInfosSet";
      st = EventAttendInfosSet(ba, &instanceId, item, values);
    }
  }
  if (st != 0) {
    (void)Fail(st, step);
    // An event that could not be made whole is not left behind: the record
    // is reported as not imported, and importing it again must not double it.
    if (!XEventIdIsNull(id)) {
      if (MV_Status removed = EventDeleteById(ba, 0, &id, nullptr, nullptr); removed != 0)
        (void)Fail(removed, "AddImportedEventInstance: EventDeleteById");
    }
  }
  struct Owned {
    MV_ListHandle* list;
    const char* text;
  };
  for (const Owned& o : {Owned{&items, "AddImportedEventInstance: MV_ListDestroy(items)"},
                         Owned{&times, "AddImportedEventInstance: MV_ListDestroy(TimeAndMisc)"},
                         Owned{&instances, "AddImportedEventInstance: MV_ListDestroy(instances)"},
                         Owned{&attendances, "AddImportedEventInstance: MV_ListDestroy(attendances)"}}) {
    if (*o.list == nullptr) continue;
    if (MV_Status destroyed = MV_ListDestroy(o.list); destroyed != 0) (void)Fail(destroyed, o.text);
  }
  return st;
}

MV_Status AddImportTask(BaseAccess* ba, std::uint32_t, const KalTsk* task, const char* comment) {
  XTaskId id{};
  if (MV_Status st = TaskCreate(ba, 0, task, &id)) return Fail(st, "AddImportTask: TaskCreate");
  if (comment == nullptr) return 0;
  const MV_Status st = TaskCommentReplace(ba, 0, &id, comment, nullptr);
  if (st == 0) return 0;
  (void)Fail(st, "AddImportTask: TaskCommentReplace");
  // A task without its comment is not left behind: the record is reported
  // as not imported, and importing it again must not double it.
  if (MV_Status removed = TaskDeleteById(ba, 0, &id); removed != 0)
    (void)Fail(removed, "AddImportTask: TaskDeleteById");
  return st;
}
