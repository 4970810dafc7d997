// Options, lock manager selection, log and lock manager names, and the
// query module's stubs.
#include "options.h"

#include <cctype>
#include <string>

#include "collate.h"
#include "dberr.h"
#include "dbpaths.h"
#include "dio.h"
#include "lmc.h"
#include "task.h"
#include "txlog.h"

namespace rdb {

namespace {

// Holds the calls that configure a task: option bits, the lock manager's transport, log, lock
// manager and user names, and cache limits. Each exported call runs through api_call with
// kNoDatabase and works on the current task's context. Transport and names can change only while
// no database is open. The d_lmc_ calls pass through to the operations the chosen transport
// installed, and the query calls only report that there is no query module.
constexpr std::uint32_t kSign = 0x80000000u;

}  // namespace

}  // namespace rdb

using namespace rdb;

DB_STATUS d_on_opt(std::uint32_t bits, TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    TASK_CONTEXT* ctx = cur();
    // The top bit selects the second option word and is not stored: 0x80000004 sets bit 2 of
    // options2 and leaves options alone.
    if (bits & kSign) {
      ctx->options2 |= bits & ~kSign;
      return 0;
    }
    if (bits & OPT_ARCLOGGING) ctx->archive_logging = true;
    if (bits & OPT_IGNORECASE) {
      // The table must exist before its case handling can be switched; a failure here returns
      // before options takes the new bits.
      if (DB_STATUS st = ctb_create(ctx->country_map)) return dberr(st, "OPTIONS", __LINE__);
      ctb_ignorecase(*ctx->country_map, true);
    }
    ctx->options |= bits;
    return 0;
  });
}

DB_STATUS d_off_opt(std::uint32_t bits, TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    TASK_CONTEXT* ctx = cur();
    if (bits & kSign) {
      // The selector is stripped before inverting, so 0x80000004 clears bit 2 of options2 and
      // nothing else.
      ctx->options2 &= ~(bits & ~kSign);
      return 0;
    }
    if (bits & OPT_ARCLOGGING) ctx->archive_logging = false;
    // Without a table there is nothing to switch back, and none is created for it.
    if ((bits & OPT_IGNORECASE) && ctx->country_map) ctb_ignorecase(*ctx->country_map, false);
    ctx->options &= ~bits;
    return 0;
  });
}

DB_STATUS d_lockcomm(std::int32_t transport, TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    // DBE_NOT_OPEN is the answer here when a database is open.
    if (!cur()->dbs.empty()) return dberr(DBE_NOT_OPEN, "LOCKCOMM", __LINE__);
    const DB_STATUS st = lmc_setup(transport);
    return st != 0 ? dberr(st, "LOCKCOMM", __LINE__) : 0;
  });
}

DB_STATUS d_lmc_open(TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    const auto login = cur()->ops.login;
    // A transport that installed no login counts as success.
    return login ? login() : 0;
  });
}

DB_STATUS d_lmc_close(TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    const auto logout = cur()->ops.logout;
    return logout ? logout() : 0;
  });
}

// The buffer comes from the transport's msg_alloc and is given back through d_lmc_free, which
// hands it to msg_free.
std::byte* d_lmc_alloc(std::size_t length, TASK_HANDLE* task) {
  std::byte* buffer = nullptr;
  // Tells a failure of api_call itself from one inside the lambda, which has already been
  // reported; only the former is reported below.
  bool entered = false;
  const DB_STATUS st = api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    entered = true;
    buffer = cur()->ops.msg_alloc(length);
    return buffer ? 0 : dberr(DBE_NO_MEMORY, "LMCALLOC", __LINE__);
  });
  if (!entered) (void)dberr(st, "LMCALLOC", __LINE__);  // the caller sees only that no buffer came
  return buffer;
}

DB_STATUS d_lmc_free(std::byte* buffer, TASK_HANDLE* task) {
  const DB_STATUS st = api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    cur()->ops.msg_free(buffer);
    return 0;
  });
  // The lambda returns 0, so a nonzero status can only come from api_call.
  return st != 0 ? dberr(st, "LMCFREE", __LINE__) : 0;
}

DB_STATUS d_lmc_trans(std::uint16_t type, std::byte* send, std::size_t send_length, std::byte* reply,
                      std::size_t reply_length, TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    const auto trans = cur()->ops.trans;
    if (trans == nullptr) return dberr(DBE_NO_TRANSPORT, "LMCTRANS", __LINE__);
    // The pipe transport writes its header into the bytes just before send and copies the reply's
    // header just before reply, so both buffers need kLmcHeaderSize bytes of room in front.
    return trans(type, send, send_length, reply, reply_length);
  });
}

