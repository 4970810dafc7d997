// The thread's last-error slot, as the suite's status texts expect it.
//
// The suite reports operating-system failures by Windows error numbers (file
// errors below 10000, socket errors from 10000), because its log texts and
// callers were written against them. Every pl call that fails stores such a
// number in the calling thread's slot; errno values are mapped in one place
// (from_errno) so that all subsystems agree on the numbers.
#pragma once

#include <cstdint>
#include <string>

namespace pl {

// Windows error numbers the suite looks at or prints.
enum : std::uint32_t {
  kErrSuccess = 0,
  kErrInvalidFunction = 1,
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrTooManyOpenFiles = 4,
  kErrAccessDenied = 5,
  kErrInvalidHandle = 6,
  kErrNotEnoughMemory = 8,
  kErrNoMoreFiles = 18,
  kErrWriteFault = 29,
  kErrReadFault = 30,
  kErrSharingViolation = 32,
  kErrLockViolation = 33,
  kErrHandleEof = 38,
  kErrNotSupported = 50,
  kErrFileExists = 80,
  kErrInvalidParameter = 87,
  kErrBrokenPipe = 109,
  kErrDiskFull = 112,
  kErrInsufficientBuffer = 122,
  kErrInvalidName = 123,
  kErrDirNotEmpty = 145,
  kErrBadPathName = 161,
  kErrAlreadyExists = 183,
  kErrFilenameExcedRange = 206,
  kErrMoreData = 234,
  kErrNoData = 232,
  kErrPipeNotConnected = 233,
  kErrWaitTimeout = 258,
  kErrNotOwner = 288,      // releasing a mutex the caller does not own
  kErrTooManyPosts = 298,  // a semaphore released beyond its maximum
  kErrOperationAborted = 995,
  kErrIoPending = 997,
  kErrBadDb = 1009,  // a registry value file is damaged
  kErrServiceDoesNotExist = 1060,
  kErrTimeout = 1460,
  kErrUnsupportedType = 1630,  // a registry value of another type than asked
  // Socket errors.
  kWsaEintr = 10004,
  kWsaEbadf = 10009,
  kWsaEacces = 10013,
  kWsaEfault = 10014,
  kWsaEinval = 10022,
  kWsaEmfile = 10024,
  kWsaEwouldblock = 10035,
  kWsaEinprogress = 10036,
  kWsaEalready = 10037,
  kWsaEnotsock = 10038,
  kWsaEdestaddrreq = 10039,
  kWsaEmsgsize = 10040,
  kWsaEprototype = 10041,
  kWsaEnoprotoopt = 10042,
  kWsaEprotonosupport = 10043,
  kWsaEsocktnosupport = 10044,
  kWsaEopnotsupp = 10045,
  kWsaEpfnosupport = 10046,
  kWsaEafnosupport = 10047,
  kWsaEaddrinuse = 10048,
  kWsaEaddrnotavail = 10049,
  kWsaEnetdown = 10050,
  kWsaEnetunreach = 10051,
  kWsaEnetreset = 10052,
  kWsaEconnaborted = 10053,
  kWsaEconnreset = 10054,
  kWsaEnobufs = 10055,
  kWsaEisconn = 10056,
  kWsaEnotconn = 10057,
  kWsaEshutdown = 10058,
  kWsaEtoomanyrefs = 10059,
  kWsaEtimedout = 10060,
  kWsaEconnrefused = 10061,
  kWsaEloop = 10062,
  kWsaEnametoolong = 10063,
  kWsaEhostdown = 10064,
  kWsaEhostunreach = 10065,
  kWsaHostNotFound = 11001,
  kWsaTryAgain = 11002,
  kWsaNoRecovery = 11003,
  kWsaNoData = 11004,
};

// The calling thread's slot (GetLastError / SetLastError).
[[nodiscard]] std::uint32_t last_error() noexcept;
void set_last_error(std::uint32_t err) noexcept;

// Maps an errno value to the suite's number. File-system errors map to the
// Windows file errors; when `socket` is true, network errors map to the
// socket numbers (ECONNRESET -> 10054 ...). Unknown values map to 1.
[[nodiscard]] std::uint32_t from_errno(int e, bool socket = false) noexcept;

// Stores from_errno(e, socket) in the slot and returns it.
std::uint32_t set_last_error_from_errno(int e, bool socket = false) noexcept;

// The system's own message for a number outside the suite's socket table:
// the strerror text of the errno that maps to it, without a line end.
// Returns false when the number is unknown.
[[nodiscard]] bool system_message(std::uint32_t err, std::string& text);

}  // namespace pl
