// Error and activity logging.
//
// A failing step is logged once, where it happens, with its module's log id,
// its status and "caller: callee (detail)"; the status is then passed up
// unchanged. Records are appended to the log files registered for the id (see
// EnableLogging / SetLog), each with one write on a file opened for append and
// closed at once, so several threads and processes may share a log file and a
// record is on disk even if the program dies right after.
//
// Which state is per thread: the level, the fallback file name, the 30-entry
// module log table and the text buffers always; the enabled flag and the log
// registry too in the server build (every thread that logs enables logging for
// itself), or process-wide after MV_LogSetProcessWide(true) (utilities).
#pragma once

#include <cstdint>

#include "base/status.h"

// Status codes (module 0x101).
enum : MV_Status {
  LOG_NOT_ENABLED = 65793,
  LOG_ALREADY_ENABLED = 65794,
  LOG_BAD_ERRLOGID = 65795,
  LOG_DUPLICATE_ERRLOGID = 65796,
  LOG_NOMEM = 65797,
  LOG_MISSING_FILENAME = 65798,
  LOG_NOT_BOOLEAN = 65799,
};

// Log ids.
enum : std::uint32_t {
  CONSOLE_LOG = 0,
  STDOUT_LOG = 1,
  MASTER_LOG = 2,
  SECONDARY_LOG = 3,
  SECONDARY_HIGH_LOG = 4,
  LOGGING_LOG = 256,  // the logging module's own failures
  DBVERR_LOG = 305,
  ACTIVITY_LOG = 316,
};

// Level bits.
enum : std::uint32_t { MODULE_LOGGING = 1, SECONDARY_LOGGING = 2, MASTER_LOGGING = 4 };

inline constexpr std::uint32_t kModuleLogTableSize = 30;

// Hands over three parallel arrays and their length (normally the calling
// thread's module log table, see KalLogTableGet).
using EnableLoggingCallback = void (*)(std::uint32_t** ids, std::int32_t** enabled, char*** names,
                                       std::uint32_t* count);

[[nodiscard]] MV_Status EnableLogging(EnableLoggingCallback callback);
[[nodiscard]] MV_Status DisableLogging();
// Logging that the calling thread has enabled is disabled when the thread
// ends, however it ends (a thread ended by a signal never returns to do it).
// Call once logging is enabled.
void KalLoggingEndsWithThread();
[[nodiscard]] MV_Status SetLogLevel(std::uint32_t level);
// enabled: 0 or 1 changes the flag, anything else leaves it; name: null leaves it.
[[nodiscard]] MV_Status SetLog(std::uint32_t errlogid, std::int32_t enabled, const char* fileName);

void WriteErrLog(std::uint32_t errlogid, MV_Status status, const char* message);
// The one form of a failure report: logs it as WriteErrLog does and returns
// status, so that a failing step reports and passes up in one statement:
//   return MV_LogFailure(TRN_SOCKET_LOG, st, "TrnDescRecv: pipe receiving error");
[[nodiscard]] MV_Status MV_LogFailure(std::uint32_t errlogid, MV_Status status, const char* message);
// The suite's own %-format engine (not printf): %b %c %d %u %o %x %p %s %f %m,
// an optional "l" before d/u/o/x. Integers are passed as 32-bit values, %p as a
// pointer, %f as (char* (*)(void*), void*), %m as (const void*, uint32_t).
// Formats are always the program's own literals, never outside text.
void WriteErrLogFormat(std::uint32_t errlogid, const char* format, ...);
void WriteErrLogStderr(MV_Status status, const char* message);
void WriteLogMessage(const char* format, ...);

// The thread's last system error, with 183, 997 and the sockets' would-block
// (10035) counted as none.
std::uint32_t SysErrorGet();
void SysErrnoSet(int value);
// Text of a system or socket error, in a per-thread buffer valid until the
// thread's next call.
const char* SysErrorText(std::uint32_t error);

void LogVersionGet(char* text);
void FormatVersionGet(char* text);
// operation 0 stores *value, 1 reads the slot into *value.
void ThreadValueAccess(std::int32_t operation, std::int32_t* value);

// The calling thread's module log table (30 entries), for EnableLogging.
void KalLogTableGet(std::uint32_t** ids, std::int32_t** enabled, char*** names, std::uint32_t* count);

// Selects the process-wide build (utilities, setup): one EnableLogging serves
// every thread. Call before logging is first enabled.
void MV_LogSetProcessWide(bool processWide);

// Character-set string helpers (the terminator belongs to every set).
bool CharInSet(char c, const char* set);
char* StrCopyUntilSet(char* dst, const char* src, const char* set);
char* StrTokenCopy(char* dst, const char* src, std::uint32_t n, const char* set);
const char* StrSkipSet(const char* s, const char* set);
char* StrTrimSet(char* s, const char* set);
