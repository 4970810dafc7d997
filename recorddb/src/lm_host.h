// What the in-process lock managers (lm_file, lm_shm) share around the lock
// tables: the user id under which a task is known, the mapping of a table
// operation's outcome, and the removal of users whose processes died (after
// the recovery of a log they had registered). Runs for the current task;
// recovery blocks on the activity file's lock and on the disk.
#pragma once

#include <cstdint>
#include <span>
#include <string>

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
[[nodiscard]] DB_STATUS lm_sweep_dead(locktab::LM_TABLES& t, std::uint16_t self, LmAlive alive, void* alive_ctx);

// Message 15: removes user u, recovering its registered log first.
[[nodiscard]] DB_STATUS lm_remove_recovering(locktab::LM_TABLES& t, std::uint16_t u);

// The byte of the table file or section that a logged-in user keeps locked
// while its process lives.
inline std::int64_t lm_live_offset(std::uint16_t u) { return (std::int64_t{1} << 30) + u; }

}  // namespace rdb
