// The request handlers of event reads, enumerations and selections. Each
// reads its fields, calls its operation of the calendar layer and answers:
// a list reply is sized whole before its header goes out, and a failed
// operation answers in the shape of its success with zero records and counts.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "base/log.h"
#include "base/mv_list.h"
#include "caldb/events.h"
#include "caldb/idtypes.h"
#include "caldb/items.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "caldb/streams.h"
#include "protocol/kal_structs.h"
#include "requests/engine.h"
#include "session_internal.h"
#include "tr_evread.h"
#include "rnc_reads.h"
#include "tr_streams.h"

using namespace kalvor;

namespace {

// Packed sizes of the ids a selection request lists.
constexpr std::uint32_t kPackedXItemId = 4;
// Sizes as the ids travel, not as the structures lie in memory. IdsRead multiplies them by the
// announced count to see whether the request can hold that many: 3 instance ids need 3 * 8 = 24
// bytes still unread.
constexpr std::uint32_t kPackedXInstanceId = 8;

// The result lists of one request, destroyed with it.
struct RequestLists {
  // Null means "not made": the destructor skips such a list and AddRecords sends no records for
  // it. The struct owns its handles, so pass it by reference; a copy would destroy the same lists
  // a second time.
  MV_ListHandle events = nullptr;
  MV_ListHandle instances = nullptr;
  MV_ListHandle attendees = nullptr;
  // Filled either by IdsRead, with the ids a selection names, or by Adopt, with the nodes of a
  // gathering.
  MV_ListHandle ids = nullptr;
  ~RequestLists() {
    for (MV_ListHandle* l : {&events, &instances, &attendees, &ids})
      if (*l != nullptr) (void)MV_ListDestroy(l);  // a list that is there can be destroyed
  }
  // The wanted lists; a list that could not be made refuses the request
  // (CAL_FAILED, logged here).
  MV_Status Make(const char* handler, bool wantEvents, bool wantInstances, bool wantAttendees) {
    // Once one creation fails, the && keeps the later ones from being tried. Lists made before the
    // failure stay in their handles and go with the destructor. An unwanted list stays null, and
    // the handlers pass that null on to the operation.
    bool ok = true;
    if (wantEvents)
      ok = ok && MV_ListCreate(&events, sizeof(XEventId), sizeof(EventRec), 0, nullptr, nullptr) == 0;
    if (wantInstances)
      ok = ok && MV_ListCreate(&instances, sizeof(XInstanceId), sizeof(InstanceRec), 0, nullptr, nullptr) == 0;
    if (wantAttendees)
      ok = ok && MV_ListCreate(&attendees, sizeof(XAttendeeId), sizeof(AttendeeRec), 0, nullptr, nullptr) == 0;
    if (ok) return 0;
    WriteErrLog(ENG_HANDLER_LOG, CAL_FAILED, Step(handler, "MV_ListCreate").c_str());
    return CAL_FAILED;
  }
  // The lists an event gathering made.
  void Adopt(const EventData& data) {
    // Takes over ownership while `data` keeps the same handles, so they may be read through `data`
    // only as long as this object lives. The old handles are overwritten without being destroyed:
    // call it on an object that has made no lists yet.
    instances = data.instances;
    attendees = data.attendees;
    ids = data.nodes;
  }
};

// The wire form of an attendee: the record without its day number.
KalEventAttend AttendWire(const AttendeeRec& attendee) {
  // The copy below takes the first 64 bytes of the record, which is right only while the day
  // number starts exactly where the wire structure ends. A change to either layout stops the build
  // here.
  static_assert(sizeof(KalEventAttend) == 64 && offsetof(AttendeeRec, day) == 64);
  KalEventAttend wire{};
  std::memcpy(&wire, &attendee, sizeof wire);
  return wire;
}

// The first `count` records of a result list as structures `structId`
// (I_EVENT, I_INSTANCE or I_EVENTATTEND), in list order; none without a list.
void AddRecords(SizedReply& reply, std::uint32_t structId, MV_ListHandle list, std::uint32_t count) {
  // One cursor serves all three record kinds. An attendee id contains an instance id, which
  // contains an event id, so a buffer of its size has room for any of the three keys; the union
  // does the same for the records.
  struct Cursor {
    std::uint8_t id[sizeof(XAttendeeId)];
    union {
      EventRec event;
      InstanceRec instance;
      AttendeeRec attendee;
    } data;
  };
  // The elements are asked for in order: the first, then each next.
  reply.Elements(structId, list != nullptr ? count : 0,
                 [&reply, structId, list, at = Cursor{}](std::uint32_t i) mutable -> MV_Status {
                   // The cursor lives in the lambda and moves one element per call, so `i` must
                   // run 0, 1, 2 and so on without gaps. Index 0 starts again at the head of the
                   // list, which lets a pass be repeated from the beginning. A list error is
                   // returned in place of an element.
                   if (MV_Status g = i == 0 ? MV_ListGetFirst(list, at.id, &at.data)
                                            : MV_ListGetNext(list, at.id, &at.data))
                     return g;
                   // Only attendees need converting, because their list record carries the day
                   // number behind the wire part. Instances and events are put as the list holds
                   // them.
                   if (structId == I_EVENTATTEND) {
                     const KalEventAttend wire = AttendWire(at.data.attendee);
                     return reply.Put(TrPutStruct(I_EVENTATTEND, &wire));
                   }
                   if (structId == I_INSTANCE) return reply.Put(TrPutStruct(I_INSTANCE, &at.data.instance));
                   return reply.Put(TrPutStruct(I_EVENT, &at.data.event));
                 });
}

// The three "send me this" flags of a read, nonzero meaning wanted. Throughout the handlers `a`
// stands for the event, `b` for the instances and `c` for the attendees; only their place in the
// request varies.
struct Wanted {
  KalU8 a{}, b{}, c{};
};

// Where the comment or the attached file of an instance is read: its stream
// the item that reads it, and its size.
struct StreamAt {
  std::uint32_t stream = 0;
  XItemId reader{};
  // Fetched by a second call once the stream is known. It must be known before the answer starts,
  // since SendStream announces this many bytes.
  std::uint32_t size = 0;
};

// The answer of 280 and 283: the status (and, for the attached file, its
// description), the stream's size and its bytes, a protocol block at a time,
// each read under its own locks.
MV_Status SendStream(Exchange& ex, MV_Status st, StreamAt& at, Attachment* description) {
  // The work may have failed halfway: when the attached file is found but its size cannot be
  // fetched, the description is already filled in. Both are cleared so that a failure carries no
  // leftovers.
  if (st != 0) {
    if (description != nullptr) *description = Attachment{};
    at.size = 0;
  }
  SessionContext& ctx = Ctx(ex);
  SizedReply r(ex);
  r.Item(I_ERRCODE, &st);
  if (description != nullptr) r.Item(I_ATTACHMENT, description);
  // Called with a growing position while the reply is sent. `read` reports how many bytes arrived;
  // `left` is only there because the call asks for it, as the total was fixed from `at.size`. The
  // captured references stay valid because Send runs before this function returns.
  r.Trailing(at.size, [&ctx, &at](std::uint32_t offset, std::span<std::byte> into, std::uint32_t* read) {
    std::uint32_t left = 0;
    return LockStreamGet(ctx, at.reader, at.stream, offset, into, read, &left);
  });
  return r.Send();
}

// A failed page is empty; one too small for its first entry tells the size
// that entry needs.
void EmptyUnlessServed(MV_Status st, EnumPage* page) {
  // On success the page is left as the operation filled it. Call this before any count is copied
  // out of the page, because the answers take their record counts from it.
  if (st == 0) return;
  // Saved before the reset wipes it. With CAL_RD_PAGE_TOO_SMALL and a needed size of 900, the
  // client gets 900 and no records; with any other failure it gets 0.
  const std::uint32_t needed = st == CAL_RD_PAGE_TOO_SMALL ? page->neededSize : 0;
  *page = EnumPage{};
  page->neededSize = needed;
}

// The answer of every selection: status, set id, count, and the extras.
MV_Status SelectReply(Exchange& ex, MV_Status st, std::uint32_t setId, std::uint32_t count,
                      const KalU8* flag = nullptr, const XInstanceId* last = nullptr) {
  // A failed selection reports set 0 and count 0, whatever the operation had written into its
  // outputs by then.
  const KalU32 set{st == 0 ? setId : 0}, n{st == 0 ? count : 0};
  const KalU8 f{static_cast<std::uint8_t>(st == 0 && flag != nullptr ? flag->value : 0)};
  const XInstanceId l = st == 0 && last != nullptr ? *last : XInstanceId{};
  SizedReply r(ex);
  r.Item(I_ERRCODE, &st);
  r.Item(I_SETID, &set);
  r.Item(I_U32, &n);
  // Whether the extras are sent depends on the caller's pointers and not on the status, so a
  // request code has one answer shape for success and failure alike. A null pointer leaves the
  // item out altogether; a failure sends it as zero.
  if (flag != nullptr) r.Item(I_U8, &f);
  if (last != nullptr) r.Item(I_XINSTANCEID, &l);
  return r.Send();
}

// Reads a selection's count and ids into a unique list whose head is the id
// read last. A count the request's data cannot hold, a repeated id
// (`duplicate`) or a list that cannot be had refuses the request; the
// transport's failure ends it.
template <class Id>
Outcome IdsRead(Decoder& d, std::uint32_t structId, std::uint32_t packed, MV_Status duplicate, MV_ListHandle* list,
                std::uint32_t* n) {
  // The count comes first on the wire, then that many ids. A failed read returns End, as there is
  // no complete request to answer; a refusal returns Answer with the status the client is to see.
  KalU32 count{};
  if (MV_Status st = d.Read(TrGetStruct(I_U32, &count))) return Outcome::End(st);
  *n = count.value;
  // A count the request's data cannot hold is refused before anything is
  // allocated for it.
  if (std::uint64_t{count.value} * packed > d.Left()) return Outcome::Answer(CAL_RD_COUNT_BEYOND_DATA);
  const char* handler = d.Ex().Name();
  // The list is made even for a count of zero, so a caller must look at `*n`, not at the handle,
  // to tell whether any ids were given. Its entries are bare keys, compared byte by byte.
  if (MV_ListCreate(list, sizeof(Id), 0, MV_LIST_NODATA | MV_LIST_UNIQUE, MV_ListCompareBytes, nullptr) != 0) {
    WriteErrLog(ENG_HANDLER_LOG, CAL_FAILED, Step(handler, "MV_ListCreate").c_str());
    return Outcome::Answer(CAL_FAILED);
  }
  for (std::uint32_t i = 0; i < count.value; ++i) {
    // A fresh, zeroed id for every round. The list compares whole ids as bytes, so a byte left
    // over from the previous round could make two equal ids look different.
    Id id{};
    if (MV_Status st = d.Read(TrGetStruct(structId, &id))) return Outcome::End(st);
    // The unique list finds the repeats itself: for the ids 7, 9, 7 the third add returns
    // MV_LIST_DUPLICATE and the request is refused with the caller's own status for it. Any other
    // failure is logged with its real status, while the client sees only CAL_FAILED.
    const MV_Status added = MV_ListAddTo(*list, &id, nullptr);
    if (added == MV_LIST_DUPLICATE) return Outcome::Answer(duplicate);
    if (added != 0) {
      WriteErrLog(ENG_HANDLER_LOG, added, Step(handler, "MV_ListAddTo").c_str());
      return Outcome::Answer(CAL_FAILED);
    }
  }
  return Outcome::Go();
}

// The statuses of the agenda selections.
constexpr MV_Status kAttendExpected[] = {CAL_BASE_NOT_OPEN,    CAL_BAD_MODE,      CAL_NOT_SIGNED_ON,
                                         CAL_ITEM_NOT_FOUND,   CAL_RESERVED_ITEM, CAL_AGENDA_RANGE,
                                         CAL_RD_REMINDER_RANGE};

// Codes 269, 469, 425 and 431: the agenda of a list of items. The codes
// differ in the fields they carry.
MV_Status AttendSelectRequest(Exchange& ex) {
  // The code alone decides which fields are expected, so every condition below is part of the wire
  // format of a code.
  const std::uint32_t code = ex.Code();
  // Fields a code does not carry keep their zero and are handed to the operation like that. Code
  // 269, for example, always passes 0 for `required`, `excluded`, `rs`, `re` and `limit`.
  KalU32 mode{}, mask{}, first{}, second{}, ws{}, we{}, rs{}, re{}, limit{};
  KalU16 required{}, excluded{};
  // Defaults to the session's acting item; code 431 reads another item over it. Despite the name,
  // it is passed to db_AttendSelect.
  XItemId unused = Ctx(ex).actingItem;
  // The longest layouts, those of 469 and 431, fill 12 of the 13 places, end mark included. Check
  // this sum before adding a field, since nothing below tests `n` against the size.
  std::array<TrGetItem, 13> fields{};
  std::size_t n = 0;
  // The entries stand in the order of the request. The three masks share one field id, as do the
  // node ids and the times, so only their position tells them apart.
  fields[n++] = TrGetStruct(I_MODE, &mode);
  if (code == 431) fields[n++] = TrGetStruct(I_XITEMID, &unused);
  fields[n++] = TrGetStruct(I_MASK, &mask);
  fields[n++] = TrGetStruct(I_MASK, &first);
  fields[n++] = TrGetStruct(I_MASK, &second);
  if (code == 469 || code == 431) {
    fields[n++] = TrGetStruct(I_NODEID, &required);
    fields[n++] = TrGetStruct(I_NODEID, &excluded);
  }
  fields[n++] = TrGetStruct(I_TIME, &ws);
  fields[n++] = TrGetStruct(I_TIME, &we);
  // The second pair of times is carried by 469, 425 and 431, but not by 269.
  if (code != 269) {
    fields[n++] = TrGetStruct(I_TIME, &rs);
    fields[n++] = TrGetStruct(I_TIME, &re);
  }
  // Only 469 carries a limit, and only its answer has the flag that goes with it, `reached`.
  if (code == 469) fields[n++] = TrGetStruct(I_U32, &limit);
  fields[n++] = TrGetEnd();
  // These are declared ahead of Serve because its steps share them by reference: the decoder step
  // fills the ids, the work step uses them and writes the set, and the answer step reads the
  // results.
  RequestLists lists;
  std::uint32_t ids = 0, setId = 0, count = 0;
  KalU8 reached{};
  return Serve(
      ex, {nullptr, "db_AttendSelect", kAttendExpected}, std::span<const TrGetItem>(fields.data(), n),
      [&](Decoder& d) {
        // Runs for the ids that follow the fixed fields. An empty list is allowed here: the work
        // step then passes null in place of the empty list.
        return IdsRead<XItemId>(d, I_XITEMID, kPackedXItemId, CAL_RD_DUPLICATE_ITEM, &lists.ids, &ids);
      },
      [&](SessionContext& ctx) {
        // The outputs are written straight into the locals the answer step reads. SelectReply
        // drops them again if the status is not 0.
        return db_AttendSelect(ctx, mode.value, unused, mask.value, first.value, second.value, required.value,
                               excluded.value, ws.value, we.value, rs.value, re.value,
                               ids == 0 ? nullptr : lists.ids, limit.value, &setId, &count, &reached.value);
      },
      [&](MV_Status st) { return SelectReply(ex, st, setId, count, code == 469 ? &reached : nullptr); });
}

}  // namespace

