// The transaction protocol: the request/response conversation that a client
// (MASTER) holds with a server's session thread (SLAVE) over one transport
// descriptor. A block-size handshake opens it; each request and response is
// a 12-byte header and a data part carried in blocks of at most the agreed
// size, every block but the last acknowledged by the reader; either side can
// abort; the MASTER ends it with a close request. All integers on the wire
// are big-endian.
//
// Ownership: OpenTr allocates the handle, CloseTr or CloseTrLite frees it;
// the transport descriptor stays the caller's. A handle belongs to one
// thread. OpenTr (handshake), the reads and writes of headers, data and
// acknowledgements, AbortTr and CloseTr block on the transport, bounded by
// the handle's time-outs, except GetTrRequest, which waits for a request
// without limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/mv_list.h"
#include "base/status.h"
#include "protocol/tr_handle.h"
#include "protocol/tr_struct.h"
#include "protocol/trn.h"

inline constexpr std::uint32_t TR_LOGID = 278;

// Status codes (module 278).
enum : MV_Status {
  TR_END_OF_SESSION = 71169,  // close request sent or received
  TR_ABORTED = 71171,         // transaction aborted by this side or the peer
  TR_NOT_NULL = 71172,        // handle variable already holds a handle
  TR_BAD_BLOCKSIZE = 71173,   // block size out of range (requested or agreed)
  TR_NULL_HANDLE = 71174,
  TR_BAD_CODE = 71175,        // undefined or unexpected code in a header
  TR_ERROR_RESPONSE = 71176,  // error response or error acknowledgement
  TR_BAD_MODE = 71177,        // mode neither MASTER nor SLAVE
  TR_NOMEM = 71178,
  TR_NOT_SLAVE = 71179,     // SLAVE operation on a MASTER
  TR_NOT_MASTER = 71182,    // MASTER operation on a SLAVE
  TR_BAD_RESPONSE = 71183,  // undefined response code
  TR_IN_READ = 71184,       // not allowed in READ mode
  TR_DATA_LEFT = 71185,     // data of the current message left
  TR_IN_WRITE = 71186,      // not allowed in WRITE mode
  TR_BAD_ACK = 71187,       // undefined acknowledgement code
  TR_NO_TRANSACTION = 71188,
  TR_SHORT = 71189,      // fewer data left than asked for
  TR_OVERPUT = 71190,    // more data put than announced
  TR_TOO_LARGE = 71191,  // structure larger than the overflow size
  TR_ABORT_NO_TRANSACTION = 71192,
  TR_BAD_SYSTEM_BLOCKSIZE = 71193,
  // Typed items and descriptor passing (protocol/tr_items.h).
  TR_STRING_TOO_BIG = 71195,
  TR_NULL_STRING = 71196,
  TR_BAD_STRING = 71197,
  TR_STRUCT_TOO_BIG = 71198,
  TR_BINARY_TOO_BIG = 71199,
  TR_NOT_AF_UNIX = 71200,
  TR_STRING_PTR_NULL = 71201,
  TR_STRING_NOT_NULL = 71202,
  TR_ITEM_MISMATCH = 71203,  // an item's host object does not match its structure
};

// Modes of OpenTr.
enum : std::uint32_t { TR_MASTER = 0, TR_SLAVE = 1, TR_NO_HANDSHAKE = 0x8000 };
// Directions of the message in progress.
enum : std::uint32_t { TR_WRITE = 0, TR_READ = 1 };
// Address families of the connection.
enum : std::uint32_t { TR_PROTO_UNIX = 1, TR_PROTO_INET = 2 };

// Codes carried in a header; 129 and above are requests.
enum : std::uint32_t {
  TRCODE_ABORT = 1,
  TRCODE_OKAY = 2,
  TRCODE_CONTINUE = 3,
  TRCODE_ERROR = 4,
  TRCODE_CLOSE = 128,
};
// Acknowledgement codes.
enum : std::uint32_t { TRACK_ABORT = 1, TRACK_CONTINUE = 3, TRACK_ERROR = 4 };

