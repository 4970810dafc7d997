// The request handlers of event reads, enumerations and selections. Each
// reads its fields, calls its operation of the calendar layer and answers:
// a list reply is sized whole before its header goes out, and a failed
// operation answers in the shape of its success with zero records and counts.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/mv_list.h"
#include "caldb/eventreads.h"
#include "caldb/events.h"
#include "caldb/idtypes.h"
#include "caldb/remotenode.h"
#include "caldb/resultsets.h"
#include "caldb/status.h"
#include "caldb/streams.h"
#include "protocol/kal_structs.h"
#include "requests/engine.h"
#include "session_internal.h"
#include "tr_evread.h"

using namespace kalvor;

// Named, so that the request table reaches the handlers of tr_evread.h.
namespace evread {

// Packed sizes of the ids a selection request lists.
constexpr std::uint32_t kPackedXItemId = 4;
constexpr std::uint32_t kPackedXInstanceId = 8;

bool Expected(MV_Status st, std::initializer_list<MV_Status> expected) {
  return st == 0 || std::find(expected.begin(), expected.end(), st) != expected.end();
}

// A status outside the request's expected list becomes the generic failure
// after one log line.
MV_Status Pass(MV_Status st, std::initializer_list<MV_Status> expected, const char* handler,
               const char* operation) {
  if (Expected(st, expected)) return st;
  WriteErrLog(ENG_HANDLER_LOG, st, Step(handler, operation).c_str());
  return CAL_FAILED;
}

// The result lists of one request, destroyed with it.
struct RequestLists {
  MV_ListHandle events = nullptr;
  MV_ListHandle instances = nullptr;
  MV_ListHandle attendees = nullptr;
  MV_ListHandle ids = nullptr;
  ~RequestLists() {
    for (MV_ListHandle* l : {&events, &instances, &attendees, &ids})
      if (*l != nullptr) (void)MV_ListDestroy(l);  // a list that is there can be destroyed
  }
  // The wanted lists; false (logged) when one could not be made.
  bool Make(const char* handler, bool wantEvents, bool wantInstances, bool wantAttendees) {
    bool ok = true;
    if (wantEvents)
      ok = ok && MV_ListCreate(&events, sizeof(XEventId), sizeof(EventRec), 0, nullptr, nullptr) == 0;
    if (wantInstances)
      ok = ok && MV_ListCreate(&instances, sizeof(XInstanceId), sizeof(InstanceRec), 0, nullptr, nullptr) == 0;
    if (wantAttendees)
      ok = ok && MV_ListCreate(&attendees, sizeof(XAttendeeId), sizeof(AttendeeRec), 0, nullptr, nullptr) == 0;
    if (!ok) WriteErrLog(ENG_HANDLER_LOG, CAL_FAILED, Step(handler, "MV_ListCreate").c_str());
    return ok;
  }
};

// One part of a reply: a fixed item, or `count` elements from the head of a
// result list sent as structure `structid`.
struct Part {
  TrPutItem item{};
  std::uint32_t sizeId = 0;
  bool isList = false;  // a list part: `count` elements of `list`, none without a list
  MV_ListHandle list = nullptr;
  std::uint32_t count = 0;
};

class Reply {
 public:
  explicit Reply(const char* handler) : handler_(handler) {}
  template <class T>
  void Item(std::uint32_t structid, const T* value) {
    parts_.push_back(Part{TrPutStruct(structid, value), structid, false, nullptr, 0});
  }
  void Elements(std::uint32_t structid, MV_ListHandle list, std::uint32_t count) {
    Part p;
    p.sizeId = structid;
    p.isList = true;
    p.list = list;
    p.count = list != nullptr ? count : 0;
    parts_.push_back(p);
  }
  // Sizes everything, sends the header and the parts in order. With a
  // stream, its size follows the parts and its `streamBytes` raw bytes are
  // counted in (the caller sends them).
  MV_Status Send(TrHandle trh, const std::uint32_t* streamBytes = nullptr) {
    std::vector<TrSizeItem> sizes;
    for (const Part& p : parts_) sizes.push_back(TrSizeStruct(p.sizeId, p.isList ? p.count : 1));
    if (streamBytes != nullptr) sizes.push_back(TrSizeBinary(*streamBytes));  // the size word and the bytes
    sizes.push_back(TrSizeItem{});
    const TrPutItem none[] = {TrPutEnd()};
    if (MV_Status st = AnswerHead(trh, handler_, sizes, none)) return st;
    for (const Part& p : parts_) {
      if (!p.isList) {
        if (MV_Status st = PutTrDataFVarg(trh, p.item)) return AbandonList(trh, handler_, st);
        continue;
      }
      if (p.count == 0) continue;  // a part not wanted, or an empty one: nothing goes out
      if (MV_Status st = PutList(trh, p)) return AbandonList(trh, handler_, st);
    }
    if (streamBytes != nullptr) {
      if (MV_Status st = PutTrDataFVarg(trh, TrPutStruct<I_U32>(streamBytes)))
        return AbandonList(trh, handler_, st);
    }
    return 0;
  }

