// The request handlers of notes and projects: create, rewrite, delete, read,
// select and page.
#include "tr_notes.h"

#include <cstddef>

#include "caldb/notes.h"
#include "caldb/status.h"
#include "protocol/kal_structs.h"
#include "schema/records.h"
#include "session_internal.h"
#include "tr_lists.h"

// Notes and projects travel in their records' own layout.
static_assert(sizeof(KalNote) == sizeof(kalvor::NoteRec));
// Equal size would not show two members trading places, so the offsets of `owner` and `text` are
// checked too: the record is carried over whole, and a shifted member would land in another one.
static_assert(offsetof(KalNote, owner) == offsetof(kalvor::NoteRec, owner));
static_assert(offsetof(KalNote, text) == offsetof(kalvor::NoteRec, text));
static_assert(sizeof(KalProject) == sizeof(kalvor::ProjectRec));
static_assert(offsetof(KalProject, owner) == offsetof(kalvor::ProjectRec, owner));
static_assert(offsetof(KalProject, name) == offsetof(kalvor::ProjectRec, name));

namespace {

// The range ends TR_dbNoteSelect uses for a day sent as 0. 65535 is the largest 16-bit value, so
// as the upper end it leaves out no day a request can name.
constexpr std::uint32_t kFirstDay = 1;
constexpr std::uint32_t kLastDay = 65535;

// Received and Sendable are overloaded on the structure, so the handlers of notes and projects
// read alike and the argument picks the conversion.
kalvor::NoteRec Received(const KalNote& in) { return SameLayout<kalvor::NoteRec>(in); }
kalvor::ProjectRec Received(const KalProject& in) { return SameLayout<kalvor::ProjectRec>(in); }
KalNote Sendable(const kalvor::NoteRec& rec) { return SameLayout<KalNote>(rec); }
KalProject Sendable(const kalvor::ProjectRec& rec) { return SameLayout<KalProject>(rec); }
// The wire identity is built from two members, id and node; the record's identity has a third,
// which is set to 0 here and dropped again by Wire.
kalvor::XNoteId NoteId(const KalXId& x) { return kalvor::XNoteId{x.id, x.nodeId, 0}; }
kalvor::XProjectId ProjectId(const KalXId& x) { return kalvor::XProjectId{x.id, x.nodeId, 0}; }
template <class X>
KalXId Wire(const X& x) {
  return KalXId{x.id, x.nodeId};
}

// A request of a mode and an identity (structure `idStruct`), answered with
// the status alone.
template <class Op>
MV_Status ServeId(Exchange& ex, const Call& call, std::uint32_t idStruct, Op&& op) {
  KalU32 mode{};
  KalXId id{};
  // `idStruct` decides which structure is expected in the request. Notes and projects both land in
  // a KalXId, so the caller must pair I_XNOTEID with NoteId and I_XPROJECTID with ProjectId.
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(idStruct, &id), TrGetEnd()};
  return Serve(ex, call, fields, [&](SessionContext& ctx) { return op(ctx, mode.value, id); });
}

}  // namespace

MV_Status TR_dbNoteCreate(Exchange& ex) {
  KalU32 mode{};
  KalNote in{};
  KalXId id{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_NOTE, &in), TrGetEnd()};
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) {
        // The operation fills the record's form of the identity, so it writes to a local, and Wire
        // copies that to `id`, which outlives this lambda for the answer.
        kalvor::XNoteId made{};
        const MV_Status st = db_NoteCreate(ctx, mode.value, Received(in), &made);
        id = Wire(made);
        return st;
      },
      [&](MV_Status st) {
        // The copy above is made whatever the status, so a failure has to clear it: the caller
        // then gets the status and a zero identity.
        if (st != 0) id = KalXId{};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_XNOTEID, &id));
      });
}

// No identity is sent beside the note, so the record has to name the note to rewrite.
MV_Status TR_dbNoteUpdate(Exchange& ex) {
  KalU32 mode{};
  KalNote in{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_NOTE, &in), TrGetEnd()};
  return Serve(ex, {}, fields, [&](SessionContext& ctx) { return db_NoteUpdate(ctx, mode.value, Received(in)); });
}

MV_Status TR_dbNoteDeleteById(Exchange& ex) {
  return ServeId(ex, {}, I_XNOTEID, [](SessionContext& ctx, std::uint32_t mode, const KalXId& id) {
    return db_NoteDeleteById(ctx, mode, NoteId(id));
  });
}

MV_Status TR_dbNoteGetById(Exchange& ex) {
  KalU32 mode{};
  KalXId id{};
  kalvor::NoteRec rec{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XNOTEID, &id), TrGetEnd()};
  return Serve(
      ex, {}, fields, [&](SessionContext& ctx) { return db_NoteGetById(ctx, mode.value, NoteId(id), &rec); },
      [&](MV_Status st) {
        // After a failure `rec` may be unfinished; a zeroed note goes out in its place, and the
        // answer keeps its two parts.
        const KalNote out = st == 0 ? Sendable(rec) : KalNote{};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_NOTE, &out));
      });
}