// Packed sizes of the protocol's own units.
inline constexpr std::uint32_t TR_HEADER_SIZE = 12;
inline constexpr std::uint32_t TR_ACK_SIZE = 4;
inline constexpr std::uint32_t TR_HANDSHAKE_SIZE = 4;

// The byte stream under a handle. OpenTr uses the transport descriptor;
// OpenTrIo takes any implementation (tests and fuzzing use in-memory twins).
// Read may deliver fewer bytes than asked (the caller loops); Write moves all
// or fails. Time-outs are seconds and microseconds, 0 and 0 meaning no limit.
class TrIo {
 public:
  virtual ~TrIo() = default;
  [[nodiscard]] virtual MV_Status Read(void* buffer, std::uint32_t* len, std::uint32_t sec,
                                       std::uint32_t usec) = 0;
  [[nodiscard]] virtual MV_Status Write(const void* buffer, std::uint32_t* len, std::uint32_t sec,
                                        std::uint32_t usec) = 0;
  // Reads until at least need bytes are in, filling first, then second, and
  // may take along more that is already there, up to firstLen + secondLen;
  // *got counts the bytes, also on failure. The protocol asks for more than
  // it needs only where the peer must wait for this side after those bytes.
  // This default reads exactly need bytes through Read.
  [[nodiscard]] virtual MV_Status ReadAtLeast(void* first, std::uint32_t firstLen, void* second,
                                              std::uint32_t secondLen, std::uint32_t need, std::uint32_t* got,
                                              std::uint32_t sec, std::uint32_t usec);
  // Pass one socket handle beside the byte stream (local pipes only).
  [[nodiscard]] virtual MV_Status SendFd(std::int32_t handle, std::uint32_t sec, std::uint32_t usec) = 0;
  [[nodiscard]] virtual MV_Status RecvFd(std::int32_t* handle, std::uint32_t sec, std::uint32_t usec) = 0;
};

// A cache of structure descriptors (capacity + 1 slots).
struct TrStructCache {
  std::uint8_t capacity = 0;
  std::uint8_t count = 0;
  std::vector<TrStructDesc> slots;
};

// One end of a conversation. Only apphandle belongs to the application (it
// sets and reads it); every other field is the protocol's.
struct TrHandleRec {
  std::uint8_t* headbuf = nullptr;  // header, lower overflow, block, upper overflow
  std::uint8_t* datbuf = nullptr;
  std::uint8_t* wrkbuf = nullptr;  // handshake and acknowledgements
  std::uint8_t* curpos = nullptr;
  std::uint32_t error = 0;
  std::uint32_t datsiz = 0;
  std::uint32_t blocksiz = 0;
  std::uint32_t ovrflosiz = 0;
  std::uint32_t modifier = 0;
  std::uint32_t datleft = 0;
  std::uint32_t bufleft = 0;
  std::uint32_t datmore = 0;
  std::uint32_t rw_mode = TR_WRITE;
  std::uint32_t sm_mode = TR_MASTER;
  TrnDesc* sfd = nullptr;
  std::uint32_t trcode = 0;
  std::uint32_t protocol = 0;
  void* apphandle = nullptr;
  std::uint32_t sockerr = 0;
  MV_ListHandle registry = nullptr;
  TrStructCache static_cache;
  TrStructCache dynamic_cache;
  TrTimeout send_timeout;
  TrTimeout recv_timeout;
  TrIo* io = nullptr;
  // Bytes of the block that follows the header just read which arrived with
  // that header (they lie at datbuf).
  std::uint32_t preread = 0;
  // Bytes a peer sent beyond the unit being read, before it should have
  // waited; later reads take them first, so the stream stays in order.
  std::vector<std::uint8_t> pending;
  std::size_t pendingPos = 0;
  // Storage behind the pointers above.
  std::vector<std::uint8_t> msgbuf;
  std::vector<std::uint8_t> workbuf;
  std::unique_ptr<TrIo> ownedIo;
  // How long a SLAVE waits for the next request to begin (ms, 0: no limit),
  // and, once it has begun, when it must have been read whole.
  std::uint32_t requestWaitMs = 0;
  std::chrono::steady_clock::time_point requestEnd{};
  bool requestBounded = false;
  bool requestBegun = false;  // the last GetTrRequest read a byte of a request
};

