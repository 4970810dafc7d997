// Processor faults. The filter's table maps an exception code to its log
// name and signal; a real fault is logged from the signal handler with
// async-signal-safe calls only (open, write, close, clock_gettime, no heap,
// no locks, no locale) and then ends the process: a thread that faulted may
// have left shared state half-changed, so nothing of the process goes on.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "protocol/zvx_signal.h"
#include "zvx_signal_internal.h"

namespace {

struct CodeRange {
  std::uint32_t first;
  std::uint32_t last;
  ZVX_ExceptionRow row;
};

// The ranges don't overlap, so their order doesn't affect the lookup. A row whose second field is
// 0 names the fault but gets no second record from OnFault.
constexpr CodeRange kRows[] = {
    {0x80000001u, 0x80000001u, {"EXCEPTION_GUARD_PAGE", 0, -1}},
    {0x80000002u, 0x80000002u, {"SIGEMT", ZVX_SIGEMT, 1}},
    {0x80000003u, 0x80000004u, {"SIGTRAP", 0, 0}},
    {0xC0000005u, 0xC0000006u, {"SIGSEGV", ZVX_SIGSEGV, 1}},
    {0xC00000FDu, 0xC00000FDu, {"SIGSEGV", ZVX_SIGSEGV, 1}},
    {0xC0000008u, 0xC0000008u, {"EXCEPTION_INVALID_HANDLE", 0, -1}},
    {0xC000001Du, 0xC000001Du, {"SIGILL", ZVX_SIGILL, 1}},
    {0xC0000096u, 0xC0000096u, {"SIGILL", ZVX_SIGILL, 1}},
    {0xC0000025u, 0xC0000025u, {"EXCEPTION_NONCONTINUABLE_EXCEPTION", 0, 1}},
    {0xC0000026u, 0xC0000026u, {"EXCEPTION_INVALID_DISPOSITION", 0, -1}},
    {0xC000008Cu, 0xC000008Cu, {"SIGBUS", ZVX_SIGBUS, 1}},
    {0xC000008Du, 0xC0000095u, {"SIGFPE", ZVX_SIGFPE, 1}},
};

constexpr ZVX_ExceptionRow kUnhandled = {"Unhandled Exception", 0, 1};

// Where the records go, fixed before any fault can happen.
char g_logFile[4096];
// Seconds east of UTC, read once by ZVX_InstallFaultHandlers; a later switch to or from summer
// time is not followed.
long g_utcOffsetSeconds = 0;

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr std::size_t kAltStackSize = 64 * 1024;

// A record under construction in a fixed buffer; what does not fit is cut.
struct Text {
  char buf[768];
  std::size_t len = 0;
  void put(const char* s) {
    while (*s != '\0' && len < sizeof buf) buf[len++] = *s++;
  }
  // Digits are produced lowest first and copied out in reverse. The do loop gives 0 its one digit,
  // and 24 places hold any 64-bit value in the bases used here, 10 and 16. Value 7 with base 10,
  // width 3 and pad '0' becomes 007.
  void put_uint(std::uint64_t v, unsigned base, int width, char pad, bool upper) {
    char digits[24];
    int n = 0;
    do {
      unsigned d = static_cast<unsigned>(v % base);
      digits[n++] = static_cast<char>(d < 10 ? '0' + d : (upper ? 'A' : 'a') + d - 10);
      v /= base;
    } while (v != 0 && n < 24);
    for (int i = n; i < width && len < sizeof buf; ++i) buf[len++] = pad;
    while (n > 0 && len < sizeof buf) buf[len++] = digits[--n];
  }
};

constexpr const char* kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The log record's first three lines; local time from the offset taken at
// installation (localtime is not async-signal-safe).
void PutHeader(Text& t) {
  t.put("-------------------------------------------------------------------------------\n");
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  const std::int64_t local = static_cast<std::int64_t>(ts.tv_sec) + g_utcOffsetSeconds;
  std::int64_t days = local / 86400;
  std::int64_t secs = local % 86400;
  // Division rounds toward zero, so a time before 1970 needs a borrow: local = -3600 gives days 0
  // and secs -3600, which become days -1 and secs 82800, 23:00 on the day before.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // days % 7 lies in -6..6; adding 11 keeps the sum positive and puts day 0 on index 4, "Thu".
  const int weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  std::int64_t z = days + 719468;
  // Counts in eras of 400 years (146097 days) and in years that begin on 1 March, so a leap day
  // falls at the end of its year. For days = 0: z 719468, era 4, doe 135080, yoe 369, doy 306, mp
  // 10, hence day 1, month 1. January and February belong to the next calendar year, so 369 + 1600
  // + 1 gives 1970.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  t.put("DATE = ");
  t.put(kWeekdays[weekday]);
  t.put(" ");
  t.put(kMonths[month - 1]);
  t.put(" ");
  t.put_uint(static_cast<std::uint64_t>(day), 10, 2, '0', false);
  t.put(" ");
  t.put_uint(static_cast<std::uint64_t>(secs / 3600), 10, 2, '0', false);
  t.put(":");
  t.put_uint(static_cast<std::uint64_t>(secs / 60 % 60), 10, 2, '0', false);
  t.put(":");
  t.put_uint(static_cast<std::uint64_t>(secs % 60), 10, 2, '0', false);
  t.put(".");
  t.put_uint(static_cast<std::uint64_t>(ts.tv_nsec / 1000000), 10, 3, '0', false);
  t.put(" ");
  t.put_uint(static_cast<std::uint64_t>(year), 10, 4, '0', false);
  t.put("\nPID = ");
  // The value labelled PID is the kernel's thread id, which tells apart threads that share one
  // process id.
  t.put_uint(static_cast<std::uint64_t>(::syscall(SYS_gettid)), 10, 0, '0', false);
  t.put("\n");
}

// Appends to the log file, or writes to standard error when no file is set or it can't be opened.
// One write may take only part of the record, hence the loop; an error or a zero count ends it, so
// the handler can't spin here.
void WriteRecord(const Text& t) {
  int fd = 2;
  if (g_logFile[0] != '\0') fd = ::open(g_logFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) fd = 2;
  std::size_t done = 0;
  while (done < t.len) {
    ssize_t n = ::write(fd, t.buf + done, t.len - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (fd != 2) ::close(fd);
}

const char* HandlerRole(ZVX_SIGHANDLER h) {
  if (h == daemon_sighandler) return "daemon: ";
  if (h == server_sighandler) return "server: ";
  return nullptr;
}

// Goes from signal to exception code to table row, then logs. An integer division by zero arrives
// as SIGFPE with FPE_INTDIV, becomes 0xC0000094, falls in the SIGFPE row and is logged as "SIGFPE
// [exception: 0xc0000094]". The second record appears only if the row's signal is held by the
// daemon or server handler.
extern "C" void OnFault(int sig, siginfo_t* info, void*) {
  const int savedErrno = errno;
  const std::uint32_t code = ZVX_ExceptionCodeOfFault(sig, info != nullptr ? info->si_code : 0);
  const ZVX_ExceptionRow row = ZVX_ExceptionFilterRow(code);
  {
    Text t;
    PutHeader(t);
    t.put("ZVX_ProtectedCallFilter: ");
    t.put(row.name);
    t.put(" [exception: 0x");
    t.put_uint(code, 16, 0, '0', false);
    t.put("]\n");
    WriteRecord(t);
  }
  const char* role = row.signal != 0 ? HandlerRole(zvxsig::HandlerOf(row.signal)) : nullptr;
  if (role != nullptr) {
    Text t;
    PutHeader(t);
    t.put("MORVISK ERRCODE Ox");
    t.put_uint(ZVX_SIGNAL_UNEXPECTED, 16, 0, '0', true);
    t.put(" -> ");
    const char* name = zvxsig::DaemonName();
    // A name longer than 35 characters is left out whole, not cut.
    if (name != nullptr && std::strlen(name) <= 35) {
      t.put(name);
      t.put(" ");
    }
    t.put(role);
    t.put("received unexpected ");
    t.put(row.name);
    t.put("\n");
    WriteRecord(t);
  }
  // The handler was reset on entry (SA_RESETHAND): the signal comes again
  // with its default action, from the instruction itself when this returns,
  // or from here for a signal that was sent.
  ::raise(sig);
  errno = savedErrno;
}

// The destructor body runs before memory is freed, so the kernel is told to drop the alternate
// stack while the block still exists.
struct AltStack {
  std::unique_ptr<char[]> memory;
  ~AltStack() {
    if (!memory) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
  }
};
thread_local AltStack t_altStack;

}  // namespace

ZVX_ExceptionRow ZVX_ExceptionFilterRow(std::uint32_t exceptionCode) {
  for (const CodeRange& r : kRows) {
    if (exceptionCode >= r.first && exceptionCode <= r.last) return r.row;
  }
  return kUnhandled;
}

// Some codes end at a row named after another signal: a misaligned SIGBUS gives 0x80000002 and the
// SIGEMT row, any other SIGBUS the SIGSEGV row, and FPE_FLTSUB gives 0xC000008C and the SIGBUS
// row. An unlisted signal gives 0, which matches no range and ends at kUnhandled.
std::uint32_t ZVX_ExceptionCodeOfFault(int systemSignal, int siCode) {
  switch (systemSignal) {
    case SIGSEGV: return 0xC0000005u;
    case SIGBUS: return siCode == BUS_ADRALN ? 0x80000002u : 0xC0000006u;
    case SIGILL: return siCode == ILL_PRVOPC || siCode == ILL_PRVREG ? 0xC0000096u : 0xC000001Du;
    case SIGFPE:
      switch (siCode) {
        case FPE_INTDIV: return 0xC0000094u;
        case FPE_INTOVF: return 0xC0000095u;
        case FPE_FLTDIV: return 0xC000008Eu;
        case FPE_FLTOVF: return 0xC0000091u;
        case FPE_FLTUND: return 0xC0000093u;
        case FPE_FLTRES: return 0xC000008Fu;
        case FPE_FLTSUB: return 0xC000008Cu;
        default: return 0xC0000090u;
      }
    case SIGTRAP: return 0x80000003u;
    default: return 0;
  }
}

bool ZVX_InstallFaultHandlers(const char* logFile) {
  g_logFile[0] = '\0';
  if (logFile != nullptr) {
    // The terminator needs a place too, so the longest path taken is 4095 characters.
    if (std::strlen(logFile) >= sizeof g_logFile) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::strcpy(g_logFile, logFile);
  }
  tzset();
  time_t now = ::time(nullptr);
  tm local{};
  if (::localtime_r(&now, &local) != nullptr) g_utcOffsetSeconds = local.tm_gmtoff;
  ZVX_UseFaultStack();
  struct sigaction action {};
  action.sa_sigaction = OnFault;
  // SA_ONSTACK lets OnFault run when the fault is an overflow of the thread's own stack, provided
  // that thread has called ZVX_UseFaultStack.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int sig : kFaultSignals) {
    if (::sigaction(sig, &action, nullptr) != 0) return false;
  }
  return true;
}

// An alternate signal stack belongs to one thread, so each thread that needs one calls this
// itself; a repeated call changes nothing. The block moves into t_altStack only after sigaltstack
// has accepted it, and is freed on failure.
bool ZVX_UseFaultStack() {
  if (t_altStack.memory) return true;
  std::unique_ptr<char[]> memory(new (std::nothrow) char[kAltStackSize]);
  if (!memory) return false;
  stack_t st{};
  st.ss_sp = memory.get();
  st.ss_size = kAltStackSize;
  if (::sigaltstack(&st, nullptr) != 0) return false;
  t_altStack.memory = std::move(memory);
  return true;
}
