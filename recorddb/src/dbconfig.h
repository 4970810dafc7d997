// The engine's configuration file "qlo.ini": defaults for a task's
// directories, names, options and cache sizes.
//
// dbconfig_read() reads every key once (through the Windows-style profile
// calls of pl/winprofile.h); dbconfig_apply() then applies the values in the
// file's key order, each only when the task still has the setting's default,
// through the same engine calls a program would use, which the task supplies
// in QloCalls. A missing file or key leaves the defaults. Reading blocks on
// the file; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dict.h"

namespace rdb {

inline constexpr char kQloIniName[] = "qlo.ini";

// The transport number (0 "LMC_NONE" to 13 "LMC_NPIPE") that a Type value
// names, case ignored; -1 for any other value.
std::int32_t lmc_type_from_name(std::string_view name);

// Option bits the file touches. Option word bits are given to d_on_opt and
// d_off_opt as they are; the lock manager option word's bits (kWord2*) are
// given with the sign bit set (kLmcOpt*).
namespace qlo {
inline constexpr std::uint32_t kDchainuse = 0x1, kTrlogging = 0x2, kArclogging = 0x4, kIgnorecase = 0x8,
                               kSharetest = 0x10, kClosefiles = 0x20, kGlobalallocs = 0x40, kDeletelog = 0x80,
                               kSyncfiles = 0x100, kNovelltrx = 0x200, kNoIniEnv = 0x400, kReadonly = 0x800,
                               kDbyield = 0x4000, kTruncatelog = 0x8000;
inline constexpr std::uint32_t kWord2Truename = 0x1, kWord2Portable = 0x2, kWord2Delname = 0x4;
inline constexpr std::uint32_t kLmcOptTruename = 0x80000001u, kLmcOptPortable = 0x80000002u,
                               kLmcOptDelname = 0x80000004u;
}  // namespace qlo

// A new task's option word: dchainuse, trlogging, sharetest and dbyield.
inline constexpr std::uint32_t kDefaultOptions = qlo::kDchainuse | qlo::kTrlogging | qlo::kSharetest |
                                                 qlo::kDbyield;
static_assert(kDefaultOptions == 0x4013u);

// The values as read: strings at most 95 characters (empty when absent),
// integers as signed 16-bit numbers (-1 when absent; sharetest 1).
struct QloIni {
  std::string dbdpath, dbfpath, ctbpath, lockmgr_name, dbtaf, dblog;
  std::string type = "LMC_NONE";
  std::int16_t dchainuse = -1, ignorecase = -1, truename = -1, sharetest = 1, maxfiles = -1, arclogging = -1,
               portable = -1, delname = -1, syncfiles = -1, readonly = -1, deletelog = -1, novelltrx = -1,
               trlogging = -1, closefiles = -1, truncatelog = -1, dbyield = -1, globalallocs = -1, maxovpages = -1,
               maxcachepages = -1;
};

// Reads every key of `path` (a suite path). A missing file gives the absent values.
void dbconfig_read(std::string_view path, QloIni& out);

// The task's settings the conditions look at. Bits that a key sets or clears
// directly change `options` here; the rest go through the calls.
struct QloState {
  bool dictionary_dirs_empty = true, data_dirs_empty = true, ctb_dir_empty = true, lockmgr_name_empty = true,
       taf_name_empty = true, log_name_empty = true;
  std::int32_t transport = 0;  // 0: none selected
  std::int32_t max_files = 8;
  std::int32_t data_pages = 17, index_pages = 5;
  std::uint32_t options = kDefaultOptions;
  std::uint32_t options2 = qlo::kWord2Truename;  // lock manager option word
  bool windows_nt = true;                        // the share test is only made elsewhere
  // Out: the lock manager name becomes "lockmgr", the TAF name "orvia.taf"
  // (set directly, not through an engine call).
  bool default_lockmgr_name = false, default_taf_name = false;
};

// The engine calls a value is applied with; each returns that call's status
// (having reported its own failure). `task` is passed back unchanged.
struct QloCalls {
  void* task = nullptr;
  DB_STATUS (*dbdpath)(const char* list, void* task) = nullptr;
  DB_STATUS (*dbfpath)(const char* list, void* task) = nullptr;
  DB_STATUS (*ctbpath)(const char* dir, void* task) = nullptr;
  DB_STATUS (*lockmgr)(const char* name, void* task) = nullptr;
  DB_STATUS (*dbtaf)(const char* name, void* task) = nullptr;
  DB_STATUS (*dblog)(const char* name, void* task) = nullptr;
  DB_STATUS (*on_opt)(std::uint32_t bits, void* task) = nullptr;   // d_on_opt
  DB_STATUS (*off_opt)(std::uint32_t bits, void* task) = nullptr;  // d_off_opt
  DB_STATUS (*lockcomm)(std::int32_t type, void* task) = nullptr;
  DB_STATUS (*setfiles)(std::int32_t count, void* task) = nullptr;
  DB_STATUS (*setpages)(std::int32_t data_pages, std::int32_t index_pages, void* task) = nullptr;
  // Reports a failure found by the reading itself (-35 for a long dblog, -51
  // for an unknown Type) and returns the status now stored in the task.
  DB_STATUS (*report)(DB_STATUS code, void* task) = nullptr;
  // The byte-range lock probe of the share test; only called when not Windows NT.
  DB_STATUS (*share_test)(void* task) = nullptr;
};

// Applies the values in key order. Returns the status of the last engine call
// made (0 when none was made): a failing setting is reported by its call,
// left unchanged, and the reading goes on. On return `state.options` and
// `state.options2` are the task's option words, including what d_on_opt and
// d_off_opt changed through the calls (which need not update the state).
[[nodiscard]] DB_STATUS dbconfig_apply(const QloIni& ini, QloState& state, const QloCalls& calls);

// d_inidir's checks: `dir` is an absolute path, with a drive ("C:\x") or from
// the root ("\x", "/x"), of at least 4 characters with a drive or 2 without
// (-28), under 36 characters (-35); a missing "\" is appended (then at most 34
// characters before it, -35). On success `full_name` is the directory and
// "qlo.ini".
[[nodiscard]] DB_STATUS dbconfig_inidir(std::string_view dir, std::string& full_name);

}  // namespace rdb
