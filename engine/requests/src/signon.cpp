// Sign-on and session requests: base open and close, sign-on, the acting
// item, the node's sessions, item passwords, the propagation operator's
// password, time zones and result-set deletion.

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/log.h"
#include "caldb/passwords.h"
#include "caldb/enginetasks.h"
#include "caldb/remotenode.h"
#include "caldb/resultsets.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "pl/ipc.h"
#include "protocol/kal_structs.h"
#include "requests/engine.h"
#include "host/kal_engine.h"
#include "session_internal.h"
#include "stats.h"

namespace {

constexpr std::uint32_t kPasswordSize = 2048;

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// The item that signed on, for the statistics report.
void RecordSignOn(SessionContext& ctx) {
  if (ctx.stats == nullptr) return;
  kalvor::ItemRec rec{};
  rec.xItemId = ctx.signedOnItem;
  (void)db_ItemRecGet(ctx, ctx.signedOnItem, &rec);  // the id alone still names it
  StatsSignOnSet(ctx.stats, rec);
}

}  // namespace

bool ZwPasswordAllowed(SessionContext& ctx, const TrnDesc* conn) {
  if (conn == nullptr) return false;
  // The pipe is open to every local user, and loopback TCP as well: only
  // the engine's own user (the services) and root are trusted locally.
  if (conn->kind == DESC_PIPE)
    return conn->peerUid >= 0 && pl::uid_is_own_or_root(static_cast<std::uint32_t>(conn->peerUid));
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

MV_Status TR_dbSchedBaseOpen(TrHandle trh) {
  static constexpr const char* kName = "TR_dbSchedBaseOpen";
  KalU32 mode{};
  KalU16 node{};
  MV_Status st = ReadFields(trh, kName, TrGetStruct(I_MODE, &mode), TrGetStruct(I_NODEID, &node));
  if (st != 0 && st != ENG_STRING_TOO_LONG) return st;
  if (st == 0) {
    static const MV_Status kExpected[] = {0,
                                          CAL_BASE_ALREADY_OPEN,
                                          CAL_BAD_MODE,
                                          CAL_DB_UNAVAILABLE,
                                          CAL_NODE_NOT_SERVED,
                                          CAL_HOSTNODE_MISMATCH,
                                          CAL_DB_VERSION_DIFFERS,
                                          CAL_NODE_AMBIGUOUS,
                                          CAL_TOO_MANY_ADDR_LOGONS,
                                          CAL_DB_VERSION_UNKNOWN};
    st = Classify(db_SchedBaseOpen(Ctx(trh), mode.value, &node.value), kExpected, kName, "db_SchedBaseOpen");
  }
  if (st != 0) node.value = 0;
  const MV_Status sent = Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_NODEID, &node));
  if (st == CAL_TOO_MANY_ADDR_LOGONS) return ENG_END_SESSION_BASEOPEN;
  return sent;
}

MV_Status TR_dbSchedBaseClose(TrHandle trh) {
  static constexpr const char* kName = "TR_dbSchedBaseClose";
  static const MV_Status kExpected[] = {0, CAL_BASE_NOT_OPEN};
  MV_Status st = Classify(db_SchedBaseClose(Ctx(trh)), kExpected, kName, "db_SchedBaseClose");
  return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st));
}

MV_Status TR_dbSchedBaseOpenForItem(TrHandle trh) {
  static constexpr const char* kName = "TR_dbSchedBaseOpenForItem";
  KalXItemId item{};
  KalU32 flags{};
  char* raw = nullptr;
  MV_Status st =
      ReadFields(trh, kName, TrGetStruct(I_XITEMID, &item), TrGetAllocString(&raw), TrGetStruct(I_MODE, &flags));
  std::unique_ptr<char, FreeDeleter> password(raw);
  if (st != 0 && st != ENG_STRING_TOO_LONG) return st;
  SessionContext& ctx = Ctx(trh);
  if (st == 0) {
    static const MV_Status kExpected[] = {0,
                                          CAL_BASE_NOT_OPEN,
                                          CAL_BAD_MODE,
                                          CAL_ITEM_NOT_FOUND,
                                          CAL_ITEM_OTHER_NODE,
                                          CAL_NO_RIGHT,
                                          CAL_BAD_PASSWORD_TEXT,
                                          CAL_TOO_MANY_USER_LOGONS,
                                          CAL_NO_CHECK_VALUE};
    st = Classify(db_SchedBaseOpenForItem(ctx, ItemOf(item), password.get(), flags.value), kExpected, kName,
                  "db_SchedBaseOpenForItem");
    if (st == 0) RecordSignOn(ctx);
  }
  const MV_Status sent = Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st));
  if (st == CAL_TOO_MANY_USER_LOGONS) return ENG_END_SESSION_SIGNON;
  return sent;
}

