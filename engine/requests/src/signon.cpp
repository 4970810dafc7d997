// Sign-on and session requests: base open and close, sign-on, the acting
// item, the node's sessions, item passwords, the propagation operator's
// password, time zones and result-set deletion.

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/log.h"
#include "caldb/security.h"
#include "caldb/sessions.h"
#include "caldb/items.h"
#include "caldb/status.h"
#include "protocol/kal_structs.h"
#include "requests/engine.h"
#include "host/kal_engine.h"
#include "session_internal.h"
#include "stats.h"

namespace {

constexpr std::uint32_t kPasswordSize = 2048;

// A text the transport allocated for a field, freed with the request.
struct AllocatedText {
  char* text = nullptr;
  AllocatedText() = default;
  AllocatedText(const AllocatedText&) = delete;
  AllocatedText& operator=(const AllocatedText&) = delete;
  ~AllocatedText() { std::free(text); }
};

// The item that signed on, for the statistics report.
void RecordSignOn(SessionContext& ctx) {
  SessionStats* stats = KalEngineSession().stats;
  if (stats == nullptr) return;
  kalvor::ItemRec rec{};
  rec.xItemId = ctx.signedOnItem;
  (void)db_ItemRecGet(ctx, ctx.signedOnItem, &rec);  // the id alone still names it
  StatsSignOnSet(stats, rec);
}

}  // namespace

namespace {

// The pipe is open to every local user, and loopback TCP as well: only the
// engine's own user (the services) and root are trusted locally.
bool TrustedLocalPeer(const TrnDesc* conn) { return TrnTrustedLocalPeer(conn); }

}  // namespace

bool ZwPasswordAllowed(SessionContext& ctx, const TrnDesc* conn) {
  if (conn == nullptr) return false;
  if (conn->kind == DESC_PIPE) return TrustedLocalPeer(conn);
  if (conn->kind != DESC_ISOCKET || ctx.clientAddress == KAL_NO_CLIENT_ADDRESS) return false;
  // Another node's engine asks for it before signing on here as ZWSOP; its
  // host is known from the node's TCP remote-node record.
  if (!ctx.baseOpen) return false;
  bool remote = false;
  // A failure to read the nodes is logged there and lets nobody in.
  return db_ClientIsRemoteNodeHost(ctx, &remote) == 0 && remote;
}

void EngineBaseRelease(SessionContext& ctx) {
  if (ctx.baseOpen) {
    const MV_Status st = db_SchedBaseClose(ctx);
    if (st != 0) WriteErrLog(ENG_SESSION_LOG, st, "AppClose: db_SchedBaseClose");
  }
  if (ctx.task != nullptr && ctx.task->context != nullptr) (void)zvx_d_close(ctx.task);  // logged there
}

MV_Status TR_dbSchedBaseOpen(Exchange& ex) {
  KalU32 mode{};
  KalU16 node{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_NODEID, &node), TrGetEnd()};
  return Serve(
      ex, {}, fields, [&](SessionContext& ctx) { return db_SchedBaseOpen(ctx, mode.value, &node.value); },
      [&](MV_Status st) -> MV_Status {
        if (st != 0) node.value = 0;
        const MV_Status sent = Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_NODEID, &node));
        if (st == CAL_TOO_MANY_ADDR_LOGONS) return ENG_END_SESSION_BASEOPEN;
        return sent;
      });
}

MV_Status TR_dbSchedBaseClose(Exchange& ex) {
  const TrGetItem fields[] = {TrGetEnd()};
  return Serve(ex, {}, fields, [](SessionContext& ctx) { return db_SchedBaseClose(ctx); });
}

MV_Status TR_dbSchedBaseOpenForItem(Exchange& ex) {
  KalXItemId item{};
  AllocatedText password;
  KalU32 flags{};
  const TrGetItem fields[] = {TrGetStruct(I_XITEMID, &item), TrGetAllocString(&password.text),
                              TrGetStruct(I_MODE, &flags), TrGetEnd()};
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) {
        ctx.trustedLocalPeer = TrustedLocalPeer(ex.Connection());
        const MV_Status st = db_SchedBaseOpenForItem(ctx, ItemOf(item), password.text, flags.value);
        if (st == 0) RecordSignOn(ctx);
        return st;
      },
      [&](MV_Status st) -> MV_Status {
        const MV_Status sent = Answer(ex, TrPutStruct<I_ERRCODE>(&st));
        if (st == CAL_TOO_MANY_USER_LOGONS) return ENG_END_SESSION_SIGNON;
        return sent;
      });
}

MV_Status TR_dbSetDeleteById(Exchange& ex) {
  KalU32 mode{};
  KalU32 setId{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_SETID, &setId), TrGetEnd()};
  return Serve(ex, {}, fields,
               [&](SessionContext& ctx) { return db_SetDeleteById(ctx, mode.value, setId.value); });
}

