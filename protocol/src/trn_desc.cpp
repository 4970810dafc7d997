// Transport descriptors: creation, options, destruction and the address forms.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "base/log.h"
#include "pl/bytes.h"
#include "pl/error.h"
#include "pl/ipc.h"
#include "pl/net.h"
#include "pl/wait.h"
#include "protocol/trn.h"
#include "trn_internal.h"

namespace {

// Creates, configures and destroys the descriptors that stand for TCP sockets and local pipes, and
// converts addresses and options to and from fixed byte images. TrnDescCreate allocates through
// TrnDescFromFileDescriptor with no handle, then TrnDescFill opens a socket for TCP, while a pipe
// stays without a handle until it is bound or connected. Accepted connections enter at
// TrnDescFromFileDescriptor with a live handle instead. SetHandle keeps a handle and its two watch
// events in step, and TrnDescDestroy closes the handle before freeing the record.
bool KnownKind(std::uint8_t kind) { return kind == DESC_ISOCKET || kind == DESC_PIPE; }

}  // namespace

// --- Address forms and option images ----------------------------------------

void TrnSockOptsEncode(const TrnSockOpts& o, std::uint8_t out[TRN_SOCKOPTS_SIZE]) {
  // This order is the layout of the image and must match the field list in TrnSockOptsDecode. Word
  // i starts at byte 4 * i, so so_linger, word 4, fills bytes 16 to 19.
  const std::uint32_t words[10] = {o.maxbuf,     o.minbuf,       o.so_rcvbuf,    o.so_sndbuf,
                                   o.so_linger,  o.so_reuseaddr, o.so_keepalive, o.so_force_af_inet,
                                   o.listen_tcp, o.listen_pipe};
  for (int i = 0; i < 10; ++i) pl::put_le32(out + 4 * i, words[i]);
}

// Copies the words without judging them; SetSocketOpt checks the ranges when the options are
// applied.
void TrnSockOptsDecode(const std::uint8_t in[TRN_SOCKOPTS_SIZE], TrnSockOpts* o) {
  std::uint32_t* fields[10] = {&o->maxbuf,     &o->minbuf,       &o->so_rcvbuf,    &o->so_sndbuf,
                               &o->so_linger,  &o->so_reuseaddr, &o->so_keepalive, &o->so_force_af_inet,
                               &o->listen_tcp, &o->listen_pipe};
  for (int i = 0; i < 10; ++i) *fields[i] = pl::get_le32(in + 4 * i);
}

void TrnAddrInet(TrnAddr* addr, std::uint32_t hostAddrNet, std::uint16_t portNet) {
  std::memset(addr->bytes, 0, sizeof addr->bytes);
  pl::put_le16(addr->bytes, 2);
  // The port and the address already hold network order: their images go in unchanged.
  pl::put_le16(addr->bytes + 2, portNet);
  pl::put_le32(addr->bytes + 4, hostAddrNet);
}

// Leaves the family word zero and puts the name at byte 2, where an inet record has its port. A
// name that is too long returns false with the record zeroed. The name must not be null.
bool TrnAddrPipe(TrnAddr* addr, const char* name) {
  std::memset(addr->bytes, 0, sizeof addr->bytes);
  std::size_t n = std::strlen(name);
  // A name of exactly TRN_PIPE_NAME_MAX bytes is accepted. The copy below brings no terminator,
  // which is why TrnAddrPipeName bounds its scan.
  if (n > TRN_PIPE_NAME_MAX) return false;
  std::memcpy(addr->bytes + 2, name, n);
  return true;
}

std::uint16_t TrnAddrFamily(const TrnAddr& addr) { return pl::get_le16(addr.bytes); }

// The result is still in network order. In a pipe record these bytes are characters of the name,
// so callers must know the kind first.
std::uint16_t TrnAddrPortNet(const TrnAddr& addr) { return pl::get_le16(addr.bytes + 2); }

std::uint32_t TrnAddrHostNet(const TrnAddr& addr) { return pl::get_le32(addr.bytes + 4); }

std::string TrnAddrPipeName(const TrnAddr& addr) {
  // An address may come from another thread or process: the name is bounded
  // by the record, not by a terminator it may lack.
  const char* name = reinterpret_cast<const char*>(addr.bytes + 2);
  return std::string(name, ::strnlen(name, TRN_PIPE_NAME_MAX));
}