// ---------------------------------------------------------------- reads

MV_Status TR_dbEventGetById(Exchange& ex) {
  XEventId id{};
  Wanted w;
  const TrGetItem fields[] = {TrGetStruct(I_XEVENTID, &id), TrGetStruct(I_U8, &w.a), TrGetStruct(I_U8, &w.b),
                              TrGetStruct(I_U8, &w.c), TrGetEnd()};
  // Resolved ahead of the work because the work step classifies the operation's status itself. A
  // list that could not be made is returned as Make's own status, without passing through
  // Classify.
  const Call call = Resolved(ex, {});
  RequestLists lists;
  EventRec event{};
  // Counts of events, instances and attendees, in that order. The event count is not part of this
  // answer, which sends the event record by the client's flag.
  std::uint32_t n[3] = {};
  return Serve(
      ex, call, fields,
      [&](SessionContext& ctx) {
        // No event list is asked for: there is at most one event, and it goes into the local
        // record. Parts the client did not want are passed as null.
        if (MV_Status made = lists.Make(ex.Name(), false, w.b.value != 0, w.c.value != 0)) return Final{made};
        return Final{call.Classify(db_EventGetById(ctx, id, ctx.actingItem, w.a.value != 0 ? &event : nullptr,
                                                   lists.instances, lists.attendees, &n[0], &n[1], &n[2]))};
      },
      [&](MV_Status st) {
        // A gathering that failed midway may have left counts and list entries behind. With the
        // counts at 0, AddRecords sends none of them.
        if (st != 0) n[1] = n[2] = 0;
        const KalU16 instances{static_cast<std::uint16_t>(n[1])};
        const KalU32 attendees{n[2]};
        SizedReply r(ex);
        r.Item(I_ERRCODE, &st);
        if (w.a.value != 0) r.Item(I_EVENT, &event);
        // An unwanted part loses its count as well as its records, so the client must parse the
        // answer by the flags it sent. The count goes ahead of the records to tell how many
        // follow.
        if (w.b.value != 0) {
          r.Item(I_U16, &instances);
          AddRecords(r, I_INSTANCE, lists.instances, n[1]);
        }
        if (w.c.value != 0) {
          r.Item(I_U32, &attendees);
          AddRecords(r, I_EVENTATTEND, lists.attendees, n[2]);
        }
        return r.Send();
      });
}

