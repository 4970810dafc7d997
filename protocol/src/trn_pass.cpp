// Descriptor passing: one handle (fd_*) or a whole transport descriptor
// (TrnDesc*) handed to the thread or process at the other end of a carrier.
//
// A handle travels only as SCM_RIGHTS data attached to the 372-byte block;
// the handle number written in the block is the sender's and is never used by
// the receiver, so a peer cannot make the receiver take a descriptor it was
// not given. A TCP carrier cannot attach descriptors, so passing over one
// always ends with the receiver reporting failure.
#include <unistd.h>

#include <cstring>

#include "base/log.h"
#include "pl/bytes.h"
#include "pl/error.h"
#include "pl/ipc.h"
#include "pl/net.h"
#include "protocol/trn.h"
#include "trn_internal.h"

namespace {

// Block and echo both have this length, and each side reads exactly that many bytes, so the two
// ends must agree on it.
constexpr std::uint32_t kBlockSize = 372;
// Layout: the handle number in bytes 0 to 3, the kind in byte 4, the sender's process id in bytes
// 8 to 11. PassSend leaves all other bytes zero.
constexpr std::size_t kOffHandle = 0, kOffKind = 4, kOffPid = 8;

// The receiver takes the kind from the peer's block, so a value outside these three makes PassRecv
// refuse the handle.
bool KnownHandleKind(std::uint8_t k) {
  return k == TRN_HANDLE_OTHER || k == TRN_HANDLE_SOCKET || k == TRN_HANDLE_PIPE;
}

std::uint32_t OwnPid() { return static_cast<std::uint32_t>(::getpid()); }

[[nodiscard]] MV_Status Fail(MV_Status st, const char* text) { return MV_LogFailure(TRN_SOCKET_LOG, st, text); }

// Exact transfers on a carrier of either kind; transport statuses, unlogged.
[[nodiscard]] MV_Status CarrierRead(TrnDesc* c, void* buf, std::uint32_t len, std::uint32_t sec,
                                    std::uint32_t usec) {
  // Any kind but DESC_ISOCKET is treated as a pipe here; the kind itself is not checked.
  if (c->kind == DESC_ISOCKET) {
    // SocketRead overwrites its length with the count it reached. That count is not needed, since
    // status 0 already means all len bytes came.
    std::uint32_t n = len;
    return SocketRead(c->handle, buf, &n, sec, usec);
  }
  // PipeRead is satisfied with a single byte, which would break up the fixed-size items of these
  // exchanges; PipeReadAll goes on until len bytes are in.
  return trn::PipeReadAll(c->handle, buf, len, trn::TimeoutMs(sec, usec));
}

// The counterpart of CarrierRead, with one difference in timing: a read's time-out bounds the
// whole transfer, while a write's starts again with each wait.
[[nodiscard]] MV_Status CarrierWrite(TrnDesc* c, const void* buf, std::uint32_t len, std::uint32_t sec,
                                     std::uint32_t usec) {
  if (c->kind == DESC_ISOCKET) {
    std::uint32_t n = len;
    return SocketWrite(c->handle, buf, &n, sec, usec);
  }
  return trn::PipeWriteAll(c->handle, buf, len, trn::TimeoutMs(sec, usec));
}

// Writes the block with the handle attached to its first byte.
bool SendBlockWithHandle(int carrier, const std::uint8_t* block, int handle, std::int64_t timeoutMs) {
  long n;
  for (;;) {
    n = pl::send_with_descriptor(carrier, block, kBlockSize, handle);
    if (n >= 0) break;
    // Would-block means that neither bytes nor the handle have left, so the same call can be
    // repeated without attaching the handle twice. Any other error ends the attempt.
    if (pl::last_error() != pl::kWsaEwouldblock) return false;
    if (trn::WaitHandle(carrier, pl::kWritable, timeoutMs) != trn::Ready::kYes) return false;
  }
  // The first send may take only part of the block. If it took 100 bytes, the other 272 follow as
  // plain data, because the handle has already gone with the first part.
  const auto sent = static_cast<std::uint32_t>(n);
  return trn::PipeWriteAll(carrier, block + sent, kBlockSize - sent, timeoutMs) == 0;
}

// Reads the block and whatever descriptor came with it. Transport failures
// return their status; a descriptor that did not fit leaves *handle -1.
[[nodiscard]] MV_Status RecvBlockWithHandle(int carrier, std::uint8_t* block, int* handle,
                                            std::int64_t timeoutMs) {
  *handle = -1;
  long n;
  for (;;) {
    bool truncated = false;
    // The first bytes must be fetched with this call: attached descriptors arrive with the data
    // they were sent with, and a plain read at this point would lose them.
    n = pl::recv_with_descriptor(carrier, block, kBlockSize, handle, &truncated);
    if (n > 0) break;
    if (n == 0) return PIPE_EOF;
    if (pl::last_error() != pl::kWsaEwouldblock) return PIPE_READ_FAIL;
    trn::Ready r = trn::WaitHandle(carrier, pl::kReadable, timeoutMs);
    if (r == trn::Ready::kTimeout) {
      pl::set_last_error(pl::kErrSuccess);  // no system error: the wait ran out
      return PIPE_READ_TIMEOUT;
    }
    if (r == trn::Ready::kFailed) return PIPE_READ_FAIL;
  }
  const auto got = static_cast<std::uint32_t>(n);
  // The rest of the block is plain data, and its time-out starts afresh. If 100 bytes came first,
  // 272 are read here; with nothing left, PipeReadAll returns 0 at once.
  if (MV_Status st = trn::PipeReadAll(carrier, block + got, kBlockSize - got, timeoutMs); st != 0) {
    // The descriptor is already open in this process although the block is incomplete. The caller
    // gets only a status, so it must be closed here or it would stay open for good.
    if (*handle >= 0) (void)pl::close_socket(*handle);
    *handle = -1;
    return st;
  }
  return 0;
}

// The statuses and log texts in which socket and pipe carriers differ, so that PassSend and
// PassRecv need only one body for both.
struct PassTexts {
  // ack covers the opening pid word and the receiver's failure to write its echo; send covers the
  // sender's own steps up to the block; recvBlock means the block did not arrive; recvSide means
  // the receiver refused the handle; echoFail means the sender got no echo or one that refuses.
  MV_Status ack, send, recvBlock, recvSide, echoFail;
  const char* ackRecv;  // sender reading the pid or the echo (and the receiver writing its pid)
  const char* linger;
  const char* duplicate;
  const char* sendBlock;
  const char* refused;
  const char* readBlock;
  const char* takeSocket;
  const char* takeHandle;
  const char* echo;
};

// The values are matched to the members by position alone. Statuses and texts each share a type,
// so two swapped lines would still compile and only report the wrong thing.
const PassTexts kSocketTexts = {SOCK_FD_ACK_FAIL,
                                SOCK_FD_SEND_FAIL,
                                SOCK_READ_FAIL,
                                SOCK_FD_RECV_FAIL,
                                SOCK_FD_SEND_FAIL,
                                "fd_SocketSend: can't receive acknowledge",
                                "fd_SocketSend: setsockopt",
                                "fd_SocketSend: WSADuplicateSocket",
                                "fd_SocketSend: can't send the file descriptor",
                                "fd_SocketSend: file descriptor reception fail",
                                "fd_SocketRecv: can't receive the file descriptor",
                                "fd_SocketRecv: WSASocket",
                                "fd_SocketRecv: can't duplicate handle",
                                "fd_SocketRecv: can't send acknowledge"};

// On a pipe, trouble with the exchange itself has one status, PIPE_FD_EXCHANGE_FAIL, and so does a
// refusal seen by the sender. The receiver reports its own refusal as PIPE_FD_RECV_FAIL.
const PassTexts kPipeTexts = {PIPE_FD_EXCHANGE_FAIL,
                              PIPE_FD_SEND_FAIL,
                              PIPE_FD_EXCHANGE_FAIL,
                              PIPE_FD_RECV_FAIL,
                              PIPE_FD_EXCHANGE_FAIL,
                              "fd_PipeSend: can't receive acknowledge",
                              "fd_PipeSend: setsockopt",
                              "fd_PipeSend: WSADuplicateSocket",
                              "fd_PipeSend: can't write throw the pipe",
                              "fd_PipeSend: file descriptor reception fail",
                              "fd_PipeRecv: can't receive the file descriptor",
                              "fd_PipeRecv: WSASocket",
                              "fd_PipeRecv: can't duplicate handle",
                              "fd_PipeRecv: can't send acknowledge"};

// The sender's half of a fixed dialogue with PassRecv: read 4 bytes, write the block, read the
// block back, then look at its pid field. Each side waits for the other's step, so a change of
// order or size has to be made in both functions. The sender's handle is not closed here.
[[nodiscard]] MV_Status PassSend(TrnDesc* carrier, const PassTexts& t, std::int32_t handle, std::uint8_t kind,
                                 std::uint32_t sec, std::uint32_t usec) {
  const bool tcp = carrier->kind == DESC_ISOCKET;
  const std::int64_t timeoutMs = trn::TimeoutMs(sec, usec);
  std::uint8_t word[4];
  // The word holds the receiver's process id, but its value is not used. Its arrival shows that
  // the receiver is there and about to read the block.
  if (CarrierRead(carrier, word, 4, sec, usec) != 0) return Fail(t.ack, t.ackRecv);

  std::uint8_t block[kBlockSize] = {};
  pl::put_le32(block + kOffHandle, static_cast<std::uint32_t>(handle));
  block[kOffKind] = kind;
  pl::put_le32(block + kOffPid, OwnPid());
  // The receiver's copy must close gracefully whatever this side's linger was.
  if (kind == TRN_HANDLE_SOCKET && !pl::set_linger(handle, false, 0)) return Fail(t.send, t.linger);

  bool sent;
  if (tcp) {
    // Nothing can ride along on TCP: the block goes alone and the receiver
    // answers that it took nothing.
    sent = CarrierWrite(carrier, block, kBlockSize, sec, usec) == 0;
  } else {
    // Without a valid handle there is nothing to attach. No system call has failed at this point,
    // so the error code for the log record is set by hand.
    if (handle < 0) {
      pl::set_last_error(pl::kErrInvalidHandle);
      return Fail(t.send, t.duplicate);
    }
    sent = SendBlockWithHandle(carrier->handle, block, handle, timeoutMs);
  }
  if (!sent) return Fail(t.send, t.sendBlock);

  std::uint8_t echo[kBlockSize];
  // The echo is read in full although only its pid field matters; bytes left on the carrier would
  // be taken for the start of the next item.
  if (CarrierRead(carrier, echo, kBlockSize, sec, usec) != 0) return Fail(t.echoFail, t.ackRecv);
  // PassSend wrote its own process id there, which is not 0, so a zero can only come from the
  // receiver's refusal. With pid 4711 the bytes 67 12 00 00 come back on success and 00 00 00 00
  // on refusal.
  if (pl::get_le32(echo + kOffPid) == 0) return Fail(t.echoFail, t.refused);
  return 0;
}

// The receiver's half of the dialogue. Only on status 0 does *handle hold an open descriptor,
// which the caller then owns and must close; on every other path it stays -1 and *kind stays 0.
[[nodiscard]] MV_Status PassRecv(TrnDesc* carrier, const PassTexts& t, std::int32_t* handle, std::uint8_t* kind,
                                 std::uint32_t sec, std::uint32_t usec) {
  *handle = -1;
  *kind = 0;
  const bool tcp = carrier->kind == DESC_ISOCKET;
  std::uint8_t word[4];
  pl::put_le32(word, OwnPid());
  // This has to come first, because PassSend sends nothing before it has read these 4 bytes.
  if (CarrierWrite(carrier, word, 4, sec, usec) != 0) return Fail(t.ack, t.ackRecv);

  std::uint8_t block[kBlockSize];
  // On a TCP carrier nothing changes this value, so such a transfer runs into the refusal below
  // even when the block itself arrived whole.
  int received = -1;
  MV_Status st = tcp ? CarrierRead(carrier, block, kBlockSize, sec, usec)
                     : RecvBlockWithHandle(carrier->handle, block, &received, trn::TimeoutMs(sec, usec));
  if (st != 0) {
    // The caller decides about end of file and time-outs.
    if (st != SOCK_EOF && st != SOCK_READ_TIMEOUT) WriteErrLog(TRN_SOCKET_LOG, t.recvBlock, t.readBlock);
    // Only the two socket statuses pass through unchanged. Everything else, the pipe statuses
    // included, is folded into recvBlock: a PIPE_READ_TIMEOUT is returned as
    // PIPE_FD_EXCHANGE_FAIL.
    return st == SOCK_EOF || st == SOCK_READ_TIMEOUT ? st : t.recvBlock;
  }
  const std::uint8_t k = block[kOffKind];
  const char* refusal = nullptr;
  // A missing descriptor is looked for before the kind is judged; the kind then only selects the
  // log text. No system call has failed in either case, so the error code is set by hand.
  if (received < 0) {
    pl::set_last_error(pl::kErrInvalidHandle);
    refusal = k == TRN_HANDLE_SOCKET ? t.takeSocket : t.takeHandle;
  } else if (!KnownHandleKind(k)) {
    pl::set_last_error(pl::kErrInvalidParameter);
    refusal = t.takeHandle;
  }
  // A refusal does not return yet. It drops the descriptor and zeroes the pid field, which is the
  // sign PassSend looks for in the echo.
  if (refusal != nullptr) {
    if (received >= 0) (void)pl::close_socket(received);
    received = -1;
    pl::put_le32(block + kOffPid, 0);
    WriteErrLog(TRN_SOCKET_LOG, t.recvSide, refusal);
  }
  // If the echo cannot be written, the sender will count the passing as failed. The received copy
  // is closed so that both sides agree that nothing was handed over.
  if (CarrierWrite(carrier, block, kBlockSize, sec, usec) != 0) {
    if (received >= 0) (void)pl::close_socket(received);
    return Fail(t.ack, t.echo);
  }
  // Reported only now, after the echo went out. Returning earlier would leave the sender waiting
  // for its answer until its time-out.
  if (refusal != nullptr) return t.recvSide;
  *handle = received;
  *kind = k;
  return 0;
}

}  // namespace

