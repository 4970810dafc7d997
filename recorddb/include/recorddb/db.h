// The record database engine's programming interface: tasks, database open
// and close, settings, options, file initialisation and error reporting.
//
// Every call names its task through a caller-owned TASK_HANDLE; a task is
// bound to the thread that created it and all of its state (dictionary tables,
// page cache, open files) lives on that thread, so calls never lock inside the
// process. Calls return a DB_STATUS: 0 success, positive conditions, negative
// errors (texts in db_error_text). Calls that work on a database take the task
// and then the database number (-1 the default database) as their last two
// arguments. Open, close and the file initialisation block on file I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

using DB_STATUS = std::int32_t;
// File number relative to the database in the top 8 bits, slot from 1 below.
using DB_ADDRESS = std::uint32_t;

struct TASK_CONTEXT;

// Filled by dt_opentask, cleared by dt_closetask; the engine keeps copies of
// it but never frees it.
struct TASK_HANDLE {
  TASK_CONTEXT* context = nullptr;
  std::int32_t query_ref = 0;  // query module reference, always 0 here
};

// Called by the engine with every error code it reports and the code's text.
using DB_ERRFN = void (*)(std::int32_t code, const char* text);
// The calling thread's callback for the file layer's argument messages.
using DB_MSGFN = void (*)(const char* text);

// Conditions.
enum : DB_STATUS {
  DB_OK = 0,
  DB_END_OF_SET = 1,
  DB_NOT_FOUND = 2,
  DB_DUPLICATE = 3,
  DB_NO_KEY_POSITION = 4,
  DB_NOT_GRANTED = 5,
  DB_DELETED = 6,
  DB_OTHER_OWNER = 10,
};

// Errors (usage errors -1 to -54, system errors -900 to -945).
enum : DB_STATUS {
  DBE_NOT_OPEN = -1,
  DBE_BAD_SET = -2,
  DBE_BAD_RECORD = -3,
  DBE_DICTIONARY = -4,
  DBE_BAD_FIELD = -5,
  DBE_BAD_ADDRESS = -6,
  DBE_NO_CURRENT = -7,
  DBE_NO_OWNER = -8,
  DBE_NO_MEMBER = -9,
  DBE_KEY_REQUIRED = -10,
  DBE_BAD_LOCK = -11,
  DBE_SETPAGES = -20,
  DBE_DICT_VERSION = -21,
  DBE_NO_TRANSACTION_ID = -25,
  DBE_TRANSACTION_ACTIVE = -26,
  DBE_NO_TRANSACTION = -27,
  DBE_BAD_DIRECTORY = -28,
  DBE_FREE_IN_TRANSACTION = -29,
  DBE_RECOVERY_NOTICE = -30,
  DBE_ALREADY_LOCKED = -23,
  DBE_UNLOCKED = -24,
  DBE_OUTSIDE_TRANSACTION = -31,
  DBE_EXCLUSIVE_REQUIRED = -32,
  DBE_STATIC_LOCK = -33,
  DBE_NO_USER_ID = -34,
  DBE_NAME_TOO_LONG = -35,
  DBE_BAD_NUMBER = -40,
  DBE_BAD_USER_ID = -42,
  DBE_NO_PROTOCOL = -43,
  DBE_NOT_CLOSED = -48,
  DBE_BAD_POINTER = -49,
  DBE_BAD_TRANSPORT = -51,
  DBE_BAD_TASK = -52,
  DBE_NO_TRANSPORT = -53,
  DBE_NOT_IMPLEMENTED = -54,
  DBE_DISK_FULL = -900,
  DBE_SYSTEM = -901,
  DBE_PAGE_FAULT = -902,
  DBE_NO_WORKING_FILE = -903,
  DBE_NO_MEMORY = -904,
  DBE_FILE_OPEN = -905,
  DBE_TAF_OPEN = -906,
  DBE_TAF_IO = -907,
  DBE_RECORD_LIMIT = -909,
  DBE_SEEK = -912,
  DBE_LOG_IO = -913,
  DBE_READ = -914,
  DBE_LOCKMGR_SYNC = -915,
  DBE_DEBUG_CHECK = -916,
  DBE_NETWORK = -917,
  DBE_WRITE = -919,
  DBE_NO_LOCK_MANAGER = -920,
  DBE_USER_ID_IN_USE = -921,
  DBE_TRANSPORT = -925,
  DBE_CLOSE = -937,
  DBE_NO_QUERY = -938,
  DBE_READONLY = -939,
  DBE_FILE_IN_USE = -940,
  DBE_NO_LOCKING = -941,
  DBE_RECOVERY_FAILED = -943,
  DBE_TAF_LOCKMGR = -944,
};

