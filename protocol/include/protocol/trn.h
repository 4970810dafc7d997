// Transport descriptors: one end of a byte stream between two threads of the
// suite, either a TCP socket (DESC_ISOCKET) or a local named pipe (DESC_PIPE,
// an AF_UNIX socket). Everything above reads, writes, passes and selects
// through these calls and never touches the socket itself.
//
// Ownership: the creator of a descriptor destroys it with TrnDescDestroy; a
// descriptor received with TrnDescRecv belongs to the receiver. Reads, writes,
// accept, connect, descriptor passing and select may block (each wait is
// alertable: queued procedure calls run and the wait resumes); time-outs are
// seconds and microseconds, 0 and 0 meaning no limit. Every call returns a
// status and logs its own failure once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/status.h"
#include "pl/wait.h"
#include "protocol/tr_handle.h"

// Descriptor kinds.
enum : std::uint8_t { DESC_ISOCKET = 1, DESC_PIPE = 3 };

// Kinds of a handle passed with fd_DescSend.
enum : std::uint8_t { TRN_HANDLE_OTHER = 0, TRN_HANDLE_SOCKET = 1, TRN_HANDLE_PIPE = 3 };

// Log ids of the transport modules.
enum : std::uint32_t {
  TRN_SETUP_LOG = 275,   // connection set-up and lookups
  TRN_SOCKET_LOG = 276,  // reads, writes, descriptors
  TRN_PIPE_LOG = 280,    // pipes: exchange items and the fork subsystem (protocol/zvx_process.h)
};

// Status codes. Module 275: connection set-up.
enum : MV_Status {
  TRN_NO_SERVICE = 70401,
  TRN_HOST_LOOKUP = 70402,
  TRN_SERVICE_NOT_FOUND = 70403,
  TRN_SIGNAL_INSTALL = 70407,
  TRN_NO_HOST = 70410,
  TRN_CONNECT_FAILED = 70411,
  TRN_SETSOCKOPT = 70412,
  TRN_BAD_KEEPALIVE = 70414,
  TRN_BAD_LINGER = 70415,
  TRN_SOCKET_FILE = 70433,
  TRN_ROLE_TAKEN = 70434,
  TRN_MINBUF_ABOVE_MAXBUF = 70435,
  TRN_BAD_REUSEADDR = 70436,
  TRN_NOTHING_TO_LISTEN = 70438,
  TRN_NULL_HOST = 70439,
  TRN_NULL_HOSTENT = 70440,
};

// Module 276: TCP sockets.
enum : MV_Status {
  SOCK_EOF = 70657,  // the peer closed the connection
  SOCK_READ_FAIL = 70658,
  SOCK_WRITE_FAIL = 70659,
  SOCK_SELECT_FAIL = 70660,
  SOCK_FD_ACK_FAIL = 70663,   // process id or echo exchange of descriptor passing
  SOCK_FD_SEND_FAIL = 70664,  // sending side failed, or the receiver reported failure
  SOCK_WRITE_TIMEOUT = 70666,
  SOCK_READ_TIMEOUT = 70667,
  SOCK_FD_RECV_FAIL = 70668,
};

// Module 280: pipes.
enum : MV_Status {
  PIPE_EOF = 71681,  // the peer closed the pipe
  PIPE_READ_FAIL = 71682,
  PIPE_WRITE_FAIL = 71683,  // including a broken pipe
  PIPE_FD_EXCHANGE_FAIL = 71687,
  PIPE_FD_SEND_FAIL = 71688,
  PIPE_WRITE_TIMEOUT = 71689,
  PIPE_READ_TIMEOUT = 71690,
  PIPE_FD_RECV_FAIL = 71691,
  PIPE_CREATE_FAIL = 71692,
  PIPE_CLOSE_FAIL = 71693,
};