[[nodiscard]] MV_Status fd_SocketSend(std::int32_t carrier, std::int32_t handle, std::uint8_t kind,
                                      std::uint32_t sec, std::uint32_t usec) {
  // A descriptor made up for this call. PassSend and the carrier functions look at nothing but its
  // kind and handle, so the other fields need no values.
  TrnDesc c;
  c.kind = DESC_ISOCKET;
  c.handle = carrier;
  return PassSend(&c, kSocketTexts, handle, kind, sec, usec);
}

[[nodiscard]] MV_Status fd_SocketRecv(std::int32_t carrier, std::int32_t* handle, std::uint8_t* kind,
                                      std::uint32_t sec, std::uint32_t usec) {
  TrnDesc c;
  c.kind = DESC_ISOCKET;
  c.handle = carrier;
  return PassRecv(&c, kSocketTexts, handle, kind, sec, usec);
}

// The carrier must be a Unix-domain socket, as other sockets and plain pipes cannot carry
// SCM_RIGHTS data.
[[nodiscard]] MV_Status fd_PipeSend(std::int32_t carrier, std::int32_t handle, std::uint8_t kind,
                                    std::uint32_t sec, std::uint32_t usec) {
  TrnDesc c;
  c.kind = DESC_PIPE;
  c.handle = carrier;
  return PassSend(&c, kPipeTexts, handle, kind, sec, usec);
}

