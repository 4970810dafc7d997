#include "idbins.h"

#include <string>

#include "base/log.h"
#include "dblog.h"
#include "caldb/status.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"

namespace {

using namespace kalvor;

struct Bin {
  const char* kind;  // as the texts name it: "eventid"
  const char* get;
  const char* put;
  std::int32_t set;
  std::int32_t record;
  std::int32_t field;  // the entry's value
  // The counter value from which no fresh identifier is issued. Every 32-bit
  // bin stops below 0x1000000: above it a fresh identifier would carry a top
  // byte that a given-back one also gets as its generation, and the two
  // could be live at once.
  std::uint32_t exhausted;
  MV_Status getFailed;
  MV_Status putFailed;
};

constexpr Bin kItemBin{"itemid", "ItemIdGetNext",       "ItemIdPutBack",
                       ITEMBIN,  NEXTITEMREC,           NEXTITEMREC_value,
                       0xFFFFu,  CAL_ITEMID_GET_FAILED, CAL_ITEMID_PUT_FAILED};
constexpr Bin kEventBin{"eventid", "EventIdGetNext",       "EventIdPutBack",
                        EVENTBIN,  NEXTEVENTREC,           NEXTEVENTREC_value,
                        0xFFFFFFu, CAL_EVENTID_GET_FAILED, CAL_EVENTID_PUT_FAILED};
constexpr Bin kGroupBin{"groupid", "GroupIdGetNext",       "GroupIdPutBack",
                        GROUPBIN,  NEXTGROUPREC,           NEXTGROUPREC_value,
                        0xFFFFFFu, CAL_GROUPID_GET_FAILED, CAL_GROUPID_PUT_FAILED};
constexpr Bin kRequestBin{"requestid", "RequestIdGetNext",       "RequestIdPutBack",
                          REQUESTBIN,  NEXTREQUESTREC,           NEXTREQUESTREC_value,
                          0xFFFFFFu,   CAL_REQUESTID_GET_FAILED, CAL_REQUESTID_PUT_FAILED};
constexpr Bin kTskBin{"tskid",   "TskIdGetNext",       "TskIdPutBack",      TSKBIN, NEXTTSKREC, NEXTTSKREC_value,
                      0xFFFFFFu, CAL_TSKID_GET_FAILED, CAL_TSKID_PUT_FAILED};
constexpr Bin kClassBin{"classid", "ClassIdGetNext",       "ClassIdPutBack",
                        CLASSBIN,  NEXTCLASSREC,           NEXTCLASSREC_value,
                        0xFFFFFFu, CAL_CLASSID_GET_FAILED, CAL_CLASSID_PUT_FAILED};
constexpr Bin kNoteBin{"noteid",  "NoteIdGetNext",       "NoteIdPutBack",
                       NOTEBIN,   NEXTNOTEREC,           NEXTNOTEREC_value,
                       0xFFFFFFu, CAL_NOTEID_GET_FAILED, CAL_NOTEID_PUT_FAILED};
constexpr Bin kProjectBin{"projectid", "ProjectIdGetNext",       "ProjectIdPutBack",
                          PROJECTBIN,  NEXTPROJECTREC,           NEXTPROJECTREC_value,
                          0xFFFFFFu,   CAL_PROJECTID_GET_FAILED, CAL_PROJECTID_PUT_FAILED};

// Item ids given back are reused before the counter runs out only once more
// than this many wait in the bin.
constexpr std::int32_t kItemReturnedBeforeReuse = 4095;

MV_Status BinFailure(const Bin& bin, const char* operation, MV_Status status, const char* what) {
  const std::string text = std::string(operation) + ": " + bin.kind + " bin is " + what;
  return LayerFailure(DBLAYER_LOG, status, text.c_str());
}

// The number of entries in the bin, counter included.
MV_Status Count(SessionContext& ctx, const Bin& bin, const char* operation, MV_Status failed, std::int32_t* n) {
  *n = 0;
  const DB_STATUS st = d_members(bin.set, n, ctx.task, ctx.nodeDb);
  if (st != 0) return DbFailure(DBLAYER_LOG, failed, st, operation, "d_members");
  if (*n == 0) return BinFailure(bin, operation, CAL_BIN_NOT_INITIALIZED, "not initialized");
  return 0;
}

// Hands out the oldest identifier given back (the second member) and deletes
// its entry; CAL_BIN_EMPTY when none waits.
template <typename T>
MV_Status TakeReturned(SessionContext& ctx, const Bin& bin, const char* findfm, T* id) {
  DB_STATUS st = d_findfm(bin.set, ctx.task, ctx.nodeDb);
  if (st != 0) return DbFailure(DBLAYER_LOG, bin.getFailed, st, bin.get, findfm);
  st = d_findnm(bin.set, ctx.task, ctx.nodeDb);
  if (st == DB_END_OF_SET) return BinFailure(bin, bin.get, CAL_BIN_EMPTY, "empty");
  if (st != 0) return DbFailure(DBLAYER_LOG, bin.getFailed, st, bin.get, "d_findnm");
  T value = 0;
  if ((st = d_crread(bin.field, &value, ctx.task, ctx.nodeDb)) != 0) {
    return DbFailure(DBLAYER_LOG, bin.getFailed, st, bin.get, "d_crread");
  }
  if ((st = d_disdel(ctx.task, ctx.nodeDb)) != 0) {
    return DbFailure(DBLAYER_LOG, bin.getFailed, st, bin.get, "d_disdel");
  }
  *id = value;
  return 0;
}

// Reads the counter (the first member, made current). Sets `fresh` when it
// can still issue.
template <typename T>
MV_Status ReadCounter(SessionContext& ctx, const Bin& bin, T* value, bool* fresh) {
  DB_STATUS st = d_findfm(bin.set, ctx.task, ctx.nodeDb);
  if (st != 0) return DbFailure(DBLAYER_LOG, bin.getFailed, st, bin.get, "d_findfm");
  if ((st = d_crread(bin.field, value, ctx.task, ctx.nodeDb)) != 0) {
    return DbFailure(DBLAYER_LOG, bin.getFailed, st, bin.get, "d_crread");
  }
  *fresh = *value < bin.exhausted;
  return 0;
}

// Issues the counter's value and stores the next one in it.
template <typename T>
MV_Status IssueFresh(SessionContext& ctx, const Bin& bin, T value, T* id) {
  const T next = static_cast<T>(value + 1);
  const DB_STATUS st = d_crwrite(bin.field, &next, ctx.task, ctx.nodeDb);
  if (st != 0) return DbFailure(DBLAYER_LOG, bin.getFailed, st, bin.get, "d_crwrite");
  *id = value;
  return 0;
}

MV_Status GetNext32(SessionContext& ctx, const Bin& bin, std::uint32_t* id) {
  if (id == nullptr) return 0;
  *id = 0;
  std::int32_t n = 0;
  if (MV_Status st = Count(ctx, bin, bin.get, bin.getFailed, &n)) return st;
  // A returned identifier is always preferred to a fresh one.
  if (n > 1) return TakeReturned(ctx, bin, "d_findfm", id);
  std::uint32_t value = 0;
  bool fresh = false;
  if (MV_Status st = ReadCounter(ctx, bin, &value, &fresh)) return st;
  if (!fresh) return BinFailure(bin, bin.get, CAL_BIN_EMPTY, "empty");
  return IssueFresh(ctx, bin, value, id);
}

template <typename T>
MV_Status PutBack(SessionContext& ctx, const Bin& bin, T value) {
  std::int32_t n = 0;
  if (MV_Status st = Count(ctx, bin, bin.put, bin.putFailed, &n)) return st;
  DB_STATUS st = d_fillnew(bin.record, &value, ctx.task, ctx.nodeDb);
  if (st != 0) return DbFailure(DBLAYER_LOG, bin.putFailed, st, bin.put, "d_fillnew");
  // The bin is ordered "last": the entry waits behind the ones before it.
  if ((st = d_connect(bin.set, ctx.task, ctx.nodeDb)) != 0) {
    return DbFailure(DBLAYER_LOG, bin.putFailed, st, bin.put, "d_connect");
  }
  return 0;
}

}  // namespace