// The item password requests: mode, item, up to two passwords (2048 bytes
// each) and a byte in; the status and, for the reading ones, a byte out.

namespace {

// The answer when the password buffers could not be had: the request
// drained, the generic failure and, where the answer carries one, a zero byte.
MV_Status NoPasswordBuffer(Exchange& ex, bool byteOut) {
  static const MV_Status failed = CAL_FAILED;
  static const KalU8 none{0};
  const TrPutItem zeroed[] = {TrPutStruct<I_ERRCODE>(&failed), byteOut ? TrPutStruct(I_FLAG, &none) : TrPutEnd(),
                              TrPutEnd()};
  return NoMemory(ex, zeroed);
}

// The answer of the requests that read a byte: the status and the byte, 0
// unless the reading succeeded.
auto ByteAnswer(Exchange& ex, KalU8& out) {
  return [&ex, &out](MV_Status st) {
    if (st != 0) out.value = 0;
    return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_FLAG, &out));
  };
}

}  // namespace

MV_Status TR_dbItemPassWordChange(Exchange& ex) {
  const std::unique_ptr<char[]> old = TextBuffer(kPasswordSize);
  const std::unique_ptr<char[]> changed = TextBuffer(kPasswordSize);
  if (!old || !changed) return NoPasswordBuffer(ex, false);
  KalU32 mode{};
  KalXItemId item{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XITEMID, &item),
                              TrGetString(old.get(), kPasswordSize), TrGetString(changed.get(), kPasswordSize),
                              TrGetEnd()};
  return Serve(ex, {}, fields, [&](SessionContext& ctx) {
    return db_ItemPassWordChange(ctx, mode.value, ItemOf(item), old.get(), changed.get());
  });
}

MV_Status TR_dbItemPassWordValid(Exchange& ex) {
  const std::unique_ptr<char[]> password = TextBuffer(kPasswordSize);
  if (!password) return NoPasswordBuffer(ex, true);
  KalU32 mode{};
  KalXItemId item{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XITEMID, &item),
                              TrGetString(password.get(), kPasswordSize), TrGetEnd()};
  KalU8 valid{0};
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) {
        return db_ItemPassWordValid(ctx, mode.value, ItemOf(item), password.get(), &valid.value);
      },
      ByteAnswer(ex, valid));
}

MV_Status TR_dbItemPassWordRequired(Exchange& ex) {
  KalU32 mode{};
  KalXItemId item{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XITEMID, &item), TrGetEnd()};
  KalU8 required{0};
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) { return db_ItemPassWordRequired(ctx, mode.value, ItemOf(item), &required.value); },
      ByteAnswer(ex, required));
}

MV_Status TR_dbItemPassWordSetNotRequired(Exchange& ex) {
  const std::unique_ptr<char[]> password = TextBuffer(kPasswordSize);
  if (!password) return NoPasswordBuffer(ex, false);
  KalU32 mode{};
  KalXItemId item{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XITEMID, &item),
                              TrGetString(password.get(), kPasswordSize), TrGetEnd()};
  return Serve(ex, {}, fields, [&](SessionContext& ctx) {
    return db_ItemPassWordSetNotRequired(ctx, mode.value, ItemOf(item), password.get());
  });
}

MV_Status TR_dbItemPassWordChgSysopCanSet(Exchange& ex) {
  const std::unique_ptr<char[]> password = TextBuffer(kPasswordSize);
  if (!password) return NoPasswordBuffer(ex, false);
  KalU32 mode{};
  KalXItemId item{};
  KalU8 value{0};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XITEMID, &item),
                              TrGetString(password.get(), kPasswordSize), TrGetStruct(I_FLAG, &value), TrGetEnd()};
  return Serve(ex, {}, fields, [&](SessionContext& ctx) {
    return db_ItemPassWordChgSysopCanSet(ctx, mode.value, ItemOf(item), password.get(), value.value);
  });
}

MV_Status TR_dbItemPassWordChgSysopCanGet(Exchange& ex) {
  KalU32 mode{};
  KalXItemId item{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XITEMID, &item), TrGetEnd()};
  KalU8 value{0};
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) {
        return db_ItemPassWordChgSysopCanGet(ctx, mode.value, ItemOf(item), &value.value);
      },
      ByteAnswer(ex, value));
}