// Module 281: descriptors.
enum : MV_Status {
  TRN_NO_MEMORY = 71936,
  TRN_INVALID_DESC = 71937,  // null descriptor or address, or a pipe listener already bound
  TRN_WRONG_KIND = 71938,
  TRN_CREATE_FAIL = 71939,
  TRN_CLOSE_SPARE_FAIL = 71944,
  TRN_SELECT_FAIL = 71945,
  TRN_ACCEPT_FAIL = 71946,
  TRN_CONNECT_FAIL = 71947,
  TRN_BIND_FAIL = 71948,
  TRN_LISTEN_FAIL = 71949,
  TRN_NO_OPTIONS = 71950,
  TRN_TIMEOUT = 71951,  // select, or a pipe connect that found no listener
};

// The socket options (ten words, 40 bytes). For a pipe only the first four
// words count: word 0 non-zero makes a message-mode pipe, word 3 is the pipe's
// default time-out.
struct TrnSockOpts {
  std::uint32_t maxbuf;
  std::uint32_t minbuf;
  std::uint32_t so_rcvbuf;
  std::uint32_t so_sndbuf;
  std::uint32_t so_linger;     // 0: drop at once on close; 1: default close
  std::uint32_t so_reuseaddr;  // 0 or 1
  std::uint32_t so_keepalive;  // 0 or 1
  std::uint32_t so_force_af_inet;
  std::uint32_t listen_tcp;
  std::uint32_t listen_pipe;
};
static_assert(sizeof(TrnSockOpts) == 40);

inline constexpr std::size_t TRN_SOCKOPTS_SIZE = 40;
inline constexpr std::size_t TRN_PIPE_OPTS_SIZE = 16;

// Host-order images of the options, as they travel between threads.
void TrnSockOptsEncode(const TrnSockOpts& opts, std::uint8_t out[TRN_SOCKOPTS_SIZE]);
void TrnSockOptsDecode(const std::uint8_t in[TRN_SOCKOPTS_SIZE], TrnSockOpts* opts);

// The 248-byte address of a descriptor. Socket: an IPv4 socket address in
// the first 16 bytes (16-bit family 2 in host order, port and address in
// network order). Pipe: a 16-bit family word 0 and the NUL-terminated pipe
// name (at most 245 characters), the rest zero.
inline constexpr std::size_t TRN_ADDRESS_SIZE = 248;
inline constexpr std::size_t TRN_INET_ADDRESS_SIZE = 16;
inline constexpr std::size_t TRN_PIPE_NAME_MAX = 245;

struct TrnAddr {
  std::uint8_t bytes[TRN_ADDRESS_SIZE];
};

// Builders and readers of the two address forms. TrnAddrPipe refuses (false)
// a name longer than TRN_PIPE_NAME_MAX.
void TrnAddrInet(TrnAddr* addr, std::uint32_t hostAddrNet, std::uint16_t portNet);
bool TrnAddrPipe(TrnAddr* addr, const char* name);
std::uint16_t TrnAddrFamily(const TrnAddr& addr);
std::uint16_t TrnAddrPortNet(const TrnAddr& addr);
std::uint32_t TrnAddrHostNet(const TrnAddr& addr);
// The pipe name, which ends inside the record whatever the bytes hold.
std::string TrnAddrPipeName(const TrnAddr& addr);

struct TrnDesc {
  std::uint8_t kind = 0;
  std::int32_t handle = -1;  // the socket, -1 when none
  TrnAddr address{};
  TrnSockOpts options{};
  // Readiness of the handle: what select and the reads and writes wait on.
  // Made with the handle; the pipe's read event is its own readability.
  pl::Handle readEvent;
  pl::Handle writeEvent;
  std::uint32_t ownerProcess = 0;
  std::uint32_t listening = 0;
  std::uint32_t connected = 0;  // server end of a connected pipe
  std::uint32_t ready = 0;      // set by select
  std::uint32_t peerProcessId = 0;
  std::uint32_t peerThreadId = 0;
  // User id of a local peer as the system reports it (-1 when unknown), so
  // endpoints that hand out power can refuse other users.
  std::int64_t peerUid = -1;
};