// On success the new descriptor belongs to the caller. Its number is this process's own and
// usually differs from the one the sender wrote into the block.
[[nodiscard]] MV_Status fd_PipeRecv(std::int32_t carrier, std::int32_t* handle, std::uint8_t* kind,
                                    std::uint32_t sec, std::uint32_t usec) {
  TrnDesc c;
  c.kind = DESC_PIPE;
  c.handle = carrier;
  return PassRecv(&c, kPipeTexts, handle, kind, sec, usec);
}

// Chooses the exchange by the carrier's kind, not by the kind of the passed handle: a TCP socket
// can travel over a pipe carrier. A failure is logged here a second time, so the log shows the
// path of the call.
[[nodiscard]] MV_Status fd_DescSend(TrnDesc* carrier, std::int32_t handle, std::uint8_t kind, std::uint32_t sec,
                                    std::uint32_t usec) {
  if (carrier == nullptr) return Fail(TRN_INVALID_DESC, "fd_DescSend: invalid descriptor");
  if (carrier->kind == DESC_ISOCKET) {
    MV_Status st = fd_SocketSend(carrier->handle, handle, kind, sec, usec);
    if (st != 0) WriteErrLog(TRN_SOCKET_LOG, st, "fd_DescSend: fd_SocketSend");
    return st;
  }
  if (carrier->kind == DESC_PIPE) {
    MV_Status st = fd_PipeSend(carrier->handle, handle, kind, sec, usec);
    if (st != 0) WriteErrLog(TRN_SOCKET_LOG, st, "fd_DescSend: fd_PipeSend");
    return st;
  }
  return Fail(TRN_WRONG_KIND, "fd_DescSend: invalid type of descriptor");
}

