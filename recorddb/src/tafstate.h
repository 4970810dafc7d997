// Per-task state of the transaction activity file and of the transaction
// calls, kept in the task context. Plain data; the operations are in taf.h and
// trx.h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pl {
class File;
}

namespace rdb {

// The activity file's record as it is held in memory.
inline constexpr int kTafMaxLogs = 20;
inline constexpr int kTafNameSize = 48;

// A log listed by a shared commit carries its end mark in its entry, after
// the name: the length of the log as that commit wrote it (u32) and a sum
// over those bytes (u64). Its listing's sync and its own are made side by
// side, so a power loss may keep the one and lose the other: recovery
// replays the log only when the bytes on disk still give the mark. Entries
// written without a mark hold zeros there (length 0) and are replayed as
// they stand.
inline constexpr int kTafMarkAt = 36;
inline constexpr int kTafMarkedNameMax = kTafMarkAt - 1;

// A marked entry also says how far its commit has got once the commit has
// given its locks up before its files were synced: the two top bits of the
// mark's length word. Applied: the pages are written into the database
// files (the locks go right after), so no recovery of a dead user replays
// the log again; synced: the files are on disk as well. Logs listed this way
// are delisted in the order they were listed: an entry goes only when no
// applied entry before it waits for its files' sync, since a replay of that
// one after a power loss would put its older pages back over the later
// commit's. Entries listed without the flags hold their locks until their
// owner delists them, so no later listing shares their files.
inline constexpr std::uint32_t kTafLogApplied = 0x80000000u;
inline constexpr std::uint32_t kTafLogSynced = 0x40000000u;
inline constexpr std::uint32_t kTafMarkLengthMax = 0x3FFFFFFFu;

struct LogMark {
  std::uint32_t length = 0;  // 0: no mark
  std::uint64_t sum = 0;
  bool operator==(const LogMark&) const = default;
};

struct TAF_RECORD {
  std::uint16_t transport = 0;  // transport number in bits 0-14, bit 15 the true-name rule
  std::int16_t users = 0;
  std::array<char, kTafNameSize> lockmgr{};
  std::int16_t log_count = 0;
  std::array<std::array<char, kTafNameSize>, kTafMaxLogs> logs{};
  std::array<LogMark, kTafMaxLogs> marks{};
  std::array<std::uint32_t, kTafMaxLogs> states{};  // kTafLogApplied, kTafLogSynced
};

struct TafState {
  int handle = -1;            // file-layer handle of the activity file, -1 closed
  TAF_RECORD record;          // the copy read by the last lock
  std::int32_t attempts = 0;  // failed attempts at the current lock
  std::int32_t retry_limit = 50;
  std::int32_t log_limit = 9;  // active logs a committer waits below
  // A commit failed after listing its log and the log could not be replayed
  // at once: it stays listed for recovery and no transaction may begin
  // (and overwrite it) until the databases are closed.
  bool log_pending = false;
  // The activity file this task holds for its open databases (its absolute
  // path), empty when none; and whether it holds it for itself.
  std::string held;
  // In shared mode, the task's own transaction log, held for the life of
  // the open so that no other live user writes the same log.
  std::shared_ptr<pl::File> log_held;
  bool held_exclusive = false;
  // The log whose delisting the last commit wrote without a sync (empty:
  // none). Until some sync of the file makes it durable, a power loss can
  // bring the listing back and recovery would replay that log again: so the
  // log is not rewritten, and no database file is changed outside a logged
  // transaction, before it is synced.
  std::string delisted_unsynced;
  // In shared mode other users delist without a sync as well: a file this
  // task may write was last changed by a user whose delisting may still be
  // unsynced. Before the task changes such a file outside a logged
  // transaction, a sync of the activity file made after the lock was
  // granted makes every such delisting durable (a logged commit's listing
  // sync does it on its way).
  bool sync_owed = true;
  // The same for commits that gave their locks up before their files' sync
  // (taf.h): cleared only once such commits are synced and delisted.
  bool settle_owed = true;
  // The log of the task's last commit when that commit wrote the database
  // files without syncing them and left the log listed (empty: none). The
  // next commit's log sync carries their sync and its listing delists this
  // log in the same write; anything else that changes the files, or the
  // close, syncs them and delists it first. `committed_lost` says a sync
  // failed meanwhile: the files may have lost the commit, which only the
  // log can put back.
  std::string committed;
  bool committed_lost = false;
  // Logs of this task whose commits gave their locks up early and that may
  // still be listed: none is written again before it is delisted for
  // good.
  std::vector<std::string> released_listed;
  // Those of released_listed's logs that this open wrote, by name: the
  // database files each holds pages of, as its commit wrote them (its sync
  // need not read the log's file table back: none is written again while
  // listed), and whether a later commit's flush made them durable (its
  // settle has nothing left to sync).
  struct WrittenLog {
    std::vector<std::string> files;
    bool synced = false;
  };
  std::map<std::string, WrittenLog, std::less<>> written_here;
  // Whether released_listed is known since the open (its first logged
  // transaction checks both of the task's logs).
  bool released_known = false;
};

}  // namespace rdb