MV_Status TR_dbZWPassWordGet(Exchange& ex) {
  std::unique_ptr<char[]> text = TextBuffer(kPasswordSize);
  if (!text) {
    static const MV_Status failed = CAL_FAILED;
    const TrPutItem zeroed[] = {TrPutStruct<I_ERRCODE>(&failed), TrPutString(nullptr), TrPutEnd()};
    return NoMemory(ex, zeroed);
  }
  KalU32 mode{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetEnd()};
  // CAL_NO_RIGHT: a caller refused here (the reading itself never answers it).
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) -> MV_Status {
        if (!ZwPasswordAllowed(ctx, ex.Connection())) {
          const std::string dotted = ClientAddressDotted(ctx);  // the text only names the caller in the log
          WriteErrLogFormat(ENG_HANDLER_LOG, "%s: refused to %s", ex.Name(), dotted.c_str());
          return CAL_NO_RIGHT;
        }
        std::uint8_t stored[16] = {};
        const MV_Status st = db_ZWPassWordGet(ctx, mode.value, stored);
        std::memcpy(text.get(), stored, sizeof stored);
        text[sizeof stored] = 0;
        std::memset(stored, 0, sizeof stored);
        return st;
      },
      [&](MV_Status st) {
        const MV_Status sent =
            Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutString(st == 0 ? text.get() : nullptr));
        std::memset(text.get(), 0, kPasswordSize);
        return sent;
      });
}

MV_Status TR_dbWorkOnBehalfOf(Exchange& ex) {
  KalU32 mode{};
  KalXItemId item{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XITEMID, &item), TrGetEnd()};
  return Serve(ex, {}, fields,
               [&](SessionContext& ctx) { return db_WorkOnBehalfOf(ctx, mode.value, ItemOf(item)); });
}

MV_Status TR_dbTimeZoneForItemGet(Exchange& ex) {
  KalU32 mode{};
  KalXItemId item{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XITEMID, &item), TrGetEnd()};
  char nodeZone[kTimeZoneNameSize] = {}, itemZone[kTimeZoneNameSize] = {};
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) {
        return db_TimeZoneForItemGet(ctx, mode.value, ItemOf(item), nodeZone, itemZone);
      },
      [&](MV_Status st) {
        if (st == CAL_NO_TIMEZONE) std::memcpy(itemZone, nodeZone, sizeof itemZone);
        if (ex.Code() == 395) {
          const TrPutItem items[] = {TrPutStruct<I_ERRCODE>(&st), TrPutString(nodeZone), TrPutEnd()};
          return AnswerItems(ex, items, "PutTrResponseVarg(1)");
        }
        const TrPutItem items[] = {TrPutStruct<I_ERRCODE>(&st), TrPutString(nodeZone), TrPutString(itemZone),
                                   TrPutEnd()};
        return AnswerItems(ex, items, "PutTrResponseVarg(2)");
      });
}

// The session list hands item records over in their wire host form, which has
// the record's layout.
static_assert(sizeof(KalItem) == sizeof(kalvor::ItemRec));
static_assert(offsetof(KalItem, passWord) == offsetof(kalvor::ItemRec, PassWord));
static_assert(offsetof(KalItem, personalDirectory) == offsetof(kalvor::ItemRec, personalDirectory));

namespace {

KalSessionInfo Sendable(const SessionInfo& info) {
  KalSessionInfo out{};
  out.sessionId = info.sessionId;
  out.clientAddress = info.clientAddress;
  out.opened = info.opened;
  out.lastRequest = info.lastRequest;
  std::memcpy(out.hostName, info.hostName, sizeof out.hostName);
  out.item = SameLayout<KalItem>(info.item);
  return out;
}

}  // namespace

MV_Status TR_dbSessionsInfoGet(Exchange& ex) {
  KalU32 mode{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetEnd()};
  MV_ListHandle list = nullptr;
  struct ListGuard {
    MV_ListHandle* l;
    ~ListGuard() {
      if (*l != nullptr) (void)MV_ListDestroy(l);  // the answer is what the caller sees
    }
  } guard{&list};
  std::uint32_t count = 0;
  bool noList = false;  // the list could not be made: the generic failure, logged here
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) -> MV_Status {
        if (MV_ListCreate(&list, sizeof(SessionInfo), 0, MV_LIST_NODATA, nullptr, nullptr) != 0) {
          WriteErrLog(ENG_HANDLER_LOG, CAL_FAILED, Step(ex.Name(), "MV_ListCreate").c_str());
          noList = true;
          return 0;  // the operation did not run: nothing to classify
        }
        return db_SessionsInfoGet(ctx, mode.value, list, &count);
      },
      [&](MV_Status st) -> MV_Status {
        if (noList) st = CAL_FAILED;
        if (st != 0) count = 0;
        SizedReply reply(ex);
        reply.Item(I_ERRCODE, &st);
        reply.Item(I_U32, &count);
        reply.Elements(I_SESSIONINFO, count, [&](std::uint32_t i) {
          SessionInfo info{};
          const MV_Status g = i == 0 ? MV_ListGetFirst(list, &info, nullptr)
                                     : MV_ListGetNext(list, &info, nullptr);
          if (g != 0) return g;
          const KalSessionInfo wire = Sendable(info);
          return reply.Put(TrPutStruct(I_SESSIONINFO, &wire));
        });
        return reply.Send();
      });
}