// --- Internal bookkeeping ---------------------------------------------------

namespace trn {

// Zero for both parts means no limit and gives -1. Fractions of a millisecond are dropped: 2 s and
// 1500 us give 2001, while 0 s and 500 us give 0, not -1. The cast comes before the multiplication
// so that large second counts do not wrap at 32 bits.
std::int64_t TimeoutMs(std::uint32_t sec, std::uint32_t usec) {
  if (sec == 0 && usec == 0) return -1;
  return static_cast<std::int64_t>(sec) * 1000 + usec / 1000;
}

// Does not close the handle it replaces, so a caller with an open one goes through CloseHandle
// first. A watch may come back empty, which TrnDescFromFileDescriptor tests for.
void SetHandle(TrnDesc* desc, std::int32_t handle) {
  desc->handle = handle;
  desc->readEvent.reset();
  desc->writeEvent.reset();
  if (handle >= 0) {
    desc->readEvent = pl::watch_fd(handle, pl::kReadable);
    desc->writeEvent = pl::watch_fd(handle, pl::kWritable);
  }
}

// May be called again after a close; a descriptor without a handle counts as success.
bool CloseHandle(TrnDesc* desc) {
  if (desc->handle < 0) return true;
  bool ok = pl::close_socket(desc->handle);
  // The handle is forgotten even when the close failed, because Linux may already have given the
  // number to another file and a second close would hit that one.
  SetHandle(desc, -1);
  return ok;
}

}  // namespace trn

// --- Creation and destruction -----------------------------------------------

[[nodiscard]] MV_Status TrnAllocDescriptor(TrnDesc** desc) {
  *desc = new (std::nothrow) TrnDesc{};
  if (*desc == nullptr) {
    return MV_LogFailure(TRN_SOCKET_LOG, TRN_NO_MEMORY, "TrnAllocDescriptor: can't allocate a new trn descriptor");
  }
  return 0;
}

// Frees only the record and makes no close call. Unlike TrnDescDestroy, it reports a null
// descriptor as a failure.
[[nodiscard]] MV_Status TrnUnAllocDescriptor(TrnDesc** desc) {
  if (desc == nullptr || *desc == nullptr) {
    return MV_LogFailure(TRN_SOCKET_LOG, TRN_INVALID_DESC, "TrnUnAllocDescriptor: invalid descriptor");
  }
  delete *desc;
  *desc = nullptr;
  return 0;
}

// Takes over the handle only on success; after a failure the caller still has to close it, as the
// accept functions do. A handle of -1 is allowed and gives a descriptor without watches.
[[nodiscard]] MV_Status TrnDescFromFileDescriptor(TrnDesc** desc, std::uint8_t kind, std::int32_t handle) {
  *desc = nullptr;
  if (!KnownKind(kind)) {
    return MV_LogFailure(TRN_SOCKET_LOG, TRN_CREATE_FAIL, "TrnDescFromFileDescriptor: invalid type of descriptor");
  }
  TrnDesc* d = nullptr;
  if (MV_Status st = TrnAllocDescriptor(&d); st != 0) return st;
  d->kind = kind;
  d->ownerProcess = static_cast<std::uint32_t>(::getpid());
  trn::SetHandle(d, handle);
  if (handle >= 0 && (!d->readEvent || !d->writeEvent)) {
    WriteErrLog(TRN_SOCKET_LOG, TRN_NO_MEMORY,
                kind == DESC_ISOCKET ? "TrnDescFromFileDescriptor: WSACreateEvent fail"
                                     : "TrnDescFromFileDescriptor: can't create overlapped event(for pipe)");
    d->handle = -1;  // the caller still owns the handle it gave
    delete d;
    return TRN_NO_MEMORY;
  }
  *desc = d;
  return 0;
}

