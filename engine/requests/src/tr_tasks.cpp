// The request handlers of tasks: create, rewrite, delete, read, the three
// selections and their pages, the comment and the attached file, trees,
// links, delegation, assignment and copies.
#include "tr_tasks.h"

#include <cstddef>
#include <utility>

#include "base/log.h"
#include "caldb/idtypes.h"
#include "caldb/status.h"
#include "caldb/streams.h"
#include "caldb/tasks.h"
#include "protocol/kal_structs.h"
#include "requests/engine.h"
#include "schema/records.h"
#include "session_internal.h"
#include "tr_lists.h"
#include "tr_streams.h"

using namespace kalvor;

// Tasks, their identities, links and attached-file descriptions travel in
// the records' own layout.
static_assert(sizeof(KalTsk) == sizeof(TskRec));
// The offsets are sampled along the record, because fields that changed places could leave the
// total size as it was and still garble the SameLayout copies.
static_assert(offsetof(KalTsk, attachment) == offsetof(TskRec, attachment));
static_assert(offsetof(KalTsk, title) == offsetof(TskRec, title));
static_assert(offsetof(KalTsk, dueReminder) == offsetof(TskRec, dueReminder));
static_assert(offsetof(KalTsk, attendeeLink) == offsetof(TskRec, attendeeLink));
// Task and project ids are decoded straight into the layer's types with no conversion, so their
// sizes have to match the wire structure.
static_assert(sizeof(KalXId) == sizeof(XTskId) && sizeof(KalXId) == sizeof(XProjectId));
// Attendee ids and attached-file descriptions are also read from or written to the wire in place.
static_assert(sizeof(KalXAttendeeId) == sizeof(XAttendeeId) && sizeof(KalAttachment) == sizeof(Attachment));

namespace {

constexpr std::uint32_t kNoBody = 1;  // mode bit: no stream body follows, the stream is removed

// Only whole tasks need converting; ids go to the operations as they were decoded.
TskRec Received(const KalTsk& in) { return SameLayout<TskRec>(in); }
KalTsk Sendable(const TskRec& rec) { return SameLayout<KalTsk>(rec); }

// What the copy of a task's streams answers besides 0.
constexpr MV_Status kTaskExpected[] = {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_NOT_SIGNED_ON,
                                       CAL_TSK_NOT_FOUND};

// A request of a mode and a task, answered with the status alone.
template <class Op>
MV_Status ServeTask(Exchange& ex, const Call& call, Op&& op) {
  KalU32 mode{};
  XTskId task{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XTSKID, &task), TrGetEnd()};
  // `mode` and `task` are captured by reference because Serve fills them before it runs the
  // operation.
  return Serve(ex, call, fields, [&](SessionContext& ctx) { return op(ctx, mode.value, task); });
}

// A request of a mode, a task and one more field, answered with the status.
template <class T, class Op>
MV_Status ServeTaskAnd(Exchange& ex, const Call& call, std::uint32_t structId, Op&& op) {
  // T must have the host layout of `structId`, since the field is decoded directly into `value`;
  // the caller names both, as in XItemId with I_XITEMID.
  KalU32 mode{};
  XTskId task{};
  T value{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XTSKID, &task),
                              TrGetStruct(structId, &value), TrGetEnd()};
  // The operation gets its arguments in wire order; one that needs another order swaps them in its
  // own lambda, as TR_dbTskAttach does.
  return Serve(ex, call, fields, [&](SessionContext& ctx) { return op(ctx, mode.value, task, value); });
}

// Where the comment or the attached file of a task is read: its stream, the
// item that reads it, and its size.
struct TaskStream {
  // Filled by the task lookup together with `reader`; the size fetch and the later reads of the
  // bytes use the same pair.
  std::uint32_t stream = 0;
  XItemId reader{};
  // Set by StreamSizeFetch after a successful lookup, and the length that the answer announces.
  std::uint32_t size = 0;
};