 private:
  static MV_Status PutList(TrHandle trh, const Part& p) {
    std::uint8_t id[sizeof(XAttendeeId)];
    union {
      EventRec event;
      InstanceRec instance;
      AttendeeRec attendee;
    } data{};
    MV_Status g = MV_ListGetFirst(p.list, id, &data);
    for (std::uint32_t i = 0; i < p.count; ++i, g = MV_ListGetNext(p.list, id, &data)) {
      if (g != 0) return g;
      MV_Status st = 0;
      if (p.sizeId == I_EVENTATTEND) {
        // The wire form is the record without its day number.
        KalEventAttend wire{};
        static_assert(sizeof(KalEventAttend) == 64 && offsetof(AttendeeRec, day) == 64);
        std::memcpy(&wire, &data.attendee, sizeof wire);
        st = PutTrDataFVarg(trh, TrPutStruct(I_EVENTATTEND, &wire));
      } else if (p.sizeId == I_INSTANCE) {
        st = PutTrDataFVarg(trh, TrPutStruct(I_INSTANCE, &data.instance));
      } else {
        st = PutTrDataFVarg(trh, TrPutStruct(I_EVENT, &data.event));
      }
      if (st != 0) return st;
    }
    return 0;
  }

  const char* handler_;
  std::vector<Part> parts_;
};

struct Wanted {
  KalU8 a{}, b{}, c{};
};

// ---------------------------------------------------------------- reads

MV_Status EventGetById(TrHandle trh) {
  static constexpr const char* kName = "TR_dbEventGetById";
  SessionContext& ctx = Ctx(trh);
  XEventId id{};
  Wanted w;
  MV_Status st = ReadFields(trh, kName, TrGetStruct(I_XEVENTID, &id), TrGetStruct(I_U8, &w.a),
                            TrGetStruct(I_U8, &w.b), TrGetStruct(I_U8, &w.c));
  if (st != 0 && st != ENG_STRING_TOO_LONG) return st;
  RequestLists lists;
  EventRec event{};
  std::uint32_t n[3] = {};
  if (!lists.Make(kName, false, w.b.value != 0, w.c.value != 0)) {
    st = CAL_FAILED;
  } else {
    st = db_EventGetById(ctx, id, ctx.actingItem, w.a.value != 0 ? &event : nullptr, lists.instances,
                         lists.attendees, &n[0], &n[1], &n[2]);
    st = Pass(st, {CAL_BASE_NOT_OPEN, CAL_NOT_SIGNED_ON, CAL_NO_RIGHT, CAL_EVENT_NOT_FOUND}, kName,
              "db_EventGetById");
  }
  if (st != 0) n[1] = n[2] = 0;
  const KalU16 instances{static_cast<std::uint16_t>(n[1])};
  const KalU32 attendees{n[2]};
  Reply r(kName);
  r.Item(I_ERRCODE, &st);
  if (w.a.value != 0) r.Item(I_EVENT, &event);
  if (w.b.value != 0) {
    r.Item(I_U16, &instances);
    r.Elements(I_INSTANCE, lists.instances, n[1]);
  }
  if (w.c.value != 0) {
    r.Item(I_U32, &attendees);
    r.Elements(I_EVENTATTEND, lists.attendees, n[2]);
  }
  return r.Send(trh);
}

MV_Status EvInstGetById(TrHandle trh) {
  static constexpr const char* kName = "TR_dbEvInstGetById";
  SessionContext& ctx = Ctx(trh);
  XInstanceId id{};
  Wanted w;
  MV_Status st = ReadFields(trh, kName, TrGetStruct(I_XINSTANCEID, &id), TrGetStruct(I_U8, &w.a),
                            TrGetStruct(I_U8, &w.b), TrGetStruct(I_U8, &w.c));
  if (st != 0) return st;
  RequestLists lists;
  EventRec event{};
  InstanceRec instance{};
  std::uint32_t count = 0;
  if (!lists.Make(kName, false, false, w.c.value != 0)) {
    st = CAL_FAILED;
  } else {
    st = db_EvInstGetById(ctx, id, w.a.value != 0 ? &event : nullptr, w.b.value != 0 ? &instance : nullptr,
                          lists.attendees, &count);
    st = Pass(st,
              {CAL_BASE_NOT_OPEN, CAL_NOT_SIGNED_ON, CAL_NO_RIGHT, CAL_EVENT_NOT_FOUND, CAL_INSTANCE_NOT_FOUND},
              kName, "db_EvInstGetById");
  }
  if (st != 0) count = 0;
  const KalU32 attendees{count};
  Reply r(kName);
  r.Item(I_ERRCODE, &st);
  if (w.a.value != 0) r.Item(I_EVENT, &event);
  if (w.b.value != 0) r.Item(I_INSTANCE, &instance);
  if (w.c.value != 0) {
    r.Item(I_U32, &attendees);
    r.Elements(I_EVENTATTEND, lists.attendees, count);
  }
  return r.Send(trh);
}

MV_Status EvInstAttGetById(TrHandle trh) {
  static constexpr const char* kName = "TR_dbEvInstAttGetById";
  SessionContext& ctx = Ctx(trh);
  XAttendeeId id{};
  Wanted w;
  MV_Status st = ReadFields(trh, kName, TrGetStruct(I_XATTENDEEID, &id), TrGetStruct(I_U8, &w.a),
                            TrGetStruct(I_U8, &w.b), TrGetStruct(I_U8, &w.c));
  if (st != 0) return st;
  EventRec event{};
  InstanceRec instance{};
  AttendeeRec attendee{};
  st = db_EvInstAttGetById(ctx, id, w.a.value != 0 ? &event : nullptr, w.b.value != 0 ? &instance : nullptr,
                           w.c.value != 0 ? &attendee : nullptr);
  st = Pass(st, {CAL_BASE_NOT_OPEN, CAL_NOT_SIGNED_ON, CAL_NO_RIGHT, CAL_ATTENDEE_NOT_FOUND}, kName,
            "db_EvInstAttGetById");
  KalEventAttend wire{};
  std::memcpy(&wire, &attendee, sizeof wire);
  Reply r(kName);
  r.Item(I_ERRCODE, &st);
  if (w.a.value != 0) r.Item(I_EVENT, &event);
  if (w.b.value != 0) r.Item(I_INSTANCE, &instance);
  if (w.c.value != 0) r.Item(I_EVENTATTEND, &wire);
  return r.Send(trh);
}

// Requests 280 and 283: the stream's bytes after its size.
MV_Status StreamOfEvent(TrHandle trh, bool attachment) {
  const char* name = attachment ? "TR_dbEvInstAttachGet" : "TR_dbEvInstCommentGet";
  SessionContext& ctx = Ctx(trh);
  KalU32 mode{};
  XInstanceId id{};
  MV_Status st = ReadFields(trh, name, TrGetStruct(I_MODE, &mode), TrGetStruct(I_XINSTANCEID, &id));
  if (st != 0) return st;
  std::uint32_t stream = 0;
  XItemId reader{};
  Attachment description{};
  st = attachment ? db_EvInstAttachGet(ctx, mode.value, id, &stream, &reader, &description)
                  : db_EvInstCommentGet(ctx, mode.value, id, &stream, &reader);
  st = Pass(st,
            {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NOT_SIGNED_ON, CAL_NO_RIGHT, CAL_INSTANCE_NOT_FOUND,
             CAL_STREAM_NOT_FOUND, CAL_NO_STREAM},
            name, attachment ? "db_EvInstAttachGet" : "db_EvInstCommentGet");
  // The size under the signed-on item.
  std::uint32_t size = 0;
  if (st == 0) {
    std::uint32_t read = 0;
    const MV_Status s = LockStreamGet(ctx, reader, stream, 0, {}, &read, &size);
    if (s == STREAM_NOT_FOUND) {
      st = CAL_RD_STREAM_GONE;
      WriteErrLog(ENG_HANDLER_LOG, st, Step(name, "stream not accessible (1)").c_str());
    } else if (s != 0 && s != STREAM_OFFSET_BEYOND) {
      st = Pass(s, {}, name, "FetchStreamSize");
    }
  }
  if (st != 0) {
    description = Attachment{};
    size = 0;
  }
  Reply r(name);
  r.Item(I_ERRCODE, &st);
  if (attachment) r.Item(I_ATTACHMENT, &description);
  if (MV_Status sent = r.Send(trh, &size)) return sent;
  if (size == 0) return 0;
  // The bytes, a protocol block at a time, each read under its own locks.
  const std::uint32_t piece = std::min(size, std::max<std::uint32_t>(trh->blocksiz, 1));
  std::unique_ptr<std::byte[]> buffer(new (std::nothrow) std::byte[piece]);
  if (!buffer) return AbandonList(trh, name, ENG_NO_MEMORY);
  for (std::uint32_t offset = 0; offset < size;) {
    std::uint32_t read = 0, left = 0;
    const MV_Status got =
        LockStreamGet(ctx, reader, stream, offset, {buffer.get(), std::min(piece, size - offset)}, &read, &left);
    if (got != 0 || read == 0) {
      WriteErrLog(ENG_HANDLER_LOG, got != 0 ? got : CAL_RD_STREAM_GONE,
                  Step(name, "stream not accessible (2)").c_str());
      return AbortTr(trh);
    }
    if (MV_Status put = PutTrData(trh, buffer.get(), read)) {
      if (put != TR_ABORTED) WriteErrLog(ENG_HANDLER_LOG, put, Step(name, "PutTrData").c_str());
      return put;
    }
    offset += read;
  }
  return 0;
}

MV_Status EvInstCommentGet(TrHandle trh) { return StreamOfEvent(trh, false); }
MV_Status EvInstAttachGet(TrHandle trh) { return StreamOfEvent(trh, true); }

MV_Status StreamSizeOfEvent(TrHandle trh, bool attachment) {
  const char* name = attachment ? "TR_dbEvInstAttachSizeGet" : "TR_dbEvInstCommentSizeGet";
  KalU32 mode{};
  XInstanceId id{};
  MV_Status st = ReadFields(trh, name, TrGetStruct(I_MODE, &mode), TrGetStruct(I_XINSTANCEID, &id));
  if (st != 0) return st;
  std::uint32_t size = 0;
  st = attachment ? db_EvInstAttachSizeGet(Ctx(trh), mode.value, id, &size)
                  : db_EvInstCommentSizeGet(Ctx(trh), mode.value, id, &size);
  st = Pass(st,
            {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NOT_SIGNED_ON, CAL_NO_RIGHT, CAL_INSTANCE_NOT_FOUND,
             CAL_STREAM_NOT_FOUND, CAL_NO_STREAM},
            name, attachment ? "db_EvInstAttachSizeGet" : "db_EvInstCommentSizeGet");
  const KalU32 wire{st == 0 ? size : 0};
  return Answer(trh, name, TrPutStruct<I_ERRCODE>(&st), TrPutStruct<I_U32>(&wire.value));
}

MV_Status EvInstCommentSizeGet(TrHandle trh) { return StreamSizeOfEvent(trh, false); }
MV_Status EvInstAttachSizeGet(TrHandle trh) { return StreamSizeOfEvent(trh, true); }

MV_Status EventInfoForItemGet(TrHandle trh) {
  static constexpr const char* kName = "TR_dbEventInfoForItemGet";
  KalU32 mode{};
  XItemId item{};
  MV_Status st = ReadFields(trh, kName, TrGetStruct(I_MODE, &mode), TrGetStruct(I_XITEMID, &item));
  if (st != 0) return st;
  EventInfo info{};
  st = db_EventInfoForItemGet(Ctx(trh), mode.value, item, &info);
  st = Pass(st, {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_RD_NOT_A_USER}, kName,
            "db_EventInfoForItemGet");
  if (st != 0) info = EventInfo{};
  return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st), TrPutStruct<I_U32>(&info.events),
                TrPutStruct<I_U32>(&info.instances), TrPutStruct<I_U32>(&info.attendees),
                TrPutStruct<I_U32>(&info.commentBytes), TrPutStruct<I_U32>(&info.attachmentBytes));
}

