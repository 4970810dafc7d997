// The state of one engine session, which every request handler and every
// operation of the calendar database layer receives first. One record per
// session thread: created empty with the thread, filled by the session's
// opening, by the base open and by the sign-on, and read everywhere else.
// Nothing in it is shared between sessions; the layer borrows the task and
// the databases on the session's own thread (a task is bound to the thread
// that opened it).
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "caldb/setstate.h"
#include "recorddb/db.h"
#include "schema/records.h"

struct KALOPTS;
struct KALPARMS;
struct SessionStats;
struct RemoteAccess;

// What a client says of itself with its identification request: four texts.
struct ClientIdentity {
  char name[64]{};
  char version[64]{};
  char kalapiVersion[64]{};
  char other[256]{};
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
  const char* serverHostName = nullptr;
  std::uint32_t sessionId = 0;                          // key of the session record
  std::uint32_t serverAddress = 0;                      // IPv4, host order
  std::uint32_t clientAddress = KAL_NO_CLIENT_ADDRESS;  // IPv4, host order
  const KALOPTS* options = nullptr;                     // the engine's options; null in layer tests
  KALPARMS* parameters = nullptr;                       // work paths and the local node list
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
  char dbVersion[KAL_DB_VERSION_SIZE]{};
  RemoteAccess* remoteAccess = nullptr;
  ClientIdentity* clientIdentity = nullptr;  // null until the client identifies itself
  SessionStats* stats = nullptr;             // null when statistics are off
  bool prevClientsOnly = false;
  int* descriptorSlot = nullptr;  // the connection's descriptor in the protocol handle
  bool sessionPrepared = false;
  // Added after the session record's own fields: names the session's
  // directory db_dir/tmp/<dirId> (SessionDirIdNext), so that its paths stay
  // short whatever the session id is; 0 until the session is opened.
  std::uint32_t dirId = 0;
};
