// The log registry, the choice of a record's files and the records
// themselves. Records are built in buffers allocated per record and written
// with one write per file; nothing is buffered between records.
#include "base/log.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string_view>

#include "base/mv_list.h"
#include "base/numtext.h"
#include "log_internal.h"
#include "pl/append_file.h"
#include "pl/clock.h"
#include "pl/thread.h"

namespace {

constexpr std::size_t kErrRecordSize = 1408;
constexpr std::size_t kFmtRecordSize = 2432;
// Holds what Choose reports. At most three files fail for one record, and a line takes up to 27 +
// 1 + 128 + 2 = 158 characters, so 474 in total.
constexpr std::size_t kDetailSize = 768;
constexpr std::size_t kOomPieceSize = 80;
constexpr std::size_t kNameMaxPrinted = 128;
// Ids from here up belong to modules; EnableLogging refuses lower ones from its callback, as those
// are kept for the built-in logs.
constexpr std::uint32_t kFirstModuleId = 256;
// Module ids from here up pass their records on to SECONDARY_HIGH_LOG, lower ones to
// SECONDARY_LOG.
constexpr std::uint32_t kHighModuleIds = 0x1000000;
constexpr std::uint32_t kDefaultLevel = MASTER_LOGGING;
constexpr char kVersion[] = "A.01.02";

constexpr std::string_view kRule =
    "-------------------------------------------------------------------------------\n";
static_assert(kRule.size() == 80);

constexpr char kFallbackName[] = "\\console.log";

constexpr std::uint32_t kModuleLogIds[kModuleLogTableSize] = {
    0x130, 0x131, 0x132, 0x133, 0x134, 0x135, 0x13B, 0x13A, 0x110, 0x112, 0x111, 0x113, 0x114, 0x115, 0x116,
    0x117, 0x13D, 0x13E, 0x13F, 0x140, 0x158, 0x141, 0x145, 0x146, 0x147, 0x148, 0x149, 0x14A, 0x14B, 0x13C,
};

// Everything that is per thread in both builds.
struct ThreadState {
  ThreadState() {
    std::memcpy(tableIds, kModuleLogIds, sizeof tableIds);
    for (char*& n : tableNames) n = noName;
  }
  // tableNames points into the object's own noName, so a copy would hold pointers into the
  // original.
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;

  // The file of last resort: used when the registry cannot be read, when no chosen file is open
  // and when memory has run out.
  const char* fallbackName = kFallbackName;
  const char* builtinNames[5] = {"\\console.log", "\\stdout.log", nullptr, nullptr, nullptr};
  // Indexed by log id, like builtinNames. The logs without a name start switched off; switching
  // one on without naming it makes its open fail, which the record then reports.
  std::int32_t builtinEnabled[5] = {1, 1, 0, 0, 0};
  std::uint32_t level = kDefaultLevel;

  // The module log table starts without file names: empty names, so that it
  // passes EnableLogging's check and SetLog can name each file later.
  char noName[1] = "";
  std::uint32_t tableIds[kModuleLogTableSize] = {};
  std::int32_t tableEnabled[kModuleLogTableSize] = {};
  char* tableNames[kModuleLogTableSize] = {};

  std::int32_t spare = 0;

