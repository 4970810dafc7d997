// Opening and closing a protocol handle: registry, block-size handshake,
// buffers, descriptor caches, and the transport under the handle.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "base/log.h"
#include "pl/bytes.h"
#include "protocol/tr.h"
#include "protocol/trn.h"
#include "tr_internal.h"

namespace tr_detail {

void Log(MV_Status status, const char* text) { WriteErrLog(TR_LOGID, status, text); }

// Returns status unchanged, so it can stand in a return statement. It sets error, which keeps
// CloseTr from writing to the peer, except for TR_ABORTED, TR_SHORT and TR_NULL_HANDLE. It logs
// except for TR_ABORTED, TR_SHORT and TR_END_OF_SESSION.
[[nodiscard]] MV_Status Fail(TrHandleRec* h, MV_Status status, const char* text) {
  if (h != nullptr && status != TR_ABORTED && status != TR_SHORT && status != TR_NULL_HANDLE) {
    h->error = 1;
  }
  if (text != nullptr && status != TR_ABORTED && status != TR_END_OF_SESSION && status != TR_SHORT) {
    Log(status, text);
  }
  return status;
}

namespace {

std::string StepText(const char* step, const char* what, const char* who) {
  std::string t = step;
  t += ": ";
  t += what;
  if (who != nullptr) {
    t += " (";
    t += who;
    t += ")";
  }
  return t;
}

}  // namespace

namespace {

// Copies pending bytes into the parts; returns how many.
std::uint32_t TakePending(TrHandleRec* h, std::uint8_t* first, std::uint32_t firstLen, std::uint8_t* second,
                          std::uint32_t secondLen) {
  // pendingPos marks how far pending is used up, and first is filled before second. With 20 bytes
  // pending, a firstLen of 12 and a secondLen of 100, 12 and 8 are copied.
  const std::size_t avail = h->pending.size() - h->pendingPos;
  if (avail == 0) return 0;
  const std::uint8_t* src = h->pending.data() + h->pendingPos;
  const std::uint32_t a = static_cast<std::uint32_t>(std::min<std::size_t>(avail, firstLen));
  std::memcpy(first, src, a);
  std::uint32_t b = 0;
  if (second != nullptr) {
    b = static_cast<std::uint32_t>(std::min<std::size_t>(avail - a, secondLen));
    std::memcpy(second, src + a, b);
  }
  h->pendingPos += a + b;
  if (h->pendingPos == h->pending.size()) {
    h->pending.clear();
    h->pendingPos = 0;
  }
  return a + b;
}

// A read while a request is coming in waits no longer than the request has
// left; one that is already late still gets a moment for bytes already there.
TrTimeout RequestBound(const TrHandleRec* h, const TrTimeout& timeout) {
  if (!h->requestBounded) return timeout;
  const auto left =
      std::chrono::duration_cast<std::chrono::microseconds>(h->requestEnd - std::chrono::steady_clock::now())
          .count();
  // The floor of 1000 microseconds also keeps the result away from 0, which the test below treats
  // as no limit.
  const std::int64_t leftUs = std::max<std::int64_t>(left, 1000);
  const std::int64_t givenUs = static_cast<std::int64_t>(timeout.sec) * 1000000 + timeout.usec;
  // The shorter limit wins. With 30 s given and 2.5 s left the result is 2 and 500000; with 1 s
  // given, the caller's value stands.
  if (givenUs != 0 && givenUs <= leftUs) return timeout;
  return {static_cast<std::uint32_t>(leftUs / 1000000), static_cast<std::uint32_t>(leftUs % 1000000)};
}

}  // namespace

// Collects at least need bytes into first and then second, using up bytes put back by Unread
// before it reads the transport. As many as firstLen + secondLen may arrive, so the caller has to
// look at got; need must not exceed that sum.
[[nodiscard]] MV_Status Receive(TrHandleRec* h, void* first, std::uint32_t firstLen, void* second,
                                std::uint32_t secondLen, std::uint32_t need, std::uint32_t* got,
                                const TrTimeout& given, const char* step, const char* who) {
  auto* a = static_cast<std::uint8_t*>(first);
  auto* b = static_cast<std::uint8_t*>(second);
  std::uint32_t done = TakePending(h, a, firstLen, b, secondLen);
  MV_Status st = 0;
  if (done < need) {
    const TrTimeout timeout = RequestBound(h, given);
    std::uint32_t n = 0;
    if (done < firstLen) {
      st = h->io->ReadAtLeast(a + done, firstLen - done, b, secondLen, need - done, &n, timeout.sec, timeout.usec);
    } else {
      const std::uint32_t off = done - firstLen;
      st = h->io->ReadAtLeast(b + off, secondLen - off, nullptr, 0, need - done, &n, timeout.sec, timeout.usec);
    }
    done += n;
  }
  *got = done;
  // got is already set and counts on failure too; ReadTrHeader derives requestBegun from it.
  if (st != 0) {
    (void)TrSetSockErr(h, st);  // fails only on a null handle
    const char* what = st == SOCK_EOF ? "EOF returned by SocketRead" : "SocketRead";
    return Fail(h, st, StepText(step, what, who).c_str());
  }
  return 0;
}

// With need equal to len and no second part, nothing beyond len is asked for.
[[nodiscard]] MV_Status ReadAll(TrHandleRec* h, void* buffer, std::uint32_t len, const TrTimeout& timeout,
                                const char* step, const char* who) {
  std::uint32_t got = 0;
  return Receive(h, buffer, len, nullptr, 0, len, &got, timeout, step, who);
}

// Puts bytes that were read too early back at the front of the stream, ahead of anything still
// pending, because they came first. The used part is erased beforehand so that pendingPos can
// restart at 0. bytes must not point into pending, which is rearranged here; ReadTrHeader passes
// datbuf.
void Unread(TrHandleRec* h, const std::uint8_t* bytes, std::uint32_t len) {
  if (len == 0) return;
  h->pending.erase(h->pending.begin(), h->pending.begin() + static_cast<std::ptrdiff_t>(h->pendingPos));
  h->pending.insert(h->pending.begin(), bytes, bytes + len);
  h->pendingPos = 0;
}

[[nodiscard]] MV_Status WriteAll(TrHandleRec* h, const void* buffer, std::uint32_t len, const TrTimeout& timeout,
                                 const char* step, const char* who) {
  std::uint32_t n = len;
  MV_Status st = h->io->Write(buffer, &n, timeout.sec, timeout.usec);
  // A short write is a failure even if the transport reports success, as the peer would be left
  // waiting for the rest.
  if (st == 0 && n != len) st = SOCK_WRITE_FAIL;
  if (st != 0) {
    (void)TrSetSockErr(h, st);  // fails only on a null handle
    return Fail(h, st, StepText(step, "SocketWrite", who).c_str());
  }
  return 0;
}

// Finds a structure description and asks the registry only on a miss. System ids fill the static
// cache, which drops no entry; once it is full, further ones share the dynamic cache with the
// other ids. That cache is kept in order of last use. A failed GetStruct leaves both as they were.
[[nodiscard]] MV_Status UpdateCache(TrHandleRec* h, std::uint32_t structid, TrStructDesc* desc) {
  auto& sc = h->static_cache;
  const bool system = structid >= TR_SYSTEM_ID_FIRST && structid <= TR_SYSTEM_ID_LAST;
  if (system) {
    for (std::uint32_t i = 0; i < sc.count; ++i) {
      if (sc.slots[i].structid == structid) {
        *desc = sc.slots[i];
        return 0;
      }
    }
    if (sc.count < sc.capacity) {
      TrStructDesc d;
      MV_Status st = GetStruct(h->registry, structid, &d);
      if (st != 0) return Fail(h, st, "UpdateCache: GetStruct(static)");
      sc.slots[sc.count++] = d;
      *desc = d;
      return 0;
    }
  }
  auto& dc = h->dynamic_cache;
  for (std::uint32_t i = 0; i < dc.count; ++i) {
    if (dc.slots[i].structid == structid) {
      // Copied first, since the shift overwrites slot i. A hit on C in A B C gives C A B.
      TrStructDesc d = dc.slots[i];
      std::move_backward(dc.slots.begin(), dc.slots.begin() + i, dc.slots.begin() + i + 1);
      dc.slots[0] = d;
      *desc = d;
      return 0;
    }
  }
  TrStructDesc d;
  MV_Status st = GetStruct(h->registry, structid, &d);
  if (st != 0) return Fail(h, st, "UpdateCache: GetStruct(dynamic)");
  // With a capacity of 0 the subtraction below would wrap.
  if (dc.capacity == 0) {
    *desc = d;
    return 0;
  }
  // With 5 of 5 slots used, keep is 4, so the entry unused for longest is overwritten. With 3 of 5
  // used, all three are kept.
  const std::uint32_t keep = std::min<std::uint32_t>(dc.count, dc.capacity - 1u);
  std::move_backward(dc.slots.begin(), dc.slots.begin() + keep, dc.slots.begin() + keep + 1);
  dc.slots[0] = d;
  dc.count = static_cast<std::uint8_t>(keep + 1);
  *desc = d;
  return 0;
}

}  // namespace tr_detail