MV_Status EventNumInstGet(TrHandle trh) {
  static constexpr const char* kName = "TR_dbEventNumInstGet";
  KalU32 mode{};
  XEventId id{};
  KalU16 limit{};
  MV_Status st =
      ReadFields(trh, kName, TrGetStruct(I_MODE, &mode), TrGetStruct(I_XEVENTID, &id), TrGetStruct(I_U16, &limit));
  if (st != 0) return st;
  std::uint16_t count = 0;
  st = db_EventNumInstGet(Ctx(trh), mode.value, id, limit.value, &count);
  st = Pass(st, {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NOT_SIGNED_ON, CAL_NO_RIGHT, CAL_EVENT_NOT_FOUND}, kName,
            "db_EventNumInstGet");
  if (st != 0) count = 0;
  return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st), TrPutStruct<I_U16>(&count));
}

// Requests 273 and 274: the personal flag of an event or an instance.
template <class Id>
MV_Status PersonalRequest(TrHandle trh, const char* name, std::uint32_t structid,
                          MV_Status (*fn)(SessionContext&, Id, XItemId, std::uint8_t*), MV_Status notFound,
                          const char* operation) {
  Id id{};
  XItemId item{};
  MV_Status st = ReadFields(trh, name, TrGetStruct(structid, &id), TrGetStruct(I_XITEMID, &item));
  if (st != 0) return st;
  KalU8 personal{};
  st = Pass(fn(Ctx(trh), id, item, &personal.value),
            {CAL_BASE_NOT_OPEN, CAL_NOT_SIGNED_ON, CAL_NO_RIGHT, notFound}, name, operation);
  if (st != 0) personal.value = 0;
  return Answer(trh, name, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_FLAG, &personal));
}