MV_Status TR_dbSetDeleteById(TrHandle trh) {
  KalU32 mode{}, setId{};
  MV_Status st = ReadFields(trh, "TR_dbSetDeleteById", TrGetStruct(I_MODE, &mode), TrGetStruct(I_SETID, &setId));
  if (st != 0 && st != ENG_STRING_TOO_LONG) return st;
  if (st == 0) {
    static const MV_Status kExpected[] = {0, CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_SUCH_SET};
    st = Classify(db_SetDeleteById(Ctx(trh), mode.value, setId.value), kExpected, "TR_dbSetDeleteById",
                  "db_SetDeleteById");
  }
  return Answer(trh, "TR_dbSetDeleteById", TrPutStruct<I_ERRCODE>(&st));
}

namespace {

// The common shape of the password requests: mode, item, up to two
// passwords (2048 bytes each), an optional byte in; an optional byte out.
enum class Pw { kChange, kValid, kRequired, kSetNotRequired, kSysopCanSet, kSysopCanGet };

MV_Status PasswordRequest(TrHandle trh, Pw kind, const char* name, const char* operation,
                          std::span<const MV_Status> expected) {
  const int passwords = kind == Pw::kChange ? 2 : (kind == Pw::kRequired || kind == Pw::kSysopCanGet) ? 0 : 1;
  const bool byteOut = kind == Pw::kValid || kind == Pw::kRequired || kind == Pw::kSysopCanGet;
  std::unique_ptr<char[]> pw1, pw2;
  if (passwords >= 1) pw1 = TextBuffer(kPasswordSize);
  if (passwords >= 2) pw2 = TextBuffer(kPasswordSize);
  MV_Status st = CAL_FAILED;
  KalU8 out{0};
  if ((passwords >= 1 && !pw1) || (passwords >= 2 && !pw2)) {
    const TrPutItem zeroed[] = {TrPutStruct<I_ERRCODE>(&st), byteOut ? TrPutStruct(I_FLAG, &out) : TrPutEnd(),
                                TrPutEnd()};
    return NoMemory(trh, name, zeroed);
  }
  KalU32 mode{};
  KalXItemId item{};
  KalU8 in{0};
  TrGetItem items[6] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XITEMID, &item)};
  std::size_t n = 2;
  if (passwords >= 1) items[n++] = TrGetString(pw1.get(), kPasswordSize);
  if (passwords >= 2) items[n++] = TrGetString(pw2.get(), kPasswordSize);
  if (kind == Pw::kSysopCanSet) items[n++] = TrGetStruct(I_FLAG, &in);
  items[n++] = TrGetEnd();
  st = ReadFields(trh, name, std::span<const TrGetItem>(items, n));
  if (st != 0 && st != ENG_STRING_TOO_LONG) return st;
  if (st == 0) {
    SessionContext& ctx = Ctx(trh);
    const kalvor::XItemId x = ItemOf(item);
    switch (kind) {
      case Pw::kChange: st = db_ItemPassWordChange(ctx, mode.value, x, pw1.get(), pw2.get()); break;
      case Pw::kValid: st = db_ItemPassWordValid(ctx, mode.value, x, pw1.get(), &out.value); break;
      case Pw::kRequired: st = db_ItemPassWordRequired(ctx, mode.value, x, &out.value); break;
      case Pw::kSetNotRequired: st = db_ItemPassWordSetNotRequired(ctx, mode.value, x, pw1.get()); break;
      case Pw::kSysopCanSet: st = db_ItemPassWordChgSysopCanSet(ctx, mode.value, x, pw1.get(), in.value); break;
      case Pw::kSysopCanGet: st = db_ItemPassWordChgSysopCanGet(ctx, mode.value, x, &out.value); break;
    }
    st = Classify(st, expected, name, operation);
  }
  if (st != 0) out.value = 0;
  if (byteOut) return Answer(trh, name, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_FLAG, &out));
  return Answer(trh, name, TrPutStruct<I_ERRCODE>(&st));
}

}  // namespace