using namespace tr_detail;

// Fallback built on Read. It asks for no more than need, so nothing is taken ahead: a need of 1
// with a firstLen of 12 reads one byte. The time-out applies to each Read anew, and got holds the
// progress when one fails.
[[nodiscard]] MV_Status TrIo::ReadAtLeast(void* first, std::uint32_t firstLen, void* second,
                                          std::uint32_t secondLen, std::uint32_t need, std::uint32_t* got,
                                          std::uint32_t sec, std::uint32_t usec) {
  *got = 0;
  while (*got < need) {
    std::uint8_t* dst;
    std::uint32_t room;
    if (*got < firstLen) {
      dst = static_cast<std::uint8_t*>(first) + *got;
      room = std::min(firstLen, need) - *got;
    } else {
      dst = static_cast<std::uint8_t*>(second) + (*got - firstLen);
      room = std::min(need - *got, secondLen - (*got - firstLen));
    }
    std::uint32_t n = room;
    MV_Status st = Read(dst, &n, sec, usec);
    // A read that brings nothing and reports nothing would spin for ever.
    if (st == 0 && n == 0) st = SOCK_EOF;
    if (st != 0) return st;
    *got += n;
  }
  return 0;
}

namespace {

// The transport descriptor as the handle's byte stream.
class TrnIo final : public TrIo {
 public:
  // The descriptor is borrowed: no destructor here closes it, and it has to stay valid as long as
  // the handle uses it.
  explicit TrnIo(TrnDesc* desc) : desc_(desc) {}
  [[nodiscard]] MV_Status Read(void* buffer, std::uint32_t* len, std::uint32_t sec, std::uint32_t usec) override {
    return TrnDescRead(desc_, buffer, len, sec, usec);
  }
  [[nodiscard]] MV_Status ReadAtLeast(void* first, std::uint32_t firstLen, void* second, std::uint32_t secondLen,
                                      std::uint32_t need, std::uint32_t* got, std::uint32_t sec,
                                      std::uint32_t usec) override {
    return TrnDescReadAtLeast(desc_, first, firstLen, second, secondLen, need, got, sec, usec);
  }
  [[nodiscard]] MV_Status Write(const void* buffer, std::uint32_t* len, std::uint32_t sec,
                                std::uint32_t usec) override {
    return TrnDescWrite(desc_, buffer, len, sec, usec);
  }
  [[nodiscard]] MV_Status SendFd(std::int32_t handle, std::uint32_t sec, std::uint32_t usec) override {
    return fd_DescSend(desc_, handle, TRN_HANDLE_SOCKET, sec, usec);
  }
  [[nodiscard]] MV_Status RecvFd(std::int32_t* handle, std::uint32_t sec, std::uint32_t usec) override {
    std::uint8_t kind = 0;
    return fd_DescRecv(desc_, handle, &kind, sec, usec);
  }

