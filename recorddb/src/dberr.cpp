// Error texts, the error reporter, the message callback and d_dbnum.
#include "dberr.h"

#include <cstring>
#include <string>
#include <string_view>

#include "context.h"

namespace rdb {

namespace {

struct ErrorText {
  DB_STATUS code;
  const char* text;
};

constexpr ErrorText kTexts[] = {
    {-1, "database not opened"},
    {-2, "invalid set"},
    {-3, "invalid record"},
    {-4, "can not open dictionary"},
    {-5, "invalid field name"},
    {-6, "invalid database address"},
    {-7, "no current record"},
    {-8, "set has no current owner"},
    {-9, "set has no current member"},
    {-10, "key value required"},
    {-11, "invalid lock value"},
    {-12, "record is owner of non-empty set(s)"},
    {-13, "record is member of set(s)"},
    {-14, "member already owned"},
    {-15, "field is a compound key"},
    {-16, "record not connected to set"},
    {-17, "field is not a valid key"},
    {-18, "record not legal owner of set"},
    {-19, "record not legal member of set"},
    {-20, "must call d_setpages() before opening the database"},
    {-21, "incompatible dictionary file"},
    {-22, "illegal attempt to delete/add system record"},
    {-23, "illegal attempt to lock locked set/record"},
    {-24, "attempt to access unlocked set/record"},
    {-25, "transaction ID not supplied"},
    {-26, "transaction already active"},
    {-27, "transaction not active"},
    {-28, "directory string is invalid"},
    {-29, "cannot free locks within a transaction"},
    {-30, "automatic recovery about to occur"},
    {-31, "cannot update database outside a transaction"},
    {-32, "exclusive access required"},
    {-33, "locks not allowed on static files"},
    {-34, "unspecified user id"},
    {-35, "database path or file name too long"},
    {-36, "invalid file number was passed to d_renfile"},
    {-37, "field is not an optional key field"},
    {-38, "field is not defined in current record type"},
    {-39, "record/field has/in a compound key"},
    {-40, "invalid record or set number"},
    {-41, "record/set not timestamped"},
    {-42, "bad DBUSERID (contains non-alphanumeric)"},
    {-43, "communication protocol layer not found"},
    {-46, "no current record type"},
    {-47, "invalid country table sort string"},
    {-48, "database not closed"},
    {-49, "invalid pointer"},
    {-50, "invalid internal ID"},
    {-51, "invalid lockmgr communication type"},
    {-52, "invalid task"},
    {-53, "Lock Manager Communication not initialized"},
    {-54, "option is not implemented in this version"},
    {-900, "out of disk space"},
    {-901, "system error"},
    {-902, "page fault"},
    {-903, "no working file in DIO"},
    {-904, "out of memory"},
    {-905, "error opening data or key file"},
    {-906, "unable to open TAF or DBL or LOG file"},
    {-907, "error reading/writing TAF or DBL file"},
    {-908, "inconsistent database locks"},
    {-909, "file record limit exceeded"},
    {-910, "key file inconsistency"},
    {-911, "Novell's Transaction Tracking is not available"},
    {-912, "file seek error"},
    {-913, "error reading/writing LOG file"},
    {-914, "error reading from a data or key file"},
    {-915, "lock manager synchronization error"},
    {-916, "debug check interrupt"},
    {-917, "network communications error"},
    {-919, "error writing to a data or key file"},
    {-920, "no lock manager is installed"},
    {-921, "DBUSERID is already being used"},
    {-922, "the lock manager table(s) are full"},
    {-923, "attempt to lock discarded memory"},
    {-924, "QLO Semaphore error"},
    {-937, "error closing file"},
    {-938, "db_PELTO not linked with this Tessaly DLL"},
    {-939, "unable to update file due to READONLY option"},
    {-940, "file in use"},
    {-941, "SHARE.EXE not loaded"},
    {-942, "must run in protected mode"},
    {-943, "recovery failed"},
    {-944, "TAF-lockmgr synchronization error"},
    {-945, "Block-I/O page sizes must be multiples of 512"},
};

// Texts handed to the callback are at most 53 characters.
constexpr std::size_t kMaxText = 53;

}  // namespace

}  // namespace rdb

using namespace rdb;

const char* db_error_text(DB_STATUS code) {
  for (const ErrorText& e : kTexts) {
    if (e.code == code) return e.text;
  }
  return "";
}

namespace rdb {

[[nodiscard]] DB_STATUS dberr(DB_STATUS code, const char* module, int line) {
  EngineThread& th = engine_thread();
  TASK_CONTEXT* ctx = th.current;
  if (ctx == nullptr) return code;
  ctx->last_report = ReportPlace{module, line};
  if (code < 0 && ctx->errfn != nullptr) {
    char text[kMaxText + 1] = {};
    if (code == DBE_TRANSPORT) {
      if (ctx->ops.error_text == nullptr || ctx->ops.error_text(text, sizeof text) != 0) {
        std::strncpy(text, db_error_text(DBE_NETWORK), kMaxText);
      }
    } else {
      std::strncpy(text, db_error_text(code), kMaxText);
    }
    text[kMaxText] = '\0';
    // The callback may call the engine for another task of this thread.
    ctx->errfn(code, text);
    (void)task_switch(ctx);  // a task of this thread: the switch cannot be refused
  }
  ctx->status = code == DBE_DEBUG_CHECK ? 0 : code;
  return ctx->status;
}

[[nodiscard]] DB_STATUS report_recovery_notice() {
  (void)dberr(DBE_RECOVERY_NOTICE, "DBERR", __LINE__);  // reported: the call goes on
  if (TASK_CONTEXT* ctx = cur()) ctx->status = 0;
  return 0;
}

}  // namespace rdb