  // Set aside in advance because these records are written when an allocation has just failed.
  // WriteErrLog uses the first three, WriteErrLogFormat the last two.
  char oomDate[kOomPieceSize] = {};
  char oomThread[kOomPieceSize] = {};
  char oomCode[kOomPieceSize] = {};
  char oomFmtDate[kOomPieceSize] = {};
  char oomFmtThread[kOomPieceSize] = {};
};

thread_local ThreadState t_state;

ThreadState& State() { return t_state; }

// The enabled flag and the registry: per thread in the server build, one
// instance for the whole process in the utilities' build. The process-wide
// instance takes no lock: it is set up and torn down while one thread runs.
struct LoggingSystem {
  // Set only once the registry is complete. Until then WriteErrLog returns at once, so a failure
  // inside EnableLogging reaches the caller through the returned status alone.
  bool enabled = false;
  MV_ListHandle registry = nullptr;
};

std::atomic<bool> g_processWide{false};
LoggingSystem g_processSystem;
thread_local LoggingSystem t_threadSystem;

// The instance is chosen anew on each call, so the mode has to be settled before EnableLogging; a
// later switch would look at the other instance. ThreadState stays per thread in both modes, so
// level and fallback name are not shared.
LoggingSystem& System() {
  return g_processWide.load(std::memory_order_relaxed) ? g_processSystem : t_threadSystem;
}

// ---------------------------------------------------------------------------
// Registry entries: log id, owned file name, enabled flag, encoded field by
// field into the list's fixed-size data.

struct Entry {
  std::uint32_t id = 0;
  char* name = nullptr;
  std::int32_t enabled = 0;
};

// The id takes bytes 0 to 3, the name pointer follows at 4 and the flag comes last: 16 bytes with
// 8-byte pointers, 12 with 4-byte ones. The pointer may sit unaligned, which is why Encode and
// Decode go through memcpy.
constexpr std::uint32_t kEntryNameAt = 4;
constexpr std::uint32_t kEntryEnabledAt = kEntryNameAt + sizeof(char*);
constexpr std::uint32_t kEntrySize = kEntryEnabledAt + 4;

struct EncodedEntry {
  unsigned char bytes[kEntrySize];
};

// Only the pointer is stored, not the text. The registry's entry becomes the owner of the name,
// and whoever replaces or drops the entry has to free it.
EncodedEntry Encode(const Entry& e) {
  EncodedEntry out;
  std::memcpy(out.bytes, &e.id, 4);
  std::memcpy(out.bytes + kEntryNameAt, &e.name, sizeof(char*));
  std::memcpy(out.bytes + kEntryEnabledAt, &e.enabled, 4);
  return out;
}

Entry Decode(const EncodedEntry& in) {
  Entry e;
  std::memcpy(&e.id, in.bytes, 4);
  std::memcpy(&e.name, in.bytes + kEntryNameAt, sizeof(char*));
  std::memcpy(&e.enabled, in.bytes + kEntryEnabledAt, 4);
  return e;
}

// Leaves `out` untouched on failure. Choose relies on this: an entry that was not found keeps its
// default of disabled and unnamed.
[[nodiscard]] MV_Status Lookup(MV_ListHandle registry, std::uint32_t id, Entry& out) {
  EncodedEntry data;
  MV_Status st = MV_ListGet(registry, &id, data.bytes);
  if (st == 0) out = Decode(data);
  return st;
}

// A heap copy of a file name (null stays null). False when out of memory.
bool CopyName(const char* name, char** out) {
  *out = nullptr;
  if (name == nullptr) return true;
  const std::size_t n = std::strlen(name) + 1;
  auto* copy = static_cast<char*>(std::malloc(n));
  if (copy == nullptr) return false;
  std::memcpy(copy, name, n);
  *out = copy;
  return true;
}

// Frees every name of the registry. On a walk failure the names not yet
// reached are lost, but the caller still destroys the list.
[[nodiscard]] MV_Status FreeRegistryNames(MV_ListHandle registry, const char* getFirstText,
                                          const char* getNextText) {
  std::uint32_t id;
  EncodedEntry data;
  MV_Status st = MV_ListGetFirst(registry, &id, data.bytes);
  const char* failed = getFirstText;
  while (st == 0) {
    // The entry still holds the freed pointer afterwards, so the list may only be destroyed after
    // this walk, not searched or written.
    std::free(Decode(data).name);
    st = MV_ListGetNext(registry, &id, data.bytes);
    // Tracks which call produced the current status, so that the failure is logged under the right
    // text.
    failed = getNextText;
  }
  // Reaching the end is the normal way out, also when the first call already reports it.
  if (st == MV_LIST_END) return 0;
  return MV_LogFailure(LOGGING_LOG, st, failed);
}

// Frees the names and the list, clears the handle. Returns the first failure.
[[nodiscard]] MV_Status DestroyRegistry(LoggingSystem& sys, const char* getFirstText, const char* getNextText,
                                        const char* destroyText) {
  // Names go first, because the entries hold the only pointers to them.
  MV_Status first = FreeRegistryNames(sys.registry, getFirstText, getNextText);
  MV_Status st = MV_ListDestroy(&sys.registry);
  if (st != 0) {
    WriteErrLog(LOGGING_LOG, st, destroyText);
    if (first == 0) first = st;
  }
  // Cleared even if the destroy failed, so that the handle cannot be used again.
  sys.registry = nullptr;
  return first;
}

[[nodiscard]] MV_Status Register(MV_ListHandle registry, std::uint32_t id, std::int32_t enabled,
                                 const char* name) {
  // The name is copied, so the caller's string may change or go away after the call.
  Entry e{id, nullptr, enabled};
  if (!CopyName(name, &e.name)) {
    return MV_LogFailure(LOGGING_LOG, LOG_NOMEM, "EnableLogging: malloc");
  }
  EncodedEntry data = Encode(e);
  MV_Status st = MV_ListAddTo(registry, &id, data.bytes);
  if (st == 0) return 0;
  // The list did not take the entry, so the copy still belongs to this function.
  std::free(e.name);
  if (st == MV_LIST_DUPLICATE) {
    return MV_LogFailure(LOGGING_LOG, LOG_DUPLICATE_ERRLOGID, "EnableLogging: duplicate errlogid");
  }
  return MV_LogFailure(LOGGING_LOG, st, "EnableLogging: MV_ListAddTo");
}

// ---------------------------------------------------------------------------
// Record pieces.

constexpr const char* kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Has to hold before PutDate is called, which uses both fields as array indexes without a check.
bool ValidTm(const std::tm& tm) { return tm.tm_wday >= 0 && tm.tm_wday < 7 && tm.tm_mon >= 0 && tm.tm_mon < 12; }

// Fixed-width decimal with leading `pad` characters.
void PutPadded(mvlog::TextBuf& out, int value, int width, char pad) {
  char digits[12];
  // A negative value is written as zero.
  const std::uint32_t v = value < 0 ? 0u : static_cast<std::uint32_t>(value);
  std::uint32_t n = UIntRadixFormat(v, digits, 'D');
  // Millisecond 7 at width 3 has one digit and gets two pads: 007. A number already wider than the
  // field is written whole.
  for (int i = static_cast<int>(n); i < width; ++i) out.put(pad);
  out.put(std::string_view(digits, n));
}

// The two date forms written: the DATE line's "Thu Mar 05 14:07:09.123 1998"
// and, for out-of-memory records, ctime's "Thu Mar  5 14:07:09 1998".
enum class DateForm { kRecord, kCtime };

void PutDate(mvlog::TextBuf& out, const std::tm& tm, int millis, DateForm form) {
  const bool ctime = form == DateForm::kCtime;
  out.put(kWeekdays[tm.tm_wday]);
  out.put(' ');
  out.put(kMonths[tm.tm_mon]);
  out.put(' ');
  PutPadded(out, tm.tm_mday, 2, ctime ? ' ' : '0');
  out.put(' ');
  PutPadded(out, tm.tm_hour, 2, '0');
  out.put(':');
  PutPadded(out, tm.tm_min, 2, '0');
  out.put(':');
  PutPadded(out, tm.tm_sec, 2, '0');
  if (!ctime) {
    out.put('.');
    PutPadded(out, millis, 3, '0');
  }
  out.put(' ');
  if (ctime) {
    out.put_uint(static_cast<std::uint32_t>(tm.tm_year + 1900));
  } else {
    PutPadded(out, tm.tm_year + 1900, 4, '0');
  }
}

void PutDateLine(mvlog::TextBuf& out) {
  std::tm tm{};
  int millis = 0;
  out.put("DATE = ");
  if (!pl::local_time_now(tm, millis) || !ValidTm(tm)) {
    out.put("unavailable\n");
    return;
  }
  PutDate(out, tm, millis, DateForm::kRecord);
  out.put('\n');
}

// Lines 1 to 3 of every record.
void PutHeader(mvlog::TextBuf& out) {
  out.put(kRule);
  PutDateLine(out);
  out.put("PID = ");
  out.put_uint(pl::current_thread_id());
  out.put('\n');
}

void PutSystemLine(mvlog::TextBuf& out, std::uint32_t syserr) {
  if (syserr == 0) return;
  out.put("SYSTEM errno = ");
  out.put_uint(syserr);
  out.put(" -> ");
  out.put(SysErrorText(syserr));
  out.put('\n');
}

void PutCodeLine(mvlog::TextBuf& out, MV_Status status, const char* message) {
  out.put("MORVISK ERRCODE Ox");
  out.put_uint(status, 'X');
  out.put(" -> ");
  // Keeps one character free, so a message too long for the buffer is cut but the line end below
  // still fits.
  out.hold_back(1);
  out.put(message);
  out.release();
  out.put('\n');
}

// The buffers of one record, allocated per record.
struct RecordBuffers {
  RecordBuffers(std::size_t recordSize, std::size_t detailSize) {
    // The non-throwing form leaves a null pointer on failure. The caller tests ok() and can then
    // write the out-of-memory record instead of losing the report to an exception.
    record.reset(new (std::nothrow) char[recordSize]);
    detail.reset(new (std::nothrow) char[detailSize]);
  }
  bool ok() const { return record != nullptr && detail != nullptr; }
  std::unique_ptr<char[]> record;
  std::unique_ptr<char[]> detail;
};

// ---------------------------------------------------------------------------
// The files of a record.

class RecordFiles {
 public:
  // One slot for each file a record can reach. Ids up to MASTER_LOG use the slot of their own
  // number, the two secondary logs share slot 3, and the remaining ids use slot 4.
  static constexpr int kSlots = 5;

