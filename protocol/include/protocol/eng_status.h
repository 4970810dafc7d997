// The engine's statuses that its clients see (module 306), named once for
// both ends of the wire: the engine answers with them under its own names
// (CAL_..., ENG_...), and the client library acts on some of them, under
// the KAL_ENG_ names of the first block; where both ends name one status,
// the engine's name is an alias of the library's. The engine's internal
// statuses are in its own header (caldb/status.h); the names and sentences
// of these are in protocol/status_text.h.
#pragma once

#include "base/status.h"

// The statuses the client library acts on.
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

// ---- The statuses several areas give

enum : MV_Status {
  CAL_FAILED = KAL_ENG_FAILED,  // the generic failure
  CAL_BASE_NOT_OPEN = KAL_ENG_NO_DATABASE,
  CAL_BAD_MODE = KAL_ENG_BAD_MODE,
  CAL_ITEM_NOT_FOUND = KAL_ENG_ITEM_NOT_FOUND,
  CAL_NO_RIGHT = KAL_ENG_NO_RIGHT,
  CAL_RESERVED_ITEM = 78356,  // an operator item (id below 256) where a user or resource must be
  CAL_NOT_SIGNED_ON = 78366,  // the session is not signed on as an item
  CAL_EVENT_NOT_FOUND = KAL_ENG_EVENT_NOT_FOUND,
  CAL_INSTANCE_NOT_FOUND = KAL_ENG_INSTANCE_NOT_FOUND,
  CAL_ATTENDEE_NOT_FOUND = KAL_ENG_ATTENDEE_NOT_FOUND,
  CAL_STREAM_NOT_FOUND = 78374,
  CAL_AGENDA_RANGE = 78382,
  CAL_HOST_UNRESOLVED = 78393,
  CAL_GROUP_NOT_FOUND = 78396,
  CAL_RESOURCE_REFUSED = 78404,  // a resource may not do this (be a grantee, act for others, own groups)
  CAL_SECURITY_NOT_FOUND = KAL_ENG_SECURITY_NOT_FOUND,
  CAL_NODE_NOT_FOUND = KAL_ENG_NODE_NOT_FOUND,
  CAL_NODE_ID_REFUSED = KAL_ENG_NODE_ID_REFUSED,
  CAL_NODE_INVALID = KAL_ENG_NODE_INVALID,
  CAL_NODE_EXISTS = KAL_ENG_NODE_EXISTS,
  CAL_REQUEST_NOT_FOUND = KAL_ENG_REQUEST_NOT_FOUND,
  CAL_TIMESTAMP_NOT_FOUND = 78424,
  CAL_TIMESTAMP_INVALID = 78425,
  CAL_TIMESTAMP_EXISTS = 78426,
  CAL_LOCAL_NODE = 78427,
  CAL_NOT_LOCAL_ITEM = 78428,  // the item (or its node) is not the local node's
  CAL_TSK_NOT_FOUND = 78429,
  CAL_NO_REMOTE_NODE = 78431,
  CAL_TIMESTAMP_NOT_NEWER = 78435,
  CAL_CLOCK_OUT_OF_RANGE = 78436,
  CAL_NOT_NEWER = 78438,  // the change is not newer than the one stored
  CAL_FOREIGN_NODE = 78459,
  CAL_NO_STREAM = KAL_ENG_NO_STREAM,  // no comment, attachment or stream where one is needed
  CAL_NOT_APPLICABLE = 78451,         // a change from another node names nothing held here, or nothing older
  CAL_NOT_REMOTE_ITEM = 78461,        // local (or foreign pseudo-node) where a remote node's is asked for
  CAL_PROJECT_NOT_FOUND = 78471,
  CAL_NOTE_NOT_FOUND = 78487,
  CAL_NODE_IN_USE = KAL_ENG_QUIET_524,
  CAL_DUPLICATE = 78532,
};

// ---- Sessions and sign-on (caldb/sessions.h)

enum : MV_Status {
  CAL_BASE_ALREADY_OPEN = KAL_ENG_BASE_ALREADY_OPEN,
  CAL_ITEM_OTHER_NODE = 78342,
  CAL_DB_UNAVAILABLE = 78373,
  CAL_NODE_NOT_SERVED = 78376,
  CAL_HOSTNODE_MISMATCH = 78406,
  CAL_DB_VERSION_DIFFERS = 78407,
  CAL_NODE_AMBIGUOUS = 78410,
  CAL_TOO_MANY_USER_LOGONS = 78413,
  CAL_TOO_MANY_ADDR_LOGONS = 78414,
  CAL_DB_VERSION_UNKNOWN = KAL_ENG_PROTOCOL_LEVEL,
  CAL_NO_TIMEZONE = 78464,
  CAL_NO_SESSION_RECORD = 78492,
  CAL_NO_CHECK_VALUE = 78493,
};

