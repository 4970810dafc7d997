// The statuses the client library returns: its own checks (module 0x136,
// file sizes 0x138) and the engine's statuses that the library itself acts
// on. Each number is named here once; the sources use the names.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "protocol/eng_status.h"

// The library's own checks (module 0x136).
enum : MV_Status {
  KAL_WORK_BUFFER = 79361,        // a work buffer of the format expansion cannot be had
  KAL_LIST_ADD_FAILED = 79362,    // a received record could not be added to a list
  KAL_OTHER_ITEM = 79365,         // ItemGetById received another item
  KAL_BAD_LIST = 79366,           // a caller's list has the wrong shape or cannot be made
  KAL_INI_NAME_TOO_LONG = 79367,  // file name of 256 characters or more
  KAL_SECTION_TOO_LONG = 79368,   // section name of 32 characters or more
  KAL_NO_MEMORY = 79369,          // the base access cannot be allocated
  KAL_BAD_BLOCK = 79371,          // BaseAccessFree of a bad or foreign record
  KAL_HOST_TOO_LONG = 79372,      // host name of 100 characters or more
  KAL_BA_NOT_NULL = 79373,        // the caller's base access pointer is not null
  KAL_NO_ATTACHED_FILE = 79376,   // the file to send cannot be opened
  KAL_NO_EVENT_ID = 79377,        // EventDeleteById without an event id
  KAL_BAD_ITEM_LIST = 79378,      // an item list cannot be read
  KAL_ITEM_LIST_ID_SIZE = 79380,  // an item list's ids are not item ids
  KAL_FILEIO_ZERO = 79384,        // FileIoAreaSize is 0
  KAL_TRANSFER_NOMEM = 79385,     // no transfer buffer
  KAL_FILE_READ = 79386,          // read error while sending a file
  KAL_ATTEND_LIST = 79387,        // attendance list cannot be made
  KAL_EVENT_LIST = 79388,         // event or instance list cannot be made
  KAL_NO_EVENT = 79389,           // EventWrite without a record
  KAL_NO_BASE_ACCESS = 79391,     // SessionsInfoGet without a base access
  KAL_FILE_CREATE = 79397,        // a received file cannot be created
  KAL_FILE_WRITE = 79398,         // a received file cannot be written
  KAL_FILE_CLOSE = 79399,         // a received file cannot be closed
  KAL_BUFFER_TOO_SMALL = 79400,   // the caller's buffer is smaller than the stream
  KAL_GROUP_LIST = 79401,         // GroupEnum: the caller's list has the wrong shape (logged)
  KAL_PASSWORD_TOO_LONG = 79403,  // ItemPassWordSet: the new password is too long
  KAL_MEMBER_LIST = 79404,        // GroupAddTo: no member list, or it cannot be read
  KAL_MEMBER_LIST_SIZE = 79406,   // GroupAddTo: the list's data are no member records
  KAL_GROUP_ADD_MODE = 79407,     // GroupAddTo: a mode other than 1 or 2
  KAL_INSTANCE_LIST = 79410,      // an instance list cannot be read
  KAL_INSTANCE_LIST_EMPTY = 79411,
  KAL_LITE_INSTANCES = 79412,                      // instance list and its time list differ
  KAL_INSTANCE_LIST_ID_SIZE = KAL_LITE_INSTANCES,  // an instance list's ids are not instance ids
  KAL_NO_HOST = 79417,                             // no host argument and no key host
  KAL_FORMAT_BAD = 79429,                          // a format ends in a backslash or holds an unknown code
  KAL_FORMAT_NO_ROOM = 79430,                      // the expansion does not fit the caller's buffer
  KAL_ECHO_LENGTH = 79424,                         // the echo came back with another length
  KAL_NET_NOT_READY = 79440,                       // socket library start-up
  KAL_NET_VERSION = 79441,
  KAL_NET_INVALID = 79442,
  KAL_NET_CLEANUP = 79443,
  KAL_SUBSYSTEM = 79453,         // KalEngSysEnabled for another subsystem
  KAL_ENGINE_TOO_OLD = 79454,    // KalEngSysEnabled: engine older than A.01.15
  KAL_NO_SETID_PTR = 79455,      // do_AttendSelectOnBehalf without a set-id pointer
  KAL_NULL_HANDLE = 79456,       // a do_ call got a null protocol handle
  KAL_LITE_ATTENDANCES = 79457,  // attendance list and its time list differ
  KAL_NET_UNEXPECTED = 79458,
  KAL_NOT_CONNECTED = 79459,  // no connection in the base access
  KAL_NODE_NOT_DECIMAL = 79460,
  KAL_NODE_TOO_LARGE = 79461,
  KAL_NODE_EMPTY = 79462,
  KAL_NO_ITEM_ID_LIST = 79467,  // ItemSelectByXItemIdList without a list
  KAL_OCC_EMPTY = 79475,        // EventCreate: TimeAndMisc list empty
  KAL_OCC_MISSING = 79476,      // EventCreate: TimeAndMisc list missing or bad
  KAL_OCC_TOO_LARGE = 79477,    // EventCreate: more than 65535 entries
  KAL_VERSION_OLDER = 79480,    // the component is older than the version asked for
  KAL_FORMAT_MISSING = 79482,   // the long-key conversion without a format or a buffer
  KAL_SCRAMBLE_NOMEM = 79483,   // no memory for the scrambled password
  // Checks of this library beyond the calls' own: an answer whose counts or
  // sizes do not fit what it carries; a text longer than the field it goes
  // into; a file name from the engine that is not a plain name; a request
  // the engine did not serve.
  KAL_BAD_REPLY = 79500,
  KAL_TEXT_TOO_LONG = 79501,
  KAL_BAD_FILE_NAME = 79502,
  // The engine aborted the request in place of its answer: it serves no
  // such request (or declined this one before answering).
  KAL_NOT_SERVED = 79503,
};

// FileSizeGet (module 0x138).
enum : MV_Status {
  KAL_SIZE_NO_FILE = 79873,
  KAL_SIZE_NULL_PATH = 79874,
  KAL_SIZE_NO_END = 79875,
};

// The engine's statuses the library acts on are named in protocol/eng_status.h.

// The small statuses of calls that answer without the engine: a
// synchronisation key or half that does not fit; the reminder call that
// has nothing to give.
enum : MV_Status { KAL_SYNCHKEY_BAD = 1, KAL_NO_REMINDER = 14 };

// The transport's answer to a descriptor pair, which this system does not
// make (module 281, beside the protocol's own statuses).
inline constexpr MV_Status KAL_TRN_PAIR_UNSUPPORTED = 71957;

// Whether a status is one of the engine's or of this library's.
inline bool IsApiStatus(MV_Status status) { return (status & 0x13200u) == 0x13200u; }