  // Opens the files of `errlogid`; what went wrong goes into `detail`.
  void Choose(std::uint32_t errlogid, mvlog::TextBuf& detail);
  void WriteAll(std::string_view record);

 private:
  enum class SlotState { kEmpty, kOpen, kFailed };
  struct Slot {
    SlotState state = SlotState::kEmpty;
    // Borrowed from the registry entry or the thread state; Choose reads it only to report a
    // failed open.
    const char* name = nullptr;
    pl::AppendFile file;
  };

  void Open(int slot, const char* name) {
    Slot& s = slots_[slot];
    s.name = name;
    // A missing name counts as a failed open, so it shows up in the record's detail as (null).
    s.state = name != nullptr && s.file.open(name) ? SlotState::kOpen : SlotState::kFailed;
  }
  bool AnyOpen() const {
    for (const Slot& s : slots_) {
      if (s.state == SlotState::kOpen) return true;
    }
    return false;
  }

  Slot slots_[kSlots];
};

// Looks up the log's own entry and those it passes on to, opens the enabled ones, lists the failed
// ones and falls back if none is open. A module record can go to its own file, a secondary and the
// master; a secondary record to its own file and the master.
void RecordFiles::Choose(std::uint32_t errlogid, mvlog::TextBuf& detail) {
  ThreadState& ts = State();
  MV_ListHandle registry = System().registry;
  std::uint32_t id = errlogid;
  Entry own, master, secondary;
  const char* ownName = nullptr;

  MV_Status st = Lookup(registry, id, own);
  // An unregistered module id is no error. It is treated as a log whose own file is off, so its
  // records can still reach the secondary and master logs.
  if (st == MV_LIST_NOT_FOUND && id >= kFirstModuleId) {
    own = Entry{id, nullptr, 0};
    st = 0;
  }
  if (st == 0 && (id >= kFirstModuleId || id == SECONDARY_LOG || id == SECONDARY_HIGH_LOG)) {
    st = Lookup(registry, MASTER_LOG, master);
    if (st == 0 && id >= kFirstModuleId) {
      // For example, id 0x130 selects SECONDARY_LOG and id 0x1000000 selects SECONDARY_HIGH_LOG.
      st = Lookup(registry, id < kHighModuleIds ? SECONDARY_LOG : SECONDARY_HIGH_LOG, secondary);
    }
  }
  // Also reached by an unregistered id below 256. The record is then sent to the fallback file
  // alone, as the entries for passing it on cannot be relied on.
  if (st != 0) {
    detail.put("LIST SYSTEM ERROR\n");
    id = CONSOLE_LOG;
    own = Entry{CONSOLE_LOG, nullptr, 1};
    ownName = ts.fallbackName;
  } else {
    ownName = own.name;
  }

  int slot = 4;
  if (id <= MASTER_LOG) slot = static_cast<int>(id);
  else if (id == SECONDARY_LOG || id == SECONDARY_HIGH_LOG) slot = 3;

  if (own.enabled == 1) Open(slot, ownName);
  if (st == 0) {
    // Two switches have to agree: the calling thread's level and the entry's own flag. With the
    // default level only the master log is added.
    if (slot == 4 && (ts.level & SECONDARY_LOGGING) != 0 && secondary.enabled == 1) Open(3, secondary.name);
    if ((slot == 4 || slot == 3) && (ts.level & MASTER_LOGGING) != 0 && master.enabled == 1) Open(2, master.name);
  }

  bool first = true;
  for (const Slot& s : slots_) {
    if (s.state != SlotState::kFailed) continue;
    detail.put(first ? "UNABLE TO OPEN LOG FILE -> " : "                        -> ");
    first = false;
    const std::string_view name = s.name != nullptr ? std::string_view(s.name) : "(null)";
    if (name.size() > kNameMaxPrinted) {
      detail.put("name too long to print\n");
    } else {
      detail.put('"');
      detail.put(name);
      detail.put("\"\n");
    }
  }

  // Runs after the failures were listed, so a fallback that fails too is not reported and the
  // record is lost. A record whose files are simply switched off also ends up here.
  if (!AnyOpen()) Open(0, ts.fallbackName);
}

// Files stay open for one record only, so a name changed by SetLog takes effect with the next
// record.
void RecordFiles::WriteAll(std::string_view record) {
  for (Slot& s : slots_) {
    if (s.state != SlotState::kOpen) continue;
    (void)s.file.write(record);  // the log is the last resort: a failed write has nowhere to go
    s.file.close();
  }
}

// ---------------------------------------------------------------------------
// Out-of-memory records: written piece by piece from per-thread buffers, as
// nothing can be allocated.

void CopyPiece(char* buf, std::string_view text) {
  // Text is cut at 79 characters; the zero fill below supplies the terminator.
  const std::size_t n = text.size() < kOomPieceSize - 1 ? text.size() : kOomPieceSize - 1;
  std::memset(buf, 0, kOomPieceSize);
  std::memcpy(buf, text.data(), n);
}

// The standard library's ctime form ("Thu Mar  5 14:07:09 1998\n") and one
// more line end.
void FillOomDate(char* buf) {
  std::tm tm{};
  int millis = 0;
  if (!pl::local_time_now(tm, millis) || !ValidTm(tm)) {
    CopyPiece(buf, "!! KALVOR: DATE UNAVAILABLE !!\n");
    return;
  }
  char text[kOomPieceSize];
  mvlog::TextBuf out(text, sizeof text - 1);
  PutDate(out, tm, millis, DateForm::kCtime);
  out.put("\n\n");
  CopyPiece(buf, out.view());
}

// Overwrites the terminator without writing a new one, so the byte after it must already be zero.
// A text that fills 79 characters gets no line end.
void AppendLineEnd(char* buf) {
  const std::size_t n = std::strlen(buf);
  if (n < kOomPieceSize - 1) buf[n] = '\n';
}

// `status` null: the message record's form, without the code line.
void WriteOutOfMemory(const MV_Status* status, std::string_view text, std::string_view lineEnd, char* date,
                      char* thread, char* code) {
  pl::AppendFile file;
  // Without the fallback file there is nowhere left to write, so the record is dropped.
  if (!file.open(State().fallbackName)) return;
  FillOomDate(date);
  ErrCodeDecFormat(pl::current_thread_id(), thread, kOomPieceSize - 1);
  AppendLineEnd(thread);
  (void)file.write(kRule);  // as in WriteAll: nowhere to report a failed write
  (void)file.write("!! KALVOR: OUT OF MEMORY CONDITION !!\n");
  (void)file.write(date);
  (void)file.write(thread);
  // `code` is touched only in this branch, which lets WriteErrLogFormat pass null for it.
  if (status != nullptr) {
    ErrCodeHexFormat(*status, code, kOomPieceSize - 1);
    AppendLineEnd(code);
    (void)file.write(code);
  }
  (void)file.write(text);
  if (!lineEnd.empty()) (void)file.write(lineEnd);
}

}  // namespace