MV_Status EventIsPersonal(TrHandle trh) {
  return PersonalRequest<XEventId>(trh, "TR_dbEventIsPersonal", I_XEVENTID, db_EventIsPersonal,
                                   CAL_EVENT_NOT_FOUND, "db_EventIsPersonal");
}
MV_Status EvInstIsPersonal(TrHandle trh) {
  return PersonalRequest<XInstanceId>(trh, "TR_dbEvInstIsPersonal", I_XINSTANCEID, db_EvInstIsPersonal,
                                      CAL_INSTANCE_NOT_FOUND, "db_EvInstIsPersonal");
}

MV_Status EventGetByIdOnBehalf(TrHandle trh) {
  static constexpr const char* kName = "TR_dbEventGetByIdOnBehalf";
  SessionContext& ctx = Ctx(trh);
  KalU32 mode{};  // carried, not checked
  XEventId id{};
  XItemId item{};
  Wanted w;
  MV_Status st = ReadFields(trh, kName, TrGetStruct(I_MODE, &mode), TrGetStruct(I_XEVENTID, &id),
                            TrGetStruct(I_XITEMID, &item), TrGetStruct(I_U8, &w.a), TrGetStruct(I_U8, &w.b),
                            TrGetStruct(I_U8, &w.c));
  if (st != 0) return st;
  RequestLists lists;
  EventRec event{};
  std::uint32_t n[3] = {};
  if (!lists.Make(kName, false, w.b.value != 0, w.c.value != 0)) {
    st = CAL_FAILED;
  } else {
    st = db_EventGetById(ctx, id, item, w.a.value != 0 ? &event : nullptr, lists.instances, lists.attendees, &n[0],
                         &n[1], &n[2]);
    st = Pass(st, {CAL_BASE_NOT_OPEN, CAL_NOT_SIGNED_ON, CAL_NO_RIGHT, CAL_EVENT_NOT_FOUND}, kName,
              "db_EventGetById");
  }
  if (st != 0) n[0] = n[1] = n[2] = 0;
  const KalU32 counts[3] = {{n[0]}, {n[1]}, {n[2]}};
  Reply r(kName);
  r.Item(I_ERRCODE, &st);
  for (const KalU32& c : counts) r.Item(I_U32, &c);
  if (n[0] == 1) r.Item(I_EVENT, &event);
  r.Elements(I_INSTANCE, lists.instances, n[1]);
  r.Elements(I_EVENTATTEND, lists.attendees, n[2]);
  return r.Send(trh);
}