// Like TR_dbEventGetById, but for a single instance: event and instance are single records sent
// without counts, and only the attendees need a list.
MV_Status TR_dbEvInstGetById(Exchange& ex) {
  XInstanceId id{};
  Wanted w;
  const TrGetItem fields[] = {TrGetStruct(I_XINSTANCEID, &id), TrGetStruct(I_U8, &w.a), TrGetStruct(I_U8, &w.b),
                              TrGetStruct(I_U8, &w.c), TrGetEnd()};
  const Call call = Resolved(ex, {});
  RequestLists lists;
  EventRec event{};
  InstanceRec instance{};
  std::uint32_t count = 0;
  return Serve(
      ex, call, fields,
      [&](SessionContext& ctx) {
        // With `c` at 0 nothing is created, Make returns 0 and the operation receives a null
        // attendee list.
        if (MV_Status made = lists.Make(ex.Name(), false, false, w.c.value != 0)) return Final{made};
        return Final{
            call.Classify(db_EvInstGetById(ctx, id, w.a.value != 0 ? &event : nullptr,
                                           w.b.value != 0 ? &instance : nullptr, lists.attendees, &count))};
      },
      [&](MV_Status st) {
        if (st != 0) count = 0;
        const KalU32 attendees{count};
        SizedReply r(ex);
        r.Item(I_ERRCODE, &st);
        if (w.a.value != 0) r.Item(I_EVENT, &event);
        if (w.b.value != 0) r.Item(I_INSTANCE, &instance);
        if (w.c.value != 0) {
          r.Item(I_U32, &attendees);
          AddRecords(r, I_EVENTATTEND, lists.attendees, count);
        }
        return r.Send();
      });
}