// ---------------------------------------------------------------------------

[[nodiscard]] MV_Status EnableLogging(EnableLoggingCallback callback) {
  LoggingSystem& sys = System();
  if (sys.enabled) {
    return MV_LogFailure(LOGGING_LOG, LOG_ALREADY_ENABLED, "EnableLogging: logging system already enabled");
  }
  // Keys are 4-byte ids and must be unique; Register turns a repeated id into
  // LOG_DUPLICATE_ERRLOGID.
  MV_Status st = MV_ListCreate(&sys.registry, 4, kEntrySize, MV_LIST_UNIQUE, U32Compare, nullptr);
  if (st != 0) {
    WriteErrLog(LOGGING_LOG, st, "EnableLogging: MV_ListCreate");
    sys.registry = nullptr;
    return st;
  }

  ThreadState& ts = State();
  // The built-in logs go in first, so Choose can count on finding the master and secondary
  // entries.
  for (std::uint32_t id = 0; id < 5 && st == 0; ++id) {
    st = Register(sys.registry, id, ts.builtinEnabled[id], ts.builtinNames[id]);
  }

  std::uint32_t* ids = nullptr;
  std::int32_t* enabled = nullptr;
  char** names = nullptr;
  std::uint32_t count = 0;
  if (st == 0 && callback != nullptr) callback(&ids, &enabled, &names, &count);
  // Arrays the callback did not hand over hold no entries.
  if (ids == nullptr || enabled == nullptr || names == nullptr) count = 0;

  // Stops at the first bad entry: id 255 is refused, 256 is accepted. The arrays are only read
  // here and Register copies the names, so they stay the callback's property.
  for (std::uint32_t i = 0; i < count && st == 0; ++i) {
    if (ids[i] < kFirstModuleId) {
      WriteErrLog(LOGGING_LOG, LOG_BAD_ERRLOGID, "EnableLogging: bad errlogid");
      st = LOG_BAD_ERRLOGID;
    } else if (enabled[i] != 0 && enabled[i] != 1) {
      WriteErrLog(LOGGING_LOG, LOG_NOT_BOOLEAN, "EnableLogging: not a boolean");
      st = LOG_NOT_BOOLEAN;
    } else if (names[i] == nullptr) {
      WriteErrLog(LOGGING_LOG, LOG_MISSING_FILENAME, "EnableLogging: missing file name");
      st = LOG_MISSING_FILENAME;
    } else {
      st = Register(sys.registry, ids[i], enabled[i], names[i]);
    }
  }

  // Undoes the entries already made. `enabled` was not set, so a later call can start afresh.
  if (st != 0) {
    // The failure above is the one reported.
    (void)DestroyRegistry(sys, "EnableLogging: MV_ListGetFirst", "EnableLogging: MV_ListGetNext",
                          "EnableLogging: MV_ListDestroy");
    return st;
  }
  sys.enabled = true;
  return 0;
}