DB_STATUS d_dblog(const char* name, TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    TASK_CONTEXT* ctx = cur();
    if (!ctx->dbs.empty()) return dberr(DBE_NOT_OPEN, "DBLOG", __LINE__);
    if (name == nullptr) return dberr(DBE_BAD_POINTER, "DBLOG", __LINE__);
    const std::string n(name);
    // At most 47 characters in all, and the directory part has a tighter limit: a 40-character
    // name passes with its last separator at index 34 but not at 35.
    if (n.size() >= 48) return dberr(DBE_NAME_TOO_LONG, "DBLOG", __LINE__);
    if (ends_dir(n)) {
      if (n.size() >= 35) return dberr(DBE_NAME_TOO_LONG, "DBLOG", __LINE__);
    } else {
      const std::size_t sep = last_separator(n);
      if (sep != std::string::npos && sep >= 35) return dberr(DBE_NAME_TOO_LONG, "DBLOG", __LINE__);
    }
    ctx->log_name = n;
    return 0;
  });
}

DB_STATUS d_lockmgr(const char* name, TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    TASK_CONTEXT* ctx = cur();
    if (name == nullptr || name[0] == '\0') return dberr(DBE_BAD_POINTER, "LOCKMGR", __LINE__);
    if (!ctx->dbs.empty()) return dberr(DBE_NOT_OPEN, "LOCKMGR", __LINE__);
    const std::string n(name);
    for (char c : n) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
        return dberr(DBE_BAD_USER_ID, "LOCKMGR", __LINE__);
    }
    // A longer name is cut to 47 characters without an error, after all its characters were
    // checked.
    ctx->lockmgr_name = n.substr(0, 47);
    return 0;
  });
}

DB_STATUS d_dbuserid(const char* id, TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    TASK_CONTEXT* ctx = cur();
    if (id == nullptr) return dberr(DBE_BAD_POINTER, "DBUSERID", __LINE__);
    if (!ctx->dbs.empty()) return dberr(DBE_NOT_OPEN, "DBUSERID", __LINE__);
    const std::string n(id);
    // An empty id passes this loop and clears the user id, leaving initenv to supply or refuse
    // one.
    for (char c : n) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
        return dberr(DBE_BAD_USER_ID, "DBUSERID", __LINE__);
    }
    ctx->user_id = n.substr(0, 47);
    return 0;
  });
}

namespace rdb {

[[nodiscard]] DB_STATUS initenv() {
  TASK_CONTEXT* ctx = cur();
  ctx->status = 0;
  // An id already set is kept; an empty one is an error with a lock manager in use and otherwise
  // gets a fixed name.
  if (!ctx->user_id.empty()) return 0;
  if (ctx->lockmgr_in_use) return dberr(DBE_NO_USER_ID, "INITENV", __LINE__);
  ctx->user_id = "orvia";
  return 0;
}

[[nodiscard]] DB_STATUS close_all_files() {
  TASK_CONTEXT* ctx = cur();
  if (ctx->dbs.empty()) return 0;
  DB_STATUS result = 0;
  for (std::int32_t f = 0; f < static_cast<std::int32_t>(ctx->tables.files.size()); ++f) {
    const DB_STATUS st = dio_close_file(f);
    // Closing goes on after a failure and the first error is kept: statuses 0, -5, -7 give -5.
    if (result == 0) result = st;
  }
  log_close_file();
  if (ctx->transport != LMC_GENERAL && ctx->ops.taf_close) ctx->ops.taf_close();
  // When every file closed without error, the task's own status is returned, so an error recorded
  // there still reaches the caller.
  return result != 0 ? result : ctx->status;
}

}  // namespace rdb

DB_STATUS query_entry(int entry, TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    // Entry 1 also resets the task's query_ref, though the call still ends in DBE_NO_QUERY.
    if (entry == 1) task->query_ref = 0;
    return dberr(DBE_NO_QUERY, "QSTUB", __LINE__);
  });
}

DB_STATUS query_task_hook(TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS { return dberr(DBE_NO_QUERY, "QSTUB", __LINE__); });
}

DB_STATUS d_setfiles(std::int32_t limit, TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS { return dio_set_files(limit); });
}

DB_STATUS d_setpages(std::int32_t data_pages, std::int32_t index_pages, TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS { return dio_set_pages(data_pages, index_pages); });
}