// All three parts are single records, so no lists are needed and the work step can return the
// operation's plain status. The records start zeroed and are sent whenever they were asked for,
// also after a failure.
MV_Status TR_dbEvInstAttGetById(Exchange& ex) {
  XAttendeeId id{};
  Wanted w;
  const TrGetItem fields[] = {TrGetStruct(I_XATTENDEEID, &id), TrGetStruct(I_U8, &w.a), TrGetStruct(I_U8, &w.b),
                              TrGetStruct(I_U8, &w.c), TrGetEnd()};
  EventRec event{};
  InstanceRec instance{};
  AttendeeRec attendee{};
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) {
        return db_EvInstAttGetById(ctx, id, w.a.value != 0 ? &event : nullptr,
                                   w.b.value != 0 ? &instance : nullptr, w.c.value != 0 ? &attendee : nullptr);
      },
      [&](MV_Status st) {
        const KalEventAttend wire = AttendWire(attendee);
        SizedReply r(ex);
        r.Item(I_ERRCODE, &st);
        if (w.a.value != 0) r.Item(I_EVENT, &event);
        if (w.b.value != 0) r.Item(I_INSTANCE, &instance);
        if (w.c.value != 0) r.Item(I_EVENTATTEND, &wire);
        return r.Send();
      });
}

// Works in two steps: the operation tells which stream holds the comment and which item reads it,
// then the stream's size is fetched. The bytes themselves are read only while SendStream answers.
MV_Status TR_dbEvInstCommentGet(Exchange& ex) {
  KalU32 mode{};
  XInstanceId id{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XINSTANCEID, &id), TrGetEnd()};
  const Call call = Resolved(ex, {});
  StreamAt at;
  return Serve(
      ex, call, fields,
      [&](SessionContext& ctx) {
        // Only the first status is classified; the one from StreamSizeFetch is returned as it
        // comes. If the first step fails the size is not asked for, since `at` may not name a
        // stream.
        const MV_Status st = call.Classify(db_EvInstCommentGet(ctx, mode.value, id, &at.stream, &at.reader));
        return Final{st != 0 ? st : StreamSizeFetch(ctx, ex.Name(), at.reader, at.stream, &at.size)};
      },
      [&](MV_Status st) { return SendStream(ex, st, at, nullptr); });
}