// Logging is off afterwards even if the teardown reports a failure, and the cleared handle lets
// EnableLogging be called again.
[[nodiscard]] MV_Status DisableLogging() {
  LoggingSystem& sys = System();
  if (!sys.enabled) {
    return MV_LogFailure(LOGGING_LOG, LOG_NOT_ENABLED, "DisableLogging: logging system not enabled");
  }
  // Cleared first, so that nothing is logged into a registry being freed.
  sys.enabled = false;
  MV_Status st = DestroyRegistry(sys, "DisableLogging: MV_ListGetFirst", "DisableLogging: MV_ListGetNext",
                                 "DisableLogging: MV_ListDestroy");
  // Resets the calling thread's level only.
  State().level = kDefaultLevel;
  return st;
}

// Arranges for DisableLogging to run when the calling thread ends. Repeated calls set the same
// flag, so it runs once. In process-wide mode the thread's end would switch logging off for the
// whole process.
void KalLoggingEndsWithThread() {
  // Made after the logging's own thread state, so it goes before it.
  struct Owner {
    bool armed = false;
    ~Owner() {
      // If the thread has disabled logging itself, this call returns LOG_NOT_ENABLED and writes
      // nothing.
      if (armed) (void)DisableLogging();
    }
  };
  thread_local Owner owner;
  owner.armed = true;
}

