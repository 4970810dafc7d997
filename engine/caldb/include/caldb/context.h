// The state of one engine session, which every request handler and every
// operation of the calendar database layer receives first. One record per
// session thread: created empty with the thread, filled by the session's
// opening, by the base open and by the sign-on, and read everywhere else.
// Nothing in it is shared between sessions; the layer borrows the task and
// the databases on the session's own thread (a task is bound to the thread
// that opened it). What only the request layer and the wire know of a
// session (the frame's host name, the connection, the remote-node access
// handle) the request layer keeps beside this record.
#pragma once

#include <cstdint>
#include <vector>

#include "base/mv_list.h"
#include "recorddb/db.h"
#include "schema/records.h"

// What a session keeps of its result sets: which store holds them (its copy
// of the result-set database, or its index file) and a copy of the current
// set's descriptor. The session owns the index-file store and destroys it
// with IndexSetDestroy when it closes; the result-set database is the
// session's to open and close.
struct IndexSetStore;

struct ResultSetState {
  std::int32_t setDb = -1;          // the session's result-set database, -1 none
  IndexSetStore* ndx = nullptr;     // the index-file store, when the session uses it
  bool setByAddr = false;           // members are found again by address, not by identity
  bool inBracket = false;           // between db_SetOpBegin and db_SetOpEnd
  std::vector<std::uint32_t> made;  // sets created in the bracket
  kaltmp::SetRec current{};         // the current set's descriptor; setId 0: none
};

// An item enumeration that runs over several requests.
struct EnumerationState {
  std::uint32_t word = 0;  // non-zero while an enumeration is active
  std::uint8_t byte = 0;   // set by every other operation while word is non-zero
  kalvor::XItemId position{};
  // Added for the cursor in file order: the address of the last item record
  // returned, 0 before the first.
  DB_ADDRESS address = 0;
};

// The engine's options as the layer reads them. The engine fills them from its
// configuration for every session; a session without them (the layer's
// tests) gets SessionOptions' defaults, those of the configuration's keys.
// Texts are NUL-terminated.
struct CalOptions {
  char dbDir[261];
  char tmpDir[261];
  char dbName[129];
  char dbTmpName[129];
  char lockMgrName[129];
  char tafFile[261];
  char dbLog[129];
  std::uint8_t notify;  // notices of new and changed events
  std::uint8_t userActivity;
  std::uint8_t otherActivity;
  std::uint16_t maxUserLogons;
  std::uint16_t maxAddrLogons;
  std::uint32_t setLastTime;
  std::int32_t pages;
  std::int32_t files;
  std::int32_t lockWait;
  std::int32_t indexPages;
  std::int32_t lockTransport;  // LMC_ of recorddb/db.h
  std::uint16_t openRepeat;
  std::uint32_t openSleep;
  std::int16_t tafMaxRetry;
  std::uint32_t monitor;
  std::uint8_t passwordCompare;  // 0 unset, 1 "case", 2 "ignorecase"
  // Wrong passwords: how many in a row are answered at once, the delay after
  // the next (doubling with each further one, in ms), the longest delay (ms),
  // and the seconds after which a count starts again.
  std::uint32_t signOnFreeFailures;
  std::uint32_t signOnDelayMs;
  std::uint32_t signOnDelayMaxMs;
  std::uint32_t signOnForgetSeconds;
};

// One node the engine serves.
struct CalNode {
  std::uint16_t nodeId;
  char nodeDir[261];
  char dbPath[261];
  char version[31];
  char tmpDir[261];
  char permDir[261];
  char timeZone[20];
  std::uint32_t authent;
  std::uint32_t kerberos;
};

// The engine's nodes: CalNode elements under their u16 node ids.
struct CalParams {
  MV_ListHandle nodeList = nullptr;
};

// The engine's table of time-zone names (256, null where unset; entry 0 is
// the local node's zone), which the engine keeps for each session thread.
// Without it the layer knows no zone.
struct TimeZoneTable {
  const char* const* (*names)() = nullptr;
  void (*set)(std::uint32_t index, const char* text) = nullptr;
};

inline constexpr std::uint32_t KAL_NO_CLIENT_ADDRESS = 0xFFFFFFFFu;
inline constexpr std::size_t KAL_DB_VERSION_SIZE = 36;

struct SessionContext {
  TASK_HANDLE* task = nullptr;  // opened by the base open, closed by the base close
  std::int32_t nodeDb = -1;     // -1: the task's current database
  // Lock requests on the node database since its locks were last all given
  // up (a transaction's begin or end, a free), and the requests that came
  // while an earlier one was held: an operation that holds part of what it
  // needs and asks for more can wait for a session that waits for it.
  std::uint32_t lockRequests = 0;
  std::uint32_t lateLockRequests = 0;
  std::uint32_t sessionId = 0;                          // key of the session record
  std::uint32_t serverAddress = 0;                      // IPv4, host order
  std::uint32_t clientAddress = KAL_NO_CLIENT_ADDRESS;  // IPv4, host order
  const CalOptions* options = nullptr;                  // the engine's options; null in layer tests
  CalParams* parameters = nullptr;                      // the local node list
  TimeZoneTable timeZones;
  std::uint32_t openMode = 0;
  bool baseOpen = false;
  std::uint16_t nodeId = 0;  // the local node
  // The item whose agenda the session works on, and the person signed on.
  kalvor::XItemId actingItem{};
  kalvor::XItemId signedOnItem{};
  EnumerationState enumeration;
  ResultSetState sets;                    // the session's result sets (current set, store, set by address)
  MV_ListHandle securityCache = nullptr;  // null: the session keeps no cache
  std::uint32_t cacheSize = 0;
  std::uint32_t lastRefresh = 0;  // seconds since 1991
  std::uint32_t refreshInterval = 0;
  std::uint32_t authType = 0;
  bool authEnabled = false;
  // The peer is the engine's own user or root on the local pipe: only it may
  // sign on as an item that has no password (anybody else could name any).
  bool trustedLocalPeer = false;
  char dbVersion[KAL_DB_VERSION_SIZE]{};
  // What the client said of itself when it identified itself, as the sign-on
  // lines quote it (NUL-terminated, empty until then); an unidentified client
  // is kept from what only newer clients may see or do.
  bool clientIdentified = false;
  char clientName[64]{};
  char clientVersion[64]{};
  char clientKalapiVersion[64]{};
  char clientOther[256]{};
  bool prevClientsOnly = false;
  bool sessionPrepared = false;  // db_SessionBegin made the directory and chose the result-set store
  // Added after the session record's own fields: names the session's
  // directory db_dir/tmp/<dirId> (SessionDirIdNext), so that its paths stay
  // short whatever the session id is; 0 until the session is opened.
  std::uint32_t dirId = 0;
};
