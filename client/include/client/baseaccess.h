// The base access: one client connection to the engine with the node
// opened on it, the item signed on, the block size of file transfers and
// the settings of the program's section of "kalvor.ini".
//
// Ownership: an open allocates the base access into the caller's pointer
// (which must be null); SchedBaseClose or DisconnectFromService frees it and
// sets the pointer to null, also after a failed open. A base access and its
// connection belong to one thread at a time. The opens block on connect and
// handshake (bounded by the section's time-outs), every request on the
// engine's answer.
//
// The installation: an open finds the installation drive itself, once for
// the process, unless the program has made it its own already. The file
// names given here ("kalvor.ini", the section's tmp_dir and socket file) are
// the suite's own paths, resolved under that drive. The library logs to the
// section's masterlog inside the installation's log directory ([SYS]
// log_dir of the file given, else of "kalvor.ini").
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"
#include "protocol/tr_handle.h"

// Bits of BaseAccess::flags.
enum : std::uint32_t { LOG_KEPT_BY_CALLER = 1, SOCKETS_STARTED = 2 };

// The protocol word of the opens: bit 31 keeps the caller's logging, the
// rest is the protocol level sent with REQ_dbSchedBaseOpen.
inline constexpr std::uint32_t KAL_KEEP_LOGGING = 0x80000000u;
enum : std::uint32_t { A_01_01 = 0, A_01_02 = 1 };

// Sizes of the text fields (each with its terminating NUL).
inline constexpr std::uint32_t KAL_INI_NAME_SIZE = 256;
inline constexpr std::uint32_t KAL_SECTION_SIZE = 32;
inline constexpr std::uint32_t KAL_SERVICE_SIZE = 33;
inline constexpr std::uint32_t KAL_SOCKETFILE_SIZE = 129;
inline constexpr std::uint32_t KAL_HOST_SIZE = 129;
// A host name is accepted up to this many characters.
inline constexpr std::uint32_t KAL_HOST_MAX = 99;
// Seconds an answer is awaited when the section sets neither tr_timeout nor
// tr_recv_timeout: as long as the engine awaits a request once begun, so
// that no program waits for ever on an engine that stopped answering.
inline constexpr std::uint16_t KAL_DEFAULT_RECV_TIMEOUT = 300;

struct BaseAccess {
  BaseAccess* self = nullptr;
  std::uint32_t flags = 0;
  std::uint32_t minVol = 0;
  std::uint16_t itemIdx = 0;
  std::uint16_t nodeId = 0;
  TrHandle trh = TR_NULL;
  std::uint32_t fileIoAreaSize = 0;
  char iniFileName[KAL_INI_NAME_SIZE] = {};
  char sectionName[KAL_SECTION_SIZE] = {};
  char service[KAL_SERVICE_SIZE] = {};
  char socketFile[KAL_SOCKETFILE_SIZE] = {};
  char host[KAL_HOST_SIZE] = {};
  // The connection's transport (TRN_CONN_PIPE or TRN_CONN_TCP), 0 when none.
  std::uint32_t connKind = 0;
  // Whether the open started the thread's logging (rather than finding it on).
  bool loggingStarted = false;
  // Set by node administration's ansi_NodeOpen only: the password the
  // session signed on as the node's system operator with, so that it can
  // sign on as that operator again (the engine never sends a password back).
  // It goes with the base access, however that is closed or freed.
  bool sysopSession = false;
  std::string sysopPassWord;
};

[[nodiscard]] MV_Status SchedBaseOpen(BaseAccess** ba, std::uint32_t protocolWord, std::uint16_t* nodeId,
                                      const char* iniFileName, const char* sectionName);
[[nodiscard]] MV_Status SchedBaseOpenExt(BaseAccess** ba, std::uint32_t protocolWord, std::uint16_t* nodeId,
                                         const char* iniFileName, const char* sectionName, const char* hostName);
[[nodiscard]] MV_Status ConnectToService(BaseAccess** ba, std::uint32_t protocolWord, const char* iniFileName,
                                         const char* sectionName, const char* hostName);
[[nodiscard]] MV_Status ConnectToServiceAdm(BaseAccess** ba, std::uint32_t protocolWord, const char* iniFileName,
                                            const char* sectionName, const char* hostName);
[[nodiscard]] MV_Status BaseOpen(BaseAccess* ba, std::uint32_t level, std::uint16_t* nodeId);
[[nodiscard]] MV_Status BaseClose(BaseAccess* ba);
[[nodiscard]] MV_Status SchedBaseClose(BaseAccess** ba);
[[nodiscard]] MV_Status DisconnectFromService(BaseAccess** ba);
// Frees the base access without ending its session: the engine is told
// nothing, and the caller takes the connection's transport descriptor (and
// destroys it) with the agreed block size and the connection kind
// (TRN_CONN_PIPE or TRN_CONN_TCP), so that the session can be continued over
// that descriptor elsewhere. Exchanges nothing with the engine and never
// blocks, so it may run while a thread unwinds.
[[nodiscard]] MV_Status SchedBaseRelease(BaseAccess** ba, TrnDesc** desc, std::uint32_t* blockSize,
                                         std::uint32_t* connKind);
[[nodiscard]] MV_Status VirginOnOpen(BaseAccess* ba, std::uint32_t mode, std::uint8_t* virgin);
[[nodiscard]] MV_Status ValidateHostName(const char* iniFileName, const char* sectionName, const char* hostName);
[[nodiscard]] MV_Status BaseAccessAlloc(BaseAccess** ba);
[[nodiscard]] MV_Status BaseAccessFree(BaseAccess** ba);
// path: KAL_SOCKETFILE_SIZE bytes.
[[nodiscard]] MV_Status SocketFileGet(const char* iniFileName, const char* sectionName, char* path);
[[nodiscard]] MV_Status WinsockStartup(BaseAccess* ba);
[[nodiscard]] MV_Status WinsockCleanup(BaseAccess* ba);
