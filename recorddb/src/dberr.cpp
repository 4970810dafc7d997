// Error texts, the error reporter, the message callback and d_dbnum.
#include "dberr.h"

#include <cstring>
#include <string>
#include <string_view>

#include "context.h"

namespace rdb {

namespace {

// Pairs a status code with its sentence. The text is a string literal, so pointers to it stay
// valid for the whole run.
struct ErrorText {
  DB_STATUS code;
  const char* text;
};

// Searched from the top by code, so the order does not affect the result, but a duplicate code
// would hide the later entry. The numbers have gaps, such as -44 and -45, and a code without an
// entry gets an empty text. A sentence longer than kMaxText would be cut for the callback but
// appear whole in db_status_text().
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

// The names of the codes that have one, for the messages of programs.
#define DB_STATUS_NAME(code) \
  { code, #code }
struct ErrorName {
  DB_STATUS code;
  const char* name;
};
// The macro writes each constant once as its value and once as its spelling, so the printed name
// cannot drift from the constant. A code missing here still gets its number and any sentence from
// kTexts.
constexpr ErrorName kNames[] = {
    DB_STATUS_NAME(DBE_NOT_OPEN),
    DB_STATUS_NAME(DBE_BAD_SET),
    DB_STATUS_NAME(DBE_BAD_RECORD),
    DB_STATUS_NAME(DBE_DICTIONARY),
    DB_STATUS_NAME(DBE_BAD_FIELD),
    DB_STATUS_NAME(DBE_BAD_ADDRESS),
    DB_STATUS_NAME(DBE_NO_CURRENT),
    DB_STATUS_NAME(DBE_NO_OWNER),
    DB_STATUS_NAME(DBE_NO_MEMBER),
    DB_STATUS_NAME(DBE_KEY_REQUIRED),
    DB_STATUS_NAME(DBE_BAD_LOCK),
    DB_STATUS_NAME(DBE_SETPAGES),
    DB_STATUS_NAME(DBE_DICT_VERSION),
    DB_STATUS_NAME(DBE_NO_TRANSACTION_ID),
    DB_STATUS_NAME(DBE_TRANSACTION_ACTIVE),
    DB_STATUS_NAME(DBE_NO_TRANSACTION),
    DB_STATUS_NAME(DBE_BAD_DIRECTORY),
    DB_STATUS_NAME(DBE_FREE_IN_TRANSACTION),
    DB_STATUS_NAME(DBE_RECOVERY_NOTICE),
    DB_STATUS_NAME(DBE_ALREADY_LOCKED),
    DB_STATUS_NAME(DBE_UNLOCKED),
    DB_STATUS_NAME(DBE_OUTSIDE_TRANSACTION),
    DB_STATUS_NAME(DBE_EXCLUSIVE_REQUIRED),
    DB_STATUS_NAME(DBE_STATIC_LOCK),
    DB_STATUS_NAME(DBE_NO_USER_ID),
    DB_STATUS_NAME(DBE_NAME_TOO_LONG),
    DB_STATUS_NAME(DBE_BAD_NUMBER),
    DB_STATUS_NAME(DBE_BAD_USER_ID),
    DB_STATUS_NAME(DBE_NO_PROTOCOL),
    DB_STATUS_NAME(DBE_NOT_CLOSED),
    DB_STATUS_NAME(DBE_BAD_POINTER),
    DB_STATUS_NAME(DBE_BAD_TRANSPORT),
    DB_STATUS_NAME(DBE_BAD_TASK),
    DB_STATUS_NAME(DBE_NO_TRANSPORT),
    DB_STATUS_NAME(DBE_NOT_IMPLEMENTED),
    DB_STATUS_NAME(DBE_DISK_FULL),
    DB_STATUS_NAME(DBE_SYSTEM),
    DB_STATUS_NAME(DBE_PAGE_FAULT),
    DB_STATUS_NAME(DBE_NO_WORKING_FILE),
    DB_STATUS_NAME(DBE_NO_MEMORY),
    DB_STATUS_NAME(DBE_FILE_OPEN),
    DB_STATUS_NAME(DBE_TAF_OPEN),
    DB_STATUS_NAME(DBE_TAF_IO),
    DB_STATUS_NAME(DBE_RECORD_LIMIT),
    DB_STATUS_NAME(DBE_SEEK),
    DB_STATUS_NAME(DBE_LOG_IO),
    DB_STATUS_NAME(DBE_READ),
    DB_STATUS_NAME(DBE_LOCKMGR_SYNC),
    DB_STATUS_NAME(DBE_DEBUG_CHECK),
    DB_STATUS_NAME(DBE_NETWORK),
    DB_STATUS_NAME(DBE_WRITE),
    DB_STATUS_NAME(DBE_NO_LOCK_MANAGER),
    DB_STATUS_NAME(DBE_USER_ID_IN_USE),
    DB_STATUS_NAME(DBE_TRANSPORT),
    DB_STATUS_NAME(DBE_CLOSE),
    DB_STATUS_NAME(DBE_NO_QUERY),
    DB_STATUS_NAME(DBE_READONLY),
    DB_STATUS_NAME(DBE_FILE_IN_USE),
    DB_STATUS_NAME(DBE_NO_LOCKING),
    DB_STATUS_NAME(DBE_RECOVERY_FAILED),
    DB_STATUS_NAME(DBE_TAF_LOCKMGR),
};
#undef DB_STATUS_NAME

// Texts handed to the callback are at most 53 characters.
constexpr std::size_t kMaxText = 53;

}  // namespace

}  // namespace rdb

using namespace rdb;

// Never returns null: an unlisted code, 0 among them, gives "". Callers can therefore copy the
// result or test its first character without a null check.
const char* db_error_text(DB_STATUS code) {
  for (const ErrorText& e : kTexts) {
    if (e.code == code) return e.text;
  }
  return "";
}

// Builds the text from up to three parts: the number, the constant's name and the sentence. The
// two tables are searched independently, so a code found in only one of them gets just that part,
// and a code in neither gives only "status " and the number. For -35 the text ends in ": database
// path or file name too long".
std::string db_status_text(DB_STATUS code) {
  std::string text = "status " + std::to_string(code);
  for (const ErrorName& e : kNames) {
    if (e.code == code) {
      text = text + " " + e.name;
      break;
    }
  }
  if (const char* sentence = db_error_text(code); sentence[0] != '\0') text = text + ": " + sentence;
  return text;
}

namespace rdb {

// Records a status in the thread's current task and returns what was stored, so a caller can
// report and return in one step. The callback runs before ctx->status is set; whatever its own
// engine calls leave there is overwritten by this code at the end.
[[nodiscard]] DB_STATUS dberr(DB_STATUS code, const char* module, int line) {
  EngineThread& th = engine_thread();
  TASK_CONTEXT* ctx = th.current;
  // With no current task there is nowhere to store the status and no callback to tell, so the code
  // goes back unchanged, DBE_DEBUG_CHECK included.
  if (ctx == nullptr) return code;
  // The place is kept for every code, even when it is not negative or no callback is set.
  ctx->last_report = ReportPlace{module, line};
  if (code < 0 && ctx->errfn != nullptr) {
    // The buffer lives only for this call, so a callback that needs the text later must copy it.
    char text[kMaxText + 1] = {};
    if (code == DBE_TRANSPORT) {
      // For a transport failure the task's own error_text hook supplies the wording, with 0
      // meaning success. If the hook is absent or fails, the general network sentence is used
      // instead, while the callback still receives DBE_TRANSPORT as the code.
      if (ctx->ops.error_text == nullptr || ctx->ops.error_text(text, sizeof text) != 0) {
        std::strncpy(text, db_error_text(DBE_NETWORK), kMaxText);
      }
    } else {
      std::strncpy(text, db_error_text(code), kMaxText);
    }
    // strncpy adds no terminator when the source fills all 53 characters, and the hook is given
    // the full 54 bytes, so the last byte is set here for both paths.
    text[kMaxText] = '\0';
    // The callback may call the engine for another task of this thread.
    ctx->errfn(code, text);
    (void)task_switch(ctx);  // a task of this thread: the switch cannot be refused
  }
  // A debug check is passed to the callback like other negative codes but then counts as success,
  // so the caller carries on with status 0.
  ctx->status = code == DBE_DEBUG_CHECK ? 0 : code;
  return ctx->status;
}

// Tells the program through its callback that recovery is about to happen, without making the
// running call fail. The result is 0 with or without a current task.
[[nodiscard]] DB_STATUS report_recovery_notice() {
  (void)dberr(DBE_RECOVERY_NOTICE, "DBERR", __LINE__);  // reported: the call goes on
  // dberr() has just stored the notice as the task's status. It is reset here so that later code
  // does not take the notice for an error; last_report still names this place.
  if (TASK_CONTEXT* ctx = cur()) ctx->status = 0;
  return 0;
}

}  // namespace rdb