MV_Status EventGetByXAttendeeId(TrHandle trh) {
  static constexpr const char* kName = "TR_EventGetByXAttendeeId";
  SessionContext& ctx = Ctx(trh);
  KalU32 mode{}, access{};
  XAttendeeId id{};
  XItemId item{};
  KalU8 w[5] = {};
  MV_Status st = ReadFields(trh, kName, TrGetStruct(I_MODE, &mode), TrGetStruct(I_PAGEKIND, &access),
                            TrGetStruct(I_XATTENDEEID, &id), TrGetStruct(I_XITEMID, &item),
                            TrGetStruct(I_U8, &w[0]), TrGetStruct(I_U8, &w[1]), TrGetStruct(I_U8, &w[2]),
                            TrGetStruct(I_U8, &w[3]), TrGetStruct(I_U8, &w[4]));
  if (st != 0) return st;
  EventDataWanted wanted;
  wanted.event = w[0].value != 0;
  wanted.instances = w[1].value != 0;
  wanted.attendees = w[2].value != 0;
  wanted.counters = w[3].value != 0 || w[4].value != 0;
  EventData data;
  const XEventId& e = id.xInstanceId.xEventId;
  const bool remote = access.value != 0;
  if (remote && IsNobody(ctx.signedOnItem)) {
    st = CAL_NOT_SIGNED_ON;
  } else if (remote && e.nodeId == ctx.nodeId) {
    st = CAL_LOCAL_NODE;
  } else {
    st = db_EventGetByXAttendeeId(ctx, mode.value, e.eventId, e.nodeId, id.xInstanceId.instanceId, id.xItemId,
                                  item, wanted, &data);
    if (remote && st >= CAL_EVENT_NOT_FOUND && st <= CAL_ATTENDEE_NOT_FOUND) {
      // Not held here: the event's home node would be asked, which needs
      // its remote-node record and a TCP route.
      RemoteNodeRec node{};
      const MV_Status found = db_NodeGetById(ctx, 0, e.nodeId, &node);
      st = found == CAL_NODE_NOT_FOUND ? CAL_NODE_NOT_FOUND : found != 0 ? found : CAL_RQ_ACCESS_METHOD;
    }
  }
  st = Pass(st,
            {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_EVENT_NOT_FOUND, CAL_INSTANCE_NOT_FOUND,
             CAL_ATTENDEE_NOT_FOUND, CAL_BAD_PAGE_TYPE, CAL_NOT_SIGNED_ON, CAL_NODE_NOT_FOUND, CAL_LOCAL_NODE,
             CAL_RQ_ACCESS_METHOD},
            kName, remote ? "rnc_EventGetByXAttendeeId" : "db_EventGetByXAttendeeId");
  RequestLists owned;  // the gathering's lists, destroyed with the request
  owned.instances = data.instances;
  owned.attendees = data.attendees;
  owned.ids = data.nodes;
  std::uint32_t n = 0, m = 0;
  if (st == 0 && data.instances != nullptr && MV_ListGetElemNum(data.instances, &n) != 0) n = 0;
  if (st == 0 && data.attendees != nullptr && MV_ListGetElemNum(data.attendees, &m) != 0) m = 0;
  const KalU32 items[6] = {{st == 0 && wanted.event ? 1u : 0u},
                           {n},
                           {m},
                           {st == 0 && w[3].value != 0 ? data.instanceCount : 0u},
                           {st == 0 && w[4].value != 0 ? data.attendeeCount : 0u},
                           {0}};
  Reply r(kName);
  r.Item(I_ERRCODE, &st);
  for (const KalU32& v : items) r.Item(I_U32, &v);
  if (items[0].value == 1) r.Item(I_EVENT, &data.event);
  r.Elements(I_INSTANCE, data.instances, n);
  r.Elements(I_EVENTATTEND, data.attendees, m);
  return r.Send(trh);
}

// ---------------------------------------------------------------- enumerations

using EnumFn = MV_Status (*)(SessionContext&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                             MV_ListHandle, MV_ListHandle, MV_ListHandle, EnumPage*);

