// The result-set front end: the session's current set, the reading of
// members (finding each member's record again in the node database), the
// bracketing of selections and enumerations, and request 272.
#include "caldb/sessions.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "dblog.h"
#include "locksets.h"
#include "caldb/transactions.h"
#include "pl/error.h"
#include "pl/fs.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "setkeys.h"
#include "setstore.h"
#include "resultsets_internal.h"

namespace {

bool uses_db(const SessionContext& ctx) { return ctx.sets.ndx == nullptr; }

MV_Status node_failed(DB_STATUS st, const char* call) {
  return DbFailure(RESULTSET_LOG, SET_DB_FAILED, st, "SetGetNextMemberInCurrent", call);
}

// Finds the member's record again and makes it the node database's current
// record: 0, or SET_MEMBER_GONE when it no longer exists as the member knew it.
MV_Status find_member_record(SessionContext& ctx, const SetClassInfo& info, const std::uint8_t* memberKey,
                             DB_ADDRESS address) {
  std::uint8_t value[kMemberKeySize] = {};
  std::uint8_t stored[kMemberKeySize] = {};
  SetKeyValueFromMemberKey(info.setClass, memberKey, value);
  const std::size_t compare = SetKeyCompareLength(info.setClass, memberKey);
  TASK_HANDLE* task = ctx.task;
  const std::int32_t db = ctx.nodeDb;
  if (ctx.sets.setByAddr) {
    DB_STATUS st = d_crset(&address, task, db);
    if (st == DB_DELETED) return SET_MEMBER_GONE;
    if (st != 0) return node_failed(st, "d_crset");
    std::int32_t type = 0;
    if ((st = d_crtype(&type, task, db)) != 0) return node_failed(st, "d_crtype");
    if (type != info.recordType) {
      return MV_LogFailure(RESULTSET_LOG, SET_NDX_INCONSISTENT,
                           "SetGetNextMemberInCurrent: incorrect record type");
    }
    // The slot may have been given to another record since.
    if ((st = d_crread(info.keyField, stored, task, db)) != 0) return node_failed(st, "d_crread");
    return std::memcmp(stored, value, compare) == 0 ? MV_Status{0} : MV_Status{SET_MEMBER_GONE};
  }
  DB_STATUS st = d_keyfind(info.keyField, value, task, db);
  if (st == DB_NOT_FOUND && SetMemberIsAgenda(info.setClass, memberKey)) {
    // An agenda stamp is its item's, whatever window it holds.
    st = d_keynext(info.keyField, task, db);
    if (st == DB_NOT_FOUND) return SET_MEMBER_GONE;
    if (st != 0) return node_failed(st, "d_keynext");
    if ((st = d_crread(info.keyField, stored, task, db)) != 0) return node_failed(st, "d_crread");
    if (std::memcmp(stored, value, compare) != 0) return SET_MEMBER_GONE;
  } else if (st == DB_NOT_FOUND) {
    return SET_MEMBER_GONE;
  } else if (st != 0) {
    return node_failed(st, "d_keyfind");
  }
  // Deleted and made again since: another record with the same identity.
  DB_ADDRESS at = 0;
  if ((st = d_crget(&at, task, db)) != 0) return node_failed(st, "d_crget");
  return at == address ? MV_Status{0} : MV_Status{SET_MEMBER_GONE};
}

MV_Status store_position(SessionContext& ctx) {
  if (uses_db(ctx)) return 0;  // the database store finds its place on every read
  return SetNdxPosition(*ctx.sets.ndx, ctx.sets.current);
}

}  // namespace

// ---------------------------------------------------------------- bracketing

// The session's result-set database is a scratch copy of its own: made at
// base open, removed at close and discarded at start-up, so nothing in it
// outlives the session and a crash loses nothing a user relies on. It is
// therefore changed under the exclusive locks the session holds on it
// without a transaction, as the index-file store is, and no selection,
// page or set deletion waits for a log, the activity file or a sync. What
// the abort of a failed operation did for it, dropping the sets made in the
// bracket, db_SetOpEnd does.
MV_Status db_SetOpBegin(SessionContext& ctx, std::int32_t lockSet, const char* /*name*/) {
  ctx.sets.made.clear();
  ctx.sets.inBracket = true;
  if (lockSet < 0) return 0;
  const MV_Status st = SetLock(ctx, lockSet);
  if (st == 0) return 0;
  ctx.sets.inBracket = false;
  (void)db_FreeAll(ctx);  // logged where it failed; the refusal is what is reported
  return MV_LogFailure(RESULTSET_LOG, st, "db_SetOpBegin: SetLock");
}