// ---- Item passwords (caldb/passwords.h)

// Module 306, shared with the sign-on.
enum : MV_Status {
  CAL_BAD_PASSWORD_TEXT =
      KAL_ENG_PASSWORD_TOO_LONG,  // a bad escape, a password too long, a password with a sign-off
};

// ---- Items, foreign items and synchronisation keys (caldb/items.h)

enum : MV_Status {
  CAL_ITEM_BAD_TYPE = KAL_ENG_ITEM_BAD_TYPE,    // an item type other than 1 (resource) or 2 (user)
  CAL_USER_NOT_FOUND = KAL_ENG_USER_NOT_FOUND,  // no item has this user name
  CAL_USER_AMBIGUOUS = KAL_ENG_USER_AMBIGUOUS,  // more than one item has it
  CAL_USER_NAME_BAD = KAL_ENG_USER_NAME_BAD,    // not "surname, given name", or a part too long
  CAL_ITEM_ENUM_MODE = KAL_ENG_ITEM_ENUM_MODE,  // an item cursor's mode other than 0
  CAL_ITEM_INVALID = KAL_ENG_ITEM_INVALID,      // a text not terminated, or a bad X.400 name or address
  CAL_SYNCHKEY_UNKNOWN = 78453,                 // no item has this synchronisation key
  CAL_SYNCHKEY_EMPTY = 78454,
  CAL_SYNCHKEY_NONE = KAL_ENG_NO_SYNCHKEY,  // the item has no synchronisation key
  CAL_SYNCHKEY_TAKEN = 78456,               // another item has this key
  CAL_SYNCHKEY_PRESENT = 78457,             // the item already has a key
  CAL_FOREIGN_IDS_EXHAUSTED = 78458,
  CAL_ITEM_TYPE_FIXED = 78462,  // the item itself may not change its type
};

// ---- Groups (caldb/groups.h)

enum : MV_Status {
  CAL_GROUP_INVALID = 78397,       // invalid group data, or a non-public group for SYSOP
  CAL_GROUP_MEMBER_TWICE = 78398,  // the same member twice in one list (found by the request handler)
  CAL_GROUP_ALREADY_MEMBER = KAL_ENG_GROUP_ALREADY_MEMBER,
  CAL_GROUP_MEMBER_INVALID = 78400,  // a member record with non-zero reserved words
};

// ---- Security records (caldb/security.h)

enum : MV_Status {
  CAL_SECURITY_INVALID = 78439,                   // invalid security record
  CAL_SECURITY_EXISTS = KAL_ENG_SECURITY_EXISTS,  // the security record exists already
  CAL_GRANTEE_NOT_FOUND = 78441,                  // the grantee does not exist
  CAL_GRANTEE_RESERVED = 78442,                   // a reserved grantee other than the local SYSOP
  CAL_GRANTEE_IS_GRANTOR = 78443,                 // grantor and grantee are the same item
};

// ---- Notes and projects (caldb/notes.h, caldb/projects.h)

// Module 306: seen by clients (beside CAL_PROJECT_NOT_FOUND, CAL_NOTE_NOT_FOUND
// and CAL_DUPLICATE above).
enum : MV_Status {
  CAL_NOTE_INVALID = 78488,           // an invalid note, or an update that changes its owner
  CAL_PROJECT_INVALID = 78489,        // an invalid project, or an update that changes its owner
  CAL_NOTE_DAYS_REVERSED = 78490,     // the last day of a note selection is before the first
  CAL_PROJECT_CONTINUE_BOTH = 78537,  // a continued project selection would need both keys
};

// ---- Tasks (caldb/tasks.h)

