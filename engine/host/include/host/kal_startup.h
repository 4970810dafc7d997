// The common start of the suite's server programs and the small utilities
// beside it: program and protocol versions, the list of local node ids from
// the numeric sections of an initialisation file, the Kerberos test over
// those sections, the time-zone file check and a 64-bit file time.
//
// KalStartUp runs once per program, in the daemon thread, before any session
// thread exists; it enables the calling thread's logging. Texts handed out
// (ini file, section) point into the argument vector or at constants and
// belong to nobody; GetLocalNodes' list belongs to the caller. Only the
// profile reads and the log file check touch the disk; nothing blocks beyond
// that.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/status.h"

// 91393 (module 357, n 1) is no failure: "-v" was given, the version text is
// in the record's version line and the program is to stop.
enum : MV_Status { KAL_STARTUP_VERSION_ASKED = 91393 };

// Program types.
enum : std::uint16_t {
  KAL_PROG_ENGINE = 1,    // kalengd
  KAL_PROG_LOCKMGR = 2,   // kallckd
  KAL_PROG_DBI = 3,       // kaldbi
  KAL_PROG_SES = 4,       // kalses
  KAL_PROG_TABMORPH = 5,  // tabmorph
  KAL_PROG_ZWS = 6,       // kalzwsd
  KAL_PROG_PRUNEX = 7,    // prunex
  KAL_PROG_SNC = 8,       // kalsncd
  KAL_PROG_DIR = 9,       // kaldird
};

inline constexpr const char* kKalDefaultIniFile = "/users/kalvor/misc/kalvor.ini";

// Filled by KalStartUp; the caller sets the type.
struct KalProgramInfo {
  std::uint16_t type = 0;
  char versionLine[158] = {};
  char programName[9] = {};  // "tabmorph" has eight characters
  char version[8] = {};
};

// The initialisation file and section a program of `type` takes from its
// command line, the defaults for what it leaves out; *sectionGiven tells
// whether the section came from the command line. Texts point into argv or
// at constants.
void KalStartUpArgs(int argc, const char* const* argv, std::uint16_t type, const char** iniFile,
                    const char** section, bool* sectionGiven);

// Status: 0; KAL_STARTUP_VERSION_ASKED for "-v"; 1 when the failure was
// written to standard error (*failed set); otherwise a status logged under
// log id 2. logDir holds 260 bytes, logFile 261, owner 65.
[[nodiscard]] MV_Status KalStartUp(int argc, const char* const* argv, KalProgramInfo* info, const char** iniFile,
                                   const char** section, char* logDir, char* logFile, char* owner,
                                   std::uint8_t* loggingStarted, std::uint32_t* failed);

// What a daemon run by the service frame keeps from its start.
struct KalDaemonStart {
  KalProgramInfo info;
  const char* ini = nullptr;
  const char* section = nullptr;
  char logDir[260] = {};
  char logFile[261] = {};
  char owner[65] = {};
  std::uint8_t logging = 0;
};

// KalStartUp for a daemon of `type`: "-v" prints the version line on
// standard output; a failure not already on standard error is logged as
// "<who>: KalStartUp". Gives -1 when the daemon is to run, else the exit code.
[[nodiscard]] int KalDaemonStartUp(int argc, char** argv, std::uint16_t type, const char* who,
                                   KalDaemonStart* start);

// Disables the logging KalDaemonStartUp enabled; a failure is written to
// standard error as "<who>: DisableLogging" and given back.
[[nodiscard]] MV_Status KalDaemonLoggingEnd(const KalDaemonStart& start, const char* who);

// Version getters: 8-byte texts, nothing done for a null buffer.
void EngineVersionGet(char* text);   // programs 1, 2, 6, 8
void DirVersionGet(char* text);      // program 9
void UtilityVersionGet(char* text);  // programs 3, 4, 5, 7
void TrVersionGet(char* text);       // the transaction protocol module

// The ids (1 to 65535) of the numeric sections of iniFile: 2-byte ids, no
// data, unique, unsigned order. Failures are logged under log id 2.
[[nodiscard]] MV_Status GetLocalNodes(const char* iniFile, MV_ListHandle* list);
// True when the text is non-empty, decimal digits only and 1 to 65535; *id
// is 0 otherwise.
bool NodeIdParse(const char* text, std::uint16_t* id);
// *enabled 1 when some node section has authent TRUE and authentype exactly
// "kerberos". Failures are logged and leave 0.
[[nodiscard]] MV_Status IsKerberosEnabled(const char* iniFile, std::uint8_t* enabled);
// 0 when the CRC-16 of [TIMEZONE] rules equals [TIMEZONE] checksum;
// KAL_TZ_FILE_UNREADABLE, KAL_TZ_CHECKSUM_DIFFERS, or a profile status.
[[nodiscard]] MV_Status TimeZoneFileCheck(const char* iniFile, char* rulesFile, std::uint32_t size);

struct KalFileTime {
  std::uint32_t low;
  std::uint32_t high;
};
std::uint64_t FileTimeToU64(KalFileTime t);
