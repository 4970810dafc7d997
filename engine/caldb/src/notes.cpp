// The note operations and the owner cascades of notes.
#include "caldb/notes.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "dblog.h"
#include "idbins.h"
#include "idkeys.h"
#include "caldb/idtypes.h"
#include "caldb/items.h"
#include "locksets.h"
#include "positioning.h"
#include "recaccess.h"
#include "recclear.h"
#include "caldb/recselect.h"
#include "recvalid.h"
#include "caldb/sessions.h"
#include "setkeys.h"
#include "caldb/status.h"
#include "opframe.h"
#include "setframe.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "resultsets_internal.h"
#include "recselect_internal.h"
#include "notes_internal.h"

using namespace kalvor;

namespace {

// Item ids below this are reserved: db_NoteCreate turns away acting item 255 and lets 256 through.
constexpr std::uint16_t kFirstUserItem = 256;
// The day takes 16 bits in the owner and day key, so no bound above this can be expressed there.
constexpr std::uint32_t kLastDay = 65535;

XItemId LocalSysop(const SessionContext& ctx) { return XItemId{kSysopItem, ctx.nodeId}; }
XItemId LocalZwsop(const SessionContext& ctx) { return XItemId{kZwsopItem, ctx.nodeId}; }

// Whether the acting item may see the note: the same rule for the read by id,
// the selection and the pages.
bool NoteReadable(const SessionContext& ctx, const NoteRec& note) {
  // The pass without ownership holds for the zwsop of this node alone; the same item id with
  // another node id gets only public notes and its own.
  return note.publicFlag == 1 || SameItem(note.owner, ctx.actingItem) || SameItem(ctx.actingItem, LocalZwsop(ctx));
}

// The parts run node, item, day, so one owner's notes lie together in rising day order. NotesWalk
// and NotesOfOwner depend on this order to stop at the first key past their range.
IdKey OwnerDayKey(XItemId owner, std::uint32_t day) {
  return IdKey().u16(owner.nodeId).u16(owner.itemId).u16(static_cast<std::uint16_t>(day));
}

// Finds the note by its identity and reads it; CAL_NOTE_NOT_FOUND unlogged.
MV_Status NoteFind(SessionContext& ctx, OpFrame& op, XNoteId id, NoteRec* rec) {
  // The existence check leaves the note as the current record, which the read then fetches. It is
  // still current on return, and db_NoteUpdate and db_NoteDeleteById write or delete it without
  // looking it up again, so nothing that moves the position may come in between.
  if (MV_Status st = XNoteIdExist(ctx, id.id, id.nodeId)) return op.Fail(st, "XNoteIdExist");
  if (const DB_STATUS st = d_recread(rec, ctx.task, ctx.nodeDb)) return op.DbFail(st, "d_recread");
  return 0;
}

}  // namespace

MV_Status db_NoteCreate(SessionContext& ctx, std::uint32_t mode, const NoteRec& note, XNoteId* newId) {
  OpFrame op(ctx, "db_NoteCreate", CAL_NOTECREATE_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_RESERVED_ITEM, CAL_NOT_SIGNED_ON, CAL_RESOURCE_REFUSED,
              CAL_NOTE_INVALID});
  *newId = XNoteId{};
  if (MV_Status st = op.Enter(mode, OpRight::kSignedOn)) return st;
  const XItemId acting = ctx.actingItem;
  // The acting item is tested before the transaction begins, and the note's values before an id is
  // drawn, so a refused note uses up no id. The caller's *newId stays zero until the commit has
  // succeeded.
  if (acting.itemId < kFirstUserItem) return op.Fail(CAL_RESERVED_ITEM, "acting item");
  if (MV_Status st = op.BeginOwn("NoteCreate", kLockSetNoteCreate)) return st;
  if (!NoteValuesCheck(note, kCheckCreate)) return op.Fail(CAL_NOTE_INVALID, "NoteValuesCheck");
  ItemRec item{};
  if (MV_Status st = ItemGetByXItemId(ctx, acting, &item)) return op.Fail(st, "ItemGetByXItemId");
  // A resource is refused only when it is itself signed on; a different signed-on item acting for
  // the resource passes.
  if (item.itemType == ITEM_RESOURCE && SameItem(acting, ctx.signedOnItem)) {
    return op.Fail(CAL_RESOURCE_REFUSED, "resource");
  }
  std::uint32_t id = 0;
  if (MV_Status st = NoteIdGetNext(ctx, &id)) return op.Fail(st, "NoteIdGetNext");
  // Identity, owner and u16_10 are set here whatever the caller's note holds, so a note is created
  // in the name of the acting item and no other.
  NoteRec rec = note;
  rec.xNoteId = XNoteId{id, ctx.nodeId, 0};
  rec.u16_10 = 1;
  rec.owner = acting;
  if (const DB_STATUS st = d_fillnew(NOTEREC, &rec, ctx.task, ctx.nodeDb)) return op.DbFail(st, "d_fillnew");
  if (MV_Status st = op.Commit()) return st;
  *newId = rec.xNoteId;
  return 0;
}

