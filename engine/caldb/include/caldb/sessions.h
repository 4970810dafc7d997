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

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "caldb/status.h"
#include "recorddb/db.h"
#include "schema/records.h"

// Result sets: a selection keeps the identities and database addresses of
// the records it matched in a server-side set of the session, which the
// client then reads page by page. A member never copies its record, so each
// page shows the records as they are when it is read, and a record deleted
// meanwhile is skipped.
//
// A session keeps its sets in one of two stores: its own copy of the
// result-set database (opened beside the node database), or one key-file
// index file with the set descriptors in memory. Everything above the stores
// goes through the front end below, which works on the session's current set.
// Member keys are 24 bytes of identity fields packed big-endian without
// padding, so that both stores, which compare them bytewise, order members
// numerically (node id first).
//
// Calls run on the session's thread against its engine task and may block on
// file I/O. Statuses of module 313 are logged under log id 313 where they
// happen, except the ones marked silent.

inline constexpr std::uint32_t RESULTSET_LOG = 313;

inline constexpr std::size_t kSetContextSize = 32;

// Reading states of a set.
enum : std::uint32_t { SET_STATE_START = 0, SET_STATE_AT = 1, SET_STATE_PAST = 2 };

// ---- bracketing every selection and enumeration

// Opens the bracket of a set operation (`name` names it) and, for a lock set
// of 0 or more, takes it. A refused lock set frees the session's locks and is
// returned. Neither store runs a transaction: the sets are the session's
// scratch (resultsets.cpp says why).
[[nodiscard]] MV_Status db_SetOpBegin(SessionContext& ctx, std::int32_t lockSet, const char* name);
// Closes the bracket: when `status` is not 0 or `abort` is set, the result-set
// database drops the sets made in the bracket (the index-file store leaves
// that to the caller); frees the session's locks when a lock set was taken.
// Returns the operation's status, else the freeing's.
[[nodiscard]] MV_Status db_SetOpEnd(SessionContext& ctx, std::int32_t lockSet, MV_Status status, bool abort);

// ---- the front end

// Request 272: deletes a result set of the session. CAL_BASE_NOT_OPEN,
// CAL_BAD_MODE, CAL_NO_SUCH_SET (all three silent); others logged under 309.
[[nodiscard]] MV_Status db_SetDeleteById(SessionContext& ctx, std::uint32_t mode, std::uint32_t setId);

// ---- the index-file store

struct IndexSetOptions {
  bool debug = false;             // ndxdebug
  bool orderSet = false;          // ndxorderset: members read in the order added
  bool cacheWrites = true;        // ndxcachewrites
  bool cacheFlushOnClose = true;  // ndxcacheflushonclose
  std::uint16_t cacheBlocks = 16;
  std::uint16_t headerCacheBlocks = 50;
};

// Who changed an event or a task and when, and the comparators that order
// lists of identifiers. The stamps read the clock as seconds since 1991; a
// clock outside the years a stamp can hold gives CAL_CLOCK_OUT_OF_RANGE and
// changes nothing.

// Grantor node and item, type, then grantee node and item.
int SecurityKeyCompare(const void* a, const void* b, std::uint32_t n);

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
// the sign-on guard (caldb/security.h), which this thread waits for
// without a lock.
[[nodiscard]] MV_Status db_SchedBaseOpenForItem(SessionContext& ctx, kalvor::XItemId item, const char* passWord,
                                                std::uint32_t flags);
// Makes `item` the acting item (the signed-on item: back to itself).
[[nodiscard]] MV_Status db_WorkOnBehalfOf(SessionContext& ctx, std::uint32_t mode, kalvor::XItemId item);
// One other session of the node, as the session list shows it.
struct SessionInfo {
  std::uint32_t sessionId = 0;  // first: the list's elements are keyed from here
  std::uint32_t clientAddress = 0;
  std::uint32_t opened = 0;
  std::uint32_t lastRequest = 0;
  char hostName[65]{};
  kalvor::ItemRec item{};  // the public view, without password; zero when nobody is signed on
};
// Appends one SessionInfo element per other session of the node to `list`
// (keyed from the session id) and counts them in *count (0 on failure). For
// the local SYSOP and ZWSOP only: CAL_NOT_SIGNED_ON, CAL_NO_RIGHT.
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

// Operations the engine runs for itself rather than for a client: the
// preparation of a node database at start-up (its host record, its emptied
// session files, its HOLIDAYOP and that item's rights) and the reading of an
// item for the engine's own records. They skip the session checks of the
// client operations; the start-up ones run on the start-up's own task, before
// any session. All block on the node database's files.

// Reads the node's host record (the owner of set HOSTNODE). An engine
// failure is logged as "<operation>: d_findfm(HOSTNODE)" or
// "<operation>: d_recread(HOSTNODEREC)" and returns `dbFailed`.
[[nodiscard]] MV_Status db_HostNodeGet(SessionContext& ctx, const char* operation, MV_Status dbFailed,
                                       kalvor::HostNodeRec* host);

// Empties the user key, session key and session data files, so that no
// session of an earlier run survives. An engine failure is logged as
// "<operation>: d_initfile" and returns `dbFailed`; the files after it are
// left as they are.
[[nodiscard]] MV_Status db_SessionFilesClear(SessionContext& ctx, const char* operation, MV_Status dbFailed);

// Makes the local node's HOLIDAYOP (item 6) when it is missing, in the
// transaction "HolidayOpMake": an item all zero but for its id and the
// surname "HOLIDAYOP". *created tells whether it was made. A transaction
// that cannot be begun or committed returns `trFailed` (not logged);
// otherwise the look-up's or the make's status.
[[nodiscard]] MV_Status db_HolidayOpMake(SessionContext& ctx, MV_Status trFailed, bool* created);

// Completes the default security records of the local node's HOLIDAYOP in
// the transaction "HolidayOpRights": records already there count as made. A
// transaction that cannot be begun or committed is logged
// ("HolidayOpRightsAdd: d_trbegin" or "d_trend") and returns `trFailed`.
[[nodiscard]] MV_Status db_HolidayOpRightsAdd(SessionContext& ctx, MV_Status trFailed);

// Reads an item under the item read lock set, freed before the return, for
// the engine's own records: the password blanked as in every record the
// layer hands out. *empty of db_ItemPassWordEmpty tells whether the item has
// no password. The statuses of the look-up (CAL_ITEM_NOT_FOUND silent) or
// of the lock set.
[[nodiscard]] MV_Status db_ItemRecGet(SessionContext& ctx, kalvor::XItemId id, kalvor::ItemRec* rec);
[[nodiscard]] MV_Status db_ItemPassWordEmpty(SessionContext& ctx, kalvor::XItemId id, bool* empty);