// The answer of 401 and 403: the status (403 outside mode 1: the
// description), the stream's size and, outside mode 1, its bytes.
MV_Status SendTaskStream(Exchange& ex, MV_Status st, std::uint32_t mode, TaskStream& at, Attachment* description) {
  // A failed request must announce no bytes, whatever the size fetch left behind; with a size of 0
  // the trailing part below is empty.
  if (st != 0) at.size = 0;
  // Only a missing stream leaves the task's description in the answer.
  if (st != 0 && st != CAL_RD_STREAM_GONE && st != CAL_STREAM_NOT_FOUND && description != nullptr) {
    *description = Attachment{};
  }
  // The whole mode is compared, not a single bit: mode 1 asks for the size only, while mode 3
  // would still get the bytes.
  const bool bytes = mode != 1;
  SizedReply r(ex);
  r.Item(I_ERRCODE, &st);
  // The description stands between the status and the size, and is left out when only the size was
  // asked for or when a comment is sent.
  if (description != nullptr && bytes) r.Item(I_ATTACHMENT, description);
  const KalU32 n{at.size};
  // Here the size is an item of its own; on the other path Trailing puts it in front of the bytes,
  // so sending it in both would shift the answer.
  if (!bytes) {
    r.Item(I_U32, &n);
    return r.Send();
  }
  SessionContext& ctx = Ctx(ex);
  // The bytes are fetched piece by piece while the answer is sent, so the stream need not fit in
  // memory; the lambda's references to `ctx` and `at` have to stay valid until Send returns.
  r.Trailing(at.size, [&ctx, &at](std::uint32_t offset, std::span<std::byte> into, std::uint32_t* read) {
    // LockStreamGet reports a size here too, but the answer has already fixed its length from
    // `at.size`, so the value is not used.
    std::uint32_t left = 0;
    return LockStreamGet(ctx, at.reader, at.stream, offset, into, read, &left);
  });
  return r.Send();
}

// What 402 and 404 carry after the mode and the task: unless bit 0 of the
// mode is set, the body (404: after its description), stored as a stream of
// STREAMOP that the operation gets; a stream the operation did not take is
// deleted after the answer.
Outcome ReplacementRead(Decoder& d, std::uint32_t mode, Attachment* description, std::uint32_t* stream) {
  // Only bit 0 counts: modes 1 and 3 return without touching the wire and leave `*stream` as the
  // caller set it, while modes 0 and 2 go on to read a body.
  if ((mode & kNoBody) != 0) return Outcome::Go();
  if (description != nullptr) {
    // The description precedes the body on the wire and must be read first; if it cannot be read,
    // the request ends unanswered.
    if (MV_Status st = d.Read(TrGetStruct(I_ATTACHMENT, description))) return Outcome::End(st);
  }
  // A single stream id is passed as a span of one, so exactly one body is read; a failure there
  // drops the uploads of the request.
  return BodiesRead(d, std::span(stream, 1));
}

// A task selection's answer: status, set id, count, and (470, 479) the more
// flag, (479) the last task.
MV_Status SelectionReply(Exchange& ex, MV_Status st, std::uint32_t setId, std::uint32_t count, const bool* more,
                         const XTskId* last) {
  // Set id and count are cleared after a failure, so that a caller does not go on to fetch pages
  // of a set that was not made.
  const KalU32 set{st == 0 ? setId : 0}, n{st == 0 ? count : 0};
  // The flag is 1 only when the selection succeeded, the caller passed a flag, and that flag is
  // set.
  const KalU8 m{static_cast<std::uint8_t>(st == 0 && more != nullptr && *more ? 1 : 0)};
  const XTskId l = st == 0 && last != nullptr ? *last : XTskId{};
  SizedReply r(ex);
  r.Item(I_ERRCODE, &st);
  r.Item(I_SETID, &set);
  r.Item(I_U32, &n);
  // A null pointer means that the item is not part of this answer at all, which is different from
  // sending it as 0: the short selection passes null for both, the long one passes the flag, and
  // the active one passes both.
  if (more != nullptr) r.Item(I_U8, &m);
  if (last != nullptr) r.Item(I_XTSKID, &l);
  return r.Send();
}