MV_Status db_NoteGetById(SessionContext& ctx, std::uint32_t mode, XNoteId id, NoteRec* note) {
  OpFrame op(ctx, "db_NoteGetById", CAL_NOTEGET_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_NOTE_NOT_FOUND});
  MV_Status st = op.Enter(mode, OpRight::kAny);
  // The steps are chained so that the first failure skips the rest and all paths still leave
  // through EndRead. The rights test has to come last because it needs the owner and public flag
  // of the record just read.
  if (st == 0 && (st = op.Read(kLockSetNoteGetById)) == 0 && (st = NoteFind(ctx, op, id, note)) == 0 &&
      !NoteReadable(ctx, *note)) {
    st = op.Fail(CAL_NO_RIGHT, "acting item");
  }
  // NoteFind reads straight into the caller's buffer, so on a refusal the private note is already
  // there and must be wiped before returning.
  if (st != 0) NoteRecordClear(*note, 1);
  return op.EndRead(st);
}

MV_Status db_NoteUpdate(SessionContext& ctx, std::uint32_t mode, const NoteRec& note) {
  OpFrame op(ctx, "db_NoteUpdate", CAL_NOTEUPDATE_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_NOTE_NOT_FOUND, CAL_NOTE_INVALID});
  if (MV_Status st = op.Enter(mode, OpRight::kAny)) return st;
  if (MV_Status st = op.BeginOwn("NoteUpdate", kLockSetNoteUpdate)) return st;
  NoteRec stored{};
  if (MV_Status st = NoteFind(ctx, op, note.xNoteId, &stored)) return st;
  // The public flag opens a note for reading only; rewriting takes the owner or the local zwsop.
  if (!SameItem(stored.owner, ctx.actingItem) && !SameItem(ctx.actingItem, LocalZwsop(ctx))) {
    return op.Fail(CAL_NO_RIGHT, "acting item");
  }
  if (!NoteRewriteCheck(note, stored, kCheckRewrite) || !NoteValuesCheck(note, kCheckRewrite)) {
    return op.Fail(CAL_NOTE_INVALID, "NoteValuesCheck");
  }
  // Only the identity is taken from the stored record. The other fields, the owner included, are
  // written as the caller gave them, so the two checks above are what limits a rewrite here.
  NoteRec rec = note;
  rec.xNoteId = stored.xNoteId;
  if (const DB_STATUS st = d_recwrite(&rec, ctx.task, ctx.nodeDb)) return op.DbFail(st, "d_recwrite");
  return op.Commit();
}

MV_Status db_NoteDeleteById(SessionContext& ctx, std::uint32_t mode, XNoteId id) {
  OpFrame op(ctx, "db_NoteDeleteById", CAL_NOTEDELETE_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_NOTE_NOT_FOUND});
  if (MV_Status st = op.Enter(mode, OpRight::kAny)) return st;
  if (MV_Status st = op.BeginOwn("NoteDeleteById", kLockSetNoteDeleteById)) return st;
  NoteRec stored{};
  if (MV_Status st = NoteFind(ctx, op, id, &stored)) return st;
  // The local sysop may delete other items' notes, but only those whose id belongs to this node.
  // On node 3 it can remove a note of node 3, while one of node 7 is left to its owner. The zwsop
  // has no such right here, unlike in the update.
  const bool sysopHere = SameItem(ctx.actingItem, LocalSysop(ctx)) && stored.xNoteId.nodeId == ctx.nodeId;
  if (!SameItem(stored.owner, ctx.actingItem) && !sysopHere) return op.Fail(CAL_NO_RIGHT, "acting item");
  if (const DB_STATUS st = d_delete(ctx.task, ctx.nodeDb)) return op.DbFail(st, "d_delete");
  // Only the local bin issued the id.
  if (stored.xNoteId.nodeId == ctx.nodeId) {
    if (MV_Status st = NoteIdPutBack(ctx, stored.xNoteId.id)) return op.Fail(st, "NoteIdPutBack");
  }
  return op.Commit();
}