// Whether a connection comes from a peer trusted with power on this machine:
// a local pipe whose peer runs as this process's user or as root. Endpoints
// that hand out power (the engine's operator sign-on without password, the
// node connection daemon) ask it of every new session.
[[nodiscard]] bool TrnTrustedLocalPeer(const TrnDesc* conn);

// --- Descriptors: creation, options, reads and writes ----------------------

[[nodiscard]] MV_Status TrnAllocDescriptor(TrnDesc** desc);
[[nodiscard]] MV_Status TrnUnAllocDescriptor(TrnDesc** desc);
// handle -1: none. The descriptor takes over the handle.
[[nodiscard]] MV_Status TrnDescFromFileDescriptor(TrnDesc** desc, std::uint8_t kind, std::int32_t handle);
// address and opts may be null. Destroys *desc and empties it on failure.
[[nodiscard]] MV_Status TrnDescFill(TrnDesc** desc, const TrnAddr* address, const TrnSockOpts* opts);
[[nodiscard]] MV_Status TrnDescCreate(TrnDesc** desc, std::uint8_t kind, const TrnAddr* address,
                                      const TrnSockOpts* opts);
// Closes and frees; a null pointer or empty variable is a success.
[[nodiscard]] MV_Status TrnDescDestroy(TrnDesc** desc);
[[nodiscard]] MV_Status TrnDescSetOpt(TrnDesc* desc, const TrnSockOpts* opts);
[[nodiscard]] MV_Status SetSocketOpt(std::uint32_t family, std::int32_t sock, const TrnSockOpts* opts);

// Socket: reads exactly *len bytes unless it fails, within the time-out as a
// whole; pipe: one read that may bring fewer. *len is the number of bytes
// transferred.
[[nodiscard]] MV_Status TrnDescRead(TrnDesc* desc, void* buffer, std::uint32_t* len, std::uint32_t sec,
                                    std::uint32_t usec);
[[nodiscard]] MV_Status TrnDescWrite(TrnDesc* desc, const void* buffer, std::uint32_t* len, std::uint32_t sec,
                                     std::uint32_t usec);
// Reads until at least need bytes have arrived, taking along what else is
// already there, up to firstLen + secondLen: the bytes fill first, then
// second. A caller that knows how many bytes the peer may have sent before it
// must wait uses this to take a unit and what follows it in one receive.
// *got is the number of bytes read, also on failure. Statuses and log entries
// as TrnDescRead. A read's time-out bounds the whole read, however the bytes
// trickle in.
[[nodiscard]] MV_Status TrnDescReadAtLeast(TrnDesc* desc, void* first, std::uint32_t firstLen, void* second,
                                           std::uint32_t secondLen, std::uint32_t need, std::uint32_t* got,
                                           std::uint32_t sec, std::uint32_t usec);
[[nodiscard]] MV_Status TrnDescAsFileDescriptor(const TrnDesc* desc, std::int32_t* handle);
[[nodiscard]] MV_Status TrnDescReqAddr(TrnAddr** address, TrnDesc* desc);

[[nodiscard]] MV_Status SocketRead(std::int32_t sock, void* buffer, std::uint32_t* len, std::uint32_t sec,
                                   std::uint32_t usec);
[[nodiscard]] MV_Status SocketWrite(std::int32_t sock, const void* buffer, std::uint32_t* len, std::uint32_t sec,
                                    std::uint32_t usec);
[[nodiscard]] MV_Status PipeRead(std::int32_t pipe, void* buffer, std::uint32_t* len, std::uint32_t sec,
                                 std::uint32_t usec);
[[nodiscard]] MV_Status PipeWrite(std::int32_t pipe, const void* buffer, std::uint32_t* len, std::uint32_t sec,
                                  std::uint32_t usec);

// --- Listening, accepting, connecting ---------------------------------------