// Deletes the stream copies of a task copy that did not come about
// (STREAMOP deleting); a failure is logged and the rest still deleted.
void StreamCopiesDrop(SessionContext& ctx, const char* handler, const TskStreamList& streams) {
  // The copies are deleted as STREAMOP of this node and not as the acting item.
  const XItemId streamop{kStreamopItem, ctx.nodeId};
  for (const TskStreamCopy& c : streams) {
    // Each id is paired with the step name for the log, so an entry tells which of the two streams
    // could not be deleted.
    const std::pair<std::uint32_t, const char*> ids[] = {{c.commentStream, "LockStreamDelete(1)"},
                                                         {c.attachStream, "LockStreamDelete(2)"}};
    for (const auto& [id, step] : ids) {
      // 0 means that the task had no such stream copy. With a comment stream of 0 and an attached
      // stream of 57, only the second delete runs, under the name LockStreamDelete(2).
      if (id == 0) continue;
      if (MV_Status del = LockStreamDelete(ctx, streamop, id)) {
        WriteErrLog(ENG_HANDLER_LOG, del, Step(handler, step).c_str());
      }
    }
  }
}

}  // namespace

MV_Status TR_dbTskCreate(Exchange& ex) {
  KalU32 mode{};
  KalTsk in{};
  XTskId made{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_TSK, &in), TrGetEnd()};
  return Serve(
      ex, {}, fields, [&](SessionContext& ctx) { return db_TskCreate(ctx, mode.value, Received(in), &made); },
      [&](MV_Status st) {
        // The new id is cleared after a failure, so the answer names a task only when one was
        // created.
        if (st != 0) made = XTskId{};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_XTSKID, &made));
      });
}

MV_Status TR_dbTskUpdate(Exchange& ex) {
  KalU32 mode{};
  KalTsk in{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_TSK, &in), TrGetEnd()};
  // The task is converted in the operation, after Serve has decoded it.
  return Serve(ex, {}, fields, [&](SessionContext& ctx) { return db_TskUpdate(ctx, mode.value, Received(in)); });
}

MV_Status TR_dbTskDeleteById(Exchange& ex) {
  return ServeTask(ex, {}, [](SessionContext& ctx, std::uint32_t mode, XTskId task) {
    return db_TskDeleteById(ctx, mode, task);
  });
}

MV_Status TR_dbTskGetById(Exchange& ex) {
  KalU32 mode{};
  XTskId task{};
  TskRec rec{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XTSKID, &task), TrGetEnd()};
  return Serve(
      ex, {}, fields, [&](SessionContext& ctx) { return db_TskGetById(ctx, mode.value, task, &rec); },
      [&](MV_Status st) {
        // A failed read sends an empty task after the status, which keeps the answer's shape the
        // same for both results.
        const KalTsk out = st == 0 ? Sendable(rec) : KalTsk{};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_TSK, &out));
      });
}

