// Transactions of the calendar database layer over the session's engine task,
// and the saving and restoring of the current record around nested look-ups.
//
// A changing operation begins its named transaction, takes its lock set, does
// its reads and writes, then commits when all succeeded, else aborts: every
// operation does so through one Transaction, which aborts whatever it left
// open when it goes out of scope. A reading operation takes its lock set
// outside a transaction and ends with db_FreeAll whatever happened. All calls
// block on the engine's files; a commit on the disk.
#pragma once

#include "base/status.h"
#include "caldb/context.h"
#include "recorddb/db.h"

// Begins the engine transaction `name` (its first 20 characters are kept):
// 0, or CAL_DB_FAILED after logging the engine's status.
[[nodiscard]] MV_Status db_TrBegin(SessionContext& ctx, const char* name);

// Commits: 0, or CAL_DB_FAILED. A failed commit is aborted before the status
// is returned, so no transaction stays open and the caller must not abort
// again; when the activity file could not be locked the master log also gets
// the advice to raise "taf_max_retry".
[[nodiscard]] MV_Status db_TrEnd(SessionContext& ctx);

// Abandons the session's transaction and frees every lock the session holds;
// the engine's status as it is.
DB_STATUS db_TrAbort(SessionContext& ctx);

// Frees every lock the session holds outside a transaction: 0 or CAL_DB_FAILED.
[[nodiscard]] MV_Status db_FreeAll(SessionContext& ctx);

// Stores the current record's address (nothing without a place): 0 or CAL_DB_FAILED.
[[nodiscard]] MV_Status db_CurrentRecContextGet(SessionContext& ctx, DB_ADDRESS* address);
// Makes `address` the current record again: 0 or CAL_DB_FAILED.
[[nodiscard]] MV_Status db_CurrentRecContextSet(SessionContext& ctx, DB_ADDRESS address);

// The session task's one transaction, owned by the scope that began it: an
// early return or a failed step leaves it to the destructor, which aborts
// what is still open (and frees the session's locks, as db_TrAbort). Begin
// and Commit log as db_TrBegin and db_TrEnd; the Quiet pair hands the
// engine's status to an operation that reports it in its own words.
class Transaction {
 public:
  explicit Transaction(SessionContext& ctx) : ctx_(ctx) {}
  ~Transaction() { Abort(); }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // db_TrBegin: 0, or CAL_DB_FAILED after logging.
  [[nodiscard]] MV_Status Begin(const char* name);
  // db_TrEnd: 0, or CAL_DB_FAILED after logging; a failed commit is aborted.
  [[nodiscard]] MV_Status Commit();
  // Begins without logging: the engine's status.
  [[nodiscard]] DB_STATUS BeginQuiet(const char* name);
  // Commits without logging: the engine's status; a failed commit is aborted.
  [[nodiscard]] DB_STATUS CommitQuiet();
  // Abandons the transaction when it is open; nothing otherwise.
  void Abort();
  [[nodiscard]] bool open() const { return open_; }

 private:
  SessionContext& ctx_;
  bool open_ = false;
};
