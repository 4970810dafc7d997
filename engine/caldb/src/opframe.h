// The frame every db_ operation of remote nodes and time stamps runs in: the
// session checks (open base, right, mode), the named transaction or the
// reading lock set, and the one place where a failure is logged and the
// transaction aborted. A frame left with its transaction still open (an early
// return) aborts it; every frame ends with the session's last-activity stamp
// when the engine keeps it (OperationLastTime).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "base/status.h"
#include "caldb/context.h"
#include "caldb/transactions.h"
#include "recorddb/db.h"

enum class OpRight {
  kAny,       // any open session
  kSignedOn,  // a session signed on as an item
  kOperator,  // SYSOP or ZWSOP of the local node
  kZwsop,     // ZWSOP of the local node
};

class OpFrame {
 public:
  // name: the operation's name for its log lines; dbFailed: its status for a
  // record-database failure; quiet: the statuses it returns without logging.
  OpFrame(SessionContext& ctx, const char* name, MV_Status dbFailed, std::initializer_list<MV_Status> quiet);
  ~OpFrame();
  OpFrame(const OpFrame&) = delete;
  OpFrame& operator=(const OpFrame&) = delete;

  // The open base, the acting item's right and the mode (0 only).
  [[nodiscard]] MV_Status Enter(std::uint32_t mode, OpRight right);
  // Enter for a result-set page: any open session, a call type of 1 (first
  // page) or 2 (next page), mode 0 and a page of at least one record.
  [[nodiscard]] MV_Status EnterPage(std::uint32_t callType, std::uint32_t mode, std::uint32_t maxCount);
  // Begins the transaction `trName` and takes lock set `lockSet`.
  [[nodiscard]] MV_Status Begin(const char* trName, std::int32_t lockSet);
  // As Begin, with the engine's own begin: a failure there is the
  // operation's database failure (dbFailed), not the layer's generic one.
  [[nodiscard]] MV_Status BeginOwn(const char* trName, std::int32_t lockSet);
  // Takes lock set `lockSet` for reading, without a transaction.
  [[nodiscard]] MV_Status Read(std::int32_t lockSet);
  // A failed step: aborts the transaction, logs "<name>: <step>" unless st is
  // quiet, and returns st.
  [[nodiscard]] MV_Status Fail(MV_Status st, const char* step);
  // A failed engine call: aborts, logs the two lines, returns dbFailed.
  [[nodiscard]] MV_Status DbFail(DB_STATUS engine, const char* call);
  // Commits; a failed commit is already aborted.
  [[nodiscard]] MV_Status Commit();
  // Ends a read: frees every lock and returns st (a failure to free when st is 0).
  [[nodiscard]] MV_Status EndRead(MV_Status st);

 private:
  bool IsQuiet(MV_Status st) const;

  SessionContext& ctx_;
  const char* name_;
  MV_Status dbFailed_;
  std::vector<MV_Status> quiet_;
  Transaction tr_;
};