[[nodiscard]] MV_Status SetLogLevel(std::uint32_t level) {
  if (!System().enabled) {
    return MV_LogFailure(LOGGING_LOG, LOG_NOT_ENABLED, "SetLogLevel: logging system not enabled");
  }
  // Keeps the three low bits, so 9 is stored as 1. Records written by other threads are not
  // affected.
  State().level = level & 7u;
  return 0;
}

// Changes the flag, the name or both. A flag other than 0 or 1 and a null name each mean "leave as
// it is", so a name can be replaced but not taken away.
[[nodiscard]] MV_Status SetLog(std::uint32_t errlogid, std::int32_t enabled, const char* fileName) {
  LoggingSystem& sys = System();
  if (!sys.enabled) {
    return MV_LogFailure(LOGGING_LOG, LOG_NOT_ENABLED, "SetLog: logging system not enabled");
  }
  Entry old;
  MV_Status st = Lookup(sys.registry, errlogid, old);
  if (st == MV_LIST_NOT_FOUND) {
    return MV_LogFailure(LOGGING_LOG, LOG_BAD_ERRLOGID, "SetLog: unknown errlogid");
  }
  if (st != 0) {
    return MV_LogFailure(LOGGING_LOG, st, "SetLog: MV_ListGet");
  }

  // The new entry is built completely before the list is touched, so running out of memory leaves
  // the old one in force.
  Entry changed = old;
  if (enabled == 0 || enabled == 1) changed.enabled = enabled;
  if (fileName != nullptr && !CopyName(fileName, &changed.name)) {
    return MV_LogFailure(LOGGING_LOG, LOG_NOMEM, "SetLog: malloc");
  }
  EncodedEntry data = Encode(changed);
  st = MV_ListChangeData(sys.registry, &errlogid, nullptr, data.bytes);
  if (st != 0) {
    // Different pointers mean that a new copy was made, even if the text is the same. The list
    // kept the old entry, so the new copy is the one to free.
    if (changed.name != old.name) std::free(changed.name);
    return MV_LogFailure(LOGGING_LOG, st, "SetLog: MV_ListChangeData");
  }
  // Freed only now, when the registry no longer refers to it.
  if (changed.name != old.name) std::free(old.name);
  return 0;
}