// Option word bits (d_on_opt, d_off_opt, and the keys of "qlo.ini").
enum : std::uint32_t {
  OPT_DCHAINUSE = 0x0001,
  OPT_TRLOGGING = 0x0002,
  OPT_ARCLOGGING = 0x0004,
  OPT_IGNORECASE = 0x0008,
  OPT_SHARETEST = 0x0010,
  OPT_CLOSEFILES = 0x0020,
  OPT_GLOBALALLOCS = 0x0040,
  OPT_DELETELOG = 0x0080,
  OPT_SYNCFILES = 0x0100,
  OPT_NOVELLTRX = 0x0200,
  OPT_NO_ENVIRONMENT = 0x0400,
  OPT_READONLY = 0x0800,
  OPT_DEBUG_CHECK = 0x1000,
  OPT_NO_TAF = 0x2000,
  OPT_DBYIELD = 0x4000,
  OPT_TRUNCATELOG = 0x8000,
};

// Lock manager options, given to d_on_opt and d_off_opt as they are.
inline constexpr std::uint32_t LMC_OPT_TRUENAME = 0x80000001u;
inline constexpr std::uint32_t LMC_OPT_PORTABLE = 0x80000002u;
inline constexpr std::uint32_t LMC_OPT_DELNAME = 0x80000004u;

// Lock manager transports (d_lockcomm).
enum : std::int32_t {
  LMC_NONE = 0,
  LMC_USER = 1,
  LMC_NETBIOS = 2,
  LMC_INTERNAL = 3,
  LMC_GENERAL = 4,
  LMC_SPX = 5,
  LMC_TCP = 6,
  LMC_IP = 7,
  LMC_SEMAPHORE = 8,
  LMC_VMS = 9,
  LMC_QNX = 10,
  LMC_LANMAN = 11,
  LMC_NOVELL = 12,
  LMC_NPIPE = 13,
};

// The text of an error code ("" for codes without one; the text of -925 comes
// from the transport and is not known here).
const char* db_error_text(DB_STATUS code);
// "status -4 DBE_DICTIONARY: can not open dictionary", as the suite's
// programs show a status to a person; a code without a name or a text shows
// what it has ("status -12: record is owner of non-empty set(s)").
std::string db_status_text(DB_STATUS code);

// Tasks.
int os_version_check();
[[nodiscard]] DB_STATUS dt_opentask(TASK_HANDLE* task);
[[nodiscard]] DB_STATUS dt_closetask(TASK_HANDLE* task);
[[nodiscard]] DB_STATUS dt_joincache(TASK_HANDLE* task, TASK_HANDLE* other);
[[nodiscard]] DB_STATUS d_seterrfn(DB_ERRFN fn, TASK_HANDLE* task);
void set_message_callback(DB_MSGFN fn);

// Databases.
[[nodiscard]] DB_STATUS d_open(const char* names, const char* mode, TASK_HANDLE* task);
[[nodiscard]] DB_STATUS d_incopen(const char* names, TASK_HANDLE* task);
[[nodiscard]] DB_STATUS d_close(TASK_HANDLE* task);
[[nodiscard]] DB_STATUS d_freeall(TASK_HANDLE* task);
[[nodiscard]] DB_STATUS d_timeout(std::int32_t seconds, TASK_HANDLE* task);
[[nodiscard]] DB_STATUS d_userstatus(const char* user_id, std::int32_t* value, TASK_HANDLE* task);
[[nodiscard]] DB_STATUS d_dbnum(const char* name, TASK_HANDLE* task);

