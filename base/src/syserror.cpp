// System error numbers and their texts. The suite reports system failures by
// Windows error numbers kept in the platform layer's per-thread slot; socket
// errors have their own texts, everything else asks the platform.
#include <cerrno>
#include <cstring>
#include <string>

#include "base/log.h"
#include "pl/error.h"

namespace {

constexpr std::size_t kErrorTextMax = 128;

thread_local char t_errorText[kErrorTextMax + 1];

struct SocketText {
  std::uint32_t error;
  const char* text;
};

constexpr SocketText kSocketTexts[] = {
    {10009, "Bad socket number"},
    {10022, "Invalid argument"},
    {10035, "Operation would block"},
    {10036, "Windows Socket API function called while blocking function in prgs"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Protocol wrong type for socket"},
    {10042, "Protocol not available"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported "},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Can't assign requested address"},
    {10050, "Network is down or general winsock failure"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection on reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references: can't splice"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "File name too long"},
    {10064, "Host is down"},
    {10065, "No route to host"},
    {11001, "Host not found in hosts file"},
    {11002, "Host not found in hosts file"},
    {11003, "No recovery for last operation"},
    {11004, "No data for last operation"},
};

const char* CopyErrorText(std::string_view text) {
  if (text.size() > kErrorTextMax) text = text.substr(0, kErrorTextMax);
  std::memcpy(t_errorText, text.data(), text.size());
  t_errorText[text.size()] = '\0';
  return t_errorText;
}

}  // namespace

std::uint32_t SysErrorGet() {
  std::uint32_t err = pl::last_error();
  // Both are left behind by calls that succeeded. A would-block is no
  // failure either: our sockets do not block, and it only tells the caller to
  // wait, as the pending I/O of an overlapped call does; whatever ends that
  // wait (a signal, a time-out) fails without a system error.
  if (err == pl::kErrAlreadyExists || err == pl::kErrIoPending || err == pl::kWsaEwouldblock) {
    pl::set_last_error(0);
    err = 0;
  }
  return err;
}

void SysErrnoSet(int value) { errno = value; }

const char* SysErrorText(std::uint32_t error) {
  for (const SocketText& s : kSocketTexts) {
    if (s.error == error) return CopyErrorText(s.text);
  }
  std::string text;
  if (!pl::system_message(error, text)) return CopyErrorText("Invalid errno");
  return CopyErrorText(text);
}