 private:
  TrnDesc* desc_;
};

// The agreed block size. A peer's value is checked against this side's
// limits: a block smaller than the largest structure cannot carry a
// structure across its end, and an answer larger than the proposal would
// size the message buffer from the peer's word.
[[nodiscard]] MV_Status DoTrHandShake(TrHandleRec* h, std::uint32_t proposal, std::uint32_t minimum,
                                      std::uint32_t* agreed) {
  // MASTER sends its proposal and reads an answer; SLAVE reads first and answers with the smaller
  // of the two sizes. With 8192 proposed and 4096 here, both sides end up with 4096. wrkbuf serves
  // both directions, so a value is decoded before the buffer is reused.
  std::uint8_t* w = h->wrkbuf;
  const std::uint32_t floor = std::max(minimum, h->ovrflosiz);
  if (h->sm_mode == TR_MASTER) {
    pl::put_be32(w, proposal);
    MV_Status st = WriteAll(h, w, TR_HANDSHAKE_SIZE, h->send_timeout, "DoTrHandShake", "MASTER");
    if (st != 0) return st;
    st = ReadAll(h, w, TR_HANDSHAKE_SIZE, h->recv_timeout, "DoTrHandShake", "MASTER");
    if (st != 0) return st;
    const std::uint32_t answer = pl::get_be32(w);
    if (answer > proposal || answer < floor) {
      return Fail(h, TR_BAD_BLOCKSIZE, "DoTrHandShake: bad block size (MASTER)");
    }
    *agreed = answer;
    return 0;
  }
  MV_Status st = ReadAll(h, w, TR_HANDSHAKE_SIZE, h->recv_timeout, "DoTrHandShake", "SLAVE");
  if (st != 0) return st;
  const std::uint32_t peer = pl::get_be32(w);
  if (peer < floor) {
    // Answer 0, which no client accepts, so the refusal is seen at once.
    pl::put_be32(w, 0);
    std::uint32_t n = TR_HANDSHAKE_SIZE;
    (void)h->io->Write(w, &n, h->send_timeout.sec, h->send_timeout.usec);  // the refusal below is reported
    return Fail(h, TR_BAD_BLOCKSIZE, "DoTrHandShake: bad block size (SLAVE)");
  }
  // Not below floor, because OpenTrCommon has checked that this side's proposal is at least
  // min_blocksiz and that min_blocksiz covers ovrflosiz.
  const std::uint32_t answer = std::min(peer, proposal);
  pl::put_be32(w, answer);
  st = WriteAll(h, w, TR_HANDSHAKE_SIZE, h->send_timeout, "DoTrHandShake", "SLAVE");
  if (st != 0) return st;
  *agreed = answer;
  return 0;
}

// Sets up registry, caches, work buffer, handshake and message buffer. The message buffer comes
// last because the handshake decides its size. The target of trh must be TR_NULL on entry and is
// set only when everything has succeeded. owned is null when the caller keeps the stream.
[[nodiscard]] MV_Status OpenTrCommon(TrHandle* trh, TrStructTableFn callback, TrIo* io,
                                     std::unique_ptr<TrIo> owned, TrnDesc* sfd, std::uint32_t protocol,
                                     const TrParams* params, std::uint32_t mode) {
  if (trh == nullptr) return Fail(nullptr, TR_NULL_HANDLE, "OpenTr: trh is NULL");
  if (*trh != TR_NULL) return Fail(nullptr, TR_NOT_NULL, "OpenTr: trh is not TR_NULL");

  MV_ListHandle registry = nullptr;
  std::uint32_t ovrflosiz = 0;
  MV_Status st = EnableStruct(callback, &registry, &ovrflosiz);
  if (st != 0) {
    Log(st, "OpenTr: EnableStruct");
    return st;
  }
  auto fail = [&](MV_Status s, const char* text) {
    if (registry != nullptr) (void)DisableStruct(&registry);  // the failure above is the one reported
    if (text != nullptr) Log(s, text);
    return s;
  };

  // Requires min <= def <= max and a smallest block of at least ovrflosiz bytes, so that a
  // structure spans two blocks at most.
  if (params == nullptr || params->min_blocksiz > params->def_blocksiz ||
      params->def_blocksiz > params->max_blocksiz || ovrflosiz > params->min_blocksiz) {
    return fail(TR_BAD_SYSTEM_BLOCKSIZE, "OpenTr: bad system block size");
  }
  const bool noHandshake = (mode & TR_NO_HANDSHAKE) != 0;
  const std::uint32_t smMode = mode & ~TR_NO_HANDSHAKE;
  const std::uint32_t requested = params->blocksiz;
  // Without a handshake no size can be agreed, so 0 is refused and only ovrflosiz sets a lower
  // limit. With one, 0 stands for def_blocksiz.
  if (noHandshake ? (requested == 0 || requested < ovrflosiz)
                  : (requested != 0 && (requested < params->min_blocksiz || requested > params->max_blocksiz))) {
    return fail(TR_BAD_BLOCKSIZE, "OpenTr: bad block size");
  }
  if (smMode != TR_MASTER && smMode != TR_SLAVE) return fail(TR_BAD_MODE, "OpenTr: bad MODE argument");

  auto* h = new (std::nothrow) TrHandleRec;
  if (h == nullptr) return fail(TR_NOMEM, "OpenTr: malloc (trh)");
  auto freeHandle = [&](MV_Status s, const char* text) {
    delete h;
    return fail(s, text);
  };
  h->registry = registry;
  const std::uint8_t staticCap = params->static_cache != 0 ? params->static_cache : 10;
  const std::uint8_t dynamicCap = params->dynamic_cache != 0 ? params->dynamic_cache : 5;
  try {
    h->static_cache.slots.resize(staticCap + 1u);
  } catch (const std::bad_alloc&) {
    return freeHandle(TR_NOMEM, "OpenTr: calloc (static cache)");
  }
  h->static_cache.capacity = staticCap;
  try {
    h->dynamic_cache.slots.resize(dynamicCap + 1u);
  } catch (const std::bad_alloc&) {
    return freeHandle(TR_NOMEM, "OpenTr: calloc (dynamic cache)");
  }
  h->dynamic_cache.capacity = dynamicCap;

  std::uint32_t ackSiz = 0;
  std::uint32_t headerSiz = 0;
  std::uint32_t handshakeSiz = 0;
  // These lookups run through UpdateCache, so the registry and both caches have to be in place by
  // now.
  if ((st = GetTrStructSiz(h, I_ACK, &ackSiz)) != 0) return freeHandle(st, "OpenTr: GetTrStructSiz(I_ACK)");
  if ((st = GetTrStructSiz(h, I_HEADER, &headerSiz)) != 0) {
    return freeHandle(st, "OpenTr: GetTrStructSiz(I_HEADER)");
  }
  if ((st = GetTrStructSiz(h, I_HANDSHAKE, &handshakeSiz)) != 0) {
    return freeHandle(st, "OpenTr: GetTrStructSiz(I_HANDSHAKE)");
  }
  try {
    // One buffer serves acknowledgements, headers and the handshake, so the largest decides.
    // TR_HEADER_SIZE is a lower bound because ReadTrHeader may read that many bytes, whatever the
    // table says.
    h->workbuf.resize(std::max({ackSiz, headerSiz, handshakeSiz, TR_HEADER_SIZE}));
  } catch (const std::bad_alloc&) {
    return freeHandle(TR_NOMEM, "OpenTr: malloc (wrkbuf)");
  }
  h->wrkbuf = h->workbuf.data();

  h->protocol = protocol;
  h->sfd = sfd;
  h->io = io;
  h->ownedIo = std::move(owned);
  h->ovrflosiz = ovrflosiz;
  h->sm_mode = smMode;
  h->send_timeout = {params->send_timeout, 0};
  h->recv_timeout = {params->recv_timeout, 0};

  std::uint32_t blocksiz = requested;
  if (!noHandshake) {
    // The handshake waits on the peer, and the end of the calling thread may
    // unwind it from there: the handle is not left behind then either.
    struct FreedOnUnwind {
      TrHandleRec* h;
      ~FreedOnUnwind() {
        if (h == nullptr) return;
        if (h->registry != nullptr) (void)DisableStruct(&h->registry);
        delete h;
      }
    } unwinding{h};
    const std::uint32_t proposal = requested != 0 ? requested : params->def_blocksiz;
    st = DoTrHandShake(h, proposal, params->min_blocksiz, &blocksiz);
    // Disarmed once the handshake has returned. Otherwise freeHandle would delete the handle a
    // second time, or a successful open would hand out a deleted one.
    unwinding.h = nullptr;
    if (st != 0) return freeHandle(st, "OpenTr: DoTrHandShake");
  }

  // 64-bit sizes: the sum of 32-bit parts cannot wrap.
  const std::size_t total = std::size_t{TR_HEADER_SIZE} + 2 * std::size_t{ovrflosiz} + blocksiz;
  try {
    h->msgbuf.resize(total);
  } catch (const std::bad_alloc&) {
    return freeHandle(TR_NOMEM, "OpenTr: malloc (headbuf)");
  } catch (const std::length_error&) {
    return freeHandle(TR_NOMEM, "OpenTr: malloc (headbuf)");
  }
  // headbuf, datbuf and curpos point into msgbuf, so it must not be resized while the handle is in
  // use.
  h->headbuf = h->msgbuf.data();
  h->datbuf = h->headbuf + TR_HEADER_SIZE + ovrflosiz;
  h->curpos = h->datbuf;
  h->blocksiz = blocksiz;
  h->sockerr = 0;
  h->trcode = 0;
  h->error = 0;
  h->rw_mode = TR_WRITE;
  *trh = h;
  return 0;
}

}  // namespace

