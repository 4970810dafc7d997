// Every status the node administration library makes itself: the service
// table's (module 0x200) and those of service control, node maintenance,
// node creation and the administration session (module 0x16A), with the log
// id the library writes to. Statuses passed up from the layers below keep
// their own names there.
#pragma once

#include "base/log.h"
#include "base/status.h"

enum : MV_Status {
  // The service table.
  ADM_ROW_OUT_OF_RANGE = 0x20001,  // also the end of an iteration
  ADM_DEPENDENCY_CURSOR = 0x20002,
  ADM_NULL_BUFFER = 0x20005,
  ADM_BUFFER_TOO_SMALL = 0x20006,
  ADM_NO_SUCH_SERVICE = 0x20007,
  ADM_HOOK_NOT_SET = 1,  // what a hook answers before adm_Init

  // Module 0x16A.
  ADM_FILE_NOT_FOUND = 92676,
  ADM_VERSION_MISMATCH = 92677,
  ADM_NO_ZWS_PROGRAM = 92678,
  ADM_NO_SNC_PROGRAM = 92679,
  ADM_CREATE_FILE_FAILED = 92680,
  ADM_CLOSE_FILE_FAILED = 92681,
  ADM_REMOVE_FILE_FAILED = 92682,
  ADM_COPY_FAILED = 92683,
  ADM_PROCESS_NOT_CREATED = 92684,
  ADM_BAD_ARGUMENT = 92689,
  ADM_UNKNOWN_NODE = 92691,
  ADM_GETCWD_FAILED = 92692,
  ADM_CHDIR_FAILED = 92693,
  ADM_SERVICES_UP = 92699,
  ADM_PATH_NULL_BUFFER = 92702,
  ADM_PATH_TOO_LONG = 92703,
  ADM_NO_SESSION = 92707,
  ADM_LIST_NOT_EMPTY = 92708,
  ADM_NO_TASK = 92710,
  ADM_NODE_ID_MISMATCH = 92712,
  ADM_NODE_EXISTS = 92713,
  ADM_NO_NAME_LEFT = 92722,
  ADM_NO_TIME_ZONE = 92723,
  ADM_DIRECTORY_EXISTS = 92724,
  ADM_ENUM_FAILED = 92725,
  ADM_CONTROL_TIMED_OUT = 92729,
  // The control process ran but reported that its word failed.
  ADM_CONTROL_FAILED = 92730,
  ADM_EXE_MISSING = 92737,
  // A node name from the configuration that is not one or two letters and
  // digits: never used as a directory name.
  ADM_BAD_NODE_NAME = 92738,
  // The result of InitDB for a failing call of the record database engine.
  ADM_DB_FAILED = 2,
};

// Every failure of the library is logged here.
inline constexpr std::uint32_t ADM_LOG = MASTER_LOG;