namespace {

// Walks the notes the selection names and hands each readable one that the
// predicate accepts to `take`.
template <class Take>
MV_Status NotesWalk(SessionContext& ctx, XItemId owner, std::uint32_t firstDay, std::uint32_t lastDay, Take&& take,
                    const char** step) {
  // With an owner the walk follows the owner and day key from firstDay; with nobody as owner it
  // passes over all note records. *step is set ahead of each positioning call, so that on failure
  // the caller can report the call that failed.
  bool found = false;
  MV_Status st = 0;
  if (IsNobody(owner)) {
    *step = "RecPositionFirst";
    st = RecPositionFirst(ctx, NOTEREC, &found);
  } else {
    // Whether the key matched exactly does not matter: a first note on a later day is just as good
    // a start, and the loop checks owner and day itself.
    bool exact = false;
    *step = "KeyPositionFirst";
    st = KeyPositionFirst(ctx, NOTEREC_ownerDayKey, OwnerDayKey(owner, firstDay).data(), false, &found, &exact);
  }
  while (st == 0 && found) {
    NoteRec rec{};
    if (const DB_STATUS dst = d_recread(&rec, ctx.task, ctx.nodeDb)) {
      *step = "d_recread";
      return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, dst, "NotesWalk", "d_recread");
    }
    // Key order makes the first note outside the range the end of the walk: for days 10 to 20,
    // notes on days 12, 20 and 25 stop it at 25. Without an owner the records have no such order,
    // so unsuitable ones are skipped below instead.
    if (!IsNobody(owner) && (!SameItem(rec.owner, owner) || rec.day > lastDay)) break;
    if (NoteSelectMatch(rec, owner, firstDay, lastDay) && NoteReadable(ctx, rec)) {
      if ((st = take(rec)) != 0) {
        *step = "SetSelectMemberToCurrent";
        return st;
      }
    }
    if (IsNobody(owner)) {
      *step = "RecPositionNext";
      st = RecPositionNext(ctx, &found);
    } else {
      *step = "KeyPositionNext";
      st = KeyPositionNext(ctx, NOTEREC_ownerDayKey, &found);
    }
  }
  return st;
}

}  // namespace

MV_Status db_NoteSelect(SessionContext& ctx, std::uint32_t mode, std::uint32_t /*flags1*/,
                        std::uint32_t /*flags2*/, XItemId owner, std::uint32_t firstDay, std::uint32_t lastDay,
                        std::uint32_t* setId, std::uint32_t* count) {
  OpFrame op(ctx, "db_NoteSelect", CAL_NOTESELECT_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NOTE_DAYS_REVERSED});
  *setId = 0;
  *count = 0;
  // The mode of this operation chooses between building a set (0) and only counting (1), so Enter
  // is given a plain 0 and the real value is checked here.
  if (MV_Status st = op.Enter(0, OpRight::kAny)) return st;
  if (mode != 0 && mode != 1) return op.Fail(CAL_BAD_MODE, "mode");
  if (lastDay < firstDay) return op.Fail(CAL_NOTE_DAYS_REVERSED, "days");
  if (lastDay > kLastDay) lastDay = kLastDay;
  if (MV_Status st = db_SetOpBegin(ctx, kLockSetNoteSelect, "NoteSelect")) return op.Fail(st, "db_SetOpBegin");
  const char* step = "XItemIdExist";
  kaltmp::SetRec set{};
  bool created = false;
  // Nobody as owner means the notes of all owners, so there is no item to look up.
  MV_Status st = IsNobody(owner) ? 0 : XItemIdExist(ctx, owner);
  if (st == 0 && mode == 0) {
    step = "SetCreate";
    // The created flag is raised only once the set exists, so a later failure, even in
    // SetMakeCurrent, deletes the set and a failed creation does not.
    if ((st = SetCreate(ctx, SETCLASS_NOTE, &set)) == 0) {
      created = true;
      step = "SetMakeCurrent";
      st = SetMakeCurrent(ctx, set.setId, nullptr);
    }
  }
  std::uint32_t n = 0;
  if (st == 0) {
    st = NotesWalk(
        ctx, owner, firstDay, lastDay,
        [&](NoteRec& rec) {
          ++n;
          return mode == 0 ? SetSelectMemberToCurrent(ctx, &rec.xNoteId) : MV_Status{0};
        },
        &step);
  }
  // The half-filled set goes before the operation is ended. From here db_SetOpEnd runs on success
  // and failure alike, and its own error is reported only when nothing failed earlier.
  if (st != 0 && created) (void)SetDelete(ctx, set.setId);  // already failing: nothing to add
  if (const MV_Status ended = db_SetOpEnd(ctx, kLockSetNoteSelect, st, false); st == 0 && ended != 0) {
    st = ended;
    step = "db_SetOpEnd";
  }
  if (st != 0) return op.Fail(st, step);
  *setId = created ? set.setId : 0;
  *count = n;
  return 0;
}