// Wraps the descriptor in a TrnIo that the handle owns. If opening fails the wrapper is destroyed,
// but the descriptor stays with the caller.
[[nodiscard]] MV_Status OpenTr(TrHandle* trh, TrStructTableFn callback, TrnDesc* sfd, std::uint32_t protocol,
                               const TrParams* params, std::uint32_t mode) {
  std::unique_ptr<TrIo> io(new (std::nothrow) TrnIo(sfd));
  if (io == nullptr) return Fail(nullptr, TR_NOMEM, "OpenTr: malloc (trh)");
  // Taken before the move: the order in which arguments are evaluated is not fixed, and get could
  // find io empty.
  TrIo* raw = io.get();
  return OpenTrCommon(trh, callback, raw, std::move(io), sfd, protocol, params, mode);
}

// The stream is borrowed, so the caller has to keep io alive until the handle is closed.
[[nodiscard]] MV_Status OpenTrIo(TrHandle* trh, TrStructTableFn callback, TrIo* io, std::uint32_t protocol,
                                 const TrParams* params, std::uint32_t mode) {
  return OpenTrCommon(trh, callback, io, nullptr, nullptr, protocol, params, mode);
}

// Frees the handle without a word to the peer. It is deleted and set to TR_NULL even if
// DisableStruct fails; that status is only passed on.
[[nodiscard]] MV_Status CloseTrLite(TrHandle* trh) {
  if (trh == nullptr || *trh == TR_NULL) {
    return Fail(nullptr, TR_NULL_HANDLE, "CloseTrLite: *trh_ptr is TR_NULL");
  }
  TrHandleRec* h = *trh;
  MV_Status result = 0;
  if (h->registry != nullptr) result = DisableStruct(&h->registry);
  delete h;
  *trh = TR_NULL;
  return result;
}

