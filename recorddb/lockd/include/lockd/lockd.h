// The lock manager service: one thread that serves every database task of
// the machine on the lock tables, reached over the message-mode pipe
// "Server3" (a connection per message) and over its NetBIOS name (a session
// per task).
//
// Every user is served in turn by one event loop, so the tables need no lock.
// A lock request that cannot be granted is parked and answered when the grant
// pass completes it or its time-out runs out; a NetBIOS client is told busy
// before its receive would time out and resends the request, which resumes
// the parked one. A user that goes away without logging out loses its locks at
// once, unless it had a transaction log registered: then its locks stay until
// the next user of the same activity file has recovered that log.
//
// Only the service's own user and root may talk to it; a message that does
// not come from the task that owns its user slot closes the connection. Names
// in messages are keys of the tables and never opened.
#pragma once

#include <cstdint>
#include <string>

namespace lockd {

inline constexpr const char* kPipeName = "Server3";
inline constexpr const char* kDefaultNetbiosName = "kalvorlckm";
// The NetBIOS client gives up a receive after 15 s; a parked request is
// answered busy well before that.
inline constexpr std::int64_t kBusyAfterMs = 10000;

struct Config {
  std::string pipe = kPipeName;
  std::string netbios_name = kDefaultNetbiosName;
  // Becomes readable when the service is to stop; -1 when only the end of
  // the calling thread stops it (the waits are alertable).
  int stop_fd = -1;
  // Called once both listeners are open.
  void (*ready)() = nullptr;
};

// Whether a peer of this user id may use the service run by own_uid.
[[nodiscard]] bool peer_allowed(std::uint32_t peer_uid, std::uint32_t own_uid);

// Serves until stop_fd becomes readable (0) or the thread is ended; 1
// (logged) when a listener could not be opened.
[[nodiscard]] int serve(const Config& config);

}  // namespace lockd