MV_Status db_SetOpEnd(SessionContext& ctx, std::int32_t lockSet, MV_Status status, bool abort) {
  ctx.sets.inBracket = false;
  if ((status != 0 || abort) && uses_db(ctx)) {
    for (const std::uint32_t setId : ctx.sets.made) {
      (void)SetDelete(ctx, setId);  // logged where it failed; the operation's failure is what is reported
    }
  }
  ctx.sets.made.clear();
  if (lockSet >= 0) {
    const MV_Status st = db_FreeAll(ctx);
    if (status == 0) return st;
  }
  return status;
}

// ----------------------------------------------------------------- front end

MV_Status SetCreate(SessionContext& ctx, std::uint16_t setClass, kaltmp::SetRec* descriptor) {
  const SetClassInfo* info = SetClassFind(setClass);
  if (info == nullptr) return MV_LogFailure(RESULTSET_LOG, SET_BAD_CLASS, "SetCreate: invalid set-class");
  kaltmp::SetRec d{};
  d.setClass = setClass;
  d.recordType = static_cast<std::uint32_t>(info->recordType);
  d.keyField = static_cast<std::uint32_t>(info->keyField);
  d.state = SET_STATE_START;
  const MV_Status st = uses_db(ctx) ? SetDbCreate(ctx, d) : SetNdxCreate(*ctx.sets.ndx, d);
  if (st != 0) return st;
  if (ctx.sets.inBracket) ctx.sets.made.push_back(d.setId);
  if (descriptor != nullptr) *descriptor = d;
  return 0;
}

MV_Status SetDelete(SessionContext& ctx, std::uint32_t setId) {
  const MV_Status st = uses_db(ctx) ? SetDbDelete(ctx, setId) : SetNdxDelete(*ctx.sets.ndx, setId);
  if (st != 0) return st;
  if (ctx.sets.current.setId == setId) ctx.sets.current = kaltmp::SetRec{};
  std::erase(ctx.sets.made, setId);
  return 0;
}

MV_Status SetMakeCurrent(SessionContext& ctx, std::uint32_t setId, kaltmp::SetRec* descriptor) {
  // The session's copy of the current set is the newer one: paging through
  // one set writes and reads nothing.
  if (setId != 0 && setId == ctx.sets.current.setId) {
    if (MV_Status st = store_position(ctx)) return st;
    if (descriptor != nullptr) *descriptor = ctx.sets.current;
    return 0;
  }
  if (ctx.sets.current.setId != 0) {
    const MV_Status st = uses_db(ctx) ? SetDbSave(ctx, ctx.sets.current)
                                      : SetNdxSave(*ctx.sets.ndx, ctx.sets.current);
    if (st != 0) return st;
  }
  kaltmp::SetRec d{};
  MV_Status st = uses_db(ctx) ? SetDbLoad(ctx, setId, d) : SetNdxLoad(*ctx.sets.ndx, setId, d);
  if (st != 0) return st;
  ctx.sets.current = d;
  if ((st = store_position(ctx)) != 0) return st;
  if (descriptor != nullptr) *descriptor = d;
  return 0;
}

MV_Status SetSelectMemberToCurrent(SessionContext& ctx, const void* identity) {
  const kaltmp::SetRec& cur = ctx.sets.current;
  if (cur.setId == 0) return SET_NONE_CURRENT;
  DB_ADDRESS address = 0;
  DB_STATUS st = d_crget(&address, ctx.task, ctx.nodeDb);
  if (st == DBE_NO_CURRENT) {
    return MV_LogFailure(RESULTSET_LOG, SET_NO_CURRENT_RECORD, "SetSelectMemberToCurrent: no current record");
  }
  if (st != 0) return DbFailure(RESULTSET_LOG, SET_DB_FAILED, st, "SetSelectMemberToCurrent", "d_crget");
  std::int32_t type = 0;
  if ((st = d_crtype(&type, ctx.task, ctx.nodeDb)) != 0) {
    return DbFailure(RESULTSET_LOG, SET_DB_FAILED, st, "SetSelectMemberToCurrent", "d_crtype");
  }
  if (static_cast<std::uint32_t>(type) != cur.recordType) {
    return MV_LogFailure(RESULTSET_LOG, SET_WRONG_RECORD_TYPE,
                         "SetSelectMemberToCurrent: current record not of the set's type");
  }
  std::uint8_t key[kMemberKeySize];
  if (identity == nullptr || !SetMemberKeyFromIdentity(cur.setClass, identity, key)) {
    return MV_LogFailure(RESULTSET_LOG, SET_BAD_CLASS, "SetSelectMemberToCurrent: invalid set-class");
  }
  if (!uses_db(ctx)) return SetNdxAdd(*ctx.sets.ndx, cur.setId, key, address);
  const MV_Status added = SetDbAdd(ctx, cur.setId, key, address);
  // The task has one current record: the selection's scan goes on from the
  // node's record, not from the member just made.
  if ((st = d_crset(&address, ctx.task, ctx.nodeDb)) != 0) {
    return DbFailure(RESULTSET_LOG, SET_DB_FAILED, st, "SetSelectMemberToCurrent", "d_crset");
  }
  return added;
}