constexpr std::initializer_list<MV_Status> kEnumExpected = {CAL_BASE_NOT_OPEN, CAL_BAD_MODE,
                                                            CAL_BAD_PAGE_TYPE, CAL_PAGE_NOT_STARTED,
                                                            CAL_NO_SUCH_SET,   CAL_WRONG_SET_CLASS,
                                                            CAL_ZERO_PAGE,     CAL_RD_PAGE_TOO_SMALL,
                                                            CAL_NOT_SIGNED_ON};

// Requests 270 and 313.
MV_Status SetEnum(TrHandle trh, const char* name, const char* operation, EnumFn fn) {
  KalU32 kind{}, mode{}, setId{}, maximum{};
  Wanted w;
  MV_Status st = ReadFields(trh, name, TrGetStruct(I_PAGEKIND, &kind), TrGetStruct(I_MODE, &mode),
                            TrGetStruct(I_SETID, &setId), TrGetStruct(I_U8, &w.a), TrGetStruct(I_U8, &w.b),
                            TrGetStruct(I_U8, &w.c), TrGetStruct(I_U32, &maximum));
  if (st != 0) return st;
  RequestLists lists;
  EnumPage page;
  if (!lists.Make(name, w.a.value != 0, w.b.value != 0, w.c.value != 0)) {
    st = CAL_FAILED;
  } else {
    st = fn(Ctx(trh), kind.value, mode.value, setId.value, maximum.value, lists.attendees, lists.instances,
            lists.events, &page);
    st = Pass(st, kEnumExpected, name, operation);
  }
  if (st != 0) {
    const std::uint32_t needed = st == CAL_RD_PAGE_TOO_SMALL ? page.neededSize : 0;
    page = EnumPage{};
    page.neededSize = needed;
  }
  const KalU32 needed{page.neededSize}, ne{page.events}, ni{page.instances}, na{page.attendees};
  const KalU8 ended{static_cast<std::uint8_t>(page.ended ? 1 : 0)};
  Reply r(name);
  r.Item(I_ERRCODE, &st);
  r.Item(I_U32, &needed);
  if (w.a.value != 0) {
    r.Item(I_U32, &ne);
    r.Elements(I_EVENT, lists.events, ne.value);
  }
  if (w.b.value != 0) {
    r.Item(I_U32, &ni);
    r.Elements(I_INSTANCE, lists.instances, ni.value);
  }
  if (w.c.value != 0) {
    r.Item(I_U32, &na);
    r.Elements(I_EVENTATTEND, lists.attendees, na.value);
  }
  r.Item(I_U8, &ended);
  return r.Send(trh);
}

MV_Status AttendEnum(TrHandle trh) { return SetEnum(trh, "TR_dbAttendEnum", "db_AttendEnum", db_AttendEnum); }
MV_Status EventEnum(TrHandle trh) { return SetEnum(trh, "TR_dbEventEnum", "db_EventEnum", db_EventEnum); }

MV_Status InstanceEnum(TrHandle trh) {
  static constexpr const char* kName = "TR_dbInstanceEnum";
  KalU32 kind{}, mode{}, setId{}, maximum{};
  Wanted w;
  MV_Status st = ReadFields(trh, kName, TrGetStruct(I_PAGEKIND, &kind), TrGetStruct(I_MODE, &mode),
                            TrGetStruct(I_SETID, &setId), TrGetStruct(I_U32, &maximum), TrGetStruct(I_U8, &w.a),
                            TrGetStruct(I_U8, &w.b), TrGetStruct(I_U8, &w.c));
  if (st != 0) return st;
  RequestLists lists;
  EnumPage page;
  if (!lists.Make(kName, w.a.value != 0, w.b.value != 0, w.c.value != 0)) {
    st = CAL_FAILED;
  } else {
    st = db_InstanceEnum(Ctx(trh), kind.value, mode.value, setId.value, maximum.value, lists.events,
                         lists.instances, lists.attendees, &page);
    st = Pass(st, kEnumExpected, kName, "db_InstanceEnum");
  }
  if (st != 0) {
    const std::uint32_t needed = st == CAL_RD_PAGE_TOO_SMALL ? page.neededSize : 0;
    page = EnumPage{};
    page.neededSize = needed;
  }
  const KalU8 ended{static_cast<std::uint8_t>(page.ended ? 1 : 0)};
  const KalU32 counts[4] = {{page.neededSize}, {page.events}, {page.instances}, {page.attendees}};
  Reply r(kName);
  r.Item(I_ERRCODE, &st);
  r.Item(I_U8, &ended);
  for (const KalU32& c : counts) r.Item(I_U32, &c);
  r.Elements(I_EVENT, lists.events, page.events);
  r.Elements(I_INSTANCE, lists.instances, page.instances);
  r.Elements(I_EVENTATTEND, lists.attendees, page.attendees);
  return r.Send(trh);
}

// ---------------------------------------------------------------- selections

// The reply of every selection: status, set id, count, and the extras.
MV_Status SelectReply(TrHandle trh, const char* name, MV_Status st, std::uint32_t setId, std::uint32_t count,
                      const KalU8* flag = nullptr, const XInstanceId* last = nullptr) {
  const KalU32 set{st == 0 ? setId : 0}, n{st == 0 ? count : 0};
  const KalU8 f{static_cast<std::uint8_t>(st == 0 && flag != nullptr ? flag->value : 0)};
  const XInstanceId l = st == 0 && last != nullptr ? *last : XInstanceId{};
  Reply r(name);
  r.Item(I_ERRCODE, &st);
  r.Item(I_SETID, &set);
  r.Item(I_U32, &n);
  if (flag != nullptr) r.Item(I_U8, &f);
  if (last != nullptr) r.Item(I_XINSTANCEID, &l);
  return r.Send(trh);
}

