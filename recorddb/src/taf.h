// The transaction activity file shared by all users of a set of databases:
// which lock manager they agreed on, how many are logged in, and which
// transaction logs have been written but not yet applied; and the automatic
// recovery that replays such logs into the database files.
//
// Everything works for the current task (cur()) and reports errors through
// dberr with the module name TAFFCNS. Every read-modify-write of the record
// happens between taf_lock and taf_write_unlock; each write of the record is
// synced before the lock is given up, so that a listed or delisted log
// survives a crash, but for a listing with an end mark, whose sync is made
// after, side by side with its log's (taf_add_log_synced). Locking waits with back-off while another user holds
// the file; all calls block on the disk.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "context.h"

namespace rdb {

inline constexpr std::size_t kTafRecordSize = 1014;

void taf_encode(const TAF_RECORD& record, std::span<std::byte, kTafRecordSize> out);
void taf_decode(std::span<const std::byte, kTafRecordSize> in, TAF_RECORD& record);

// The default activity file operations of a new task's transport slots.
void taf_install_defaults(TransportOps& ops);

[[nodiscard]] DB_STATUS taf_open();
[[nodiscard]] DB_STATUS taf_close();
// Locks the file and reads the record; with `wait` 1 it also waits until
// fewer logs than the limit are listed.
[[nodiscard]] DB_STATUS taf_lock(int wait);
[[nodiscard]] DB_STATUS taf_write_unlock();
// Writes the record without the sync and unlocks: for a delisting only,
// which the caller notes in TafState::delisted_unsynced.
[[nodiscard]] DB_STATUS taf_write_unlock_unsynced();
[[nodiscard]] DB_STATUS taf_unlock();
[[nodiscard]] DB_STATUS taf_login();
[[nodiscard]] DB_STATUS taf_logout();
[[nodiscard]] DB_STATUS taf_add_log(const char* name);
// Lists `name` and delists `replaced` (when not null) in one synced write.
[[nodiscard]] DB_STATUS taf_add_log_replacing(const char* name, const char* replaced);
// Lists `name` with its end mark; the write's sync is made once the lock is
// given up, side by side with the log's (and the files synced with it,
// dio_sync_written): the commit point is when both are on disk. 0 then.
// When the log's side fails, `*log_failed` is set and the listing is taken
// back in a synced write (`*withdrawn` says whether that succeeded);
// otherwise a failure is the activity file's, the log being on disk.
[[nodiscard]] DB_STATUS taf_add_log_synced(const char* name, const LogMark& mark, bool* log_failed,
                                           bool* withdrawn);
// The end mark of `name` in the in-memory record (none when not listed).
LogMark taf_mark_of(std::string_view name);
// Removes a name from the in-memory record; the caller holds the lock and
// writes.
[[nodiscard]] DB_STATUS taf_remove_log(const char* name);

// The flags of a listed log (kTafLogApplied, kTafLogSynced; 0 when not
// listed or listed without a mark).
std::uint32_t taf_state_of(std::string_view name);
// Adds flags to a marked entry of the in-memory record: false when `name`
// is not listed with a mark.
bool taf_set_state(std::string_view name, std::uint32_t bits);
// The commit of `name` has its files on disk: delists it, or, while an
// applied commit listed before it still waits for its sync, marks it
// settled for that one to take along; and delists every settled entry no
// such commit precedes. In memory, under the lock.
[[nodiscard]] DB_STATUS taf_delist_settled(std::string_view name);
// Under its own lock: syncs the files of every applied, unsynced log and
// delists every settled one, in a synced write (TransportOps).
[[nodiscard]] DB_STATUS taf_settle_applied();
// Delists a log whose files are synced, through the transport's operation
// where one serves the activity file, else by taf_delist_settled.
[[nodiscard]] DB_STATUS taf_delist_synced(std::string_view name);
// Syncs the files of every applied, unsynced log listed before `before`
// (all of them when empty), and with `through` that of `before` too (all of
// them when it is not listed), and marks them synced. In memory, under the
// lock.
[[nodiscard]] DB_STATUS taf_sync_applied(std::string_view before, bool through = false);

// Whether the in-memory record lists `name`.
bool taf_lists(std::string_view name);
// 0 or less restores 50.
void taf_set_retry_limit(std::int32_t limit);
// Held to 9..20.
void taf_set_log_limit(std::int32_t limit);
// Whether bit 15 of the transport word is to be set for this task.
bool taf_truename_check();
// The guard file of portable mode: the activity file name without its
// extension, then ".lfg".
std::string taf_guard_name(std::string_view taf_name);

// A suite path made absolute and native, with "." and ".." resolved by name;
// empty when ".." would climb above the root.
std::string absolute_native(std::string_view suite_path);

// Whether recovery will replay a log of this name: its full path must lie
// inside the activity file's directory tree.
bool taf_log_path_allowed(std::string_view log_name);

// Writes every page of a log into its database files and syncs them; the
// activity file is not touched. A missing log is success (nothing to do),
// and so is one whose bytes do not give `mark` (when it has one): its
// commit never reached its point.
[[nodiscard]] DB_STATUS replay_log(std::string_view path, const LogMark& mark = LogMark{});
// Recovery of one listed log for the current task: the notice -30, the path
// check, the replay, and one user less in the in-memory record.
[[nodiscard]] DB_STATUS recover_log(const char* name);
// A log of the current task whose commit has written its pages into the
// database files, left listed until their sync: while it is noted here,
// recovery by another task of this process leaves it alone (its commit is
// complete in the files; only a crash of the process leaves it to recover).
// `listed` notes it, false forgets it. False when the task holds no
// activity file (TafState::held), and then nothing is noted.
bool taf_note_committed_log(const std::string& log, bool listed);
// Takes `log` off the task's logs left listed applied (TafState::
// released_listed) and forgets its note.
void taf_forget_released(std::string_view log);
// Whether a live task of this process has noted `log` for the activity file
// the current task holds.
bool taf_log_committed_here(std::string_view log);

// Replays every listed log under the activity file's lock, but for those
// noted by taf_note_committed_log.
[[nodiscard]] DB_STATUS recover_pending_logs();

}  // namespace rdb