MV_Status SetResetContext(SessionContext& ctx) {
  if (ctx.sets.current.setId == 0) return SET_NONE_CURRENT;
  ctx.sets.current.state = SET_STATE_START;
  std::memset(ctx.sets.current.memberKey, 0, kMemberKeySize);
  return store_position(ctx);
}

MV_Status SetGetNextMemberInCurrent(SessionContext& ctx, void* identity, std::span<std::byte> record) {
  kaltmp::SetRec& cur = ctx.sets.current;
  if (cur.setId == 0) return SET_NONE_CURRENT;
  if (cur.state == SET_STATE_PAST) return SET_END;
  const SetClassInfo* info = SetClassFind(cur.setClass);
  if (info == nullptr)
    return MV_LogFailure(RESULTSET_LOG, SET_BAD_CLASS, "SetGetNextMemberInCurrent: invalid set-class");
  if (!record.empty() && record.size() != info->recordSize) {
    return MV_LogFailure(RESULTSET_LOG, SET_NDX_INCONSISTENT,
                         "SetGetNextMemberInCurrent: data size and record size don't match");
  }
  std::uint8_t key[kMemberKeySize];
  DB_ADDRESS address = 0;
  MV_Status st = uses_db(ctx) ? SetDbNext(ctx, key, &address) : SetNdxNext(*ctx.sets.ndx, cur, key, &address);
  if (st == SET_END) {
    cur.state = SET_STATE_PAST;
    return SET_END;
  }
  if (st != 0) return st;
  cur.state = SET_STATE_AT;
  std::memcpy(cur.memberKey, key, kMemberKeySize);
  if (identity != nullptr) SetIdentityFromMemberKey(cur.setClass, key, identity);
  if ((st = find_member_record(ctx, *info, key, address)) != 0) return st;
  if (!record.empty()) {
    const DB_STATUS dst = d_recread(record.data(), ctx.task, ctx.nodeDb);
    if (dst != 0) return node_failed(dst, "d_recread");
  }
  return 0;
}

MV_Status SetFetchContext(SessionContext& ctx, std::uint8_t* context) {
  if (context == nullptr) return 0;
  if (ctx.sets.current.setId == 0) return SET_NONE_CURRENT;
  const std::uint32_t order = uses_db(ctx) ? 0 : SetNdxOrderNumber(*ctx.sets.ndx);
  std::memcpy(context, &order, 4);
  std::memcpy(context + 4, &ctx.sets.current.state, 4);
  std::memcpy(context + 8, ctx.sets.current.memberKey, kMemberKeySize);
  return 0;
}

MV_Status SetRestoreContext(SessionContext& ctx, const std::uint8_t* context) {
  if (ctx.sets.current.setId == 0) return SET_NONE_CURRENT;
  if (context == nullptr) return MV_LogFailure(RESULTSET_LOG, SET_NO_POSITION, "SetRestoreContext: no position");
  std::uint32_t order = 0, state = 0;
  std::memcpy(&order, context, 4);
  std::memcpy(&state, context + 4, 4);
  if (state > SET_STATE_PAST) {
    return MV_LogFailure(RESULTSET_LOG, SET_NO_POSITION, "SetRestoreContext: not a fetched position");
  }
  if (!uses_db(ctx)) {
    if (MV_Status st = SetNdxSetOrderNumber(*ctx.sets.ndx, order)) return st;
  }
  ctx.sets.current.state = state;
  std::memcpy(ctx.sets.current.memberKey, context + 8, kMemberKeySize);
  return store_position(ctx);
}

MV_Status SetEnumPage(SessionContext& ctx, std::uint16_t setClass, std::uint32_t pageType, std::uint32_t setId,
                      std::uint32_t maxCount, std::vector<std::byte>& records, std::uint32_t* count, bool* ended) {
  *count = 0;
  *ended = false;
  if (pageType != 1 && pageType != 2) return CAL_BAD_PAGE_TYPE;
  if (maxCount == 0) return CAL_ZERO_PAGE;
  const SetClassInfo* info = SetClassFind(setClass);
  if (info == nullptr) return CAL_WRONG_SET_CLASS;
  MV_Status st = SetMakeCurrent(ctx, setId, nullptr);
  if (st == SET_NOT_FOUND) return CAL_NO_SUCH_SET;
  if (st != 0) return st;
  if (ctx.sets.current.setClass != setClass) return CAL_WRONG_SET_CLASS;
  if (pageType == 1) {
    if ((st = SetResetContext(ctx)) != 0) return st;
  } else if (ctx.sets.current.state == SET_STATE_START) {
    return CAL_PAGE_NOT_STARTED;
  }
  std::vector<std::byte> record(info->recordSize);
  while (*count < maxCount) {
    st = SetGetNextMemberInCurrent(ctx, nullptr, record);
    if (st == SET_MEMBER_GONE) continue;
    if (st == SET_END) {
      *ended = true;
      return 0;
    }
    if (st != 0) return st;
    records.insert(records.end(), record.begin(), record.end());
    ++*count;
  }
  return 0;
}