// Settings, allowed while no database is open.
[[nodiscard]] DB_STATUS d_dbdpath(const char* list, TASK_HANDLE* task);
[[nodiscard]] DB_STATUS d_dbfpath(const char* list, TASK_HANDLE* task);
[[nodiscard]] DB_STATUS d_ctbpath(const char* directory, TASK_HANDLE* task);
[[nodiscard]] DB_STATUS d_dbtaf(const char* name, TASK_HANDLE* task);
[[nodiscard]] DB_STATUS d_dbtmp(const char* directory, TASK_HANDLE* task);
[[nodiscard]] DB_STATUS d_dblog(const char* name, TASK_HANDLE* task);
[[nodiscard]] DB_STATUS d_lockmgr(const char* name, TASK_HANDLE* task);
[[nodiscard]] DB_STATUS d_dbuserid(const char* user_id, TASK_HANDLE* task);
[[nodiscard]] DB_STATUS d_lockcomm(std::int32_t transport, TASK_HANDLE* task);
// Direct use of the installed transport: login, logout, one message, and
// message bodies with room for the header in front (freed with d_lmc_free).
[[nodiscard]] DB_STATUS d_lmc_open(TASK_HANDLE* task);
[[nodiscard]] DB_STATUS d_lmc_close(TASK_HANDLE* task);
[[nodiscard]] std::byte* d_lmc_alloc(std::size_t length, TASK_HANDLE* task);
[[nodiscard]] DB_STATUS d_lmc_free(std::byte* buffer, TASK_HANDLE* task);
[[nodiscard]] DB_STATUS d_lmc_trans(std::uint16_t type, std::byte* send, std::size_t send_length, std::byte* reply,
                                    std::size_t reply_length, TASK_HANDLE* task);
[[nodiscard]] DB_STATUS d_inidir(const char* directory, TASK_HANDLE* task);
[[nodiscard]] DB_STATUS d_on_opt(std::uint32_t bits, TASK_HANDLE* task);
[[nodiscard]] DB_STATUS d_off_opt(std::uint32_t bits, TASK_HANDLE* task);
[[nodiscard]] DB_STATUS d_setcharmap(int in, int out, const char* sort, int weight, TASK_HANDLE* task);

// Page cache and open files.
[[nodiscard]] DB_STATUS d_setpages(std::int32_t data_pages, std::int32_t index_pages, TASK_HANDLE* task);
[[nodiscard]] DB_STATUS d_setfiles(std::int32_t limit, TASK_HANDLE* task);

// Schema numbers (record type 10000 + index, set 20000 + index, field
// record index x 1000 + field index) to indexes of the task's tables; an
// invalid number gives -3, -2 or -5 and leaves `index` unchanged.
[[nodiscard]] DB_STATUS rec_number_to_index(std::int32_t* index, std::int32_t number, TASK_HANDLE* task,
                                            std::int32_t dbn);
[[nodiscard]] DB_STATUS field_number_to_index(std::int32_t* index, std::int32_t number, TASK_HANDLE* task,
                                              std::int32_t dbn);
[[nodiscard]] DB_STATUS set_number_to_index(std::int32_t* index, std::int32_t number, TASK_HANDLE* task,
                                            std::int32_t dbn);

// File initialisation.
[[nodiscard]] DB_STATUS d_initialize(TASK_HANDLE* task, std::int32_t dbn);
[[nodiscard]] DB_STATUS d_initfile(std::int32_t file, TASK_HANDLE* task, std::int32_t dbn);

// Query module entry points: the module is not part of this engine, and every
// one reports -938.
[[nodiscard]] DB_STATUS query_entry(int entry, TASK_HANDLE* task);
[[nodiscard]] DB_STATUS query_task_hook(TASK_HANDLE* task);