// Reads a selection's count and ids into a unique list whose head is the id
// read last. 0; a refusal (CAL_RD_DUPLICATE_*, CAL_RD_COUNT_BEYOND_DATA,
// CAL_FAILED) with the rest of the request discarded; or the transport's
// failure (`transport` set).
template <class Id>
MV_Status IdsRead(TrHandle trh, const char* name, std::uint32_t structid, std::uint32_t packed,
                  MV_Status duplicate, MV_ListHandle* list, std::uint32_t* n, bool* transport) {
  *transport = false;
  KalU32 count{};
  if (MV_Status st = ReadFields(trh, name, TrGetStruct(I_U32, &count))) {
    *transport = true;
    return st;
  }
  *n = count.value;
  MV_Status refusal = 0;
  // A count the request's data cannot hold is refused before anything is
  // allocated for it.
  if (std::uint64_t{count.value} * packed > trh->datleft) {
    refusal = CAL_RD_COUNT_BEYOND_DATA;
  } else if (MV_ListCreate(list, sizeof(Id), 0, MV_LIST_NODATA | MV_LIST_UNIQUE, MV_ListCompareBytes, nullptr) !=
             0) {
    WriteErrLog(ENG_HANDLER_LOG, CAL_FAILED, Step(name, "MV_ListCreate").c_str());
    refusal = CAL_FAILED;
  }
  for (std::uint32_t i = 0; refusal == 0 && i < count.value; ++i) {
    Id id{};
    if (MV_Status st = ReadFields(trh, name, TrGetStruct(structid, &id))) {
      *transport = true;
      return st;
    }
    const MV_Status added = MV_ListAddTo(*list, &id, nullptr);
    if (added == MV_LIST_DUPLICATE) {
      refusal = duplicate;
    } else if (added != 0) {
      WriteErrLog(ENG_HANDLER_LOG, added, Step(name, "MV_ListAddTo").c_str());
      refusal = CAL_FAILED;
    }
  }
  if (refusal == 0) return 0;
  if (MV_Status st = Drain(trh, name)) {
    *transport = true;
    return st;
  }
  return refusal;
}

constexpr std::initializer_list<MV_Status> kAttendExpected = {CAL_BASE_NOT_OPEN,    CAL_BAD_MODE,
                                                              CAL_NOT_SIGNED_ON,    CAL_ITEM_NOT_FOUND,
                                                              CAL_RESERVED_ITEM,    CAL_AGENDA_RANGE,
                                                              CAL_RD_REMINDER_RANGE};

// Requests 269, 469, 425 and 431: the agenda of a list of items.
MV_Status AttendSelectRequest(TrHandle trh, const char* name, std::uint32_t code) {
  SessionContext& ctx = Ctx(trh);
  KalU32 mode{}, mask{}, first{}, second{}, ws{}, we{}, rs{}, re{}, limit{};
  KalU16 required{}, excluded{};
  XItemId unused = ctx.actingItem;
  MV_Status st = ReadFields(trh, name, TrGetStruct(I_MODE, &mode));
  if (st == 0 && code == 431) st = ReadFields(trh, name, TrGetStruct(I_XITEMID, &unused));
  if (st == 0)
    st = ReadFields(trh, name, TrGetStruct(I_MASK, &mask), TrGetStruct(I_MASK, &first),
                    TrGetStruct(I_MASK, &second));
  if (st == 0 && (code == 469 || code == 431))
    st = ReadFields(trh, name, TrGetStruct(I_NODEID, &required), TrGetStruct(I_NODEID, &excluded));
  if (st == 0) st = ReadFields(trh, name, TrGetStruct(I_TIME, &ws), TrGetStruct(I_TIME, &we));
  if (st == 0 && code != 269) st = ReadFields(trh, name, TrGetStruct(I_TIME, &rs), TrGetStruct(I_TIME, &re));
  if (st == 0 && code == 469) st = ReadFields(trh, name, TrGetStruct(I_U32, &limit));
  if (st != 0) return st;
  RequestLists lists;
  std::uint32_t n = 0;
  bool transport = false;
  st = IdsRead<XItemId>(trh, name, I_XITEMID, kPackedXItemId, CAL_RD_DUPLICATE_ITEM, &lists.ids, &n, &transport);
  if (transport) return st;
  std::uint32_t setId = 0, count = 0;
  KalU8 reached{};
  if (st == 0) {
    st = db_AttendSelect(ctx, mode.value, unused, mask.value, first.value, second.value, required.value,
                         excluded.value, ws.value, we.value, rs.value, re.value, n == 0 ? nullptr : lists.ids,
                         limit.value, &setId, &count, &reached.value);
    st = Pass(st, kAttendExpected, name, "db_AttendSelect");
  }
  return SelectReply(trh, name, st, setId, count, code == 469 ? &reached : nullptr);
}