// One listening end of the local pipe NAME; *handle is -1 on failure.
[[nodiscard]] MV_Status PipeCreate(std::int32_t* handle, const char* name, std::uint32_t messageMode,
                                   std::uint32_t unused1, std::uint32_t unused2, std::uint32_t timeoutMs);
// The client end of the pipe NAME; *handle is -1 on failure.
[[nodiscard]] MV_Status PipeOpen(std::int32_t* handle, const char* name);
[[nodiscard]] MV_Status PipeDestroy(std::int32_t handle);

// TCP: binds to the descriptor's address (port 0 is replaced by the port
// given) and listens. Pipe: opens the listening end of the pipe it names.
[[nodiscard]] MV_Status TrnDescBindAndListen(TrnDesc* desc);
// Waits without limit for the next client; a pipe connection starts with the
// exchange of process and thread ids (at most 60 seconds).
[[nodiscard]] MV_Status TrnDescAccept(TrnDesc** newDesc, TrnDesc* listener);
// The same without waiting on the client itself, for a server whose accept
// loop must never be held by one: a pipe connection comes back before the id
// exchange, which whoever serves it then runs with TrnDescAcceptIdentity.
[[nodiscard]] MV_Status TrnDescAcceptPending(TrnDesc** newDesc, TrnDesc* listener);
// The accept side of the id exchange on a pipe connection taken by
// TrnDescAcceptPending: at most waitMs as a whole (negative: no limit),
// logged on failure. Nothing to do, and a success, for a TCP connection.
[[nodiscard]] MV_Status TrnDescAcceptIdentity(TrnDesc* desc, std::int64_t waitMs);
// TCP: one attempt, not logged (TRN_CONNECT_FAIL; the descriptor is ready
// for the next one). Pipe: waits up to TRN_PIPE_CONNECT_WAIT_MS for the
// listener to appear (TRN_TIMEOUT, not logged), then exchanges ids.
[[nodiscard]] MV_Status TrnDescConnect(TrnDesc* desc, const TrnAddr* address);

// Opens a daemon's listeners on the service's TCP port and the pipe named by
// socketFile. hostName: 256 bytes; *hostAddr in host order (-1 on failure).
// The TCP listener takes every address of the machine (anyAddress) or the
// first address of its name; a listenAddress that is neither null nor empty
// (a dotted address or a host name) overrides both.
[[nodiscard]] MV_Status OpenDaemonSockets(char* hostName, std::uint32_t* hostAddr, std::uint32_t listenTcp,
                                          std::uint32_t listenPipe, TrnDesc** tcpListener, TrnDesc** pipeListener,
                                          const char* service, const char* socketFile, std::uint32_t anyAddress,
                                          std::uint32_t reuseAddress, const char* listenAddress = nullptr);

// Client connection kinds.
enum : std::uint32_t { TRN_CONN_NONE = 0, TRN_CONN_PIPE = 1, TRN_CONN_TCP = 2 };

// How long a pipe connect waits for its listener to appear.
inline constexpr std::int64_t TRN_PIPE_CONNECT_WAIT_MS = 60000;

// Connects to the server at host: through the pipe socketFile when host is
// this machine (unless opts->so_force_af_inet), else by TCP to the service's
// port (defaultPort when the service is unknown). The pipe's listener is
// awaited up to pipeWaitMs (TRN_TIMEOUT after it).
[[nodiscard]] MV_Status OpenClientSocket(TrnDesc** desc, const char* service, std::int32_t defaultPort,
                                         const char* host, const char* socketFile, std::uint32_t retries,
                                         const TrnSockOpts* opts, std::uint32_t* kind,
                                         std::int64_t pipeWaitMs = TRN_PIPE_CONNECT_WAIT_MS);

// The calling thread's role: -1 none, 1 daemon listeners, 2 client.
std::int32_t TrnThreadRole();

// --- Name and port lookups --------------------------------------------------

struct MV_ServEnt {
  char name[64];
  char proto[16];
  std::uint16_t portNet;
};