// On failure the descriptor is destroyed and *desc becomes null, so callers do no cleanup of their
// own. Null address or options leave those fields as they were.
[[nodiscard]] MV_Status TrnDescFill(TrnDesc** desc, const TrnAddr* address, const TrnSockOpts* opts) {
  if (desc == nullptr || *desc == nullptr) {
    return MV_LogFailure(TRN_SOCKET_LOG, TRN_INVALID_DESC, "TrnDescCreate: invalid descriptor");
  }
  TrnDesc* d = *desc;
  MV_Status st = 0;
  if (d->kind == DESC_ISOCKET) {
    // An accepted connection already has its handle and keeps it; only a descriptor without one
    // gets a new socket.
    if (d->handle < 0) {
      int fd = pl::tcp_socket();
      if (fd < 0) {
        WriteErrLog(TRN_SOCKET_LOG, TRN_CREATE_FAIL, "TrnDescCreate: can't create the socket");
        st = TRN_CREATE_FAIL;
      } else {
        trn::SetHandle(d, fd);
      }
    }
    if (st == 0) {
      if (address) std::memcpy(d->address.bytes, address->bytes, TRN_INET_ADDRESS_SIZE);
      if (opts) d->options = *opts;
    }
  } else if (d->kind == DESC_PIPE) {
    if (address) d->address = *address;
    if (opts) {
      // Only the four values that TrnDescBindAndListen hands to PipeCreate are kept for a pipe.
      d->options.maxbuf = opts->maxbuf;
      d->options.minbuf = opts->minbuf;
      d->options.so_rcvbuf = opts->so_rcvbuf;
      d->options.so_sndbuf = opts->so_sndbuf;
    }
  } else {
    WriteErrLog(TRN_SOCKET_LOG, TRN_CREATE_FAIL, "TrnDescCreate: invalid type of descriptor");
    st = TRN_CREATE_FAIL;
  }
  if (st != 0) {
    (void)TrnDescDestroy(desc);                              // the failure above is the one reported
    // TrnDescDestroy refuses an unknown kind and leaves *desc set, so the record is released here
    // instead.
    if (*desc != nullptr) (void)TrnUnAllocDescriptor(desc);  // the failure above is the one reported
  }
  return st;
}

[[nodiscard]] MV_Status TrnDescCreate(TrnDesc** desc, std::uint8_t kind, const TrnAddr* address,
                                      const TrnSockOpts* opts) {
  *desc = nullptr;
  TrnDesc* d = nullptr;
  if (MV_Status st = TrnDescFromFileDescriptor(&d, kind, -1); st != 0) {
    return MV_LogFailure(TRN_SOCKET_LOG, st, "TrnDescCreate: TrnAllocDescriptor");
  }
  // TrnDescFill has already freed d when it fails, so returning at once leaks nothing.
  if (MV_Status st = TrnDescFill(&d, address, opts); st != 0) {
    return MV_LogFailure(TRN_SOCKET_LOG, st, "TrnDescCreate: TrnDescFill");
  }
  *desc = d;
  return 0;
}

// Null is accepted, which lets error paths destroy descriptors that may never have been created.
[[nodiscard]] MV_Status TrnDescDestroy(TrnDesc** desc) {
  if (desc == nullptr || *desc == nullptr) return 0;
  TrnDesc* d = *desc;
  if (d->kind == DESC_ISOCKET) {
    // Closing never blocks here (no linger time is ever set), so the close
    // needs no thread of its own.
    trn::CloseHandle(d);
  } else if (d->kind == DESC_PIPE) {
    // Data already written stays readable by the peer after the close, so a
    // connected server end needs no flush; it is never shut down, because a
    // copy passed to another thread may still be in use.
    if (d->handle >= 0 && !trn::CloseHandle(d)) {
      WriteErrLog(TRN_SOCKET_LOG, PIPE_CLOSE_FAIL, "PipeDestroy: CloseHandle");
      // The record stays allocated here with its handle already cleared, so a second call frees
      // it.
      return MV_LogFailure(TRN_SOCKET_LOG, PIPE_CLOSE_FAIL, "TrnDescDestroy: can't close the pipe handle");
    }
  } else {
    return MV_LogFailure(TRN_SOCKET_LOG, TRN_WRONG_KIND, "TrnDescDestroy: invalid type of descriptor");
  }
  delete d;
  *desc = nullptr;
  return 0;
}

// --- Options ------------------------------------------------------------------

