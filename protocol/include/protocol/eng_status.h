// The engine's statuses that its clients act on (module 306), named once
// for both ends of the wire: the engine's status header names its own after
// these, and the client library uses them as they stand.
#pragma once

#include "base/status.h"

enum : MV_Status {
  KAL_ENG_FAILED = 78337,  // the generic failure
  KAL_ENG_BASE_ALREADY_OPEN = 78338,
  KAL_ENG_NO_DATABASE = 78339,  // no database open; profile requests not served
  KAL_ENG_BAD_MODE = 78340,
  KAL_ENG_ITEM_NOT_FOUND = 78341,
  KAL_ENG_USER_NOT_FOUND = 78344,
  KAL_ENG_NO_RIGHT = 78345,
  KAL_ENG_PASSWORD_TOO_LONG = 78346,  // a bad password text
  KAL_ENG_EVENT_NOT_FOUND = 78362,
  KAL_ENG_INSTANCE_NOT_FOUND = 78363,
  KAL_ENG_ATTENDEE_NOT_FOUND = 78364,
  KAL_ENG_NO_STREAM = 78390,         // no comment, attachment or stream where one is needed
  KAL_ENG_VOLUME_TOO_SMALL = 78394,  // a page too small for its first entry
  KAL_ENG_GROUP_ALREADY_MEMBER = 78399,
  KAL_ENG_SECURITY_NOT_FOUND = 78411,
  KAL_ENG_NODE_NOT_FOUND = 78418,
  KAL_ENG_REQUEST_NOT_FOUND = 78422,
  KAL_ENG_NO_WAITING_REQUEST = 78437,  // no request waits to be serviced
  KAL_ENG_SECURITY_EXISTS = 78440,
  KAL_ENG_PROTOCOL_LEVEL = 78448,   // the engine does not speak the asked protocol level
  KAL_ENG_EMPTY_BODY = 78470,       // a mail message with nothing in it
  KAL_ENG_NO_SYNCHKEY = 78455,      // the item has no synchronisation key
  KAL_ENG_SNC_NOT_RUNNING = 78503,  // the node connection service is not running
  KAL_ENG_QUIET_524 = 78524,        // a node in use
  KAL_ENG_ITEM_BAD_TYPE = 78343,    // an item type other than 1 (resource) or 2 (user)
  KAL_ENG_USER_AMBIGUOUS = 78348,   // more than one item has the user name
  KAL_ENG_USER_NAME_BAD = 78349,    // not "surname, given name", or a part too long
  KAL_ENG_ITEM_ENUM_MODE = 78358,   // an item cursor's mode other than 0
  KAL_ENG_ITEM_INVALID = 78359,     // a text not terminated, or a bad X.400 name or address
  KAL_ENG_NODE_ID_REFUSED = 78419,  // a node id that may not be a remote node's
  KAL_ENG_NODE_INVALID = 78420,
  KAL_ENG_NODE_EXISTS = 78421,
};
