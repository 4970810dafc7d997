// How each lock manager message changes the tables and what it answers.
//
// Bodies and replies are the payloads of the messages (the bytes after the
// 8-byte header), little-endian. A reply body starts with the 16-bit status;
// what follows depends on the message. Every length and index a message
// carries is checked before anything changes: a message that does not hold
// together is answered kBadMessage and the tables stay as they were.
// Nothing here waits; the host serialises the calls (see tables.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>
#include <string_view>

#include "locktab/tables.h"

namespace locktab {

enum class Outcome {
  kDone,        // reply written (when the message has one)
  kWait,        // a lock request must wait: reply status kReplyWait
  kNoRoom,      // the host must first make room (lm_needs tells how much)
  kBadMessage,  // lengths or indexes do not hold together; nothing changed
  kNoMemory,    // the name pool could not take a text; nothing changed
};

// Message types.
inline constexpr std::uint16_t kMsgOpen = 1, kMsgClose = 2, kMsgLock = 3, kMsgFree = 4, kMsgLogWritten = 5,
                               kMsgCommitDone = 6, kMsgTimeout = 7, kMsgRecovered = 8, kMsgRecoveryFailed = 9,
                               kMsgLogin = 10, kMsgLogout = 11, kMsgClear = 12, kMsgRemoveUser = 15,
                               kMsgStatus = 16, kMsgRelease = 17, kMsgCommitWindow = 18;
// Message 17 gives up in one message what a task lets go of at once: the
// 16-bit flags, the 16-bit count, then per file its number and a letter,
// 'f' to free the lock or 'r' to keep a read lock in place of a write or
// exclusive one. Flag kReleaseCommitDone also ends the registration of the
// user's log (as message 6 does). A manager that takes it says so in its
// login reply: kLoginFeatures holds kFeatureRelease.
inline constexpr std::uint16_t kReleaseCommitDone = 1;
inline constexpr std::size_t kLoginFeatures = 2;
inline constexpr std::uint16_t kFeatureRelease = 1;
// Message 18 registers the user's log as message 5 does (the same body) and
// opens a commit window on the files the user holds for writing (tables.h),
// its reply saying whether it did; a lock request item with the letter 'e'
// on such a file closes it, waiting for the readers let in and never timing
// out. A manager that takes them says so with kFeatureCommitWindow.
inline constexpr std::uint16_t kFeatureCommitWindow = 2;
// Reply sizes the client reads.
inline constexpr std::size_t kReplyCommon = 50, kReplyWithValue = 52;
inline constexpr std::size_t kLogNameSize = 48;
// A grant's stamps after its status: the epoch, then the change counts of
// the files of the request in order, as many as the reply holds (10 in the
// common reply). A client that has seen stamps asks for a longer reply by
// this mark after its list, which managers without stamps never look at.
inline constexpr std::size_t kGrantEpochAt = 2, kGrantChangesAt = 10;
inline constexpr std::uint16_t kLongGrantMark = 0x5354;

// Room a message needs in the tables before it is applied: entries free
// between the count and the capacity (0 for messages that need none).
struct Room {
  std::uint16_t files = 0, queue = 0;
};
Room lm_needs(std::uint16_t type, std::span<const std::byte> body);

Outcome lm_open_files(LM_TABLES& t, std::uint16_t u, std::span<const std::byte> body, std::span<std::byte> reply);
// Also sets status 6 when the user still holds locks; drops the entry when it
// has nothing open and holds nothing.
Outcome lm_close_files(LM_TABLES& t, std::uint16_t u, std::span<const std::byte> body);
// Sets the countdown to the time-out; kWait when the request must wait (the
// host then polls with lm_poll_request).
Outcome lm_lock_request(LM_TABLES& t, std::uint16_t u, std::span<const std::byte> body,
                        std::span<std::byte> reply);
// One turn of a waiting request: countdown = time-out - elapsed seconds, a
// grant pass, and the reply (kDone granted or given up, kWait still waiting).
Outcome lm_poll_request(LM_TABLES& t, std::uint16_t u, std::int32_t elapsed_seconds, std::span<std::byte> reply);
// Frees only locks the user holds: a free from a user that does not hold the
// file leaves the holder's lock alone.
Outcome lm_free_locks(LM_TABLES& t, std::uint16_t u, std::span<const std::byte> body);
// Message 17. Nothing is granted by it: a downgrade of a file the user does
// not hold for writing, or a free of one it does not hold, changes nothing.
Outcome lm_release(LM_TABLES& t, std::uint16_t u, std::span<const std::byte> body);
Outcome lm_set_log(LM_TABLES& t, std::uint16_t u, std::span<const std::byte> body);
// Message 18: the log registered as by message 5; the reply is the status
// and a 16-bit 1 when a commit window opened, 0 when none did (the commit
// then goes on without: nothing to close).
inline constexpr std::size_t kWindowReplySize = 4;
Outcome lm_commit_window(LM_TABLES& t, std::uint16_t u, std::span<const std::byte> body,
                         std::span<std::byte> reply);
void lm_clear_log(LM_TABLES& t, std::uint16_t u);
// Writes a granted request's stamps into its reply (nothing for a reply that
// is not a grant): `change_of` gives each file's count, advanced first for a
// lock that may change the file (any letter but 'r').
using ChangeOf = std::uint32_t (*)(void* ctx, std::uint16_t f, bool advance);
// The files a granted open's reply lists (message 1) that none of `others`
// (user entries) has open: anyone may have changed such a file since it was
// last read under a lock (in exclusive mode, or copied anew, say), so a host
// handing out change counts moves theirs on.
std::vector<std::uint16_t> lm_opened_alone(const LM_TABLES& t, std::span<const std::byte> reply,
                                           std::span<const std::uint16_t> others);
// An epoch for a new sequence of counts, from the time (seconds) and the
// calling process's id: one this process never gave before and that no other
// process gives in the same second (a count of the epochs it gave goes in).
std::uint64_t lm_fresh_epoch(std::int64_t unix_time, std::uint32_t process_id);
void lm_stamp_grant(std::span<const std::byte> body, std::span<std::byte> reply, std::uint64_t epoch,
                    ChangeOf change_of, void* ctx);

Outcome lm_set_timeout(LM_TABLES& t, std::uint16_t u, std::span<const std::byte> body);

// What the status report (message 16) takes from its host.
struct StatusOptions {
  // The shared-memory manager's form: no placeholder records, countdowns
  // zero, the 22-byte file records of the one-user report.
  bool section_form = false;
  // The shared-file manager's form: the counts reported by the last summary,
  // kept by the caller (subtype 0 writes them, 1 to 3 pad up to them).
  std::uint16_t* reported_users = nullptr;
  std::uint16_t* reported_files = nullptr;
  std::string_view taf_name;  // the requester's activity file name
  std::string_view cwd;       // put in front of a TAF name without a backslash
};
// Writes the report into the reply, cut at whole records so that it never
// passes reply.size(). The number of reply bytes written, or 0 with
// kBadMessage for a request that does not hold together.
Outcome lm_status(const LM_TABLES& t, std::span<const std::byte> body, std::span<std::byte> reply,
                  const StatusOptions& options, std::size_t* written);

// Messages 2, 4 to 9 and 17 (the ones with nothing to wait for and no reply
// beyond the status); any other type changes nothing.
Outcome lm_apply(LM_TABLES& t, std::uint16_t u, std::uint16_t type, std::span<const std::byte> body);

}  // namespace locktab