MV_Status TR_dbNoteSelect(Exchange& ex) {
  KalU32 mode{}, flags1{}, flags2{};
  KalXItemId owner{};
  KalU16 first{}, last{};
  // The two masks share one type and so do the two days; position alone says which is which, so
  // the order must be kept.
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode),
                              TrGetStruct(I_MASK, &flags1),
                              TrGetStruct(I_MASK, &flags2),
                              TrGetStruct(I_XITEMID, &owner),
                              TrGetStruct<I_U16>(&first.value),
                              TrGetStruct<I_U16>(&last.value),
                              TrGetEnd()};
  std::uint32_t setId = 0, count = 0;
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) {
        // Day 0 leaves that end of the range open.
        const std::uint32_t from = first.value == 0 ? kFirstDay : first.value;
        // For example, 0 and 200 give 1 to 200, 150 and 0 give 150 to 65535, and 0 and 0 give the
        // whole range. A first day after the last is passed on unchanged.
        const std::uint32_t to = last.value == 0 ? kLastDay : last.value;
        return db_NoteSelect(ctx, mode.value, flags1.value, flags2.value, ItemOf(owner), from, to, &setId, &count);
      },
      [&](MV_Status st) { return AnswerSetAndCount(ex, st, setId, count); });
}

MV_Status TR_dbNoteEnum(Exchange& ex) {
  return ServePage<kalvor::XNoteId, kalvor::NoteRec, KalNote>(ex, "db_NoteEnum", I_NOTE, false, db_NoteEnum);
}

MV_Status TR_dbProjectCreate(Exchange& ex) {
  KalU32 mode{};
  KalProject in{};
  KalXId id{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_PROJECT, &in), TrGetEnd()};
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) {
        kalvor::XProjectId made{};
        const MV_Status st = db_ProjectCreate(ctx, mode.value, Received(in), &made);
        id = Wire(made);
        return st;
      },
      [&](MV_Status st) {
        // As with notes, `id` was set whatever the status, so it is cleared here on failure.
        if (st != 0) id = KalXId{};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_XPROJECTID, &id));
      });
}

MV_Status TR_dbProjectUpdate(Exchange& ex) {
  KalU32 mode{};
  KalProject in{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_PROJECT, &in), TrGetEnd()};
  return Serve(ex, {}, fields,
               [&](SessionContext& ctx) { return db_ProjectUpdate(ctx, mode.value, Received(in)); });
}

MV_Status TR_dbProjectDeleteById(Exchange& ex) {
  return ServeId(ex, {}, I_XPROJECTID, [](SessionContext& ctx, std::uint32_t mode, const KalXId& id) {
    return db_ProjectDeleteById(ctx, mode, ProjectId(id));
  });
}

MV_Status TR_dbProjectGetById(Exchange& ex) {
  KalU32 mode{};
  KalXId id{};
  kalvor::ProjectRec rec{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XPROJECTID, &id), TrGetEnd()};
  return Serve(
      ex, {}, fields, [&](SessionContext& ctx) { return db_ProjectGetById(ctx, mode.value, ProjectId(id), &rec); },
      [&](MV_Status st) {
        const KalProject out = st == 0 ? Sendable(rec) : KalProject{};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_PROJECT, &out));
      });
}

MV_Status TR_dbProjectSelect(Exchange& ex) {
  KalU32 mode{}, include{}, exclude{}, maxCount{};
  KalXItemId owner{};
  KalXId after{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode),
                              TrGetStruct(I_MASK, &include),
                              TrGetStruct(I_MASK, &exclude),
                              TrGetStruct(I_XITEMID, &owner),
                              TrGetStruct(I_XPROJECTID, &after),
                              TrGetStruct(I_U32, &maxCount),
                              TrGetEnd()};
  ProjectSelection sel;
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) {
        return db_ProjectSelect(ctx, mode.value, include.value, exclude.value, ItemOf(owner), ProjectId(after),
                                maxCount.value, &sel);
      },
      [&](MV_Status st) {
        // Resets the whole selection, so set, count, `more` and `last` cannot disagree with the
        // failure status.
        if (st != 0) sel = ProjectSelection{};
        const KalU32 set{sel.setId}, n{sel.count};
        const KalU8 more{static_cast<std::uint8_t>(sel.more ? 1 : 0)};
        // Together with `more` this lets a caller go on: a last identity of id 40 on node 3 can be
        // sent back as `after`, which ProjectId turns into {40, 3, 0}.
        const KalXId last = Wire(sel.last);
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_SETID, &set), TrPutStruct(I_U32, &n),
                      TrPutStruct(I_U8, &more), TrPutStruct(I_XPROJECTID, &last));
      });
}

MV_Status TR_dbProjectEnum(Exchange& ex) {
  // The flag is true here and false in TR_dbNoteEnum, so one call cannot be made from the other by
  // changing the types alone.
  return ServePage<kalvor::XProjectId, kalvor::ProjectRec, KalProject>(ex, "db_ProjectEnum", I_PROJECT, true,
                                                                       db_ProjectEnum);
}
