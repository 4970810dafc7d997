// Status codes of the engine, each named once, and the log ids of the
// calendar database layer. The statuses clients see (module 306) are named
// once for both ends of the wire in protocol/eng_status.h, included here;
// this header holds the engine's own: 309 are the operations'
// record-database failures; those of module 314 stay inside the engine
// (request handlers send them as the generic failure); 317 is the lock sets'.
// The statuses several areas give come first; then each area's own, under
// the header of its operations. Sources use these names, never the numbers
// (scripts/check-numbers keeps it so).
#pragma once

#include <cstdint>

#include "base/status.h"
#include "protocol/eng_status.h"

// Log ids of the layer.
enum : std::uint32_t {
  DBLAYER_LOG = 314,  // the layer's record access, transactions and id bins
  LOCKSET_LOG = 317,  // lock sets
};

// Log id of the database operations (the db_ calls).
inline constexpr std::uint32_t DBOPS_LOG = 309;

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

// ---- Sessions and sign-on (caldb/sessions.h)

// Module 309: the operations' own failures.
enum : MV_Status {
  CAL_BASEOPEN_DB_FAILED = 79105,
  CAL_BASECLOSE_DB_FAILED = 79162,
  CAL_SESSIONSINFO_DB_FAILED = 79169,
  CAL_SESS_NO_MEMORY = 79234,
  CAL_SETDB_COPY_FAILED = 79237,
  CAL_DB_OPEN_FAILED = 79238,
  CAL_NODE_DIR_MISSING = 79239,
  CAL_NODE_DIR_UNTESTED = 79240,
};

// Module 314: the internal functions' failures.
enum : MV_Status {
  CAL_SESSION_NOT_FOUND = 80385,
  CAL_NO_SECURITY_CACHE = 80404,
  CAL_SESSION_DELETE_FAILED = 80474,
  CAL_CACHE_REFRESH_FAILED = 80556,
};

// ---- Item passwords (caldb/passwords.h)

// Statuses of the password operations (module 309): record-database failures.
enum : MV_Status {
  CAL_PSWCHANGE_DB_FAILED = 79134,
  CAL_PSWVALID_DB_FAILED = 79135,
  CAL_PSWREQUIRED_DB_FAILED = 79136,
  CAL_PSWSETNOTREQUIRED_DB_FAILED = 79137,
  CAL_PSWSYSOPSET_DB_FAILED = 79138,
  CAL_PSWSYSOPGET_DB_FAILED = 79139,
  CAL_ZWPSWGET_DB_FAILED = 79202,
};

// ---- Items, foreign items and synchronisation keys (caldb/items.h)

// Module 309: record-database failures of the operations.
enum : MV_Status {
  CAL_ITEMBYNAME_DB_FAILED = 79107,
  CAL_ITEMUPDATE_DB_FAILED = 79111,
  CAL_ITEMADDORUPDATE_DB_FAILED = 79189,
};

// Module 314: the layer's internal functions.
enum : MV_Status {
  CAL_X400NAME_INVALID = 80391,
  CAL_FOREIGN_STORE_BROKEN = 80402,
  CAL_PARTIALMATCH_DB_FAILED = 80452,
  CAL_ITEMSGETRESET_DB_FAILED = 80454,
  CAL_ITEMSGETNEXT_DB_FAILED = 80455,
  CAL_ITEMGET_DB_FAILED = 80462,
  CAL_FOREIGNID_DB_FAILED = 80528,
  CAL_SYNCHBYKEY_DB_FAILED = 80532,
  CAL_SYNCHBYITEM_DB_FAILED = 80533,
  CAL_SYNCHCREATE_DB_FAILED = 80534,
  CAL_SYNCHUPDATE_DB_FAILED = 80535,
  CAL_SYNCHDELETE_DB_FAILED = 80536,
};

// ---- Groups (caldb/groups.h)

// Module 309: record-database failures of the operations.
enum : MV_Status {
  CAL_GROUPCREATE_DB_FAILED = 79143,
  CAL_GROUPADDTO_DB_FAILED = 79144,
  CAL_GROUPDELETE_DB_FAILED = 79146,
  CAL_GROUPWRITE_DB_FAILED = 79147,
};

// Module 314: the internal functions.
enum : MV_Status {
  CAL_MEMBERSREMOVE_FAILED = 80478,
  CAL_MEMBERLISTADD_FAILED = 80479,
  CAL_GROUPOWNERDELETE_FAILED = 80480,
  CAL_GROUPOWNERCHANGE_FAILED = 80481,
  CAL_GROUPMEMBERDELETE_FAILED = 80482,
  CAL_GROUPMEMBERCHANGE_FAILED = 80483,
  CAL_GROUPMEMBER_LOOKUP_FAILED = 80487,
  CAL_GROUPACCESS_FAILED = 80515,
  CAL_PERSONALDIR_FAILED = 80527,
};

