// Status codes and log ids of the calendar database layer. Statuses of module
// 306 are the ones clients see; 309 are the operations' record-database
// failures; those of module 314 stay inside the engine (request handlers send
// them as the generic failure); 317 is the lock sets'. A status that several
// operations give is defined here once; the ones a single area gives stay in
// its header.
#pragma once

#include <cstdint>

#include "base/status.h"

// Log ids of the layer.
enum : std::uint32_t {
  DBLAYER_LOG = 314,  // the layer's record access, transactions and id bins
  LOCKSET_LOG = 317,  // lock sets
};

// Log id of the database operations (the db_ calls).
inline constexpr std::uint32_t DBOPS_LOG = 309;

// Module 306: seen by clients.
enum : MV_Status {
  CAL_FAILED = 78337,  // the generic failure
  CAL_BASE_NOT_OPEN = 78339,
  CAL_BAD_MODE = 78340,
  CAL_ITEM_NOT_FOUND = 78341,
  CAL_NO_RIGHT = 78345,
  CAL_RESERVED_ITEM = 78356,  // an operator item (id below 256) where a user or resource must be
  CAL_NOT_SIGNED_ON = 78366,  // the session is not signed on as an item
  CAL_EVENT_NOT_FOUND = 78362,
  CAL_INSTANCE_NOT_FOUND = 78363,
  CAL_ATTENDEE_NOT_FOUND = 78364,
  CAL_STREAM_NOT_FOUND = 78374,
  CAL_AGENDA_RANGE = 78382,
  CAL_HOST_UNRESOLVED = 78393,
  CAL_GROUP_NOT_FOUND = 78396,
  CAL_RESOURCE_REFUSED = 78404,  // a resource may not do this (be a grantee, act for others, own groups)
  CAL_SECURITY_NOT_FOUND = 78411,
  CAL_NODE_NOT_FOUND = 78418,
  CAL_NODE_ID_REFUSED = 78419,
  CAL_NODE_INVALID = 78420,
  CAL_NODE_EXISTS = 78421,
  CAL_REQUEST_NOT_FOUND = 78422,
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
  CAL_NO_STREAM = 78390,        // no comment, attachment or stream where one is needed
  CAL_NOT_APPLICABLE = 78451,   // a change from another node names nothing held here, or nothing older
  CAL_NOT_REMOTE_ITEM = 78461,  // local (or foreign pseudo-node) where a remote node's is asked for
  CAL_PROJECT_NOT_FOUND = 78471,
  CAL_NOTE_NOT_FOUND = 78487,
  CAL_NODE_IN_USE = 78524,
  CAL_DUPLICATE = 78532,
};

// Module 309: record-database failures of the operations.
enum : MV_Status {
  CAL_NODEADD_DB_FAILED = 79170,
  CAL_NODEUPDATE_DB_FAILED = 79171,
  CAL_NODEGET_DB_FAILED = 79173,
  CAL_TSADD_DB_FAILED = 79183,
  CAL_TSUPDATE_DB_FAILED = 79184,
  CAL_TSDELETE_DB_FAILED = 79185,
  CAL_TSGET_DB_FAILED = 79186,
  CAL_SECDELETED_MAILPOST_DB_FAILED = 79210,  // shared by a security deletion and a mail post
  CAL_LIST_FAILED = 79233,                    // a result list could not take an element
  CAL_STREAM_FAILED = 79236,                  // the stream store failed for an event's stream
};

// Module 314: the layer's own.
enum : MV_Status {
  CAL_BIN_NOT_INITIALIZED = 80389,
  CAL_BIN_EMPTY = 80390,
  CAL_TS_AGENDA_REFUSED = 80398,
  // Engine failures while taking an identifier from its bin ...
  CAL_ITEMID_GET_FAILED = 80448,
  CAL_EVENTID_GET_FAILED = 80456,
  CAL_GROUPID_GET_FAILED = 80475,
  CAL_REQUESTID_GET_FAILED = 80492,
  CAL_TSKID_GET_FAILED = 80495,
  CAL_CLASSID_GET_FAILED = 80530,
  CAL_NOTEID_GET_FAILED = 80546,
  CAL_PROJECTID_GET_FAILED = 80549,
  // ... and while giving one back.
  CAL_ITEMID_PUT_FAILED = 80449,
  CAL_EVENTID_PUT_FAILED = 80457,
  CAL_GROUPID_PUT_FAILED = 80476,
  CAL_REQUESTID_PUT_FAILED = 80493,
  CAL_TSKID_PUT_FAILED = 80496,
  CAL_CLASSID_PUT_FAILED = 80531,
  CAL_NOTEID_PUT_FAILED = 80547,
  CAL_PROJECTID_PUT_FAILED = 80550,
  // Engine failures in the existence tests.
  CAL_ITEM_EXIST_FAILED = 80450,
  CAL_EVENT_EXIST_FAILED = 80458,
  CAL_INSTANCE_EXIST_FAILED = 80459,
  CAL_ATTENDEE_EXIST_FAILED = 80460,
  CAL_STREAM_EXIST_FAILED = 80463,
  CAL_GROUP_EXIST_FAILED = 80477,
  CAL_SECURITY_EXIST_FAILED = 80489,
  CAL_NODE_EXIST_FAILED = 80490,
  CAL_REQUEST_EXIST_FAILED = 80491,
  CAL_TIMESTAMP_EXIST_FAILED = 80494,
  CAL_TSK_EXIST_FAILED = 80497,
  CAL_PROJECT_EXIST_FAILED = 80541,
  CAL_NOTE_EXIST_FAILED = 80548,
  // Stepping through the instance key.
  CAL_INSTANCE_NEXT_FAILED = 80523,
  CAL_INSTANCE_PREV_FAILED = 80524,
  // Any other engine failure, and a failed begin or commit.
  CAL_DB_FAILED = 80561,
  CAL_NOT_EVENT = 80562,
  CAL_NOT_ATTENDEE = 80563,
  CAL_NOT_INSTANCE = 80564,
  // Time stamps.
  CAL_TS_ADDORUPDATE_FAILED = 80501,
  CAL_TS_REMOVE_FAILED = 80502,
  CAL_TS_TIMEGET_FAILED = 80508,
};

// Module 317: lock sets.
enum : MV_Status {
  CAL_LOCKSET_OUT_OF_RANGE = 81153,
  CAL_LOCKSET_NOT_SET = 81154,
  CAL_LOCKSET_REFUSED = 81216,
};