// Both outputs are set before the first check, so a caller can rely on *handle being -1 after any
// failure.
[[nodiscard]] MV_Status fd_DescRecv(TrnDesc* carrier, std::int32_t* handle, std::uint8_t* kind, std::uint32_t sec,
                                    std::uint32_t usec) {
  *handle = -1;
  *kind = 0;
  if (carrier == nullptr) return Fail(TRN_INVALID_DESC, "fd_DescRecv: invalid descriptor");
  MV_Status st;
  if (carrier->kind == DESC_ISOCKET) st = fd_SocketRecv(carrier->handle, handle, kind, sec, usec);
  else if (carrier->kind == DESC_PIPE) st = fd_PipeRecv(carrier->handle, handle, kind, sec, usec);
  else return Fail(TRN_WRONG_KIND, "fd_DescRecv: invalid type of descriptor");
  // End of file and time-out on a socket carrier are left to the caller here as well, in line with
  // PassRecv, which does not log them either.
  if (st != 0 && st != SOCK_EOF && st != SOCK_READ_TIMEOUT)
    WriteErrLog(TRN_SOCKET_LOG, st, "fd_DescRecv: fd_SocketRecv");
  return st;
}

// --- Whole descriptors ----------------------------------------------------------

namespace {

// One item of the sequence that TrnDescSend writes and TrnDescRecv reads. Each function fills in
// only its own text and leaves the other null.
struct Field {
  void* data;
  std::uint32_t size;
  const char* sendText;
  const char* recvText;
};

}  // namespace