// Codes 361 and 470: the short form (no tree root, every range open, no
// maximum) and the long one.
MV_Status TR_dbTskSelect(Exchange& ex) {
  // One handler serves both codes; this flag decides which fields are read, how the ranges are set
  // and whether the answer has the more flag.
  const bool full = ex.Code() == 470;
  KalU32 mode{};
  TskSelection sel;
  KalU32 times[10] = {};
  KalU8 bytes[4] = {};
  KalU32 maxCount{};
  // The long form uses 25 entries: nine up to the unused pair, ten times, four bytes, the maximum
  // and the end mark. The short form uses nine. A field added here must still fit in the array.
  TrGetItem fields[32];
  std::size_t n = 0;
  // The order of these lines is the order on the wire, and several neighbours share a structure
  // id, so a swap would compile and silently mix up their values.
  fields[n++] = TrGetStruct(I_MODE, &mode);
  fields[n++] = TrGetStruct(I_MASK, &sel.include);
  fields[n++] = TrGetStruct(I_MASK, &sel.exclude);
  fields[n++] = TrGetStruct(I_XITEMID, &sel.owner);
  // Root and parent are both task ids; when the root is present it comes first.
  if (full) fields[n++] = TrGetStruct(I_XTSKID, &sel.root);
  fields[n++] = TrGetStruct(I_XTSKID, &sel.parent);
  fields[n++] = TrGetStruct(I_XATTENDEEID, &sel.attendee);
  fields[n++] = TrGetStruct(I_XPROJECTID, &sel.project);
  // The pair is read and not used.
  struct {
    std::uint32_t word;
    std::uint16_t half;
  } pair{};
  // It has to stay in the list, because in the long form the times follow it and would otherwise
  // be read from the wrong place.
  fields[n++] = TrGetStruct(296, &pair);
  if (full) {
    // The times arrive as five pairs, lower bound first, and the bytes as two; they are decoded
    // into plain arrays and sorted into the selection once all have been read.
    for (KalU32& t : times) fields[n++] = TrGetStruct(I_TIME, &t);
    for (KalU8& b : bytes) fields[n++] = TrGetStruct(I_U8, &b);
    fields[n++] = TrGetStruct(I_U32, &maxCount);
  }
  fields[n++] = TrGetEnd();
  std::uint32_t setId = 0, count = 0;
  bool more = false;
  return Serve(
      ex, {}, std::span<const TrGetItem>(fields, n),
      [&](SessionContext& ctx) {
        if (full) {
          // The order of this array is the order of the pairs on the wire. The due reminder, at
          // index 3, takes times[6] and times[7]; the start reminder takes times[8] and times[9].
          TskRange* ranges[] = {&sel.u32_516, &sel.start, &sel.due, &sel.dueReminder, &sel.startReminder};
          for (std::size_t i = 0; i < 5; ++i) *ranges[i] = TskRange{times[2 * i].value, times[2 * i + 1].value};
          // The first two bytes bound this range and the last two the completion, widened to the
          // 32-bit bounds that the times use as well.
          sel.u8_512 = TskRange{bytes[0].value, bytes[1].value};
          sel.completion = TskRange{bytes[2].value, bytes[3].value};
          sel.maxCount = maxCount.value;
        } else {
          // The short form sends no ranges, so these two are opened here to their full width:
          // every value of a byte, and 0 to 100 for the completion. The other ranges and the
          // maximum keep what TskSelection starts with.
          sel.u8_512 = TskRange{0, 255};
          sel.completion = TskRange{0, 100};
        }
        return db_TskSelect(ctx, mode.value, sel, &setId, &count, &more);
      },
      [&](MV_Status st) { return SelectionReply(ex, st, setId, count, full ? &more : nullptr, nullptr); });
}

MV_Status TR_dbTskSelectActive(Exchange& ex) {
  KalU32 mode{}, include{}, exclude{}, start{}, end{}, maxCount{};
  XItemId owner{};
  XTskId after{};
  // Masks and times come in pairs with equal structure ids, so position alone separates include
  // from exclude and start from end.
  const TrGetItem fields[] = {
      TrGetStruct(I_MODE, &mode),     TrGetStruct(I_MASK, &include), TrGetStruct(I_MASK, &exclude),
      TrGetStruct(I_XITEMID, &owner), TrGetStruct(I_TIME, &start),   TrGetStruct(I_TIME, &end),
      TrGetStruct(I_XTSKID, &after),  TrGetStruct(I_U32, &maxCount), TrGetEnd()};
  std::uint32_t setId = 0, count = 0;
  bool more = false;
  // Filled by the selection and sent as the last item of the answer, cleared after a failure.
  XTskId last{};
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) {
        return db_TskSelectActive(ctx, mode.value, include.value, exclude.value, owner, start.value, end.value,
                                  after, maxCount.value, &setId, &count, &more, &last);
      },
      [&](MV_Status st) { return SelectionReply(ex, st, setId, count, &more, &last); });
}

MV_Status TR_dbTskEnum(Exchange& ex) {
  // The set's members are task ids, the layer delivers TskRec and the wire carries KalTsk.
  return ServePage<XTskId, TskRec, KalTsk>(ex, "db_TskEnum", I_TSK, false, db_TskEnum);
}