void WriteErrLog(std::uint32_t errlogid, MV_Status status, const char* message) {
  if (!System().enabled) return;
  if (message == nullptr) message = "WriteErrLog: errmesg is NULL";
  RecordBuffers bufs(kErrRecordSize, kDetailSize);
  if (!bufs.ok()) {
    ThreadState& ts = State();
    WriteOutOfMemory(&status, message, "\n", ts.oomDate, ts.oomThread, ts.oomCode);
    return;
  }
  // Read before Choose opens files, since those calls can replace the error that the record is
  // meant to show.
  const std::uint32_t syserr = SysErrorGet();

  mvlog::TextBuf detail(bufs.detail.get(), kDetailSize);
  RecordFiles files;
  files.Choose(errlogid, detail);

  mvlog::TextBuf record(bufs.record.get(), kErrRecordSize);
  PutHeader(record);
  // Open failures stand between the header and the error lines, in each file that could be opened.
  record.put(detail.view());
  PutSystemLine(record, syserr);
  PutCodeLine(record, status, message);
  files.WriteAll(record.view());
  // Cleared so that the next record does not report the same system error again.
  SysErrnoSet(0);
}

// Hands the status back unchanged, so a caller can log and return in one statement.
MV_Status MV_LogFailure(std::uint32_t errlogid, MV_Status status, const char* message) {
  WriteErrLog(errlogid, status, message);
  return status;
}