MV_Status TR_dbItemPassWordChange(TrHandle trh) {
  static const MV_Status kExpected[] = {0,
                                        CAL_BASE_NOT_OPEN,
                                        CAL_BAD_MODE,
                                        CAL_ITEM_NOT_FOUND,
                                        CAL_NO_RIGHT,
                                        CAL_BAD_PASSWORD_TEXT,
                                        CAL_NOT_SIGNED_ON};
  return PasswordRequest(trh, Pw::kChange, "TR_dbItemPassWordChange", "db_ItemPassWordChange", kExpected);
}
MV_Status TR_dbItemPassWordValid(TrHandle trh) {
  static const MV_Status kExpected[] = {0, CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NOT_SIGNED_ON};
  return PasswordRequest(trh, Pw::kValid, "TR_dbItemPassWordValid", "db_ItemPassWordValid", kExpected);
}
MV_Status TR_dbItemPassWordRequired(TrHandle trh) {
  static const MV_Status kExpected[] = {0, CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND};
  return PasswordRequest(trh, Pw::kRequired, "TR_dbItemPassWordRequired", "db_ItemPassWordRequired", kExpected);
}
MV_Status TR_dbItemPassWordSetNotRequired(TrHandle trh) {
  static const MV_Status kExpected[] = {
      0, CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_NOT_SIGNED_ON};
  return PasswordRequest(trh, Pw::kSetNotRequired, "TR_dbItemPassWordSetNotRequired",
                         "db_ItemPassWordSetNotRequired", kExpected);
}
MV_Status TR_dbItemPassWordChgSysopCanSet(TrHandle trh) {
  static const MV_Status kExpected[] = {
      0, CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_NOT_SIGNED_ON};
  return PasswordRequest(trh, Pw::kSysopCanSet, "TR_dbItemPassWordChgSysopCanSet", "db_ItemPassWordChgSysopCanSet",
                         kExpected);
}
MV_Status TR_dbItemPassWordChgSysopCanGet(TrHandle trh) {
  static const MV_Status kExpected[] = {0, CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND};
  return PasswordRequest(trh, Pw::kSysopCanGet, "TR_dbItemPassWordChgSysopCanGet", "db_ItemPassWordChgSysopCanGet",
                         kExpected);
}

MV_Status TR_dbZWPassWordGet(TrHandle trh) {
  static constexpr const char* kName = "TR_dbZWPassWordGet";
  std::unique_ptr<char[]> text = TextBuffer(kPasswordSize);
  MV_Status st = CAL_FAILED;
  if (!text) {
    const TrPutItem zeroed[] = {TrPutStruct<I_ERRCODE>(&st), TrPutString(nullptr), TrPutEnd()};
    return NoMemory(trh, kName, zeroed);
  }
  KalU32 mode{};
  st = ReadFields(trh, kName, TrGetStruct(I_MODE, &mode));
  if (st != 0) return st;
  SessionContext& ctx = Ctx(trh);
  if (!ZwPasswordAllowed(ctx, trh->sfd)) {
    const std::string dotted = ClientAddressDotted(ctx);  // the text only names the caller in the log
    WriteErrLogFormat(ENG_HANDLER_LOG, "TR_dbZWPassWordGet: refused to %s", dotted.c_str());
    st = CAL_NO_RIGHT;
  } else {
    std::uint8_t stored[16] = {};
    static const MV_Status kExpected[] = {0, CAL_BASE_NOT_OPEN, CAL_BAD_MODE};
    st = Classify(db_ZWPassWordGet(ctx, mode.value, stored), kExpected, kName, "db_ZWPassWordGet");
    std::memcpy(text.get(), stored, sizeof stored);
    text[sizeof stored] = 0;
    std::memset(stored, 0, sizeof stored);
  }
  const MV_Status sent =
      Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st), TrPutString(st == 0 ? text.get() : nullptr));
  std::memset(text.get(), 0, kPasswordSize);
  return sent;
}

