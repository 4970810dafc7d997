// The connection handle of a session's remote-node access: the settings of
// the daemon connection, the request pending at the daemon, the connection
// it lent, and the lifetime rule that decides after each operation whether
// the daemon connection is kept (1) or closed (0, 2).
//
// Ownership: KALRSC_AccessCreate allocates the handle, KALRSC_AccessDestroy
// frees it with its daemon connection; the remote protocol handle handed out
// stays the connection handle's (the caller must not close it). Calls that
// reach the daemon block on it; the handle belongs to one session thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"
#include "protocol/tr_handle.h"
#include "protocol/tr_struct.h"
#include "rnc_snccli.h"

inline constexpr std::uint32_t KALRSC_LOGID = 328;

// Lifetimes of the daemon connection.
enum : std::uint32_t { KALRSC_LIFE_CLOSE = 0, KALRSC_LIFE_PERSISTENT = 1, KALRSC_LIFE_ONDEMAND = 2 };

inline constexpr char KALRSC_DEFAULT_SERVICE[] = "kalsnc";
inline constexpr char KALRSC_DEFAULT_SOCKETFILE[] = "/users/kalvor/tmp/kalsnc.sck";
inline constexpr std::uint32_t KALRSC_DEFAULT_PORT = 5731;

struct KalrscHandle {
  TrHandle remote = TR_NULL;  // the lent connection; null when none
  std::uint32_t port = 0;     // 0: KALRSC_DEFAULT_PORT
  std::string iniFile;        // empty: none
  std::string section;
  std::string service;     // empty: KALRSC_DEFAULT_SERVICE
  std::string socketFile;  // empty: KALRSC_DEFAULT_SOCKETFILE
  std::uint32_t position = 0;
  std::uint32_t requestId = 0;
  std::uint32_t connectionId = 0;
  SnccliHandle* client = nullptr;  // null: not connected to the daemon
  std::uint32_t lifetime = KALRSC_LIFE_CLOSE;
  char host[SNC_HOST_MAX + 1] = {};
  char serviceText[SNC_SERVICE_MAX + 1] = {};
};

[[nodiscard]] MV_Status KALRSC_AccessCreate(KalrscHandle** handle);
[[nodiscard]] MV_Status KALRSC_AccessDestroy(KalrscHandle** handle);
[[nodiscard]] MV_Status KALRSC_AccessClean(KalrscHandle* handle);
[[nodiscard]] MV_Status KALRSC_AccessReset(KalrscHandle* handle, bool broken);
// Null texts stay null (the defaults apply).
[[nodiscard]] MV_Status KALRSC_ParameterSet(KalrscHandle* handle, std::uint32_t port, const char* iniFile,
                                            const char* section, const char* service, const char* socketFile,
                                            std::uint32_t lifetime);
[[nodiscard]] MV_Status KALRSC_Request(KalrscHandle* handle, std::uint32_t mode, const char* host,
                                       const char* serviceText, const char* version, std::uint32_t* position,
                                       TrHandle* remote, TrStructTableFn structTable);
[[nodiscard]] MV_Status KALRSC_CheckRequest(KalrscHandle* handle, std::uint32_t* position, TrHandle* remote,
                                            TrStructTableFn structTable);
[[nodiscard]] MV_Status KALRSC_CancelRequest(KalrscHandle* handle);
[[nodiscard]] MV_Status KALRSC_Free(KalrscHandle* handle);
[[nodiscard]] MV_Status KALRSC_Configure(KalrscHandle* handle, std::uint32_t operation, const char* host,
                                         const char* serviceText, std::uint32_t count, std::uint32_t wait);
[[nodiscard]] MV_Status KALRSC_StatsGet(KalrscHandle* handle, std::uint32_t selector, std::uint32_t* first,
                                        std::uint32_t* second, MV_ListHandle* list);
[[nodiscard]] MV_Status rsc_Connect(KalrscHandle* handle);
// The daemon connection's structure table (256, 257, 258).
void rsc_StructTableGet(const std::uint32_t** ids, const char* const** formats, std::uint32_t* count);