// Follows the path of TR_dbEvInstCommentGet, with a description in addition. Passing its address
// to SendStream is what puts the I_ATTACHMENT item between the status and the bytes.
MV_Status TR_dbEvInstAttachGet(Exchange& ex) {
  KalU32 mode{};
  XInstanceId id{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XINSTANCEID, &id), TrGetEnd()};
  const Call call = Resolved(ex, {});
  StreamAt at;
  Attachment description{};
  return Serve(
      ex, call, fields,
      [&](SessionContext& ctx) {
        const MV_Status st =
            call.Classify(db_EvInstAttachGet(ctx, mode.value, id, &at.stream, &at.reader, &description));
        return Final{st != 0 ? st : StreamSizeFetch(ctx, ex.Name(), at.reader, at.stream, &at.size)};
      },
      [&](MV_Status st) { return SendStream(ex, st, at, &description); });
}

// Gives the size without opening the way to the bytes: the operation reports it directly, and
// neither StreamSizeFetch nor SendStream takes part.
MV_Status TR_dbEvInstCommentSizeGet(Exchange& ex) {
  KalU32 mode{};
  XInstanceId id{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XINSTANCEID, &id), TrGetEnd()};
  std::uint32_t size = 0;
  return Serve(
      ex, {}, fields, [&](SessionContext& ctx) { return db_EvInstCommentSizeGet(ctx, mode.value, id, &size); },
      [&](MV_Status st) {
        // A failure reports 0, so a client can tell an empty comment from a failed read only by
        // the status.
        const KalU32 wire{st == 0 ? size : 0};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct<I_U32>(&wire.value));
      });
}

// The counterpart of TR_dbEvInstCommentSizeGet for the attached file, with the same answer: the
// status, then the size or 0.
MV_Status TR_dbEvInstAttachSizeGet(Exchange& ex) {
  KalU32 mode{};
  XInstanceId id{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XINSTANCEID, &id), TrGetEnd()};
  std::uint32_t size = 0;
  return Serve(
      ex, {}, fields, [&](SessionContext& ctx) { return db_EvInstAttachSizeGet(ctx, mode.value, id, &size); },
      [&](MV_Status st) {
        const KalU32 wire{st == 0 ? size : 0};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct<I_U32>(&wire.value));
      });
}

// The five totals go out under the same item id, so their order is the only thing that names them:
// events, instances, attendees, comment bytes, attachment bytes.
MV_Status TR_dbEventInfoForItemGet(Exchange& ex) {
  KalU32 mode{};
  XItemId item{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XITEMID, &item), TrGetEnd()};
  EventInfo info{};
  return Serve(
      ex, {}, fields, [&](SessionContext& ctx) { return db_EventInfoForItemGet(ctx, mode.value, item, &info); },
      [&](MV_Status st) {
        // Clears totals that were partly added up before the failure.
        if (st != 0) info = EventInfo{};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct<I_U32>(&info.events),
                      TrPutStruct<I_U32>(&info.instances), TrPutStruct<I_U32>(&info.attendees),
                      TrPutStruct<I_U32>(&info.commentBytes), TrPutStruct<I_U32>(&info.attachmentBytes));
      });
}

// Both the limit and the count are 16-bit values, on the wire as well as in the call.
MV_Status TR_dbEventNumInstGet(Exchange& ex) {
  KalU32 mode{};
  XEventId id{};
  KalU16 limit{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XEVENTID, &id), TrGetStruct(I_U16, &limit),
                              TrGetEnd()};
  std::uint16_t count = 0;
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) { return db_EventNumInstGet(ctx, mode.value, id, limit.value, &count); },
      [&](MV_Status st) {
        if (st != 0) count = 0;
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct<I_U16>(&count));
      });
}

// The question is put for the item named in the request, not for the session's acting item.
MV_Status TR_dbEventIsPersonal(Exchange& ex) {
  XEventId id{};
  XItemId item{};
  const TrGetItem fields[] = {TrGetStruct(I_XEVENTID, &id), TrGetStruct(I_XITEMID, &item), TrGetEnd()};
  KalU8 personal{};
  return Serve(
      ex, {}, fields, [&](SessionContext& ctx) { return db_EventIsPersonal(ctx, id, item, &personal.value); },
      [&](MV_Status st) {
        // A failure answers 0, the same value as "not personal"; the status has to be looked at
        // first.
        if (st != 0) personal.value = 0;
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_FLAG, &personal));
      });
}

// The same question as TR_dbEventIsPersonal, asked of one instance and answered in the same shape.
MV_Status TR_dbEvInstIsPersonal(Exchange& ex) {
  XInstanceId id{};
  XItemId item{};
  const TrGetItem fields[] = {TrGetStruct(I_XINSTANCEID, &id), TrGetStruct(I_XITEMID, &item), TrGetEnd()};
  KalU8 personal{};
  return Serve(
      ex, {}, fields, [&](SessionContext& ctx) { return db_EvInstIsPersonal(ctx, id, item, &personal.value); },
      [&](MV_Status st) {
        if (st != 0) personal.value = 0;
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_FLAG, &personal));
      });
}