MV_Status ItemIdGetNext(SessionContext& ctx, std::uint16_t* id) {
  if (id == nullptr) return 0;
  *id = 0;
  const Bin& bin = kItemBin;
  std::int32_t n = 0;
  if (MV_Status st = Count(ctx, bin, bin.get, bin.getFailed, &n)) return st;
  // Item ids are reused late: only when many wait or the counter is used up,
  // and then the oldest first.
  if (n - 1 > kItemReturnedBeforeReuse) return TakeReturned(ctx, bin, "d_findfm", id);
  std::uint16_t value = 0;
  bool fresh = false;
  if (MV_Status st = ReadCounter(ctx, bin, &value, &fresh)) return st;
  if (!fresh) return TakeReturned(ctx, bin, "d_findfm(2)", id);
  return IssueFresh(ctx, bin, value, id);
}

MV_Status EventIdGetNext(SessionContext& ctx, std::uint32_t* id) { return GetNext32(ctx, kEventBin, id); }
MV_Status GroupIdGetNext(SessionContext& ctx, std::uint32_t* id) { return GetNext32(ctx, kGroupBin, id); }
MV_Status RequestIdGetNext(SessionContext& ctx, std::uint32_t* id) { return GetNext32(ctx, kRequestBin, id); }
MV_Status TskIdGetNext(SessionContext& ctx, std::uint32_t* id) { return GetNext32(ctx, kTskBin, id); }
MV_Status ClassIdGetNext(SessionContext& ctx, std::uint32_t* id) { return GetNext32(ctx, kClassBin, id); }
MV_Status NoteIdGetNext(SessionContext& ctx, std::uint32_t* id) { return GetNext32(ctx, kNoteBin, id); }
MV_Status ProjectIdGetNext(SessionContext& ctx, std::uint32_t* id) { return GetNext32(ctx, kProjectBin, id); }

MV_Status ItemIdPutBack(SessionContext& ctx, std::uint16_t id) { return PutBack(ctx, kItemBin, id); }
MV_Status EventIdPutBack(SessionContext& ctx, std::uint32_t id) {
  return PutBack(ctx, kEventBin, IdNextGeneration(id));
}
MV_Status GroupIdPutBack(SessionContext& ctx, std::uint32_t id) {
  return PutBack(ctx, kGroupBin, IdNextGeneration(id));
}
MV_Status RequestIdPutBack(SessionContext& ctx, std::uint32_t id) {
  return PutBack(ctx, kRequestBin, IdNextGeneration(id));
}
MV_Status TskIdPutBack(SessionContext& ctx, std::uint32_t id) {
  return PutBack(ctx, kTskBin, IdNextGeneration(id));
}
MV_Status ClassIdPutBack(SessionContext& ctx, std::uint32_t id) {
  return PutBack(ctx, kClassBin, IdNextGeneration(id));
}
MV_Status NoteIdPutBack(SessionContext& ctx, std::uint32_t id) {
  return PutBack(ctx, kNoteBin, IdNextGeneration(id));
}
MV_Status ProjectIdPutBack(SessionContext& ctx, std::uint32_t id) {
  return PutBack(ctx, kProjectBin, IdNextGeneration(id));
}