// Aborts what is unfinished, lets a MASTER send TRCODE_CLOSE, then frees the handle whatever came
// of it. With error set on entry, neither message is sent.
[[nodiscard]] MV_Status CloseTr(TrHandle* trh) {
  if (trh == nullptr || *trh == TR_NULL) return Fail(nullptr, TR_NULL_HANDLE, "CloseTr: *trh_ptr is TR_NULL");
  TrHandleRec* h = *trh;
  MV_Status result = 0;
  if (h->error == 0 && h->trcode != 0) {
    // A transaction is finished for a SLAVE when the response is fully written, for a MASTER when
    // it is fully read. In other states something is still owed between the two sides.
    const bool complete = h->sm_mode == TR_SLAVE ? (h->rw_mode == TR_WRITE && h->datleft == 0)
                                                 : (h->rw_mode == TR_READ && h->datleft == 0);
    if (!complete) {
      MV_Status st = AbortTr(h);
      if (st == TR_ABORTED) {
        result = TR_ABORTED;
      } else {
        Log(st, "CloseTr: Abort");
        result = st;
      }
    }
  }
  // Tested again because a failed AbortTr sets error, and TRCODE_CLOSE is then left out.
  if (h->error == 0 && h->sm_mode == TR_MASTER) {
    h->trcode = 0;
    const TrHeader close{TRCODE_CLOSE, 0, 0};
    MV_Status st = PutTrRequest(h, &close);
    if (st != TR_END_OF_SESSION && st != 0) {
      Log(st, "CloseTr: PutTrRequest");
      // The first real failure is kept; TR_ABORTED gives way to one.
      if (result == 0 || result == TR_ABORTED) result = st;
    }
  }
  MV_Status st = CloseTrLite(trh);
  if (st != 0 && (result == 0 || result == TR_ABORTED)) result = st;
  return result;
}