// Uses the same operation as TR_dbEventGetById, but reads as the item the request names instead of
// the acting item. The answer is laid out differently: the three counts always come first,
// whatever was wanted, and the records follow them.
MV_Status TR_dbEventGetByIdOnBehalf(Exchange& ex) {
  KalU32 mode{};  // carried, not checked
  XEventId id{};
  XItemId item{};
  Wanted w;
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode),
                              TrGetStruct(I_XEVENTID, &id),
                              TrGetStruct(I_XITEMID, &item),
                              TrGetStruct(I_U8, &w.a),
                              TrGetStruct(I_U8, &w.b),
                              TrGetStruct(I_U8, &w.c),
                              TrGetEnd()};
  const Call call = Resolved(ex, {});
  RequestLists lists;
  EventRec event{};
  std::uint32_t n[3] = {};
  return Serve(
      ex, call, fields,
      [&](SessionContext& ctx) {
        if (MV_Status made = lists.Make(ex.Name(), false, w.b.value != 0, w.c.value != 0)) return Final{made};
        return Final{call.Classify(db_EventGetById(ctx, id, item, w.a.value != 0 ? &event : nullptr,
                                                   lists.instances, lists.attendees, &n[0], &n[1], &n[2]))};
      },
      [&](MV_Status st) {
        // The event count is cleared too, because here it decides whether the event record is
        // sent.
        if (st != 0) n[0] = n[1] = n[2] = 0;
        const KalU32 counts[3] = {{n[0]}, {n[1]}, {n[2]}};
        SizedReply r(ex);
        r.Item(I_ERRCODE, &st);
        for (const KalU32& c : counts) r.Item(I_U32, &c);
        // Goes by the count and not by the client's flag, so that the record is there exactly when
        // the first count says 1. A failure therefore sends no event record at all.
        if (n[0] == 1) r.Item(I_EVENT, &event);
        AddRecords(r, I_INSTANCE, lists.instances, n[1]);
        AddRecords(r, I_EVENTATTEND, lists.attendees, n[2]);
        return r.Send();
      });
}

// Reads locally first and turns to the event's home node only if the request allows it and the
// event, instance or attendee is not found here. Both sources give the same answer layout: the
// status, six counts, the event, the instances, the attendees.
MV_Status TR_EventGetByXAttendeeId(Exchange& ex) {
  KalU32 mode{}, access{};
  XAttendeeId id{};
  XItemId item{};
  // Flags 0 to 2 ask for the event, the instances and the attendees; 3 and 4 ask for the number of
  // instances and of attendees.
  KalU8 w[5] = {};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode),      TrGetStruct(I_PAGEKIND, &access),
                              TrGetStruct(I_XATTENDEEID, &id), TrGetStruct(I_XITEMID, &item),
                              TrGetStruct(I_U8, &w[0]),        TrGetStruct(I_U8, &w[1]),
                              TrGetStruct(I_U8, &w[2]),        TrGetStruct(I_U8, &w[3]),
                              TrGetStruct(I_U8, &w[4]),        TrGetEnd()};
  const Call row = Resolved(ex, {});
  EventData data;
  RequestLists owned;  // the gathering's lists, destroyed with the request
  RemoteAttendeeRead fetched;
  bool fromHome = false;  // the event came from its home node
  return Serve(
      ex, row, fields,
      [&](SessionContext& ctx) {
        const XEventId& e = id.xInstanceId.xEventId;
        const bool remote = access.value != 0;
        // A read for the event's home node names its operation once the
        // request has said so.
        Call call = row;
        if (remote) call.operation = "rnc_EventGetByXAttendeeId";
        if (remote) {
          // Checked before the local read, so a session that is refused gets no data even when the
          // event is held here. The refusal is returned without being classified.
          if (MV_Status refused = db_RemoteEventReadAdmit(ctx, e.nodeId)) return Final{refused};
        }
        EventDataWanted wanted;
        wanted.event = w[0].value != 0;
        wanted.instances = w[1].value != 0;
        wanted.attendees = w[2].value != 0;
        // One flag covers both counters in the gathering. The answer then sends each number only
        // if its own flag was set, and 0 otherwise.
        wanted.counters = w[3].value != 0 || w[4].value != 0;
        MV_Status st = db_EventGetByXAttendeeId(ctx, mode.value, e.eventId, e.nodeId, id.xInstanceId.instanceId,
                                                id.xItemId, item, wanted, &data);
        // Done whatever the status, and before the home node is asked, so that lists from a failed
        // or partial gathering are destroyed as well.
        owned.Adopt(data);
        // A range test on the status values: it relies on the "not found" statuses lying next to
        // each other, from event to attendee. A status numbered in between would also send the
        // request to the home node.
        if (remote && st >= CAL_EVENT_NOT_FOUND && st <= CAL_ATTENDEE_NOT_FOUND) {
          // Not held here: the event's home node is asked.
          std::uint32_t position = 0;
          st = rnc_EventGetByXAttendeeId(KalEngineSession(), access.value, mode.value, id,
                                         RemoteWanted{wanted.event, wanted.instances, wanted.attendees},
                                         wanted.counters, &fetched, &position);
          // Stays false if the home node fails. The answer then takes the local branch, where a
          // status other than 0 makes every count 0.
          fromHome = st == 0;
        }
        return Final{call.Classify(st)};
      },
      [&](MV_Status st) {
        // `fetched` is declared outside the work step so that its records are still there now.
        // Nothing from the local gathering is mixed into this branch.
        if (fromHome) {
          const RemoteEventRead& r = fetched.read;
          // The first three counts tell how many records follow: with an event, 2 instances and 5
          // attendees they are 1, 2, 5. Then come the two counters and a last item that is 0 in
          // both branches.
          const KalU32 items[6] = {{r.hasEvent ? 1u : 0u},
                                   {static_cast<std::uint32_t>(r.instances.size())},
                                   {static_cast<std::uint32_t>(r.attendees.size())},
                                   {w[3].value != 0 ? fetched.instanceCount : 0u},
                                   {w[4].value != 0 ? fetched.attendeeCount : 0u},
                                   {0}};
          SizedReply reply(ex);
          reply.Item(I_ERRCODE, &st);
          for (const KalU32& v : items) reply.Item(I_U32, &v);
          if (r.hasEvent) reply.Item(I_EVENT, &r.event);
          reply.Elements(I_INSTANCE, items[1].value,
                         [&](std::uint32_t i) { return reply.Put(TrPutStruct(I_INSTANCE, &r.instances[i])); });
          reply.Elements(I_EVENTATTEND, items[2].value,
                         [&](std::uint32_t i) { return reply.Put(TrPutStruct(I_EVENTATTEND, &r.attendees[i])); });
          return reply.Send();
        }
        std::uint32_t n = 0, m = 0;
        // The local gathering returns lists without their lengths, so the lengths are asked of the
        // lists. A list that cannot tell its length counts as empty, which keeps the counts and
        // the records sent in step.
        if (st == 0 && data.instances != nullptr && MV_ListGetElemNum(data.instances, &n) != 0) n = 0;
        if (st == 0 && data.attendees != nullptr && MV_ListGetElemNum(data.attendees, &m) != 0) m = 0;
        const KalU32 items[6] = {{st == 0 && w[0].value != 0 ? 1u : 0u},
                                 {n},
                                 {m},
                                 {st == 0 && w[3].value != 0 ? data.instanceCount : 0u},
                                 {st == 0 && w[4].value != 0 ? data.attendeeCount : 0u},
                                 {0}};
        SizedReply r(ex);
        r.Item(I_ERRCODE, &st);
        for (const KalU32& v : items) r.Item(I_U32, &v);
        if (items[0].value == 1) r.Item(I_EVENT, &data.event);
        // Read through `data`, whose handles now belong to `owned`. They stay valid until the
        // handler returns.
        AddRecords(r, I_INSTANCE, data.instances, n);
        AddRecords(r, I_EVENTATTEND, data.attendees, m);
        return r.Send();
      });
}