MV_Status AttendSelect(TrHandle trh) {
  return AttendSelectRequest(trh, "TR_dbAttendSelect", trh->trcode == 469 ? 469 : 269);
}
MV_Status AttendSelectByReminders(TrHandle trh) {
  return AttendSelectRequest(trh, "TR_dbAttendSelectByReminders", 425);
}
MV_Status AttendSelectOnBehalf(TrHandle trh) { return AttendSelectRequest(trh, "TR_dbAttendSelectOnBehalf", 431); }

MV_Status AttendSelectForEvInsts(TrHandle trh) {
  static constexpr const char* kName = "TR_dbAttendSelectForEvInsts";
  KalU32 mode{}, first{}, second{};
  MV_Status st = ReadFields(trh, kName, TrGetStruct(I_MODE, &mode), TrGetStruct(I_MASK, &first),
                            TrGetStruct(I_MASK, &second));
  if (st != 0) return st;
  RequestLists lists;
  std::uint32_t n = 0;
  bool transport = false;
  st = IdsRead<XInstanceId>(trh, kName, I_XINSTANCEID, kPackedXInstanceId, CAL_RD_DUPLICATE_INST, &lists.ids, &n,
                            &transport);
  if (transport) return st;
  std::uint32_t setId = 0, count = 0;
  if (st == 0 && n == 0) st = CAL_RD_NO_INSTANCES;
  if (st == 0) {
    st = db_AttendSelectForEvInsts(Ctx(trh), mode.value, first.value, second.value, lists.ids, &setId, &count);
    st = Pass(st, {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NOT_SIGNED_ON, CAL_INSTANCE_NOT_FOUND}, kName,
              "db_AttendSelectForEvInsts");
  }
  return SelectReply(trh, kName, st, setId, count);
}

using OwnerFn = MV_Status (*)(SessionContext&, std::uint32_t, std::uint32_t, std::uint32_t, XItemId,
                              std::uint32_t*, std::uint32_t*);

// Requests 310, 312 and 374.
MV_Status OwnerSelect(TrHandle trh, const char* name, const char* operation, OwnerFn fn,
                      std::initializer_list<MV_Status> expected) {
  KalU32 mode{}, first{}, second{};
  XItemId item{};
  MV_Status st = ReadFields(trh, name, TrGetStruct(I_MODE, &mode), TrGetStruct(I_MASK, &first),
                            TrGetStruct(I_MASK, &second), TrGetStruct(I_XITEMID, &item));
  if (st != 0) return st;
  std::uint32_t setId = 0, count = 0;
  st = Pass(fn(Ctx(trh), mode.value, first.value, second.value, item, &setId, &count), expected, name, operation);
  return SelectReply(trh, name, st, setId, count);
}

MV_Status AttendSelectForOwner(TrHandle trh) {
  return OwnerSelect(trh, "TR_dbAttendSelectForOwner", "db_AttendSelectForOwner", db_AttendSelectForOwner,
                     {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NOT_SIGNED_ON, CAL_ITEM_NOT_FOUND});
}
MV_Status EventSelectForOwner(TrHandle trh) {
  return OwnerSelect(trh, "TR_dbEventSelectForOwner", "db_EventSelectForOwner", db_EventSelectForOwner,
                     {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NOT_SIGNED_ON, CAL_ITEM_NOT_FOUND});
}
MV_Status FulRemEventSelectForItem(TrHandle trh) {
  return OwnerSelect(trh, "TR_dbFulRemEventSelectForItem", "db_FulRemEventSelectForItem",
                     db_FulRemEventSelectForItem,
                     {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NOT_SIGNED_ON, CAL_ITEM_NOT_FOUND,
                      CAL_NOT_REMOTE_ITEM});
}

MV_Status InstanceSelectForOwner(TrHandle trh) {
  static constexpr const char* kName = "TR_dbInstanceSelectForOwner";
  KalU32 mode{}, first{}, second{}, ws{}, we{}, limit{};
  XItemId owner{};
  XInstanceId after{};
  MV_Status st = ReadFields(trh, kName, TrGetStruct(I_MODE, &mode), TrGetStruct(I_MASK, &first),
                            TrGetStruct(I_MASK, &second), TrGetStruct(I_XITEMID, &owner), TrGetStruct(I_TIME, &ws),
                            TrGetStruct(I_TIME, &we), TrGetStruct(I_XINSTANCEID, &after),
                            TrGetStruct(I_U32, &limit));
  if (st != 0) return st;
  std::uint32_t setId = 0, count = 0;
  KalU8 reached{};
  XInstanceId last{};
  st = db_InstanceSelectForOwner(Ctx(trh), mode.value, first.value, second.value, owner, ws.value, we.value, after,
                                 limit.value, &setId, &count, &reached.value, &last);
  st = Pass(st,
            {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NOT_SIGNED_ON, CAL_ITEM_NOT_FOUND, CAL_INSTANCE_NOT_FOUND,
             CAL_AGENDA_RANGE},
            kName, "db_InstanceSelectForOwner");
  return SelectReply(trh, kName, st, setId, count, &reached, &last);
}

}  // namespace evread