// The order on the carrier is: kind byte, address, options, listening, connected, ready, the
// handle exchange, peer process id, peer thread id. Nothing marks the items, so TrnDescRecv must
// read the same sizes in the same order. A null desc is allowed and sends just a kind byte of 0.
[[nodiscard]] MV_Status TrnDescSend(TrnDesc* desc, TrnDesc* carrier, std::uint32_t sec, std::uint32_t usec) {
  if (carrier == nullptr) return Fail(TRN_INVALID_DESC, "TrnDescSend: invalid descriptor");
  std::uint8_t kind = desc ? desc->kind : 0;
  if (desc && kind != DESC_ISOCKET && kind != DESC_PIPE)
    return Fail(TRN_WRONG_KIND, "TrnDescSend: invalid type of descriptor");
  if (MV_Status st = CarrierWrite(carrier, &kind, 1, sec, usec); st != 0)
    return Fail(st, "TrnDescSend: can't send descriptor type");
  if (desc == nullptr) return 0;

  const bool sock = kind == DESC_ISOCKET;
  std::uint8_t opts[TRN_SOCKOPTS_SIZE];
  // The whole option image is encoded for both kinds, but a pipe sends only its first
  // TRN_PIPE_OPTS_SIZE bytes.
  TrnSockOptsEncode(desc->options, opts);
  const Field fields[5] = {
      {desc->address.bytes, sock ? std::uint32_t{TRN_INET_ADDRESS_SIZE} : std::uint32_t{TRN_ADDRESS_SIZE},
       sock ? "TrnDescSend: socket sending error(1)" : "TrnDescSend: pipe sending error(1)", nullptr},
      {opts, sock ? std::uint32_t{TRN_SOCKOPTS_SIZE} : std::uint32_t{TRN_PIPE_OPTS_SIZE},
       sock ? "TrnDescSend: socket sending error(2)" : "TrnDescSend: pipe sending error(2)", nullptr},
      {&desc->listening, 4, sock ? "TrnDescSend: socket sending error(3)" : "TrnDescSend: pipe sending error(3)",
       nullptr},
      {&desc->connected, 4, sock ? "TrnDescSend: socket sending error(4)" : "TrnDescSend: pipe sending error(4)",
       nullptr},
      {&desc->ready, 4, sock ? "TrnDescSend: socket sending error(5)" : "TrnDescSend: pipe sending error(5)",
       nullptr},
  };
  // Stops at the first item that fails. The receiver is then still in the middle of the sequence,
  // with nothing on the carrier to tell it where a new descriptor would begin.
  for (const Field& f : fields)
    if (MV_Status st = CarrierWrite(carrier, f.data, f.size, sec, usec); st != 0) return Fail(st, f.sendText);

  std::int32_t h = -1;
  if (MV_Status st = TrnDescAsFileDescriptor(desc, &h); st != 0)
    return Fail(st, "TrnDescSend: TrnDescAsFileDescriptor");
  // The kind is translated from the descriptor's constants to the handle's and so travels a second
  // time; TrnDescRecv compares the two.
  if (MV_Status st = fd_DescSend(carrier, h, sock ? TRN_HANDLE_SOCKET : TRN_HANDLE_PIPE, sec, usec); st != 0)
    return Fail(st, sock ? "TrnDescSend: socket sending error(9)" : "TrnDescSend: pipe sending error(12)");

  // From now on the sender's copy closes only its own handle.
  desc->listening = 0;
  // The flags may be cleared only after the loop above has sent their real values, and only after
  // the handle was accepted. A passing that fails before this point leaves desc as it was.
  desc->connected = 0;
  desc->ready = 0;
  if (MV_Status st = CarrierWrite(carrier, &desc->peerProcessId, 4, sec, usec); st != 0)
    return Fail(st, "TrnDescSend: can't send peer ppid");
  if (MV_Status st = CarrierWrite(carrier, &desc->peerThreadId, 4, sec, usec); st != 0)
    return Fail(st, "TrnDescSend: can't send peer pid");
  return 0;
}