[[nodiscard]] MV_Status SetSocketOpt(std::uint32_t family, std::int32_t sock, const TrnSockOpts* opts) {
  // Another family or null options is a successful no-op. The options are applied one by one, so a
  // bad keepalive value is rejected after linger has already been set.
  if (family != 2 || opts == nullptr) return 0;
  auto fail = [](MV_Status st, const char* text) { return MV_LogFailure(TRN_SETUP_LOG, st, text); };
  if (opts->minbuf > opts->maxbuf) return fail(TRN_MINBUF_ABOVE_MAXBUF, "SetSocketOpt: minbuf > maxbuf");
  // Zero turns SO_LINGER on with no time, so a close drops unsent data and resets the connection.
  // One leaves the system's default.
  if (opts->so_linger == 0) {
    if (!pl::set_linger(sock, true, 0)) return fail(TRN_SETSOCKOPT, "SetSocketOpt: setsockopt(SO_LINGER)");
  } else if (opts->so_linger != 1) {
    return fail(TRN_BAD_LINGER, "SetSocketOpt: bad LINGER parameter");
  }
  // Zero leaves the socket as it is rather than switching the option off; the same holds for
  // so_reuseaddr below.
  if (opts->so_keepalive == 1) {
    if (!pl::set_keepalive(sock, true)) return fail(TRN_SETSOCKOPT, "SetSocketOpt: setsockopt(SO_KEEPALIVE)");
  } else if (opts->so_keepalive != 0) {
    return fail(TRN_BAD_KEEPALIVE, "SetSocketOpt: bad KEEPALIVE parameter");
  }
  if (opts->so_reuseaddr == 1) {
    if (!pl::set_reuseaddr(sock, true)) return fail(TRN_SETSOCKOPT, "SetSocketOpt: setsockopt(SO_REUSEADDR)");
  } else if (opts->so_reuseaddr != 0) {
    return fail(TRN_BAD_REUSEADDR, "SetSocketOpt: bad REUSEADDR parameter");
  }
  return 0;
}

// Null options are an error here, although TrnDescFill accepts them.
[[nodiscard]] MV_Status TrnDescSetOpt(TrnDesc* desc, const TrnSockOpts* opts) {
  if (opts == nullptr) {
    return MV_LogFailure(TRN_SOCKET_LOG, TRN_NO_OPTIONS, "TrnDescSetOpt: invalid option");
  }
  if (desc == nullptr) {
    return MV_LogFailure(TRN_SOCKET_LOG, TRN_INVALID_DESC, "TrnDescSetOpt: invalid descriptor");
  }
  if (desc->kind == DESC_PIPE) return 0;
  if (desc->kind != DESC_ISOCKET) {
    return MV_LogFailure(TRN_SOCKET_LOG, TRN_WRONG_KIND, "TrnDescSetOpt: invalid type of descriptor");
  }
  // Stored before being applied, so after a failure the descriptor still shows the refused
  // options.
  desc->options = *opts;
  if (MV_Status st = SetSocketOpt(2, desc->handle, opts); st != 0) {
    return MV_LogFailure(TRN_SOCKET_LOG, st, "TrnDescSetOpt: SetSocketOpt fail(AF_INET)");
  }
  return 0;
}

// A null descriptor succeeds with a handle of -1. The handle is only lent: the descriptor still
// closes it.
[[nodiscard]] MV_Status TrnDescAsFileDescriptor(const TrnDesc* desc, std::int32_t* handle) {
  *handle = -1;
  if (desc == nullptr) return 0;
  if (!KnownKind(desc->kind)) {
    return MV_LogFailure(TRN_SOCKET_LOG, TRN_WRONG_KIND, "TrnDescAsFileDescriptor: invalid type of descriptor");
  }
  *handle = desc->handle;
  return 0;
}

// The pointer leads into the descriptor itself, so it dies with it and writes through it change
// the descriptor's address.
[[nodiscard]] MV_Status TrnDescReqAddr(TrnAddr** address, TrnDesc* desc) {
  *address = nullptr;
  if (desc == nullptr) {
    return MV_LogFailure(TRN_SOCKET_LOG, TRN_INVALID_DESC, "TrnDescReqAddr: invalid descriptor");
  }
  if (!KnownKind(desc->kind)) {
    return MV_LogFailure(TRN_SOCKET_LOG, TRN_WRONG_KIND, "TrnDescReqAddr: invalid type of descriptor");
  }
  *address = &desc->address;
  return 0;
}

// The peer's user id is recorded by the identity exchange, so the answer means something only
// after that. The sign is tested before the cast, since -1 would otherwise become the user id
// 4294967295.
bool TrnTrustedLocalPeer(const TrnDesc* conn) {
  return conn != nullptr && conn->kind == DESC_PIPE && conn->peerUid >= 0 &&
         pl::uid_is_own_or_root(static_cast<std::uint32_t>(conn->peerUid));
}