// Module 306: seen by clients, beside the shared ones above.
enum : MV_Status {
  CAL_TSK_INVALID = 78430,              // invalid task record
  CAL_TSK_OWNER_STATUS_RANGE = 78472,   // an owner status above 4
  CAL_TSK_NOT_A_COPY = 78473,           // the task is not a delegated copy
  CAL_TSK_IS_A_COPY = 78475,            // the task is a delegated copy
  CAL_TSK_DELEGATED = 78476,            // the task has been delegated
  CAL_TSK_HAS_SUBTASKS = 78477,         // the task has sub-tasks
  CAL_TSK_CHANGE_STATE = 78478,         // the task's change state is 3
  CAL_TSK_OWNER_STATUS_NOT_3 = 78479,   // the task's owner status is not 3
  CAL_TSK_SUBTASKS_FULL = 78480,        // the parent holds 255 sub-tasks already
  CAL_TSK_DELEGATE_TO_OWNER = 78481,    // delegating a task to its own owner
  CAL_TSK_ASSIGN_TO_OWNER = 78482,      // assigning a task to its own owner
  CAL_TSK_HAS_PARENT = 78483,           // the task is a sub-task already
  CAL_TSK_NO_PARENT = 78484,            // the task has no parent
  CAL_TSK_IN_CHAIN = 78486,             // the delegatee holds a task of this task's delegation chain
  CAL_TSK_BYTE_RANGE = 78535,           // the byte range ends before it starts
  CAL_TSK_COMPLETION_RANGE = 78536,     // a completion range above 100 or reversed
  CAL_TSK_PROJECT_NOT_OURS = 78538,     // the project is neither public nor the acting item's
  CAL_TSK_ATTENDANCE_NOT_OURS = 78539,  // the attendance is not the acting item's
  CAL_TSK_OWN_PARENT = 78540,           // a task cannot be its own parent
  CAL_TSK_OWNER_IS_RESOURCE = 78541,    // the new owner is a resource
  CAL_TSK_STREAM_LIST = 78542,          // the stream list does not match the tasks to copy
};

// ---- Event creation (caldb/events.h)

// Module 306: seen by clients, beside the shared ones above that creation
// gives too: CAL_RESERVED_ITEM (an operator as the acting item or an
// attendee), CAL_NOT_SIGNED_ON, CAL_RESOURCE_REFUSED (a resource signed on for
// itself books only itself, once) and CAL_NOT_LOCAL_ITEM (a holiday-class
// event with an attendee of another node).
enum : MV_Status {
  CAL_EV_INVALID = 78365,             // the event record fails its validation
  CAL_EV_OWNER_NOT_FOUND = 78367,     // the event's owner does not exist
  CAL_EV_NO_ATTENDEE = 78368,         // empty attendee list
  CAL_EV_NO_INSTANCE = 78369,         // empty instance list
  CAL_EV_ATTENDEE_NOT_FOUND = 78370,  // an attendee does not exist
  CAL_EV_INSTANCE_INVALID = 78371,    // an instance fails its validation
  CAL_EV_NO_INSTANCE_ID = 78450,      // every instance id of the event is taken
  CAL_EV_CLASS2_ATTENDEES = 78531,    // a node-wide holiday sent with attendees
};

// ---- Event, instance and attendee changes (caldb/eventchanges.h)

// Module 306: seen by clients (beside the shared ones and event creation's
// CAL_EV_INVALID, CAL_RESOURCE_REFUSED and CAL_NOT_LOCAL_ITEM, which the
// changes answer too).
enum : MV_Status {
  CAL_INSTANCE_INVALID = 78387,  // the instance record fails the rewrite or value check
  CAL_ATTENDEE_INVALID = 78388,  // the attendee record fails the check of the acting item's role
  CAL_ALREADY_ATTENDS = 78389,   // the item already attends the instance
  CAL_ATTACHMENT_INVALID = 78391,
  CAL_TIME_INVALID = 78395,  // the new start or duration is invalid
};

// ---- Event deletion and instance copies (caldb/eventdelete.h)

// Module 306: seen by clients. The first two are event creation's answers
// for an occurrence too.
enum : MV_Status {
  CAL_COPY_TIME_OVERFLOW = 78379,   // start + duration beyond 4294967295
  CAL_COPY_START_ZERO = 78380,      // start 0
  CAL_COPY_CLASS_MISMATCH = 78529,  // holiday class on one side of a copy only
};

// ---- Event changes from other nodes (caldb/eventremote.h)

// Module 306: a whole event from another node.
enum : MV_Status {
  CAL_COMMENT_ENTRIES = 78444,        // the comment entries do not cover every instance in one
  CAL_AGENDA_LOCAL_ATTENDEE = 78445,  // an agenda copy with an attendee of this node
};

// ---- Event reads, enumerations and selections (caldb/eventreads.h)