MV_Status db_SetDeleteById(SessionContext& ctx, std::uint32_t mode, std::uint32_t setId) {
  if (!ctx.baseOpen) return CAL_BASE_NOT_OPEN;
  if (mode != 0) return CAL_BAD_MODE;
  MV_Status st = db_SetOpBegin(ctx, kLockSetNone, "SetDeleteById");
  if (st == 0) {
    st = SetDelete(ctx, setId);
    if (st == SET_NOT_FOUND) st = CAL_NO_SUCH_SET;
    st = db_SetOpEnd(ctx, kLockSetNone, st, false);
  }
  if (st != 0 && st != CAL_NO_SUCH_SET) return MV_LogFailure(DBOPS_LOG, st, "db_SetDeleteById: db_ORVIA error");
  return st;
}

// ------------------------------------------------------------ session stores

void ResultSetsOpen(SessionContext& ctx, bool ndx, bool setByAddr, const IndexSetOptions& options,
                    std::string_view tmpDir, std::string_view fileName) {
  ctx.sets.setByAddr = setByAddr;
  ctx.sets.current = kaltmp::SetRec{};
  if (!ndx) return;
  if (IndexSetCreate(&ctx.sets.ndx, options, tmpDir, fileName) != 0) {
    // Logged where it failed; the session keeps its sets in its copy of the
    // result-set database instead.
    WriteErrLogFormat(RESULTSET_LOG, "ResultSetsOpen: index file not usable, result-set database used");
  }
}

void ResultSetsClose(SessionContext& ctx) {
  IndexSetDestroy(&ctx.sets.ndx);
  ctx.sets.current = kaltmp::SetRec{};
  ctx.sets.setDb = -1;
  ctx.sets.inBracket = false;
  ctx.sets.made.clear();
}

MV_Status ResultSetDbCopy(std::string_view templateDir, std::string_view sessionDir) {
  const std::string from(templateDir);
  const std::string to(sessionDir);
  // The session's directory may have been made when the session opened.
  if (!pl::make_dir(to) && pl::last_error() != pl::kErrAlreadyExists) {
    return MV_LogFailure(RESULTSET_LOG, SET_DB_FAILED, "ResultSetDbCopy: make_dir");
  }
  std::vector<pl::DirEntry> entries;
  if (!pl::list_dir(from + "/*", entries)) {
    ResultSetDbRemove(to);
    return MV_LogFailure(RESULTSET_LOG, SET_DB_FAILED, "ResultSetDbCopy: list_dir");
  }
  for (const pl::DirEntry& e : entries) {
    if ((e.attributes & pl::kAttrDirectory) != 0 || e.is_symlink) continue;
    if (!pl::copy_file(from + "/" + e.name, to + "/" + e.name)) {
      ResultSetDbRemove(to);
      return MV_LogFailure(RESULTSET_LOG, SET_DB_FAILED, "ResultSetDbCopy: copy_file");
    }
  }
  return 0;
}

MV_Status ResultSetDbAttach(SessionContext& ctx, std::int32_t setDb) {
  static constexpr LOCK_REQUEST kExclusive[] = {{kaltmp::SETREC, 'x'},
                                                {kaltmp::SETMEMBERREC, 'x'},
                                                {kaltmp::NEXTSETREC, 'x'},
                                                {kaltmp::CURRENTSET, 'x'},
                                                {kaltmp::SETBIN, 'x'}};
  const DB_STATUS st = d_lock(5, kExclusive, ctx.task, setDb);
  if (st != 0 && st != DBE_RECOVERY_NOTICE) {
    return DbFailure(RESULTSET_LOG, SET_DB_FAILED, st, "ResultSetDbAttach", "d_lock");
  }
  ctx.sets.setDb = setDb;
  ctx.sets.current = kaltmp::SetRec{};
  return 0;
}

void ResultSetDbRemove(std::string_view sessionDir) {
  const std::string dir(sessionDir);
  std::vector<pl::DirEntry> entries;
  if (pl::list_dir(dir + "/*", entries)) {
    for (const pl::DirEntry& e : entries) {
      if ((e.attributes & pl::kAttrDirectory) != 0) continue;
      (void)pl::remove_file(dir + "/" + e.name);  // what cannot be removed shows in remove_dir below
    }
  }
  if (!pl::remove_dir(dir)) WriteErrLogFormat(RESULTSET_LOG, "ResultSetDbRemove: remove_dir(%s)", dir.c_str());
}