// ---------------------------------------------------------------- enumerations

// Codes 270 and 313: a page of a result set, of attendances (270) or of
// events (313).
MV_Status TR_dbEventEnum(Exchange& ex) {
  // Both codes share the request and answer layout; the code only chooses the operation, and with
  // it the kind of result set being paged.
  const bool attendances = ex.Code() == 270;
  KalU32 kind{}, mode{}, setId{}, maximum{};
  Wanted w;
  const TrGetItem fields[] = {TrGetStruct(I_PAGEKIND, &kind), TrGetStruct(I_MODE, &mode),
                              TrGetStruct(I_SETID, &setId),   TrGetStruct(I_U8, &w.a),
                              TrGetStruct(I_U8, &w.b),        TrGetStruct(I_U8, &w.c),
                              TrGetStruct(I_U32, &maximum),   TrGetEnd()};
  const Call call = Resolved(ex, {});
  RequestLists lists;
  EnumPage page;
  return Serve(
      ex, call, fields,
      [&](SessionContext& ctx) {
        if (MV_Status made = lists.Make(ex.Name(), w.a.value != 0, w.b.value != 0, w.c.value != 0))
          return Final{made};
        // These two operations take the lists as attendees, instances, events, the reverse of
        // db_InstanceEnum. All the handles have one type, so the compiler does not notice a swap.
        return Final{call.Classify(
            (attendances ? db_AttendEnum : db_EventEnum)(ctx, kind.value, mode.value, setId.value, maximum.value,
                                                         lists.attendees, lists.instances, lists.events, &page))};
      },
      [&](MV_Status st) {
        // Must come before the next line, which copies the counts out of the page.
        EmptyUnlessServed(st, &page);
        const KalU32 needed{page.neededSize}, ne{page.events}, ni{page.instances}, na{page.attendees};
        const KalU8 ended{static_cast<std::uint8_t>(page.ended ? 1 : 0)};
        SizedReply r(ex);
        r.Item(I_ERRCODE, &st);
        r.Item(I_U32, &needed);
        // Each wanted part brings its own count right before its records, and an unwanted part
        // brings neither. The needed size ahead of them and the end flag behind them are always
        // sent.
        if (w.a.value != 0) {
          r.Item(I_U32, &ne);
          AddRecords(r, I_EVENT, lists.events, ne.value);
        }
        if (w.b.value != 0) {
          r.Item(I_U32, &ni);
          AddRecords(r, I_INSTANCE, lists.instances, ni.value);
        }
        if (w.c.value != 0) {
          r.Item(I_U32, &na);
          AddRecords(r, I_EVENTATTEND, lists.attendees, na.value);
        }
        r.Item(I_U8, &ended);
        return r.Send();
      });
}

// Close to TR_dbEventEnum, but with another layout on both sides: the maximum comes before the
// flags in the request, and the answer opens with the end flag and all four counts, wanted or not.
MV_Status TR_dbInstanceEnum(Exchange& ex) {
  KalU32 kind{}, mode{}, setId{}, maximum{};
  Wanted w;
  const TrGetItem fields[] = {TrGetStruct(I_PAGEKIND, &kind), TrGetStruct(I_MODE, &mode),
                              TrGetStruct(I_SETID, &setId),   TrGetStruct(I_U32, &maximum),
                              TrGetStruct(I_U8, &w.a),        TrGetStruct(I_U8, &w.b),
                              TrGetStruct(I_U8, &w.c),        TrGetEnd()};
  const Call call = Resolved(ex, {});
  RequestLists lists;
  EnumPage page;
  return Serve(
      ex, call, fields,
      [&](SessionContext& ctx) {
        if (MV_Status made = lists.Make(ex.Name(), w.a.value != 0, w.b.value != 0, w.c.value != 0))
          return Final{made};
        // The lists go in as events, instances, attendees here, the other way round from the
        // enumerations in TR_dbEventEnum.
        return Final{call.Classify(db_InstanceEnum(ctx, kind.value, mode.value, setId.value, maximum.value,
                                                   lists.events, lists.instances, lists.attendees, &page))};
      },
      [&](MV_Status st) {
        EmptyUnlessServed(st, &page);
        const KalU8 ended{static_cast<std::uint8_t>(page.ended ? 1 : 0)};
        const KalU32 counts[4] = {{page.neededSize}, {page.events}, {page.instances}, {page.attendees}};
        SizedReply r(ex);
        r.Item(I_ERRCODE, &st);
        r.Item(I_U8, &ended);
        for (const KalU32& c : counts) r.Item(I_U32, &c);
        // No flags are tested: a list that was not wanted was never made, and AddRecords sends
        // nothing for it.
        AddRecords(r, I_EVENT, lists.events, page.events);
        AddRecords(r, I_INSTANCE, lists.instances, page.instances);
        AddRecords(r, I_EVENTATTEND, lists.attendees, page.attendees);
        return r.Send();
      });
}

