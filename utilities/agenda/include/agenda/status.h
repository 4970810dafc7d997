// Every status the agenda utilities make themselves: the core's local
// outcomes, the export file's and its date texts' (module 0x142), the
// date-and-time record's (module 0x15C), the utility module's session and
// search helpers' (module 0x168), and the answers of the option table, whose
// numbers are also the message numbers the mains print. Statuses passed up
// from the client library keep their own names there.
#pragma once

#include <span>

#include "base/status.h"
#include "base/status_text.h"

// The option table's answers: 0 taken, else a message number (1-20) or one
// of the outcomes that end the parse without a failure.
enum : MV_Status {
  UM_MSG_FILE_MISSING = 1,
  UM_MSG_NO_FILENAME = 2,
  UM_MSG_NO_HOST = 3,
  UM_MSG_NO_START = 4,
  UM_MSG_NO_END = 5,
  UM_MSG_NO_MODIFIER = 6,
  UM_MSG_NO_NAME = 7,
  UM_MSG_NO_ADDRESS = 8,
  UM_MSG_NO_USERNAME = 9,
  UM_MSG_NO_RESOURCENAME = 10,
  UM_MSG_UNKNOWN_OPTION = 11,
  UM_NOT_MINE = 12,  // also message 12, "unknown argument"
  UM_MSG_NO_MEMORY = 13,
  UM_MSG_PATTERN_FIRST = 14,
  UM_MSG_PATTERN_NEXT = 15,
  UM_MSG_PATTERN_CLOSE = 16,
  UM_MSG_ARGV_TOO_SMALL = 17,
  UM_MSG_NO_PWFILE = 18,        // -pwfile is the last word
  UM_MSG_PASSWORD_FILE = 19,    // the -pwfile file cannot be read
  UM_MSG_PASSWORD_PROMPT = 20,  // -pwprompt finds no terminal to ask on
  UM_VERSION_PRINTED = 30,
  UM_HELP_PRINTED = 31,
  UM_FILE_LIST_BUILT = 32,
};

// The core's local outcomes (kalcpuex).
enum : MV_Status {
  CPU_DONE_QUIETLY = 99,
  CPU_USAGE = 104,
  CPU_INI_OR_TZ_OPEN = 105,
  CPU_USER_EXISTS = 106,
  CPU_NO_SUCH_USER = 107,
  CPU_SEVERAL_USERS = 108,
  CPU_FILTER_BAD_KEY = 109,
  CPU_FILTER_NO_EQUALS = 110,
  CPU_FILTER_NO_SURNAME = 111,
  CPU_EXPORT_EXISTS = 112,
  CPU_EXPORT_CREATE = 113,
  CPU_IMPORT_OPEN = 114,
  CPU_IMPORT_MISSING = 115,
  CPU_RECORDS_FAILED = 116,  // the import went on past records it could not create
};

// The export file, its readers and its date texts (module 0x142).
enum : MV_Status {
  XF_WRONG_ITEM_KIND = 0x14201,
  XF_WRITE_FAILED = 0x14202,
  XF_WRONG_VERSION = 0x14203,
  XF_NOT_EXPORT_FILE = 0x14204,
  XF_NO_COMMENT_MEMORY = 0x14205,
  XF_X_BAD_KEY = 0x14206,
  XF_X_NO_EQUALS = 0x14207,
  XF_UNKNOWN_COMMENT_KIND = 0x14209,
  XF_LINE_NOT_ALLOWED = 0x1420A,
  XF_USER_INI_VALUE = 0x1420B,
  XF_BAD_NUMBER = 0x1420D,
  XF_READ_FAILED = 0x1420E,
  XF_DATE_UNKNOWN_MONTH = 0x14231,
  XF_DATE_NO_MEMORY = 0x14232,
  XF_DATE_KEY_MISSING = 0x14233,
  XF_DATE_NO_EQUALS = 0x14234,
  XF_DATE_UNKNOWN_KEY = 0x14235,
  XF_DATE_BAD_TIME_CHAR = 0x14236,
  XF_DATE_START_INVALID = 0x14238,
  XF_DATE_END_INVALID = 0x14239,
  XF_DATE_END_BEFORE_START = 0x1423A,
  XF_DATE_DEFAULTS_FIELDS = 0x1423B,
  XF_DATE_BAD_YEAR = 0x1423C,
};

// The date-and-time record (module 0x15C).
enum : MV_Status {
  DT_HOUR_RANGE = 0x15C01,
  DT_MINUTE_RANGE = 0x15C02,
  DT_SECOND_RANGE = 0x15C03,
  DT_OUT_OF_RANGE = 0x15C04,
};

// The utility module's session and search helpers (module 0x168).
enum : MV_Status {
  UM_USAGE = 0x16801,
  UM_NO_LOCAL_HOST_NAME = 0x16803,
  UM_SERVER_TOO_OLD = 0x16804,
  UM_NO_NODE = 0x16805,
  UM_NODE_NOT_AVAILABLE = 0x16806,
  UM_SEVERAL_NODES = 0x16807,
  UM_BAD_PASSWORD = 0x16808,
  UM_NO_SUCH_ITEM = 0x16809,
  UM_PASSWORD_REQUIRED = 0x1680A,
  UM_NULL_ARGUMENT = 0x1680B,
  UM_BAD_ARGV = 0x1680C,
  UM_NO_MEMORY = 0x1680D,
  UM_NO_CONNECTION = 0x1680E,
  UM_BUFFER_TOO_SMALL = 0x1680F,
  UM_OPTION_NOT_DASH = 0x16810,
  UM_BAD_FILTER = 0x16811,
  UM_NO_MATCHING_USER = 0x16812,
  UM_SEVERAL_USERS = 0x16813,
  UM_SEARCH_NOT_RUN = 0x16815,
  UM_SEARCH_FAILED = 0x16816,
};

// One row for each status above but the option table's answers (which the
// mains print as their messages), for KalStatusText's program table.
std::span<const MV_StatusText> AgendaStatusTexts();