MV_Status TR_dbWorkOnBehalfOf(TrHandle trh) {
  static constexpr const char* kName = "TR_dbWorkOnBehalfOf";
  KalU32 mode{};
  KalXItemId item{};
  MV_Status st = ReadFields(trh, kName, TrGetStruct(I_MODE, &mode), TrGetStruct(I_XITEMID, &item));
  if (st != 0 && st != ENG_STRING_TOO_LONG) return st;
  if (st == 0) {
    static const MV_Status kExpected[] = {0,
                                          CAL_BASE_NOT_OPEN,
                                          CAL_BAD_MODE,
                                          CAL_ITEM_NOT_FOUND,
                                          CAL_NO_RIGHT,
                                          CAL_NOT_SIGNED_ON,
                                          CAL_RESOURCE_REFUSED,
                                          CAL_NOT_LOCAL_ITEM};
    st = Classify(db_WorkOnBehalfOf(Ctx(trh), mode.value, ItemOf(item)), kExpected, kName, "db_WorkOnBehalfOf");
  }
  return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st));
}

MV_Status TR_dbTimeZoneForItemGet(TrHandle trh) {
  static constexpr const char* kName = "TR_dbTimeZoneForItemGet";
  KalU32 mode{};
  KalXItemId item{};
  MV_Status st = ReadFields(trh, kName, TrGetStruct(I_MODE, &mode), TrGetStruct(I_XITEMID, &item));
  if (st != 0 && st != ENG_STRING_TOO_LONG) return st;
  char nodeZone[kTimeZoneNameSize] = {}, itemZone[kTimeZoneNameSize] = {};
  if (st == 0) {
    static const MV_Status kExpected[] = {
        0, CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_NO_TIMEZONE};
    st = Classify(db_TimeZoneForItemGet(Ctx(trh), mode.value, ItemOf(item), nodeZone, itemZone), kExpected, kName,
                  "db_TimeZoneForItemGet");
  }
  if (st == CAL_NO_TIMEZONE) std::memcpy(itemZone, nodeZone, sizeof itemZone);
  if (trh->trcode == 395) {
    const TrPutItem items[] = {TrPutStruct<I_ERRCODE>(&st), TrPutString(nodeZone), TrPutEnd()};
    return AnswerItems(trh, kName, items, "PutTrResponseVarg(1)");
  }
  const TrPutItem items[] = {TrPutStruct<I_ERRCODE>(&st), TrPutString(nodeZone), TrPutString(itemZone),
                             TrPutEnd()};
  return AnswerItems(trh, kName, items, "PutTrResponseVarg(2)");
}

MV_Status TR_dbSessionsInfoGet(TrHandle trh) {
  static constexpr const char* kName = "TR_dbSessionsInfoGet";
  KalU32 mode{};
  MV_Status st = ReadFields(trh, kName, TrGetStruct(I_MODE, &mode));
  if (st != 0) return st;
  MV_ListHandle list = nullptr;
  std::uint32_t count = 0;
  if (MV_ListCreate(&list, sizeof(KalSessionInfo), 0, MV_LIST_NODATA, nullptr, nullptr) != 0) {
    WriteErrLog(ENG_HANDLER_LOG, CAL_FAILED, "TR_dbSessionsInfoGet: MV_ListCreate");
    st = CAL_FAILED;
  } else {
    static const MV_Status kExpected[] = {0, CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NOT_SIGNED_ON, CAL_NO_RIGHT};
    st = Classify(db_SessionsInfoGet(Ctx(trh), mode.value, list, &count), kExpected, kName, "db_SessionsInfoGet");
  }
  if (st != 0) count = 0;
  struct ListGuard {
    MV_ListHandle* l;
    ~ListGuard() {
      if (*l != nullptr) (void)MV_ListDestroy(l);  // the answer is what the caller sees
    }
  } guard{&list};
  const TrSizeItem sizes[] = {TrSizeStruct(I_ERRCODE, 1), TrSizeStruct(I_U32, 1),
                              TrSizeStruct(I_SESSIONINFO, count), TrSizeItem{}};
  const TrPutItem head[] = {TrPutStruct<I_ERRCODE>(&st), TrPutStruct<I_U32>(&count), TrPutEnd()};
  if (MV_Status s = AnswerHead(trh, kName, sizes, head); s != 0) return s;
  if (count == 0) return 0;
  KalSessionInfo info{};
  MV_Status g = MV_ListGetFirst(list, &info, nullptr);
  for (std::uint32_t i = 0; i < count; ++i, g = MV_ListGetNext(list, &info, nullptr)) {
    MV_Status s = g;
    if (s == 0) s = PutTrDataFVarg(trh, TrPutStruct(I_SESSIONINFO, &info));
    if (s != 0) return AbandonList(trh, kName, s);
  }
  return 0;
}
