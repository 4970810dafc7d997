// Sessions and sign-on: a session opens the base of one local node (its
// database task, its result-set store and its session record), signs on as
// an item of that node, may work on behalf of another item, and closes the
// base again. Beside them: the list of the node's other sessions, the node's
// and an item's time zone, the session's security cache and the session
// record's access functions.
//
// Every operation runs on the session's own thread and blocks on the
// engine's files and locks. The session's directory lives below
// db_dir/tmp and is named by a short per-process counter (dirId), never by
// the thread id; it is made, filled and removed by absolute paths, without a
// shell and without changing the working directory. The task record the base
// open opens belongs to the caller: ctx.task must point at it. Sign-on,
// sign-off, working on behalf and refused logons write their activity lines
// (log id 316); no line ever carries a password.
#pragma once

#include <cstdint>
#include <string>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "caldb/resultsets.h"
#include "caldb/status.h"
#include "recorddb/db.h"
#include "schema/records.h"

// The database version every node must have.
inline constexpr char kDbVersion[] = "A.02.50";
// Bytes of a time-zone name with its terminator.
inline constexpr std::size_t kTimeZoneNameSize = 20;

// ---- a session's begin and end

// Where a session keeps its result sets: in an index file of its directory
// (ndx, with the file's options and name), or else in its own copy of the
// result-set database; setByAddr is the result-set option of that name.
struct SessionStore {
  bool ndx = false;
  bool setByAddr = false;
  IndexSetOptions index;
  std::string fileName = "kaltmp.ndx";
};
// Prepares a session that has its options: a directory of its own (a new
// dirId; what an earlier session left there is removed) and its result-set
// store. An index file that cannot be made is logged and the result-set
// database used instead. 0, or CAL_SETDB_COPY_FAILED (logged) when the
// directory cannot be made; ctx.sessionPrepared tells that it was.
[[nodiscard]] MV_Status db_SessionBegin(SessionContext& ctx, const SessionStore& store);
// Ends what db_SessionBegin began, in any state: the result-set store is
// closed and the directory removed with everything in it (failures are
// logged). The base is closed before, by the caller.
void db_SessionEnd(SessionContext& ctx);

// ---- the database task

struct DbOpenParams {
  const char* openList;  // "perm\\kalvor;tmp\\<dirId>\\kaltmp"
  const char* mode;      // "s" shared, "o" one user
  const char* dictPath;
  const char* dbPath;
  const char* filePath;
  const char* tmpPath;
  const char* logPath;
  const char* lockMgr;
  const char* taf;
  std::int32_t pages;
  std::int32_t indexPages;
  std::int32_t files;
  const char* userId;
  std::int32_t lockTransport;
  std::int16_t retries;
  bool monitor;
};
// Opens `task` and its databases in the order the engine needs; the first
// failing step is written to the database error log and its engine status
// returned (the task is then left for zvx_d_close).
[[nodiscard]] DB_STATUS zvx_d_open(TASK_HANDLE* task, const DbOpenParams& params);
// Closes the databases and the task; the engine status of a failed close.
[[nodiscard]] DB_STATUS zvx_d_close(TASK_HANDLE* task);

// ---- operations

// Opens the base of a local node (mode must be 1). *nodeId 0 asks for the
// only node the engine serves; the node opened is written back (0 on
// failure). A failed open leaves the base closed and the task closed.
[[nodiscard]] MV_Status db_SchedBaseOpen(SessionContext& ctx, std::uint32_t mode, std::uint16_t* nodeId);
// Closes the base from any state; deletes the session record.
[[nodiscard]] MV_Status db_SchedBaseClose(SessionContext& ctx);
// Signs on as `item` with `passWord` (null: none) and the sign-on flags (low
// byte: the password's transport; the rest: the client's check value).
// (0, 0) without a password signs off. A failed sign-on leaves the previous
// one in force. Every refusal is logged with the item and the client
// address; a wrong password is answered after the growing delay of
// caldb/signonguard.h, which this thread waits for without a lock.
[[nodiscard]] MV_Status db_SchedBaseOpenForItem(SessionContext& ctx, kalvor::XItemId item, const char* passWord,
                                                std::uint32_t flags);
// Makes `item` the acting item (the signed-on item: back to itself).
[[nodiscard]] MV_Status db_WorkOnBehalfOf(SessionContext& ctx, std::uint32_t mode, kalvor::XItemId item);
// Appends one KalSessionInfo element per other session of the node to
// `list` (4-byte ids: the session id) and counts them in *count (0 on
// failure). Item records are the
// public view, without password. For the local SYSOP and ZWSOP only:
// CAL_NOT_SIGNED_ON, CAL_NO_RIGHT.
[[nodiscard]] MV_Status db_SessionsInfoGet(SessionContext& ctx, std::uint32_t mode, MV_ListHandle list,
                                           std::uint32_t* count);
// The node's zone and the item's zone into two places of kTimeZoneNameSize
// bytes; CAL_NO_TIMEZONE with the node's zone as the item's when the item's
// slot is empty.
[[nodiscard]] MV_Status db_TimeZoneForItemGet(SessionContext& ctx, std::uint32_t mode, kalvor::XItemId item,
                                              char* nodeZone, char* itemZone);

// ---- the security cache (a session without one: CAL_NO_SECURITY_CACHE)

// Re-reads the cached records when the refresh interval has passed; nothing
// when the base is closed or the session keeps no cache.
[[nodiscard]] MV_Status SecurityCacheRefresh(SessionContext& ctx);