inline constexpr std::size_t MV_HOSTENT_MAX_ADDRS = 16;
inline constexpr std::size_t MV_HOSTENT_MAX_ALIASES = 8;

struct MV_HostEnt {
  char name[256];
  char aliases[MV_HOSTENT_MAX_ALIASES][256];
  std::uint32_t aliasCount;
  std::int32_t addrType;    // 2
  std::int32_t addrLength;  // 4
  std::uint32_t addrsNet[MV_HOSTENT_MAX_ADDRS];
  std::uint32_t addrCount;
};

// *addrNet is -1 on failure.
[[nodiscard]] MV_Status mv_gethostinetaddr(const char* host, std::uint32_t* addrNet);
[[nodiscard]] MV_Status mv_getservport(const char* service, std::int32_t defaultPort, std::uint16_t* portNet);
// The entries live in the calling thread's storage until its next call; null
// (logged) when there is none.
const MV_ServEnt* mv_getservbyname(const char* service, const char* proto);
const MV_HostEnt* mv_gethostbyname(const char* host);
[[nodiscard]] MV_Status mv_rgethostbyname(const char* host, MV_HostEnt* entry);

// --- Descriptor passing ----------------------------------------------------

// Passes one handle to the thread or process at the other end of carrier;
// the sender keeps (and later closes) its own copy.
[[nodiscard]] MV_Status fd_DescSend(TrnDesc* carrier, std::int32_t handle, std::uint8_t kind, std::uint32_t sec,
                                    std::uint32_t usec);
// *handle -1 and *kind 0 on failure.
[[nodiscard]] MV_Status fd_DescRecv(TrnDesc* carrier, std::int32_t* handle, std::uint8_t* kind, std::uint32_t sec,
                                    std::uint32_t usec);
[[nodiscard]] MV_Status fd_SocketSend(std::int32_t carrier, std::int32_t handle, std::uint8_t kind,
                                      std::uint32_t sec, std::uint32_t usec);
[[nodiscard]] MV_Status fd_SocketRecv(std::int32_t carrier, std::int32_t* handle, std::uint8_t* kind,
                                      std::uint32_t sec, std::uint32_t usec);
[[nodiscard]] MV_Status fd_PipeSend(std::int32_t carrier, std::int32_t handle, std::uint8_t kind,
                                    std::uint32_t sec, std::uint32_t usec);
[[nodiscard]] MV_Status fd_PipeRecv(std::int32_t carrier, std::int32_t* handle, std::uint8_t* kind,
                                    std::uint32_t sec, std::uint32_t usec);

// desc may be null (one byte 0 is sent); it stays with the sender.
[[nodiscard]] MV_Status TrnDescSend(TrnDesc* desc, TrnDesc* carrier, std::uint32_t sec, std::uint32_t usec);
// *desc is null when the sender sent no descriptor.
[[nodiscard]] MV_Status TrnDescRecv(TrnDesc** desc, TrnDesc* carrier, std::uint32_t sec, std::uint32_t usec);

// A local pipe pair for the exchange between a daemon and a session thread:
// two connected message-mode pipe descriptors, both owned by the caller.
[[nodiscard]] MV_Status TrnDescExchangePair(TrnDesc** first, TrnDesc** second);

// --- Select -----------------------------------------------------------------

inline constexpr std::uint32_t TRN_DESC_SET_MAX = 4096;

struct TrnDescSet {
  std::uint32_t count;
  TrnDesc* desc[TRN_DESC_SET_MAX];
};

// Waits until a descriptor is ready or the time-out passes (null: no limit);
// each given set keeps only its ready descriptors. A time-out is a success
// with *ready 0.
[[nodiscard]] MV_Status TrnDescSelect(std::uint32_t* ready, TrnDescSet* readSet, TrnDescSet* writeSet,
                                      TrnDescSet* acceptSet, const TrnTimeout* timeout);
bool TrnDescIsSet(const TrnDesc* desc, const TrnDescSet* set);