MV_Status TR_dbTskCommentGet(Exchange& ex) {
  KalU32 mode{};
  XTskId task{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XTSKID, &task), TrGetEnd()};
  // Resolved here and not left to Serve, because the operation below has two steps and must
  // classify the first one itself.
  const Call call = Resolved(ex, {});
  TaskStream at;
  return Serve(
      ex, call, fields,
      [&](SessionContext& ctx) {
        // Yields the stream and the item under which it has to be read; the acting item may not be
        // the one that can read it.
        const MV_Status st = call.Classify(db_TskCommentGet(ctx, mode.value, task, &at.stream, &at.reader));
        // The size is fetched only when the lookup succeeded. StreamSizeFetch has classified its
        // own failures already, so the result is wrapped in Final to keep it from being classified
        // again.
        return Final{st != 0 ? st : StreamSizeFetch(ctx, ex.Name(), at.reader, at.stream, &at.size)};
      },
      [&](MV_Status st) { return SendTaskStream(ex, st, mode.value, at, nullptr); });
}

MV_Status TR_dbTskCommentReplace(Exchange& ex) {
  KalU32 mode{};
  XTskId task{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XTSKID, &task), TrGetEnd()};
  // Stays 0 when the mode says that no body follows, and is 0 for an empty body too.
  std::uint32_t stream = 0;
  return Serve(
      ex, {}, fields, [&](Decoder& d) { return ReplacementRead(d, mode.value, nullptr, &stream); },
      [&](SessionContext& ctx) { return db_TskCommentReplace(ctx, mode.value, task, stream); },
      [&](MV_Status st) { return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_STREAMID, &stream)); });
}

MV_Status TR_dbTskAttachGet(Exchange& ex) {
  KalU32 mode{};
  XTskId task{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XTSKID, &task), TrGetEnd()};
  const Call call = Resolved(ex, {});
  TaskStream at;
  // Declared outside the lambdas because it is filled by the lookup and may still be sent when
  // only the stream turns out to be missing.
  Attachment description{};
  return Serve(
      ex, call, fields,
      [&](SessionContext& ctx) {
        // As for the comment, the lookup is classified here and the size fetch classifies itself.
        const MV_Status st =
            call.Classify(db_TskAttachGet(ctx, mode.value, task, &at.stream, &at.reader, &description));
        return Final{st != 0 ? st : StreamSizeFetch(ctx, ex.Name(), at.reader, at.stream, &at.size)};
      },
      [&](MV_Status st) { return SendTaskStream(ex, st, mode.value, at, &description); });
}

MV_Status TR_dbTskAttachReplace(Exchange& ex) {
  KalU32 mode{};
  XTskId task{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XTSKID, &task), TrGetEnd()};
  // Read from the wire ahead of the body; for a removal it stays zeroed and is passed to the
  // operation like that.
  Attachment description{};
  std::uint32_t stream = 0;
  return Serve(
      ex, {}, fields, [&](Decoder& d) { return ReplacementRead(d, mode.value, &description, &stream); },
      [&](SessionContext& ctx) { return db_TskAttachReplace(ctx, mode.value, task, stream, description); },
      [&](MV_Status st) {
        // A removal (no body) answers the status alone.
        if ((mode.value & kNoBody) != 0) return Answer(ex, TrPutStruct<I_ERRCODE>(&st));
        // With a body the answer also names the stored stream: mode 0 gives two items, mode 1
        // gives the status alone.
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_STREAMID, &stream));
      });
}

MV_Status TR_dbTskDelegate(Exchange& ex) {
  return ServeTaskAnd<XItemId>(ex, {}, I_XITEMID,
                               [](SessionContext& ctx, std::uint32_t mode, XTskId task, XItemId to) {
                                 return db_TskDelegate(ctx, mode, task, to);
                               });
}

MV_Status TR_dbTskAttach(Exchange& ex) {
  // The parent comes first on the wire, the sub-task first to the operation.
  return ServeTaskAnd<XTskId>(ex, {}, I_XTSKID,
                              [](SessionContext& ctx, std::uint32_t mode, XTskId parent, XTskId sub) {
                                // A request carrying task 12 and then task 34 makes 34 a sub-task
                                // of 12. Both have the same type, so the compiler would not notice
                                // a swap.
                                return db_TskAttach(ctx, mode, sub, parent);
                              });
}