// On success the caller owns *out. Status 0 with a null *out is also a regular result: the sender
// passed a null descriptor, so callers must check the pointer as well as the status.
[[nodiscard]] MV_Status TrnDescRecv(TrnDesc** out, TrnDesc* carrier, std::uint32_t sec, std::uint32_t usec) {
  *out = nullptr;
  if (carrier == nullptr) return Fail(TRN_INVALID_DESC, "TrnDescRecv: invalid descriptor");
  std::uint8_t kind = 0;
  if (MV_Status st = CarrierRead(carrier, &kind, 1, sec, usec); st != 0)
    return Fail(st, "TrnDescRecv: can't receive descriptor type");
  // Kind 0 is the whole message for a null descriptor; nothing follows it on the carrier.
  if (kind == 0) return 0;
  if (kind != DESC_ISOCKET && kind != DESC_PIPE) return Fail(TRN_INVALID_DESC, "TrnDescRecv: invalid descriptor");

  const bool sock = kind == DESC_ISOCKET;
  TrnDesc* d = nullptr;
  // The descriptor is made before any field arrives, still without a handle (-1), so the items can
  // be read straight into it.
  if (MV_Status st = TrnDescFromFileDescriptor(&d, kind, -1); st != 0)
    return Fail(st, sock ? "TrnDescRecv: socket receiving error(1)" : "TrnDescRecv: pipe receiving error(1)");

  // Every failure from here on must leave through this lambda and not through Fail, or the
  // half-filled descriptor would be lost.
  auto fail = [&](MV_Status st, const char* text) {
    (void)TrnDescDestroy(&d);  // the failure above is the one reported
    return Fail(st, text);
  };
  // Zeroed because a pipe fills only the first TRN_PIPE_OPTS_SIZE bytes, while the decoder below
  // is given the whole image.
  std::uint8_t opts[TRN_SOCKOPTS_SIZE] = {};
  // Order and sizes must mirror the table in TrnDescSend. The error numbers start at 2 because 1
  // stands for a failure to create the descriptor.
  const Field fields[5] = {
      {d->address.bytes, sock ? std::uint32_t{TRN_INET_ADDRESS_SIZE} : std::uint32_t{TRN_ADDRESS_SIZE}, nullptr,
       sock ? "TrnDescRecv: socket receiving error(2)" : "TrnDescRecv: pipe receiving error(2)"},
      {opts, sock ? std::uint32_t{TRN_SOCKOPTS_SIZE} : std::uint32_t{TRN_PIPE_OPTS_SIZE}, nullptr,
       sock ? "TrnDescRecv: socket receiving error(3)" : "TrnDescRecv: pipe receiving error(3)"},
      {&d->listening, 4, nullptr,
       sock ? "TrnDescRecv: socket receiving error(4)" : "TrnDescRecv: pipe receiving error(4)"},
      {&d->connected, 4, nullptr,
       sock ? "TrnDescRecv: socket receiving error(5)" : "TrnDescRecv: pipe receiving error(5)"},
      {&d->ready, 4, nullptr,
       sock ? "TrnDescRecv: socket receiving error(6)" : "TrnDescRecv: pipe receiving error(6)"},
  };
  for (const Field& f : fields)
    if (MV_Status st = CarrierRead(carrier, f.data, f.size, sec, usec); st != 0) return fail(st, f.recvText);
  TrnSockOptsDecode(opts, &d->options);

  std::int32_t h = -1;
  std::uint8_t hkind = 0;
  if (MV_Status st = fd_DescRecv(carrier, &h, &hkind, sec, usec); st != 0)
    return fail(st, sock ? "TrnDescRecv: socket receiving error(10)" : "TrnDescRecv: pipe receiving error");
  // The handle goes into d before its kind is checked, so from here on the cleanup in fail has a
  // single object to deal with.
  trn::SetHandle(d, h);
  // The kind byte at the start and the kind in the passed block must agree. A message that began
  // as DESC_PIPE but brought a TRN_HANDLE_SOCKET is rejected here.
  if (hkind != (sock ? TRN_HANDLE_SOCKET : TRN_HANDLE_PIPE))
    return fail(sock ? MV_Status{SOCK_FD_RECV_FAIL} : MV_Status{PIPE_FD_RECV_FAIL},
                sock ? "TrnDescRecv: socket receiving error(10)" : "TrnDescRecv: pipe receiving error");

  // The receiver never disconnects the pipe on destruction.
  d->connected = 0;
  // The peer ids are read after connected was cleared, so a failure in these last steps also
  // destroys a descriptor that will not disconnect the pipe.
  if (MV_Status st = CarrierRead(carrier, &d->peerProcessId, 4, sec, usec); st != 0)
    return fail(st, "TrnDescRecv: can't receive peer ppid");
  if (MV_Status st = CarrierRead(carrier, &d->peerThreadId, 4, sec, usec); st != 0)
    return fail(st, "TrnDescRecv: can't receive peer pid");
  // The peer's user id is not part of the sequence; it is asked of the passed pipe itself. If that
  // query fails, the descriptor is still delivered, with peerUid left as it was.
  if (!sock) {
    pl::PeerCredentials cred;
    if (pl::peer_credentials(h, &cred)) d->peerUid = cred.uid;
  }
  *out = d;
  return 0;
}

// Makes two pipe descriptors joined to each other. On success the caller owns both.
[[nodiscard]] MV_Status TrnDescExchangePair(TrnDesc** first, TrnDesc** second) {
  *first = nullptr;
  *second = nullptr;
  int fds[2];
  if (!pl::pipe_pair(fds)) return Fail(PIPE_CREATE_FAIL, "TrnDescExchangePair: socketpair");
  if (MV_Status st = TrnDescFromFileDescriptor(first, DESC_PIPE, fds[0]); st != 0) {
    (void)pl::close_socket(fds[0]);
    (void)pl::close_socket(fds[1]);
    return st;
  }
  // From here fds[0] belongs to *first and goes with it; only fds[1] is still a bare number that
  // has to be closed by hand.
  if (MV_Status st = TrnDescFromFileDescriptor(second, DESC_PIPE, fds[1]); st != 0) {
    (void)pl::close_socket(fds[1]);
    (void)TrnDescDestroy(first);  // the failure above is the one reported
    return st;
  }
  (*first)->options.maxbuf = 1;  // message mode
  (*second)->options.maxbuf = 1;
  return 0;
}