// ---- Security records (caldb/security.h)

// Module 309: record-database failures of the operations.
enum : MV_Status {
  CAL_SECCREATE_DB_FAILED = 79163,
  CAL_SECGET_DB_FAILED = 79164,
  CAL_SECUPDATE_DB_FAILED = 79165,
  CAL_SECDELETE_DB_FAILED = 79166,
  CAL_SECSELECT_DB_FAILED = 79167,
  CAL_SECADDORUPDATE_DB_FAILED = 79209,
  CAL_SECSETFORGROUP_DB_FAILED = 79212,
};

// Module 314: the functions.
enum : MV_Status {
  CAL_SEC_UNKNOWN_RIGHT = 80399,
  CAL_SEC_DELETE_GRANTOR_FAILED = 80509,
  CAL_SEC_DELETE_GRANTEE_FAILED = 80510,
  CAL_SEC_GRANTED_FAILED = 80514,
};

// ---- Notes and projects (caldb/notes.h, caldb/projects.h)

// Module 309: record-database failures of the note operations.
enum : MV_Status {
  CAL_NOTECREATE_DB_FAILED = 79224,
  CAL_NOTEUPDATE_DB_FAILED = 79225,
  CAL_NOTEDELETE_DB_FAILED = 79226,
  CAL_NOTEGET_DB_FAILED = 79227,
  CAL_NOTESELECT_DB_FAILED = 79228,
};

// Module 314: the owner cascades of an item's deletion or replacement.
enum : MV_Status {
  CAL_NOTEOWNERDELETE_FAILED = 80551,
  CAL_NOTEOWNERCHANGE_FAILED = 80552,
  CAL_PROJECTOWNERDELETE_FAILED = 80553,
  CAL_PROJECTOWNERCHANGE_FAILED = 80554,
};

// ---- Tasks (caldb/tasks.h)

// Module 314: the functions.
enum : MV_Status {
  CAL_TSK_DETACH_FAILED = 80544,      // handing a tree over to a replacing owner
  CAL_TSK_OWNERVISIT_FAILED = 80545,  // removing or handing over an owner's tasks
  CAL_TSK_TREE_BROKEN = 80565,        // a tree walk met a task twice, or more tasks than a tree holds
};

// ---- Event creation (caldb/events.h)

// (Module 309: a list that failed while the event was built is the shared
// CAL_LIST_FAILED.)

// Module 314: the internal functions.
enum : MV_Status {
  CAL_EV_LIST_INTERNAL = 80393,           // a list failure inside a lower-level function
  CAL_EV_CONSTRUCT_DB_FAILED = 80461,     // EventConstruct
  CAL_EV_NEXTINSTANCE_DB_FAILED = 80516,  // NextInstanceIdGet
  CAL_EV_ATTENDEES_DB_FAILED = 80517,     // ListOfAttendeesGet
  CAL_EV_ATTENDING_DB_FAILED = 80518,     // XItemIdAttending
  CAL_EV_INSTANCEADD_DB_FAILED = 80521,   // InstanceAdd
};

// ---- Event, instance and attendee changes (caldb/eventchanges.h)

// Module 309: record-database failures of the operations.
enum : MV_Status {
  CAL_EVENTWRITE_DB_FAILED = 79116,
  CAL_ATTWRITE_DB_FAILED = 79126,
  CAL_ATTADD_DB_FAILED = 79127,
  CAL_COMMENTREPLACE_DB_FAILED = 79129,
  CAL_COMMENTREMOVE_DB_FAILED = 79130,
  CAL_ATTACHREPLACE_DB_FAILED = 79132,
  CAL_ATTACHREMOVE_DB_FAILED = 79133,
  CAL_TIMECHG_DB_FAILED = 79140,
};

// Module 314: the internal functions.
enum : MV_Status {
  CAL_REMOTE_NODES_DB_FAILED = 80503,  // RemoteAttendeeNodesGet
  CAL_EVENT_ADJUST_FAILED = 80511,     // EventXItemIdsAdjust
};

// ---- Event deletion and instance copies (caldb/eventdelete.h)

// Module 309: record-database failures of the operations.
enum : MV_Status {
  CAL_EVENTDELETE_DB_FAILED = 79115,
};