void WriteErrLogFormat(std::uint32_t errlogid, const char* format, ...) {
  if (!System().enabled) return;
  RecordBuffers bufs(kFmtRecordSize, kDetailSize);
  if (!bufs.ok()) {
    ThreadState& ts = State();
    // The format is written as it stands, with its conversions unexpanded.
    WriteOutOfMemory(nullptr, format != nullptr ? format : "", "", ts.oomFmtDate, ts.oomFmtThread, nullptr);
    return;
  }
  mvlog::TextBuf detail(bufs.detail.get(), kDetailSize);
  RecordFiles files;
  files.Choose(errlogid, detail);

  mvlog::TextBuf record(bufs.record.get(), kFmtRecordSize);
  PutHeader(record);
  if (!detail.empty()) {
    record.put(detail.view());
    // The detail already ends its last line, so this leaves a blank line before the message.
    record.put('\n');
  }
  record.hold_back(1);
  va_list args;
  va_start(args, format);
  mvlog::FormatExpand(record, format, args);
  va_end(args);
  record.release();
  record.put('\n');
  files.WriteAll(record.view());
  SysErrnoSet(0);
}

// Needs neither the registry nor the enabled flag, so it also works before EnableLogging. Without
// memory it writes nothing, and it leaves the system error as it was.
void WriteErrLogStderr(MV_Status status, const char* message) {
  if (message == nullptr) message = "WriteErrLog: errmesg is NULL";
  RecordBuffers bufs(kErrRecordSize, kDetailSize);
  if (!bufs.ok()) return;
  const std::uint32_t syserr = SysErrorGet();
  mvlog::TextBuf record(bufs.record.get(), kErrRecordSize);
  PutHeader(record);
  PutSystemLine(record, syserr);
  PutCodeLine(record, status, message);
  (void)pl::write_stderr(record.view());  // nowhere to report a failed write
}

// Like WriteErrLogStderr it works with logging disabled, but it takes a format and writes no error
// lines.
void WriteLogMessage(const char* format, ...) {
  RecordBuffers bufs(kFmtRecordSize, kDetailSize);
  if (!bufs.ok()) return;
  mvlog::TextBuf record(bufs.record.get(), kFmtRecordSize);
  PutHeader(record);
  record.hold_back(1);
  va_list args;
  va_start(args, format);
  mvlog::FormatExpand(record, format, args);
  va_end(args);
  record.release();
  record.put('\n');
  (void)pl::write_stderr(record.view());  // nowhere to report a failed write
}

// `text` needs room for 8 bytes: seven characters and the terminator.
void LogVersionGet(char* text) {
  if (text != nullptr) std::memcpy(text, kVersion, sizeof kVersion);
}

void FormatVersionGet(char* text) {
  if (text != nullptr) std::memcpy(text, kVersion, sizeof kVersion);
}

// Operation 0 stores the caller's value for this thread and 1 reads it back; other numbers do
// nothing.
void ThreadValueAccess(std::int32_t operation, std::int32_t* value) {
  if (value == nullptr) return;
  if (operation == 0) State().spare = *value;
  else if (operation == 1) *value = State().spare;
}

// Takes the same arguments as the callback of EnableLogging. The pointers lead to the calling
// thread's live table, not a copy, so they end with the thread. The names share one empty string:
// replace the pointer, do not write through it.
void KalLogTableGet(std::uint32_t** ids, std::int32_t** enabled, char*** names, std::uint32_t* count) {
  ThreadState& ts = State();
  *ids = ts.tableIds;
  *enabled = ts.tableEnabled;
  *names = ts.tableNames;
  *count = kModuleLogTableSize;
}

// Moves nothing between the two instances, so call it before logging is enabled.
void MV_LogSetProcessWide(bool processWide) { g_processWide.store(processWide, std::memory_order_relaxed); }

namespace mvlog {}  // namespace mvlog