[[nodiscard]] MV_Status GetTrStructInfo(TrHandle trh, std::uint32_t structid, TrStructDesc* desc) {
  if (trh == TR_NULL) return Fail(nullptr, TR_NULL_HANDLE, "GetTrStructInfo: trh is NULL");
  if (desc == nullptr) return Fail(trh, TR_STRUCT_DESC_NULL, "GetTrStructInfo: sdp is NULL");
  return UpdateCache(trh, structid, desc);
}

[[nodiscard]] MV_Status GetTrStructSiz(TrHandle trh, std::uint32_t structid, std::uint32_t* packsiz) {
  *packsiz = 0;
  TrStructDesc d;
  MV_Status st = GetTrStructInfo(trh, structid, &d);
  if (st == 0) *packsiz = d.packsiz;
  return st;
}

[[nodiscard]] MV_Status GetTrStructData(TrHandle trh, std::uint32_t structid, std::uint32_t* packsiz,
                                        std::uint32_t* hostsiz, const char** format) {
  *packsiz = 0;
  *hostsiz = 0;
  *format = nullptr;
  TrStructDesc d;
  MV_Status st = GetTrStructInfo(trh, structid, &d);
  if (st != 0) return st;
  *packsiz = d.packsiz;
  *hostsiz = d.hostsiz;
  *format = d.format;
  return 0;
}

