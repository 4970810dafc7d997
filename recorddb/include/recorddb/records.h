// The record database engine's calls on records, keys and sets: creating,
// reading, changing and deleting records, finding them by key and stepping
// through keys, connecting and disconnecting set members, moving currency
// between records and sets, scanning record types in file order, and the
// explicit lock calls.
//
// Every call takes its own arguments, then the caller's task handle and the
// database number (-1 the default database), runs in the task's call frame
// and leaves its status in the task. Values are copied in and out of the
// caller's buffers; the engine keeps no pointer to them. Calls that reach a
// page not in the cache block on file I/O.
#pragma once

#include <cstdint>

#include "recorddb/db.h"

// A lock request item: record type (10000 + n), set (20000 + n) or key
// (30000 + n) and the kind 'r', 'w', 'x' or 'k'.
struct LOCK_REQUEST {
  std::uint32_t item = 0;
  char kind = 'r';
};

// ---- records and keys
[[nodiscard]] DB_STATUS d_fillnew(std::int32_t record, const void* data, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_stagekey(std::int32_t field, const void* value, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_makenew(std::int32_t record, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_recread(void* data, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_keyfind(std::int32_t field, const void* value, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_utscr(std::int32_t* stamp, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_keyfrst(std::int32_t field, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_keynext(std::int32_t field, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_keyprev(std::int32_t field, TASK_HANDLE* task, std::int32_t dbn);
// The value at the current key position (the key this task's last key call
// on this thread worked on), in the caller's form: 0, or 4 when that key has
// no position. It works on no database.
[[nodiscard]] DB_STATUS d_keyread(void* value, TASK_HANDLE* task);
// Positions every stored key of the current record's type at the current
// record, so that the next step along any of them continues from it.
[[nodiscard]] DB_STATUS d_curkey(TASK_HANDLE* task, std::int32_t dbn);

// ---- current record and fields
[[nodiscard]] DB_STATUS d_crget(DB_ADDRESS* addr, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_crtype(std::int32_t* record, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_crset(const DB_ADDRESS* addr, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_crread(std::int32_t field, void* value, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_crwrite(std::int32_t field, const void* value, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_csmwrite(std::int32_t set, std::int32_t field, const void* value, TASK_HANDLE* task,
                                   std::int32_t dbn);
[[nodiscard]] DB_STATUS d_recwrite(const void* data, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_delete(TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_disdel(TASK_HANDLE* task, std::int32_t dbn);

// ---- key files made again from the data files
// Stores every key the current record has (its optional keys only where the
// record says they are stored) in the key files. For a rebuild: the key
// files must not hold them already (a unique key found there gives 3).
[[nodiscard]] DB_STATUS d_rekey(TASK_HANDLE* task, std::int32_t dbn);
// Makes every key file of the database empty and stores the keys of every
// live record again. The database must be open for this task alone.
[[nodiscard]] DB_STATUS d_keybuild(TASK_HANDLE* task, std::int32_t dbn);

// ---- sequential record scan
[[nodiscard]] DB_STATUS d_recfrst(std::int32_t record, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_recnext(TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_recset(std::int32_t record, TASK_HANDLE* task, std::int32_t dbn);

// ---- sets and their currency
[[nodiscard]] DB_STATUS d_connect(std::int32_t set, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_discon(std::int32_t set, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_findfm(std::int32_t set, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_findnm(std::int32_t set, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_members(std::int32_t set, std::int32_t* count, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_csmget(std::int32_t set, DB_ADDRESS* addr, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_csmset(std::int32_t set, const DB_ADDRESS* addr, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_setor(std::int32_t set, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_setro(std::int32_t set, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_setrm(std::int32_t set, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_setmr(std::int32_t set, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_setom(std::int32_t set, std::int32_t other, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_setmo(std::int32_t set, std::int32_t other, TASK_HANDLE* task, std::int32_t dbn);
// Stored stamps of a set's current owner's set pointer, current member and
// current owner (0 where nothing is time-stamped).
[[nodiscard]] DB_STATUS d_utscs(std::int32_t set, std::int32_t* stamp, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_utscm(std::int32_t set, std::int32_t* stamp, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_utsco(std::int32_t set, std::int32_t* stamp, TASK_HANDLE* task, std::int32_t dbn);

// ---- explicit locks (no-ops where the database is not shared)
[[nodiscard]] DB_STATUS d_lock(std::int32_t count, const LOCK_REQUEST* items, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_recfree(std::int32_t record, TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_setfree(std::int32_t set, TASK_HANDLE* task, std::int32_t dbn);
