// The steps both agenda cores take alike.
#include "cp_core.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "agenda/export_reader.h"
#include "agenda/kalcpuex.h"
#include "agenda/status.h"
#include "base/log.h"
#include "base/ntsys.h"
#include "base/profile.h"
#include "client/events.h"
#include "client/items.h"
#include "client/passwords.h"
#include "client/signon.h"
#include "client/status.h"
#include "pl/error.h"
#include "pl/fs.h"
#include "protocol/eng_status.h"
#include "protocol/kal_client_status.h"
#include "protocol/trn.h"

namespace cpcore {

namespace {

// CreateIniFile and both SchedBaseOpen calls in Connect take this same section name. If they
// differed, the open would look for a section the temporary file does not hold.
constexpr const char* kSection = "UTL";
constexpr const char* kTempDir = "/users/kalvor/tmp";

// The settings an import leaves as they were.
struct SavedSettings {
  // SettingsOf fills these members by position, so their order must stay day, pair20, itemFlags,
  // reminder[0].
  decltype(KalItem::day) day;
  KalXItemId refresh;
  std::uint32_t mailNotification;
  KalReminder reminder;
};
SavedSettings SettingsOf(const KalItem& item) { return {item.day, item.pair20, item.itemFlags, item.reminder[0]}; }
// Writes just the four saved settings, so everything else in the target record keeps the value it
// was read with.
void SettingsPut(const SavedSettings& s, KalItem* item) {
  item->day = s.day;
  item->pair20 = s.refresh;
  item->itemFlags = s.mailNotification;
  item->reminder[0] = s.reminder;
}

// Opens a host file for the run as a C stream; the descriptor is the
// platform's, handed over to the stream.
FILE* StreamFromFile(pl::File& file, const char* mode) {
  // The stream gets a descriptor of its own, so closing the stream leaves the one held by file
  // alone. dup does not carry the close-on-exec flag over, hence the fcntl that follows.
  const int fd = ::dup(file.fd());
  if (fd < 0) return nullptr;
  (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  FILE* fp = ::fdopen(fd, mode);
  // Without a stream nobody else owns the duplicate, so it is closed here.
  if (fp == nullptr) (void)::close(fd);
  return fp;
}

// The engine hands out no item's password, so the operator's session goes
// on as the item's designate: the events made are the item's own, with the
// item attending, whether or not the item has a password.
MV_Status ActAs(const CopyJob& job) {
  const MV_Status st = WorkAsDesignate(job.ba, 0, &job.item);
  return st != 0 ? Fail(job.names, st, "WorkAsDesignate") : 0;
}

// The callers set start and end to the whole range before the call. step is the text logged on
// failure and tells an import from an export.
MV_Status Dates(const CopyJob& job, std::uint32_t* start, std::uint32_t* end, const char* step) {
  const MV_Status st = ParseDateCLArgs(job.dates, job.dateCount, start, end, job.ba, job.record);
  return st != 0 ? Fail(job.names, st, step) : 0;
}

}  // namespace

// The result is terminated for any size above 0 and cut to size - 1 characters: "abcdef" into 4
// bytes gives "abc". A null text is copied as an empty one.
void Copy(char* to, const char* text, std::size_t size) {
  std::snprintf(to, size, "%s", text != nullptr ? text : "");
}

// Looks at the first character alone, so "True" passes as well as "T". An empty word gives false;
// w must not be null.
bool IsFlagWord(const char* w) { return w[0] == 'T' || w[0] == 'F'; }

// Logs the failure under the core's name and hands back MV_LogFailure's answer, so a caller can
// log and return in one statement.
MV_Status Fail(const CoreNames& names, MV_Status st, const char* step) {
  const std::string text = std::string(names.core) + ": " + step;
  return MV_LogFailure(MASTER_LOG, st, text.c_str());
}

// Standard streams stay open for the rest of the program. The result of fclose is dropped here,
// which is why CopyOut flushes and checks the stream beforehand.
Stream::~Stream() {
  if (fp != nullptr && !standard) (void)std::fclose(fp);
}

// An empty name selects standard output. The standard flag then keeps the destructor from closing
// it and CopyOut from printing its closing message into the exported data.
MV_Status OpenExport(const char* name, Stream* out) {
  if (name[0] == '\0') {
    out->fp = stdout;
    out->standard = true;
    return 0;
  }
  // Export files hold the items' passwords: never an existing file (a link
  // included), and readable by the owner alone.
  pl::File file;
  if (!file.open_host(name, pl::kWrite, pl::kShareAll, pl::Disposition::kCreateNew, pl::kModePrivate)) {
    const std::uint32_t err = pl::last_error();
    return err == pl::kErrFileExists || err == pl::kErrAlreadyExists ? CPU_EXPORT_EXISTS : CPU_EXPORT_CREATE;
  }
  out->fp = StreamFromFile(file, "w");
  return out->fp != nullptr ? MV_Status{0} : MV_Status{CPU_EXPORT_CREATE};
}

// An empty name selects standard input. A missing file gets a status apart from other open
// failures, because ListFiles and ReportCommon word the two differently.
MV_Status OpenImport(const char* name, Stream* in) {
  if (name[0] == '\0') {
    in->fp = stdin;
    in->standard = true;
    return 0;
  }
  pl::File file;
  if (!file.open_host(name, pl::kRead, pl::kShareAll, pl::Disposition::kOpenExisting)) {
    const std::uint32_t err = pl::last_error();
    return err == pl::kErrFileNotFound || err == pl::kErrPathNotFound ? CPU_IMPORT_MISSING : CPU_IMPORT_OPEN;
  }
  in->fp = StreamFromFile(file, "r");
  return in->fp != nullptr ? MV_Status{0} : MV_Status{CPU_IMPORT_OPEN};
}

// The file names start at argv[2]. A file that is missing, cannot be opened or is not an export
// file gets a line of its own and the loop goes on; another reader failure, or a status other than
// 0 from row, ends the list and is returned.
MV_Status ListFiles(int argc, char** argv, const char* title, const char* failureStep, const ListedItem& row) {
  std::printf("\n%-20s %s\n", "File", title);
  std::printf("%s\n", std::string(60, '-').c_str());
  MV_Status st = 0;
  for (int i = 2; i < argc && st == 0; ++i) {
    const char* name = argv[i];
    // Made afresh for each file, so fields of the previous file cannot show up in this row.
    KalItem item{};
    X400FieldsClear(&item);
    Stream in;
    const MV_Status opened = OpenImport(name, &in);
    if (opened == CPU_IMPORT_MISSING) {
      std::printf("%-20s %s\n", name, "--- (file does not exist)");
      continue;
    }
    if (opened != 0) {
      std::printf("%-20s %s\n", name, "--- (cannot open file)");
      continue;
    }
    ImportStream stream{in.fp, 0};
    std::uint32_t instances = 0, tasks = 0;
    const MV_Status got = KalUserImportGetInfo(&stream, &item, nullptr, 0, &instances, &tasks, nullptr);
    if (got == XF_NOT_EXPORT_FILE) {
      std::printf("%-20s %s\n", name, "--- (file not of good type)");
      continue;
    }
    if (got != 0) {
      st = MV_LogFailure(MASTER_LOG, got, failureStep);
      break;
    }
    st = row(name, item);
  }
  std::printf("\n");
  return st;
}

// The caller must have checked the word count, since argv[1] to argv[5] are read unconditionally
// and argv[6] on an import. r->importing must be set before the call, because holidays and add
// depend on it. The texts are not copied: r points into argv.
void RunWordsRead(int argc, char** argv, int datesAt, RunBase* r) {
  r->file = argv[2];
  r->host = argv[3];
  r->nodeId = static_cast<std::uint16_t>(DecimalStringValue(argv[4]) & 0xFFFFu);
  r->password = argv[5];
  r->holidays = !r->importing && std::strcmp(argv[1], "EH") == 0;
  r->add = r->importing && argv[6][0] == 'T';
  r->dates = argv + datesAt;
  r->dateCount = argc - datesAt;
}

// An import that adds wants no match: 0 gives 0, and 1 or more gives CPU_USER_EXISTS. Every other
// run wants exactly one: 0 gives CPU_NO_SUCH_USER, 1 gives 0, and 2 gives CPU_SEVERAL_USERS.
MV_Status MatchOutcome(const RunBase& r) {
  if (r.matches == 0 && (!r.importing || !r.add)) return CPU_NO_SUCH_USER;
  if (r.importing && r.add && r.matches >= 1) return CPU_USER_EXISTS;
  if (r.matches >= 2) return CPU_SEVERAL_USERS;
  return 0;
}

// Does nothing when no session was opened. A failed close is logged but cannot change the run's
// result.
void RunSessionClose(const CoreNames& names, RunBase* r) {
  if (r->ba == nullptr) return;
  const MV_Status closed = SchedBaseClose(&r->ba);
  if (closed != 0) (void)Fail(names, closed, "SchedBaseClose");
}

// Walks the keys separated by "/" and returns a pointer into filter just past the "=" of the first
// ID key, or null. For "S=Smith/ID = 12" it skips to the "/", steps over "ID" and the blank, and
// returns " 12". The value is not cut off at a following "/".
const char* IdKeyValue(const char* filter) {
  const char* p = filter;
  while (*p != '\0') {
    while (*p == ' ') ++p;
    // A longer key such as "IDX=1" also gets in here, but finds no "=" after "ID" and is then
    // skipped like any other key.
    if (p[0] == 'I' && p[1] == 'D') {
      p += 2;
      while (*p == ' ') ++p;
      if (*p == '=') return p + 1;
    }
    while (*p != '\0' && *p != '/') {
      // A backslash takes the next character with it, so in "S=A\/ID=3" the "/" belongs to the
      // value and no ID key is found. The test for the terminator keeps a backslash at the very
      // end from stepping past it.
      if (*p == '\\' && p[1] != '\0') ++p;
      ++p;
    }
    if (*p == '/') ++p;
  }
  return nullptr;
}

bool ItemIdOf(const char* value, std::uint16_t* id) {
  char digits[kTextSize] = {};
  X400FieldCopy(digits, value, sizeof digits);
  const std::size_t n = std::strlen(digits);
  // Five digits at most keep the number at 99999 or below, far from overflowing 32 bits. The range
  // check after it then refuses, for example, 70000, while 65535 is accepted. *id is left
  // unwritten when the answer is false.
  if (n == 0 || n > 5 || std::strspn(digits, "0123456789") != n) return false;
  const std::uint32_t v = DecimalStringValue(digits);
  if (v > 0xFFFFu) return false;
  *id = static_cast<std::uint16_t>(v);
  return true;
}

// Opens the session through an ini file, identifies the client and signs on as the system
// operator. A failure after the open leaves the session in *ba, for the caller to close with
// RunSessionClose.
MV_Status Connect(const CoreNames& names, const char* host, std::uint16_t nodeId, const char* password,
                  BaseAccess** ba) {
  std::string ini = kIniFile;
  char* temp = nullptr;
  if (host[0] != '\0') {
    // The host goes into a line of the file: a line break would make it two.
    for (const char* p = host; *p != '\0'; ++p)
      if (static_cast<unsigned char>(*p) < 0x20) return CPU_USAGE;
    temp = nt_sys_tempnam(kTempDir, names.tempPrefix);
    if (temp == nullptr) return Fail(names, CPU_INI_OR_TZ_OPEN, "nt_sys_tempnam");
    ini = temp;
    // This path cleans up by itself, as dropTemp is defined further down.
    if (MV_Status st = CreateIniFile(temp, kSection, nodeId, host)) {
      (void)pl::remove_file(temp);
      MemFree(temp);
      return Fail(names, st, "CreateIniFile");
    }
  }
  // The temporary file lives only until the identification, whatever happens.
  auto dropTemp = [&] {
    if (temp != nullptr) {
      (void)pl::remove_file(temp);
      MemFree(temp);
      temp = nullptr;
    }
  };
  std::uint16_t node = nodeId;
  MV_Status st = SchedBaseOpen(ba, KAL_KEEP_LOGGING | A_01_02, &node, ini.c_str(), kSection);
  // An engine that does not know version A_01_02 is tried once more with A_01_01. What the first
  // try left open is closed first, and node, which was passed by address, is set back to the
  // number asked for.
  if (st == CAL_DB_VERSION_UNKNOWN) {
    if (*ba != nullptr) (void)SchedBaseClose(ba);
    node = nodeId;
    st = SchedBaseOpen(ba, KAL_KEEP_LOGGING | A_01_01, &node, ini.c_str(), kSection);
    if (st != 0) st = Fail(names, st, "SchedBaseOpen(A_01_01)");
  } else if (st != 0) {
    st = Fail(names, st, "SchedBaseOpen(A_01_02)");
  }
  // Translated after the logging, so the log gets the profile status while ReportCommon can print
  // its message about the ini file.
  if (st == PROFILE_OPEN_FAILED) st = CPU_INI_OR_TZ_OPEN;
  if (st == 0 && (st = ClientIdentifyToServer(*ba, 0, names.client, kVersion, nullptr)) != 0)
    st = Fail(names, st, "ClientIdentifyToServer");
  // Runs before the status is tested, so the temporary file goes away on failure too.
  dropTemp();
  if (st != 0) return st;

  XItemId sysop{};
  if ((st = ItemIdxGetSysop(*ba, &sysop)) != 0) return Fail(names, st, "ItemIdxGetSysop");
  // The password travels scrambled (bit 0); the check value fills the rest.
  const char* pw = password[0] != '\0' ? password : nullptr;
  st = SchedBaseOpenForItem(*ba, &sysop, pw, SysOpPasswordHash(pw) | KAL_SIGNON_SCRAMBLED);
  if (st != 0) return Fail(names, st, "SchedBaseOpenForItem(sysop)");
  return 0;
}

// Works as the item's designate, settles the date range, prepares the item, runs copy and prints
// the outcome. An existing item has its settings switched off for the copy and put back; an added
// one gets the password from the file's header, if there is one.
MV_Status CopyIn(const CopyJob& job, bool added, const KalItem& header, const char* name, std::uint16_t nodeId,
                 const CopyStep& copy) {
  MV_Status st = ActAs(job);
  std::uint32_t start = kWholeStart, end = kWholeEnd;
  if (st == 0) st = Dates(job, &start, &end, "ParseDateCLArgs (import)");
  SavedSettings saved{};
  if (st == 0 && !added) {
    KalItem rec{};
    if ((st = ItemGetById(job.ba, &job.item, &rec)) != 0) {
      st = Fail(job.names, st, "ItemGetById(settings)");
    } else {
      // No mail and no reminder for each event the import creates.
      saved = SettingsOf(rec);
      rec.itemFlags = 0;
      rec.reminder[0].flag = 0;
      if ((st = ItemUpdateById(job.ba, &rec)) != 0) st = Fail(job.names, st, "ItemUpdateById(settings off)");
    }
  } else if (st == 0 && header.passWord[0] != '\0') {
    // The header's field may be filled to its last byte without a terminator; the extra zeroed
    // byte supplies one.
    char pw[sizeof header.passWord + 1] = {};
    std::memcpy(pw, header.passWord, sizeof header.passWord);
    if ((st = ItemPassWordChange(job.ba, 0, &job.item, "", pw)) != 0)
      st = Fail(job.names, st, "ItemPassWordChange");
    std::memset(pw, 0, sizeof pw);
  }
  // Decided before copy can change st: true when an existing item's settings were really switched
  // off, and so have to be put back even if the copy fails.
  const bool settingsChanged = st == 0 && !added;
  if (st == 0) st = copy(start, end);
  if (settingsChanged) {
    // The record is read again rather than kept from before the copy, so other fields changed
    // meanwhile are not overwritten with old values.
    KalItem rec{};
    MV_Status restored = ItemGetById(job.ba, &job.item, &rec);
    if (restored != 0) {
      restored = Fail(job.names, restored, "ItemGetById(restore)");
    } else {
      SettingsPut(saved, &rec);
      if ((restored = ItemUpdateById(job.ba, &rec)) != 0)
        restored = Fail(job.names, restored, "ItemUpdateById(restore)");
    }
    // A failure of the copy takes precedence. A failed restore after a good copy still makes the
    // run fail, and the message below says so.
    if (st == 0) st = restored;
  }
  if (st == 0) {
    std::printf("%s: copied \"%s\" agenda to node %i\n", job.program, name, nodeId);
  } else {
    std::printf("%s: FAILED to copy \"%s\" agenda to node %i\n", job.program, name, nodeId);
  }
  return st;
}

MV_Status CopyOut(const CopyJob& job, const Stream& stream, const char* file, const CopiedNames& names,
                  const CopyStep& copy) {
  MV_Status st = ActAs(job);
  std::uint32_t start = kWholeStart, end = kWholeEnd;
  if (st == 0) st = Dates(job, &start, &end, "ParseDateCLArgs (export)");
  if (st == 0) st = copy(start, end);
  // Buffered data may not reach the file until now, so a full disk can show up here first. Without
  // this check the run would report success.
  if (st == 0 && std::fflush(stream.fp) != 0) st = Fail(job.names, XF_WRITE_FAILED, "fflush");
  // Only the file on standard output must stay clean.
  if (!stream.standard) {
    if (st == 0) {
      std::printf("%s: copied \"%s\" %s to \"%s\"\n", job.program, names.name, names.what, file);
    } else {
      std::printf("%s: FAILED to copy \"%s\" %s to \"%s\"\n", job.program, names.failedName, names.what, file);
    }
  }
  return st;
}

// Fills a scratch record first, so a filter with a syntax error is refused before any item is
// allocated in the engine. After that the new item's record is read, filled from the filter,
// completed by the caller and written back.
MV_Status AddItem(const CoreNames& names, BaseAccess* ba, std::uint16_t kind, const char* filter, FilterFill fill,
                  const std::function<void(KalItem*)>& complete, KalItem* record, XItemId* id) {
  char text[kTextSize];
  Copy(text, filter, sizeof text);
  KalItem probe{};
  MV_Status st = fill(text, &probe);
  if (st != 0) return Fail(names, st, "FillItemStruct(add)");
  XItemId made{};
  if ((st = ItemAllocate(ba, kind, &made)) != 0) return Fail(names, st, "ItemAllocate");
  if ((st = ItemGetById(ba, &made, record)) != 0) return Fail(names, st, "ItemGetById(add)");
  // fill takes a writable text and may have changed it, so the second pass starts from a new copy.
  Copy(text, filter, sizeof text);
  if ((st = fill(text, record)) != 0) return Fail(names, st, "FillItemStruct(add)");
  // The filter may name an id of its own: the new item keeps the one it got.
  record->xItemId = made;
  *id = made;
  // Called after the filter's values and the id are in place, so what complete sets is what gets
  // stored. *id is already written if the update then fails.
  complete(record);
  if ((st = ItemUpdateById(ba, record)) != 0) return Fail(names, st, "ItemUpdateById(add)");
  return 0;
}

// With nameKey 'S', "S=Smith" and "s=Smith" go on to the syntax check, "G=Ann" gives
// CPU_FILTER_NO_SURNAME, and "G=Ann/ID=5" goes on because an id can stand in for the name. The
// filled record is dropped; only fill's status counts.
MV_Status FilterCheck(char* filter, char nameKey, FilterFill fill) {
  const bool byId = std::strstr(filter, "ID=") != nullptr || std::strstr(filter, "id=") != nullptr;
  const char first = filter[0];
  if (first != nameKey && first != static_cast<char>(std::tolower(static_cast<unsigned char>(nameKey))) && !byId)
    return CPU_FILTER_NO_SURNAME;
  KalItem probe{};
  return fill(filter, &probe);
}

// Prints the messages both cores share and answers whether it printed one. The formats hold no
// line break, because each core supplies its own ending in names.lineEnd.
bool ReportCommon(const CoreNames& names, MV_Status st, const char* filter, const char* file) {
  const char* c = names.core;
  const char* n = names.lineEnd;
  switch (st) {
    case CPU_USAGE: std::printf("%s: usage error%s", c, n); return true;
    case CPU_INI_OR_TZ_OPEN: std::printf("%s: cannot open \"%s\" or timezone.ini%s", c, kIniFile, n); return true;
    case CPU_FILTER_BAD_KEY:
      std::printf("%s: syntax error in \"%s\". At least one key is invalid%s", c, filter, n);
      return true;
    case CPU_FILTER_NO_EQUALS:
      std::printf("%s: syntax error in \"%s\". A \"=\" is missing%s", c, filter, n);
      return true;
    case CPU_EXPORT_EXISTS: std::printf("%s: the file \"%s\" already exists%s", c, file, n); return true;
    case CPU_EXPORT_CREATE: std::printf("%s: cannot open \"%s\" for writing%s", c, file, n); return true;
    case CPU_IMPORT_OPEN: std::printf("%s: cannot open \"%s\" for reading%s", c, file, n); return true;
    case CPU_IMPORT_MISSING: std::printf("%s: the file \"%s\" does not exists%s", c, file, n); return true;
    case TRN_HOST_LOOKUP: std::printf("%s: network bad host error%s", c, n); return true;
    case TRN_CONNECT_FAILED: std::printf("%s: network connection error%s", c, n); return true;
    case CAL_NO_RIGHT: std::printf("%s: security error%s", c, n); return true;
    case CAL_BAD_PASSWORD_TEXT: std::printf("%s: invalid password error%s", c, n); return true;
    case CAL_NODE_NOT_SERVED: std::printf("%s: invalid NodeId error%s", c, n); return true;
    case CAL_X400_KEY_INVALID:
      std::printf("%s: syntax error in \"%s\". At least one value associated with a key is invalid%s", c, filter,
                  n);
      return true;
    case XF_DATE_START_INVALID: std::printf("%s: Incorrect starting date%s", c, n); return true;
    case XF_DATE_END_INVALID: std::printf("%s: Incorrect ending date%s", c, n); return true;
    case XF_DATE_END_BEFORE_START:
      std::printf("%s: Ending time is earlier than starting time%s", c, n);
      return true;
    // Statuses such as MatchOutcome's CPU_NO_SUCH_USER and CPU_SEVERAL_USERS end up here, leaving
    // their wording to the calling core.
    default: return false;
  }
}

}  // namespace cpcore