// Module 314: record-database failures of the building blocks.
enum : MV_Status {
  CAL_ALLINSTDEL_DB_FAILED = 80465,
  CAL_ANINSTDEL_DB_FAILED = 80467,
  CAL_ANATNDDEL_DB_FAILED = 80468,
  CAL_STREAMSCOPY_DB_FAILED = 80522,
  CAL_AGENDAREFS_DB_FAILED = 80537,
  CAL_FULREMDEL_DB_FAILED = 80512,  // the copies held only for a remote item's agenda
};

// ---- Event changes from other nodes (caldb/eventremote.h)

// Module 309: record-database failures of the operations.
enum : MV_Status {
  CAL_EVENTMODIFIED_DB_FAILED = 79199,
  CAL_INSTANCEMODIFIED_DB_FAILED = 79200,
  CAL_ATTENDEEUPDATE_DB_FAILED = 79201,
  CAL_FULLEVENTADD_DB_FAILED = 79206,
};

// Module 314: building the copy of a whole event.
enum : MV_Status {
  CAL_CONSTRUCT_NO_INSTANCES = 80395,
  CAL_CONSTRUCT_NO_ATTENDEES = 80396,  // an instance whose attendees were all missing
  CAL_CONSTRUCT_SURPLUS_ATTENDEES = 80397,
  CAL_CONSTRUCT_SURPLUS_INSTANCES = 80400,
  CAL_CONSTRUCT_DB_FAILED = 80500,
};

// ---- Events sent to other nodes and agenda copies (caldb/eventsend.h)

// ---- Event reads, enumerations and selections (caldb/eventreads.h)

// Module 309: the operations' own failures.
enum : MV_Status {
  CAL_RD_EVENTGET_DB_FAILED = 79114,
  CAL_RD_EVINSTGET_DB_FAILED = 79123,
  CAL_RD_EVINSTATTGET_DB_FAILED = 79124,
  CAL_RD_COMMENTGET_DB_FAILED = 79128,
  CAL_RD_ATTACHGET_DB_FAILED = 79131,
  CAL_RD_COMMENTSIZE_DB_FAILED = 79156,
  CAL_RD_ATTACHSIZE_DB_FAILED = 79157,
  CAL_RD_ATTENDFOROWNER_DB_FAILED = 79158,
  CAL_RD_NUMINST_DB_FAILED = 79197,
  CAL_RD_EVENTPERSONAL_DB_FAILED = 79121,
  CAL_RD_INSTPERSONAL_DB_FAILED = 79122,
  CAL_RD_ATTENDENUM_DB_FAILED = 79118,
  CAL_RD_FULREM_DB_FAILED = 79208,
};

// Module 314: the gathering of an event's data.
enum : MV_Status {
  CAL_RD_FULLYREMOTE_DB_FAILED = 80513,
};

// ---- The stream store (caldb/streams.h)

// Module 304.
enum : MV_Status {
  STREAM_CREATE_FAILED = 77825,
  STREAM_APPEND_FAILED = 77826,
  STREAM_DELETE_FAILED = 77827,
  STREAM_GET_FAILED = 77829,
  STREAM_OWNER_CHANGE_FAILED = 77831,
  STREAM_OWNER_ALL_FAILED = 77832,
  STREAM_LOCK_CREATE_FAILED = 77841,
  STREAM_LOCK_APPEND_FAILED = 77842,
  STREAM_LOCK_DELETE_FAILED = 77843,
  STREAM_LOCK_GET_FAILED = 77845,
  STREAM_LOCK_OWNER_DELETE_FAILED = 77848,
  STREAM_ID_GET_FAILED = 77856,
  STREAM_ID_PUT_FAILED = 77857,
  STREAM_PLAN_FAILED = 77858,
  STREAM_FREE_FAILED = 77859,
  STREAM_OWNER_UNKNOWN = 77861,  // silent
  STREAM_BIN_NOT_INITIALIZED = 77862,
  STREAM_BIN_EMPTY = 77863,
  STREAM_CORRUPT = 77864,
  STREAM_ACTOR_UNKNOWN = 77865,      // silent
  STREAM_NOT_FOUND = 77866,          // silent
  STREAM_NEW_OWNER_UNKNOWN = 77867,  // silent
  STREAM_OFFSET_BEYOND = 77868,      // silent
  STREAM_NO_MEMORY = 77869,
};

// Module 314: the owner check of the record operations (its 306 status
// is in protocol/eng_status.h).
inline constexpr MV_Status CAL_STREAM_CHECK_FAILED = 80464;

// ---- Result sets (caldb/resultsets.h)