MV_Status TR_dbTskDetach(Exchange& ex) {
  return ServeTask(ex, {}, [](SessionContext& ctx, std::uint32_t mode, XTskId task) {
    return db_TskDetach(ctx, mode, task);
  });
}

MV_Status TR_dbTskAssign(Exchange& ex) {
  return ServeTaskAnd<XItemId>(ex, {}, I_XITEMID,
                               [](SessionContext& ctx, std::uint32_t mode, XTskId task, XItemId to) {
                                 return db_TskAssign(ctx, mode, task, to);
                               });
}

MV_Status TR_dbTskLinkToEvent(Exchange& ex) {
  return ServeTaskAnd<XAttendeeId>(ex, {}, I_XATTENDEEID,
                                   [](SessionContext& ctx, std::uint32_t mode, XTskId task, const XAttendeeId& a) {
                                     return db_TskLinkToEvent(ctx, mode, task, a);
                                   });
}

MV_Status TR_dbTskOwnerStatusChange(Exchange& ex) {
  return ServeTaskAnd<KalU32>(ex, {}, I_U32,
                              [](SessionContext& ctx, std::uint32_t mode, XTskId task, KalU32 status) {
                                // The number travels in a KalU32 wrapper, and the operation takes
                                // the plain value.
                                return db_TskOwnerStatusChange(ctx, mode, task, status.value);
                              });
}

MV_Status TR_dbTskCopy(Exchange& ex) {
  KalU32 mode{};
  XTskId task{};
  XTskId copy{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XTSKID, &task), TrGetEnd()};
  // Needed by the operation to classify the second of its two steps under the handler's own call.
  const Call call = Resolved(ex, {});
  return Serve(
      ex, call, fields,
      [&](SessionContext& ctx) {
        // The task's streams are copied first, each step classified under
        // its own name; the copies no task took are deleted again.
        TskStreamList streams;
        // The streams are copied before the task, so that the new task can be given ids of streams
        // that already exist. The statuses in kTaskExpected are the ones this step may answer
        // with.
        MV_Status st = Classify(db_TskStreamsCopy(ctx, mode.value, task, &streams), kTaskExpected, ex.Name(),
                                "db_TskStreamsCopy");
        if (st == 0) st = call.Classify(db_TskCopy(ctx, mode.value, task, streams, &copy));
        // Runs after a failure of either step, because a copying that stopped halfway may have
        // left entries in the list. The status being answered is not changed by a delete that
        // fails.
        if (st != 0) StreamCopiesDrop(ctx, ex.Name(), streams);
        return Final{st};
      },
      [&](MV_Status st) {
        // The id is cleared so that a failed copy does not name a task.
        if (st != 0) copy = XTskId{};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_XTSKID, &copy));
      });
}

MV_Status TR_dbTskTypeGet(Exchange& ex) {
  KalU32 mode{};
  XTskId task{};
  std::uint32_t type = 0;
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XTSKID, &task), TrGetEnd()};
  return Serve(
      ex, {}, fields, [&](SessionContext& ctx) { return db_TskTypeGet(ctx, mode.value, task, &type); },
      [&](MV_Status st) {
        // The layer delivers 32 bits and the wire carries 16, so only the low half is sent: type 3
        // arrives as 3, and types have to stay below 65536 to arrive unchanged.
        const KalU16 out{static_cast<std::uint16_t>(st == 0 ? type : 0)};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct<I_U16>(&out.value));
      });
}

MV_Status TR_dbTskLinkToProject(Exchange& ex) {
  // The project id has the same size as a task id, so the structure id and the type given here
  // must be changed together.
  return ServeTaskAnd<XProjectId>(ex, {}, I_XPROJECTID,
                                  [](SessionContext& ctx, std::uint32_t mode, XTskId task, XProjectId project) {
                                    return db_TskLinkToProject(ctx, mode, task, project);
                                  });
}
