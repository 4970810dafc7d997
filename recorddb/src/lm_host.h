// What the in-process lock managers (lm_file, lm_shm) share around the lock
// tables: the user id under which a task is known, the mapping of a table
// operation's outcome, and the removal of users whose processes died (after
// the recovery of a log they had registered). Runs for the current task;
// recovery blocks on the activity file's lock and on the disk.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "context.h"
#include "locktab/messages.h"
#include "locktab/tables.h"

namespace rdb {

// The task's user id as the tables hold it (at most 19 characters).
std::string lm_user_key(const TASK_CONTEXT* ctx);

// Whether the tables applied a message. A message they refused sets the
// transport status `sync_status`; one the name pool could not take is
// reported (-904) and sets `memory_status`.
[[nodiscard]] bool lm_applied(locktab::Outcome o, std::int32_t sync_status, std::int32_t memory_status);

// The error-text operation over a transport's table of texts: the text of
// the current transport status (the last one for a status out of range).
[[nodiscard]] DB_STATUS lm_error_text(std::span<const char* const> texts, char* buf, std::size_t size);

// Whether the process of user `u` is alive (its owner still holds its mark).
using LmAlive = bool (*)(void* ctx, std::uint16_t u);

// Removes every user other than `self` whose process is gone, recovering a
// log it had registered before its locks are freed. The number removed, or
// a negative status when a recovery failed (the user then stays, with its
// locks, so that nobody reads half-written pages).
[[nodiscard]] DB_STATUS lm_sweep_dead(locktab::LmTables& t, std::uint16_t self, LmAlive alive, void* alive_ctx);

// Message 15: removes user u, recovering its registered log first.
[[nodiscard]] DB_STATUS lm_remove_recovering(locktab::LmTables& t, std::uint16_t u);

// Which waiting lock requests a change of the tables may let go on, so that
// only their users are woken: noted before an operation, compared after it.
// A waiting user w is woken when its outstanding count shrank (a grant pass
// of another user granted it something, or it was given up), or when a file
// it requested lost a holder or got another user at the head of its queue;
// every waiting user is woken when users or files came or went. A request
// joining the back of a queue wakes nobody.
class LmProgress {
 public:
  void note(const locktab::LmTables& t);
  // The users other than `self` to wake, into `out` (cleared first).
  void woken(const locktab::LmTables& t, std::uint16_t self, std::vector<std::uint16_t>& out) const;

 private:
  std::uint16_t users_ = 0, files_ = 0, user_w_ = 1;
  std::vector<std::int16_t> pending_;
  std::vector<std::uint32_t> heads_;    // per file: queue head and its user
  std::vector<std::byte> holders_;      // per file: its holders set, user_w_ bytes
};

// The byte of the table file or section that a logged-in user keeps locked
// while its process lives.
inline std::int64_t lm_live_offset(std::uint16_t u) { return (std::int64_t{1} << 30) + u; }

}  // namespace rdb