// A null string counts 2 bytes, any other its length plus 3, so abc gives 6.
[[nodiscard]] MV_Status GetTrStringSiz(TrHandle trh, const char* s, std::uint32_t* size) {
  *size = 0;
  if (trh == TR_NULL) return Fail(nullptr, TR_NULL_HANDLE, "GetTrStringSiz: trh is NULL");
  *size = s == nullptr ? 2u : static_cast<std::uint32_t>(std::strlen(s)) + 3u;
  return 0;
}

// Keeps only the listed transport failures; another status resets sockerr to 0. Successful reads
// and writes do not call this, so an older failure stays visible after them.
[[nodiscard]] MV_Status TrSetSockErr(TrHandle trh, MV_Status transportStatus) {
  if (trh == TR_NULL) return TR_NULL_HANDLE;
  switch (transportStatus) {
    case SOCK_EOF:
    case SOCK_READ_FAIL:
    case SOCK_WRITE_FAIL:
    case SOCK_SELECT_FAIL:
    case SOCK_FD_ACK_FAIL:
    case SOCK_FD_SEND_FAIL:
    case SOCK_WRITE_TIMEOUT:
    case SOCK_READ_TIMEOUT: trh->sockerr = transportStatus; break;
    default: trh->sockerr = 0;
  }
  return 0;
}

[[nodiscard]] MV_Status GetTrSockErr(TrHandle trh) { return trh == TR_NULL ? TR_NULL_HANDLE : trh->sockerr; }

// Tells a MASTER whether PutTrRequest would accept a new request: 0 when no transaction is open or
// its response is read completely. It bypasses Fail, so asking neither logs nor marks the handle.
[[nodiscard]] MV_Status GetTrState(TrHandle trh) {
  if (trh == TR_NULL) return TR_NULL_HANDLE;
  if (trh->sm_mode == TR_SLAVE) return TR_NOT_MASTER;
  if (trh->trcode == 0) return 0;
  if (trh->rw_mode == TR_READ) return trh->datleft == 0 ? MV_Status{0} : MV_Status{TR_DATA_LEFT};
  return TR_IN_WRITE;
}