// --- Opening and closing -----------------------------------------------------

// Builds the registry (callback may be null), runs the handshake (unless mode
// carries TR_NO_HANDSHAKE) and stores the new handle in *trh, which must hold
// TR_NULL. protocol: TR_PROTO_UNIX or TR_PROTO_INET.
[[nodiscard]] MV_Status OpenTr(TrHandle* trh, TrStructTableFn callback, TrnDesc* sfd, std::uint32_t protocol,
                               const TrParams* params, std::uint32_t mode);
// The same over any byte stream; io stays the caller's and must outlive the handle.
[[nodiscard]] MV_Status OpenTrIo(TrHandle* trh, TrStructTableFn callback, TrIo* io, std::uint32_t protocol,
                                 const TrParams* params, std::uint32_t mode);
// Aborts an unfinished transaction, sends a MASTER's close request, frees the
// handle and sets *trh to TR_NULL; TR_ABORTED when it had to abort.
[[nodiscard]] MV_Status CloseTr(TrHandle* trh);
// Frees the handle without any exchange with the peer.
[[nodiscard]] MV_Status CloseTrLite(TrHandle* trh);
[[nodiscard]] MV_Status AbortTr(TrHandle trh);
// The receive time-out in seconds (0: no limit) from now on.
void TrSetRecvTimeout(TrHandle trh, std::uint32_t sec);
// How long GetTrRequest waits for the first byte of the next request, in
// milliseconds (0: no limit); past it GetTrRequest fails with the transport's
// read time-out. Whatever the wait, a request once begun must arrive whole
// within the receive time-out, however slowly its bytes come.
void TrSetRequestWait(TrHandle trh, std::uint32_t ms);
// After a failed GetTrRequest: whether the request had begun (false: the
// wait for it ran out or the peer went before it).
[[nodiscard]] bool TrRequestBegun(TrHandle trh);

// --- Requests and responses ----------------------------------------------------

[[nodiscard]] MV_Status PutTrRequest(TrHandle trh, const TrHeader* header);
[[nodiscard]] MV_Status GetTrResponse(TrHandle trh, TrHeader* header);
[[nodiscard]] MV_Status GetTrRequest(TrHandle trh, TrHeader* header);
[[nodiscard]] MV_Status PutTrResponse(TrHandle trh, const TrHeader* header);

// --- Data of the current message ------------------------------------------------

[[nodiscard]] MV_Status PutTrData(TrHandle trh, const void* bytes, std::uint32_t len);
// *len: asked for in, delivered out (TR_SHORT when less was left).
[[nodiscard]] MV_Status GetTrData(TrHandle trh, void* buffer, std::uint32_t* len);
// Reads and discards count bytes (0: all that is left).
[[nodiscard]] MV_Status FlushTrData(TrHandle trh, std::uint32_t count);
// One registered structure; host points at its host form (the descriptor's host size).
[[nodiscard]] MV_Status PutTrDataF(TrHandle trh, std::uint32_t structid, const void* host);
[[nodiscard]] MV_Status GetTrDataF(TrHandle trh, std::uint32_t structid, void* host);

// --- Structure information through the handle's caches ------------------------

[[nodiscard]] MV_Status GetTrStructInfo(TrHandle trh, std::uint32_t structid, TrStructDesc* desc);
[[nodiscard]] MV_Status GetTrStructSiz(TrHandle trh, std::uint32_t structid, std::uint32_t* packsiz);
[[nodiscard]] MV_Status GetTrStructData(TrHandle trh, std::uint32_t structid, std::uint32_t* packsiz,
                                        std::uint32_t* hostsiz, const char** format);
// Packed size of a string item: length + 3, or 2 for a null string.
[[nodiscard]] MV_Status GetTrStringSiz(TrHandle trh, const char* s, std::uint32_t* size);

// --- State ---------------------------------------------------------------------

[[nodiscard]] MV_Status TrSetSockErr(TrHandle trh, MV_Status transportStatus);
[[nodiscard]] MV_Status GetTrSockErr(TrHandle trh);
[[nodiscard]] MV_Status GetTrState(TrHandle trh);