// ---------------------------------------------------------------- selections

// Codes 269 and 469, 425, 431.
MV_Status TR_dbAttendSelect(Exchange& ex) { return AttendSelectRequest(ex); }
// The handlers share one body, which tells them apart by ex.Code() alone. A code it does not know
// would be read with the field layout of 425.
MV_Status TR_dbAttendSelectByReminders(Exchange& ex) { return AttendSelectRequest(ex); }
MV_Status TR_dbAttendSelectOnBehalf(Exchange& ex) { return AttendSelectRequest(ex); }

// Selects by a list of instance ids, which follow the three fixed fields. Unlike the agenda
// selections, it refuses an empty list instead of passing null on.
MV_Status TR_dbAttendSelectForEvInsts(Exchange& ex) {
  KalU32 mode{}, first{}, second{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_MASK, &first),
                              TrGetStruct(I_MASK, &second), TrGetEnd()};
  const Call call = Resolved(ex, {});
  RequestLists lists;
  std::uint32_t ids = 0, setId = 0, count = 0;
  return Serve(
      ex, call, fields,
      [&](Decoder& d) {
        // A repeated id is refused with the instance status here, where the agenda selections give
        // the item status.
        return IdsRead<XInstanceId>(d, I_XINSTANCEID, kPackedXInstanceId, CAL_RD_DUPLICATE_INST, &lists.ids, &ids);
      },
      [&](SessionContext& ctx) {
        // A selection of no instance selects nothing: refused as it stands.
        if (ids == 0) return Final{CAL_RD_NO_INSTANCES};
        // At least one id was read by now, so the list exists and is not empty.
        return Final{call.Classify(
            db_AttendSelectForEvInsts(ctx, mode.value, first.value, second.value, lists.ids, &setId, &count))};
      },
      [&](MV_Status st) { return SelectReply(ex, st, setId, count); });
}

namespace {

// The selections of one item's attendances or events: mode, two masks and
// the item; the answer is the set and its count.
template <class Select>
MV_Status SelectForItem(Exchange& ex, const Call& call, Select select) {
  // `select` has to take the session, the mode, both masks, the item and the two outputs in this
  // order, and return a status. An operation with more arguments needs a handler of its own, as
  // TR_dbInstanceSelectForOwner has.
  KalU32 mode{}, first{}, second{};
  XItemId item{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_MASK, &first),
                              TrGetStruct(I_MASK, &second), TrGetStruct(I_XITEMID, &item), TrGetEnd()};
  std::uint32_t setId = 0, count = 0;
  return Serve(
      ex, call, fields,
      [&](SessionContext& ctx) {
        // Returns the plain status, not a Final, so the handlers below have nothing to resolve or
        // classify themselves.
        return select(ctx, mode.value, first.value, second.value, item, &setId, &count);
      },
      [&](MV_Status st) { return SelectReply(ex, st, setId, count); });
}

}  // namespace

MV_Status TR_dbAttendSelectForOwner(Exchange& ex) { return SelectForItem(ex, {}, db_AttendSelectForOwner); }

MV_Status TR_dbEventSelectForOwner(Exchange& ex) { return SelectForItem(ex, {}, db_EventSelectForOwner); }

// Differs from the two selections above only in the operation; request and answer stay the same.
MV_Status TR_dbFulRemEventSelectForItem(Exchange& ex) {
  return SelectForItem(ex, {}, db_FulRemEventSelectForItem);
}

// Adds a pair of times, an instance id and a limit to the fields of SelectForItem, and two more
// outputs to its answer, so it cannot go through that template.
MV_Status TR_dbInstanceSelectForOwner(Exchange& ex) {
  KalU32 mode{}, first{}, second{}, ws{}, we{}, limit{};
  XItemId owner{};
  XInstanceId after{};
  const TrGetItem fields[] = {
      TrGetStruct(I_MODE, &mode),         TrGetStruct(I_MASK, &first), TrGetStruct(I_MASK, &second),
      TrGetStruct(I_XITEMID, &owner),     TrGetStruct(I_TIME, &ws),    TrGetStruct(I_TIME, &we),
      TrGetStruct(I_XINSTANCEID, &after), TrGetStruct(I_U32, &limit),  TrGetEnd()};
  std::uint32_t setId = 0, count = 0;
  KalU8 reached{};
  XInstanceId last{};
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) {
        // `reached` and `last` are handed to SelectReply by address, so both items are in every
        // answer; after a failure they are sent as zero.
        return db_InstanceSelectForOwner(ctx, mode.value, first.value, second.value, owner, ws.value, we.value,
                                         after, limit.value, &setId, &count, &reached.value, &last);
      },
      [&](MV_Status st) { return SelectReply(ex, st, setId, count, &reached, &last); });
}