// Module 306: seen by clients (beside the shared ones and the result sets').
enum : MV_Status {
  CAL_RD_DUPLICATE_ITEM = 78372,  // an item named twice in a selection request, or an attendee in a creation
  CAL_RD_DUPLICATE_INST = 78385,  // an instance named twice in a selection request
  CAL_RD_NO_INSTANCES = 78386,    // an instance selection without instances
  CAL_RD_PAGE_TOO_SMALL =
      KAL_ENG_VOLUME_TOO_SMALL,      // the first entry of the page alone needs more than the maximum
  CAL_RD_NOT_A_USER = 78405,         // the item is a resource or an operator
  CAL_RD_REMINDER_RANGE = 78491,     // reminder window end before its start
  CAL_RD_STREAM_GONE = 78527,        // the handler could not find the stream it was to send
  CAL_RD_COUNT_BEYOND_DATA = 78533,  // a request counts more ids than its data holds
};

// ---- The stream store (caldb/streams.h)

// The owner check of the record operations.
inline constexpr MV_Status CAL_STREAM_NOT_OWNED = 78375;

// ---- Result sets (caldb/resultsets.h)

// Module 306: what clients see of result sets (beside the shared
// CAL_BASE_NOT_OPEN and CAL_BAD_MODE).
enum : MV_Status {
  CAL_BAD_PAGE_TYPE = 78351,
  CAL_PAGE_NOT_STARTED = 78352,
  CAL_NO_SUCH_SET = 78381,
  CAL_WRONG_SET_CLASS = 78383,
  CAL_ZERO_PAGE = 78384,
};

// ---- Request queue, mail messages and time-stamp selections (caldb/requestq.h)

enum : MV_Status {
  CAL_RQ_INVALID = 78423,         // not valid, or a rewrite changes what must stay
  CAL_RQ_KIND_NO_STREAM = 78468,  // the request's kind carries no stream
  CAL_RQ_NO_RECIPIENTS = 78469,
  CAL_RQ_EMPTY_BODY = KAL_ENG_EMPTY_BODY,
  CAL_RQ_ACCESS_METHOD = 78504,  // the node's access method does not allow it (an event read's too)
  CAL_RQ_BAD_SEARCH_KEY = 78522,
};

// ---- Item deletion and replacement, synchronisation keys (caldb/itemdelete.h)

enum : MV_Status {
  CAL_BAD_REPLACEMENT = 78347,       // another node's, the item itself, an operator, a pseudo-node's, unknown
  CAL_ITEM_SIGNED_ON = 78378,        // the item is signed on in a running session
  CAL_SYNCH_WRONG_KIND = 78460,      // the key's item is not of the kind the mode names
  CAL_NOT_LOCAL_OR_FOREIGN = 78463,  // neither the local node's nor a pseudo-node's
  CAL_NOT_FOREIGN_ITEM = 78465,
  CAL_REPLACEMENT_PRESENT = 78466,  // the replacement of a foreign item exists here already
  CAL_ITEM_STILL_EXISTS = 78544,    // residue clean-up for an item that exists
};

// ---- Item selections and X.400 names (caldb/itemselect.h)

enum : MV_Status {
  CAL_X400_KEY_INVALID = 78452,       // an invalid X.400 search key or resource search
  CAL_X400_WALK_KEY_INVALID = 78530,  // a walk key index outside 0 to 12
  // A resource search type outside 0 to 3 (the request queue's bad search
  // key, which clients know by this number).
  CAL_RESOURCE_SEARCH_TYPE_INVALID = CAL_RQ_BAD_SEARCH_KEY,
};

// ---- The request handlers (requests/engine.h)

// Statuses clients see (module 306) that the handlers give themselves.
enum : MV_Status {
  ENG_STRING_TOO_LONG = 78357,
  ENG_MESSAGE_MISSING = 78412,
  ENG_VERSION_UNKNOWN = 78416,
  ENG_BAD_READER = 78417,
  ENG_NODE_TWICE = 78534,  // the same node twice in a resource search's node list
  // A synchronising request on a session where an item has signed on.
  ENG_SYNCH_SIGNED_ON = CAL_BASE_ALREADY_OPEN,
};

// ---- The engine's host (host/kal_startup.h)

// The time-zone file check (module 306): the rules file cannot be read, or
// its checksum is not the one the main initialisation file gives.
enum : MV_Status {
  KAL_TZ_FILE_UNREADABLE = 78446,
  KAL_TZ_CHECKSUM_DIFFERS = 78447,
};