MV_Status db_NoteEnum(SessionContext& ctx, std::uint32_t enumType, std::uint32_t mode, std::uint32_t setId,
                      std::uint32_t maxCount, MV_ListHandle list, std::uint32_t* count, bool* ended) {
  static constexpr EnumOperation kWhat{"db_NoteEnum",    CAL_LIST_FAILED, OpRight::kAny, SETCLASS_NOTE,
                                       kLockSetNoteEnum, "NoteEnum",      "db_SetOpEnd"};
  // The record lives outside the callback because entry.id and entry.data point into it after the
  // callback returns. Each entry overwrites the one before.
  NoteRec rec{};
  return EnumPageToList(ctx, kWhat, enumType, mode, setId, maxCount, list, count, ended, [&](PageEntry& entry) {
    std::memcpy(&rec, entry.record, sizeof rec);
    // A note made private since the selection is no longer the reader's.
    entry.keep = NoteReadable(ctx, rec);
    entry.id = &rec.xNoteId;
    entry.data = &rec;
    return MV_Status{0};
  });
}

// ------------------------------------------------------------ cascades

namespace {

// The ids of the owner's notes, in key order.
MV_Status NotesOfOwner(SessionContext& ctx, const char* op, MV_Status failed, XItemId owner,
                       std::vector<XNoteId>* ids) {
  // Day 0 is the lowest key the owner can have. If no note has it, the next key is the owner's
  // first note or already another owner's, which ends the loop with an empty list.
  DB_STATUS st = d_keyfind(NOTEREC_ownerDayKey, OwnerDayKey(owner, 0).data(), ctx.task, ctx.nodeDb);
  if (st == DB_NOT_FOUND) st = d_keynext(NOTEREC_ownerDayKey, ctx.task, ctx.nodeDb);
  for (; st == 0; st = d_keynext(NOTEREC_ownerDayKey, ctx.task, ctx.nodeDb)) {
    NoteRec rec{};
    if ((st = d_recread(&rec, ctx.task, ctx.nodeDb)) != 0) break;
    if (!SameItem(rec.owner, owner)) return 0;
    ids->push_back(rec.xNoteId);
  }
  if (st != DB_NOT_FOUND) return DbFailure(DBLAYER_LOG, failed, st, op, "d_keynext");
  return 0;
}

}  // namespace

// Takes no locks and begins no transaction, so it relies on the caller's. The ids are collected
// first because deleting during the key walk would remove the entry the walk stands on.
MV_Status NoteOwnerDeleteAll(SessionContext& ctx, XItemId owner) {
  const char* op = "NoteOwnerDeleteAll";
  std::vector<XNoteId> ids;
  if (MV_Status st = NotesOfOwner(ctx, op, CAL_NOTEOWNERDELETE_FAILED, owner, &ids)) return st;
  for (const XNoteId& id : ids) {
    DB_STATUS st = d_keyfind(NOTEREC_noteKey, IdNodeKey(id.id, id.nodeId).data(), ctx.task, ctx.nodeDb);
    if (st == 0) st = d_delete(ctx.task, ctx.nodeDb);
    if (st != 0) return DbFailure(DBLAYER_LOG, CAL_NOTEOWNERDELETE_FAILED, st, op, "d_delete");
    if (id.nodeId == ctx.nodeId) {
      if (MV_Status put = NoteIdPutBack(ctx, id.id)) return put;
    }
  }
  return 0;
}

// The owner is part of the key NotesOfOwner walks, so rewriting during the walk would move entries
// under it; hence the list of ids first. If the third note fails, *changed is 2, and undoing those
// two is up to the caller's transaction.
MV_Status NoteOwnerChangeAll(SessionContext& ctx, XItemId owner, XItemId replacement, std::uint32_t* changed) {
  const char* op = "NoteOwnerChangeAll";
  *changed = 0;
  std::vector<XNoteId> ids;
  if (MV_Status st = NotesOfOwner(ctx, op, CAL_NOTEOWNERCHANGE_FAILED, owner, &ids)) return st;
  for (const XNoteId& id : ids) {
    NoteRec rec{};
    DB_STATUS st = d_keyfind(NOTEREC_noteKey, IdNodeKey(id.id, id.nodeId).data(), ctx.task, ctx.nodeDb);
    if (st == 0) st = d_recread(&rec, ctx.task, ctx.nodeDb);
    rec.owner = replacement;
    if (st == 0) st = d_recwrite(&rec, ctx.task, ctx.nodeDb);
    if (st != 0) return DbFailure(DBLAYER_LOG, CAL_NOTEOWNERCHANGE_FAILED, st, op, "d_recwrite");
    ++*changed;
  }
  return 0;
}