// Module 313.
enum : MV_Status {
  SET_DB_FAILED = 80129,         // engine failure in the result-set database
  SET_NO_MEMORY = 80130,         // index-file store: out of memory
  SET_NO_PLACE = 80131,          // no place given for the new store
  SET_NDX_INCONSISTENT = 80132,  // index-file store inconsistent, or a member of the wrong type or size
  SET_BIN_NOT_INITIALIZED = 80160,
  SET_BIN_EMPTY = 80161,
  SET_NOT_FOUND = 80162,     // silent
  SET_NONE_CURRENT = 80163,  // silent
  SET_NO_CURRENT_RECORD = 80164,
  SET_WRONG_RECORD_TYPE = 80165,
  SET_ALREADY_MEMBER = 80166,  // silent
  SET_MEMBER_GONE = 80167,     // silent: the reader skips it
  SET_END = 80168,             // silent
  SET_NO_POSITION = 80169,
  SET_BAD_CLASS = 80170,
};

// ---- Selection predicates (caldb/recselect.h)

// Not selected, from the predicates that return a status.
inline constexpr MV_Status CAL_NOT_SELECTED = 80405;
// The membership test's answer for an item that is not a member.
inline constexpr MV_Status CAL_NOT_GROUP_MEMBER = 80394;

// ---- Request queue, mail messages and time-stamp selections (caldb/requestq.h)

// Module 309: record-database failures of the operations.
enum : MV_Status {
  CAL_RQ_CREATE_DB_FAILED = 79176,
  CAL_RQ_WRITE_DB_FAILED = 79177,
  CAL_RQ_DELETE_DB_FAILED = 79178,
  CAL_RQ_GET_DB_FAILED = 79179,
  CAL_RQ_NODEITEMS_DB_FAILED = 79190,
  CAL_RQ_ITEMDEL_DB_FAILED = 79191,
  CAL_RQ_NEXT_DB_FAILED = 79203,
  CAL_RQ_AGENDAGET_DB_FAILED = 79205,
  CAL_RQ_STREAMID_DB_FAILED = 79211,
  CAL_TSSELECT_DB_FAILED = 79187,
  CAL_TSENUM_DB_FAILED = 79188,
};

// Module 314: the layer's internal functions.
enum : MV_Status {
  CAL_RQ_LASTTIME_FAILED = 80473,
  CAL_RQ_ENQUEUE_FAILED = 80505,
};

// ---- The request handlers and the engine session (requests/engine.h)

// The engine session's statuses (module 318).
enum : MV_Status {
  ENG_NO_NODE_LIST = 81409,
  ENG_NODE_ID_DIFFERS = 81410,
  ENG_VERSION_DIFFERS = 81411,
  ENG_NO_NODE_LEFT = 81412,
  ENG_DB_FAILURE = 81413,
  ENG_SESSION_DIR = 81414,
  ENG_DB_EXCLUSIVE = 81416,
  ENG_NO_LOCKMGR = 81417,
  ENG_DB_MISSING = 81418,
  ENG_TZ_BAD_INDEX = 81422,
  ENG_TZ_DUPLICATE_INDEX = 81423,
  ENG_TZ_NOMEM = 81424,
  ENG_TZ_MISSING_INDEX = 81425,
};

// ---- Item deletion and replacement, synchronisation keys (caldb/itemdelete.h)

// Module 309/314: record-database failures of deletion and its cascades.
enum : MV_Status {
  CAL_ITEMDELETE_DB_FAILED = 79110,
  CAL_EVOWNERDELETE_DB_FAILED = 80469,
  CAL_ATTITEMDELETE_DB_FAILED = 80470,
  CAL_EVOWNERCHANGE_DB_FAILED = 80471,
  CAL_ATTITEMCHANGE_DB_FAILED = 80472,
  CAL_FOREIGNPUTBACK_DB_FAILED = 80529,
  CAL_AGENDASTAMPSDEL_DB_FAILED = 80539,
  CAL_AGENDADELETE_DB_FAILED = 79207,
  // The retirements of a foreign item share their numbers with the
  // fully-remote selection and the security store from other nodes.
  CAL_FOREIGNERLOC_DB_FAILED = CAL_RD_FULREM_DB_FAILED,
  CAL_FOREIGNERREM_DB_FAILED = CAL_SECADDORUPDATE_DB_FAILED,
};

// The handlers' own (module 308): 78852 and 78853 end the session after the
// answer (sign-on and base open over their logon limits).
enum : MV_Status {
  ENG_NO_MEMORY = 78849,
  ENG_END_SESSION_SIGNON = 78852,
  ENG_END_SESSION_BASEOPEN = 78853,
  ENG_TZ_RULES_FAILED = 78855,
};
