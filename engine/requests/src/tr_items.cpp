// The request handlers of items and groups: allocation, reads, updates, the
// user-name look-up, the item cursor and item result-set pages, and the group
// operations with their selections and pages.
#include "tr_items.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/mv_list.h"
#include "host/kal_engine.h"
#include "caldb/groups.h"
#include "caldb/idtypes.h"
#include "caldb/items.h"
#include "caldb/recselect.h"
#include "caldb/sessions.h"
#include "caldb/security.h"
#include "caldb/status.h"
#include "protocol/kal_structs.h"
#include "requests/engine.h"
#include "schema/records.h"
#include "session_internal.h"

// Items, groups and members travel in their records' own layout.
static_assert(sizeof(KalItem) == sizeof(kalvor::ItemRec));
// Sendable blanks the password through KalItem's own field after copying the record as a whole.
// Equal sizes would still let a moved field through, and then the memset would clear other bytes
// and leave the password in the reply.
static_assert(offsetof(KalItem, passWord) == offsetof(kalvor::ItemRec, PassWord));
// SendableName copies this name with memcpy using the wire struct's size, so a smaller record name
// would be read past its end.
static_assert(sizeof(KalX400Name) == sizeof(kalvor::X400Name));
static_assert(sizeof(KalGroup) == sizeof(kalvor::GroupRec));
// A size check alone misses fields that changed places, so one inner field is pinned as well.
static_assert(offsetof(KalGroup, name) == offsetof(kalvor::GroupRec, name));
static_assert(sizeof(KalMember) == sizeof(kalvor::MemberRec));
// The field is called group on the wire and groupId in the record; MembersRead converts the whole
// struct at once and relies on the two sharing one position.
static_assert(offsetof(KalMember, group) == offsetof(kalvor::MemberRec, groupId));

namespace {

// The same constant sizes the allocation and bounds the string read, so the two cannot drift
// apart.
constexpr std::uint32_t kTextSize = 2048;  // the user-name buffer

// The wire id has only id and nodeId, so the third field of the record's id is set to 0.
kalvor::XGroupId Group(const KalXId& x) { return kalvor::XGroupId{x.id, x.nodeId, 0}; }
// Drops the third field. An id that goes out through Wire and comes back through Group therefore
// returns with 0 there.
KalXId Wire(const kalvor::XGroupId& x) { return KalXId{x.id, x.nodeId}; }

// Every item record that leaves the engine goes through here: whatever the
// operation handed over, the password stays behind.
KalItem Sendable(const kalvor::ItemRec& rec) {
  KalItem out = SameLayout<KalItem>(rec);
  // Clears the whole field and not just its first byte, so no characters behind a terminator leave
  // with the reply.
  std::memset(out.passWord, 0, sizeof out.passWord);
  return out;
}
// Starts from a zeroed struct and copies only the X.400 name, so no other field of the record, the
// password included, can reach a names-only page.
KalItemName SendableName(const kalvor::ItemRec& rec) {
  KalItemName out{};
  std::memcpy(&out.x400Name, &rec.x400Name, sizeof out.x400Name);
  return out;
}

// Takes over every field as the client sent it, the id and password included. A handler that must
// decide the id itself overwrites it afterwards, as TR_dbSynchronizeItemMod does.
kalvor::ItemRec Received(const KalItem& in) { return SameLayout<kalvor::ItemRec>(in); }

// Groups travel with the owner in the second item-id position.
kalvor::GroupRec Received(const KalGroup& in) {
  kalvor::GroupRec rec = SameLayout<kalvor::GroupRec>(in);
  // Swapping once per direction is what keeps the two orders apart: a second swap on the same
  // record would bring back the wire order and store the owner in the wrong position.
  GroupXItemIdsSwap(&rec);
  return rec;
}
// The record comes by value, so the swap changes a copy and the caller's record keeps its own
// order.
KalGroup Sendable(kalvor::GroupRec rec) {
  GroupXItemIdsSwap(&rec);
  return SameLayout<KalGroup>(rec);
}

// Sends the item records of a list (XItemId ids, ItemRec data) in list order.
auto ItemPutter(SizedReply& reply, MV_ListHandle list, bool namesOnly) {
  // The reply is held by reference and must outlive the returned function; the list handle and the
  // flag are copied.
  return [&reply, list, namesOnly](std::uint32_t i) {
    kalvor::ItemRec rec{};
    // The position is kept by the list, not by i: index 0 rewinds and each other index moves one
    // record on. The function must therefore be called with 0, 1, 2 and so on, without gaps or
    // repeats.
    const MV_Status g = i == 0 ? MV_ListGetFirst(list, nullptr, &rec) : MV_ListGetNext(list, nullptr, &rec);
    // A failed list read is handed back before anything is put for this index.
    if (g != 0) return g;
    // The struct put here has to match the element type the handler announces to SizedReply:
    // I_ITEMNAME for names only, I_ITEM otherwise.
    if (namesOnly) {
      const KalItemName out = SendableName(rec);
      return reply.Put(TrPutStruct(I_ITEMNAME, &out));
    }
    const KalItem out = Sendable(rec);
    return reply.Put(TrPutStruct(I_ITEM, &out));
  };
}

// The item list of a page, destroyed with the handler.
struct ListGuard {
  MV_ListHandle list = nullptr;
  ~ListGuard() {
    // The handle stays null when the operation failed before a list was made, and there is nothing
    // to destroy then.
    if (list != nullptr) (void)MV_ListDestroy(&list);  // the answer is what the caller sees
  }
};

// Sends the group records of a page in order.
auto GroupPutter(SizedReply& reply, const std::vector<kalvor::GroupRec>& groups) {
  // The vector is held by reference and indexed without a check, so the caller must limit the
  // count to its size, as TR_dbGroupEnum does.
  return [&reply, &groups](std::uint32_t i) {
    const KalGroup out = Sendable(groups[i]);
    return reply.Put(TrPutStruct(I_GROUP, &out));
  };
}

// The members follow the fixed fields one by one; the same member twice
// stops the reading, the rest of the request is drained and
// CAL_GROUP_MEMBER_TWICE answered. A failed read ends the request.
Outcome MembersRead(Decoder& d, std::uint32_t number, std::vector<kalvor::MemberRec>* members) {
  // The vector grows with each member that was really read; the number from the request is not
  // used to reserve space. With number 0 the loop is skipped and the operation gets an empty list.
  for (std::uint32_t i = 0; i < number; ++i) {
    KalMember m{};
    if (MV_Status st = d.Read(TrGetStruct(I_MEMBER, &m))) return Outcome::End(st);
    const kalvor::MemberRec rec = SameLayout<kalvor::MemberRec>(m);
    // Only item id and node id make a member the same, whatever its other fields hold. For (5,1),
    // (5,2), (5,1) the second passes because its node differs, and the third stops the reading
    // with two members stored.
    for (const kalvor::MemberRec& had : *members) {
      if (had.member.itemId == rec.member.itemId && had.member.nodeId == rec.member.nodeId)
        return Outcome::Answer(CAL_GROUP_MEMBER_TWICE);
    }
    members->push_back(rec);
  }
  return Outcome::Go();
}

// What the group selections may answer besides 0.
constexpr MV_Status kGroupSelectExpected[] = {CAL_BASE_NOT_OPEN, CAL_BAD_MODE};

// The answer of a selection: status, set id, count (and the more flag).
MV_Status AnswerSelection(Exchange& ex, MV_Status st, std::uint32_t setId, std::uint32_t count, const bool* more) {
  // Callers may pass on whatever the operation left in its outputs. Both values are parameters, so
  // zeroing them here does not touch the handler's own variables.
  if (st != 0) setId = count = 0;
  const KalU32 set{setId}, n{count};
  const KalU8 m{static_cast<std::uint8_t>(st == 0 && more != nullptr && *more ? 1 : 0)};
  // A null pointer means that the reply has no flag at all, not that the flag is 0.
  // TR_dbGroupSelect thus answers with three items and TR_dbGroupSelectByName with four, on
  // failure too.
  if (more == nullptr) {
    return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_SETID, &set), TrPutStruct(I_U32, &n));
  }
  return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_SETID, &set), TrPutStruct(I_U32, &n),
                TrPutStruct(I_U8, &m));
}

}  // namespace

MV_Status TR_dbItemIdByUserNameGet(Exchange& ex) {
  KalXItemId id{};
  std::unique_ptr<char[]> text = TextBuffer(kTextSize);
  // Without the buffer the string field cannot be read, so Serve is never entered. The answer is
  // built by hand with the same items as the normal one, status and a zeroed id, to keep its
  // shape.
  if (!text) {
    const MV_Status failed = CAL_FAILED;
    const TrPutItem zeroed[] = {TrPutStruct<I_ERRCODE>(&failed), TrPutStruct(I_XITEMID, &id), TrPutEnd()};
    return NoMemory(ex, zeroed);
  }
  KalU32 mode{};
  const TrGetItem fields[] = {TrGetString(text.get(), kTextSize), TrGetStruct(I_MODE, &mode), TrGetEnd()};
  // The pattern of the handlers here: Serve fills the locals named in the field list, runs the
  // first function as the operation and gives its status to the second, which builds the answer.
  // The functions capture those locals by reference, so their values may only be used inside them,
  // not while the arguments are being set up.
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) {
        kalvor::XItemId x{};
        const MV_Status st = db_ItemIdByUserNameGet(ctx, text.get(), mode.value, &x);
        // Copied whatever the status is; the answer function clears it again on failure, so a
        // half-filled id is not sent.
        id = WireOf(x);
        return st;
      },
      [&](MV_Status st) {
        if (st != 0) id = KalXItemId{};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_XITEMID, &id));
      });
}

MV_Status TR_dbItemAllocate(Exchange& ex) {
  KalU16 type{};
  KalXItemId id{};
  const TrGetItem fields[] = {TrGetStruct(I_ITEMTYPE, &type), TrGetEnd()};
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) {
        kalvor::XItemId x{};
        // The client chooses only the type, and the allocation mode is fixed.
        // TR_dbSynchronizeItemAdd does the opposite: it passes the client's mode and fixes the
        // type.
        const MV_Status st = db_ItemAllocate(ctx, ITEM_ALLOCATE_LOCAL, type.value, "", &x);
        id = WireOf(x);
        return st;
      },
      [&](MV_Status st) {
        if (st != 0) id = KalXItemId{};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_XITEMID, &id));
      });
}

MV_Status TR_dbItemGetById(Exchange& ex) {
  KalXItemId id{};
  kalvor::ItemRec rec{};
  const TrGetItem fields[] = {TrGetStruct(I_XITEMID, &id), TrGetEnd()};
  return Serve(
      ex, {}, fields, [&](SessionContext& ctx) { return db_ItemGetById(ctx, ItemOf(id), &rec); },
      [&](MV_Status st) {
        // On failure the reply ends after the status, with no item behind it. The group read and
        // the synchronising item read send a zeroed record instead, so the three replies cannot be
        // parsed alike.
        if (st != 0) return Answer(ex, TrPutStruct<I_ERRCODE>(&st));
        const KalItem out = Sendable(rec);
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_ITEM, &out));
      });
}

MV_Status TR_dbItemUpdateById(Exchange& ex) {
  KalItem in{};
  const TrGetItem fields[] = {TrGetStruct(I_ITEM, &in), TrGetEnd()};
  // There is no result besides the status, so no answer function is passed. The two fixed zeros
  // set this update apart from TR_dbSynchronizeItemMod, which passes the client's mode and 1.
  return Serve(ex, {}, fields, [&](SessionContext& ctx) { return db_ItemUpdateById(ctx, 0, Received(in), 0); });
}

MV_Status TR_dbItemsEnumerate(Exchange& ex) {
  KalU32 callType{}, kind{}, mode{}, maxCount{};
  // The order of this list is the order on the wire. The item types do not follow the variable
  // names here: kind is read as I_MODE and mode as I_SETID.
  const TrGetItem fields[] = {TrGetStruct(I_PAGEKIND, &callType), TrGetStruct(I_MODE, &kind),
                              TrGetStruct(I_SETID, &mode), TrGetStruct(I_U32, &maxCount), TrGetEnd()};
  ListGuard guard;
  std::uint32_t count = 0;
  bool ended = false;
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) {
        // Kinds 3 and 4 walk as 1 and 2 and send only the names.
        const std::uint32_t walk = kind.value == 3 ? 1 : kind.value == 4 ? 2 : kind.value;
        // The count works both ways: it goes in as the client's maximum and comes back as the
        // number of records found. With kind 3, a maximum of 50 and 20 records found, the cursor
        // walks as kind 1 and the reply carries count 20 and 20 names.
        count = maxCount.value;
        // The operation supplies the list through the guard's handle, unlike TR_dbItemEnum, which
        // creates the list first and hands it over.
        return db_ItemsEnumerate(ctx, callType.value, walk, mode.value, &count, &guard.list, &ended);
      },
      [&](MV_Status st) {
        // The end flag goes out even when the cursor failed.
        const bool names = kind.value == 3 || kind.value == 4;
        // After a failure the list may be null, so the count has to be 0 before the putter is set
        // up with it.
        const KalU32 n{st == 0 ? count : 0};
        const KalU8 end{static_cast<std::uint8_t>(st == 0 && ended ? 1 : 0)};
        SizedReply reply(ex);
        reply.Item(I_ERRCODE, &st);
        reply.Item(I_U32, &n);
        reply.Elements(names ? I_ITEMNAME : I_ITEM, n.value, ItemPutter(reply, guard.list, names));
        reply.Item(I_U8, &end);
        return reply.Send();
      });
}

MV_Status TR_dbItemEnum(Exchange& ex) {
  KalU32 callType{}, mode{}, setId{}, maxCount{};
  const TrGetItem fields[] = {TrGetStruct(I_PAGEKIND, &callType), TrGetStruct(I_MODE, &mode),
                              TrGetStruct(I_SETID, &setId), TrGetStruct(I_U32, &maxCount), TrGetEnd()};
  ListGuard guard;
  // Carries the missing list from the operation to the answer function, since the status returned
  // in that case is 0.
  bool noList = false;
  std::uint32_t count = 0;
  bool ended = false;
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) -> MV_Status {
        // The element sizes must agree with what ItemPutter reads back: each get copies a whole
        // ItemRec into its local record.
        if (MV_ListCreate(&guard.list, sizeof(kalvor::XItemId), sizeof(kalvor::ItemRec), 0, nullptr, nullptr) !=
            0) {
          WriteErrLog(ENG_HANDLER_LOG, CAL_FAILED, Step(ex.Name(), "MV_ListCreate").c_str());
          noList = true;  // the reply abandons the transaction
          return 0;
        }
        return db_ItemEnum(ctx, callType.value, mode.value, setId.value, maxCount.value, guard.list, &count,
                           &ended);
      },
      [&](MV_Status st) {
        // Has to come before any use of the status. That is 0 when the list could not be created,
        // and the code below would send it as a successful empty page.
        if (noList) return Abandon(ex);  // no list, no answer
        const KalU32 n{st == 0 ? count : 0};
        const KalU8 end{static_cast<std::uint8_t>(st == 0 && ended ? 1 : 0)};
        SizedReply reply(ex);
        reply.Item(I_ERRCODE, &st);
        reply.Item(I_U32, &n);
        reply.Elements(I_ITEM, n.value, ItemPutter(reply, guard.list, false));
        reply.Item(I_U8, &end);
        return reply.Send();
      });
}

MV_Status TR_dbItemAddOrUpdate(Exchange& ex) {
  KalU32 mode{}, time{};
  KalItem in{};
  KalSynchKey key{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_ITEM, &in), TrGetStruct(I_TIME, &time),
                              TrGetStruct(I_SYNCHKEY, &key), TrGetEnd()};
  return Serve(ex, {}, fields, [&](SessionContext& ctx) {
    // The operation takes a pointer to the record, so it works on a converted copy and the
    // received struct stays as it was.
    kalvor::ItemRec rec = Received(in);
    // The key arrives as a fixed-size field and is passed on as a C string. A key that fills the
    // field has no terminator, so its last byte is given up for one.
    key.key[sizeof key.key - 1] = '\0';
    return db_ItemAddOrUpdate(ctx, mode.value, &rec, time.value, key.key);
  });
}

MV_Status TR_dbGroupCreate(Exchange& ex) {
  KalU32 mode{};
  KalGroup in{};
  KalXId id{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_GROUP, &in), TrGetEnd()};
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) {
        kalvor::XGroupId g{};
        const MV_Status st = db_GroupCreate(ctx, mode.value, Received(in), &g);
        // As with allocated items, the id is taken over at once and cleared in the answer function
        // when the status is not 0.
        id = Wire(g);
        return st;
      },
      [&](MV_Status st) {
        if (st != 0) id = KalXId{};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_XGROUPID, &id));
      });
}

MV_Status TR_dbGroupAddTo(Exchange& ex) {
  KalU32 type{}, number{};
  KalXId group{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &type), TrGetStruct(I_XGROUPID, &group),
                              TrGetStruct(I_U32, &number), TrGetEnd()};
  // Filled by the extra reading step, which runs after the fixed fields because it needs number.
  // If that step stops at a repeated member, the vector holds only the members before it and
  // db_GroupAddTo is not called.
  std::vector<kalvor::MemberRec> members;
  return Serve(
      ex, {}, fields, [&](Decoder& d) { return MembersRead(d, number.value, &members); },
      [&](SessionContext& ctx) { return db_GroupAddTo(ctx, type.value, Group(group), members); },
      [&](MV_Status st) { return Answer(ex, TrPutStruct<I_ERRCODE>(&st)); });
}

MV_Status TR_dbGroupGetById(Exchange& ex) {
  KalU32 mode{};
  KalXId id{};
  kalvor::GroupRec rec{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XGROUPID, &id), TrGetEnd()};
  return Serve(
      ex, {}, fields, [&](SessionContext& ctx) { return db_GroupGetById(ctx, mode.value, Group(id), &rec); },
      [&](MV_Status st) {
        // A failed read sends a zeroed group, which keeps the reply's shape and holds back
        // anything the operation had already written to the record.
        const KalGroup out = st == 0 ? Sendable(rec) : KalGroup{};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_GROUP, &out));
      });
}

MV_Status TR_dbGroupDeleteById(Exchange& ex) {
  KalU32 mode{};
  KalXId id{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XGROUPID, &id), TrGetEnd()};
  return Serve(ex, {}, fields,
               [&](SessionContext& ctx) { return db_GroupDeleteById(ctx, mode.value, Group(id)); });
}

MV_Status TR_dbGroupWrite(Exchange& ex) {
  KalU32 mode{};
  KalGroup in{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_GROUP, &in), TrGetEnd()};
  // Received undoes the swap that Sendable made, so a group fetched with TR_dbGroupGetById can be
  // sent back here with its owner in the right position.
  return Serve(ex, {}, fields, [&](SessionContext& ctx) { return db_GroupWrite(ctx, mode.value, Received(in)); });
}

MV_Status TR_dbGroupSelect(Exchange& ex) {
  KalU32 mode{}, include{}, exclude{};
  // Both masks have the same item type, so only their order tells them apart: include first, then
  // exclude.
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_MASK, &include),
                              TrGetStruct(I_MASK, &exclude), TrGetEnd()};
  std::uint32_t setId = 0, count = 0;
  bool more = false;
  return Serve(
      ex, {nullptr, "db_GroupSelect", kGroupSelectExpected}, fields,
      [&](SessionContext& ctx) {
        // The maximum is fixed at 0, because this request has no field for it. The operation still
        // needs somewhere to write the more flag, but the flag is not part of this answer.
        return db_GroupSelect(ctx, mode.value, include.value, exclude.value, 0, &setId, &count, &more);
      },
      [&](MV_Status st) { return AnswerSelection(ex, st, setId, count, nullptr); });
}

MV_Status TR_dbGroupSelectByName(Exchange& ex) {
  KalU32 mode{}, include{}, exclude{}, maxCount{};
  KalU16 node{};
  GroupSearch search;
  // Must be set before the fields are read, since a name in the request overwrites it.
  search.name[0] = '*';  // a missing name selects every group
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode),
                              TrGetStruct(I_NODEID, &node),
                              TrGetStruct(I_MASK, &include),
                              TrGetStruct(I_MASK, &exclude),
                              TrGetStruct(I_U32, &maxCount),
                              TrGetString(search.name),
                              TrGetEnd()};
  std::uint32_t setId = 0, count = 0;
  bool more = false;
  // A named variable and not a temporary, because the operation function changes call.operation
  // while Serve is running.
  Call call{nullptr, "db_GroupSelectByName", kGroupSelectExpected, true};
  return Serve(
      ex, call, fields,
      [&](SessionContext& ctx) {
        // Only a name of exactly one asterisk takes this path; a name such as "A*" goes to the
        // search by name. The node is not passed on here, as the plain selection has no parameter
        // for it.
        if (std::strcmp(search.name, "*") == 0) {
          call.operation = "db_GroupSelect";  // the status is classified as that operation's
          return db_GroupSelect(ctx, mode.value, include.value, exclude.value, maxCount.value, &setId, &count,
                                &more);
        }
        // The node travels as a field of its own and has to be put into the search before the
        // call.
        search.nodeId = node.value;
        return db_GroupSelectByName(ctx, mode.value, search, include.value, exclude.value, maxCount.value, &setId,
                                    &count, &more);
      },
      [&](MV_Status st) { return AnswerSelection(ex, st, setId, count, &more); });
}

MV_Status TR_dbGroupEnum(Exchange& ex) {
  KalU32 callType{}, mode{}, setId{}, maxCount{};
  const TrGetItem fields[] = {TrGetStruct(I_PAGEKIND, &callType), TrGetStruct(I_MODE, &mode),
                              TrGetStruct(I_SETID, &setId), TrGetStruct(I_U32, &maxCount), TrGetEnd()};
  std::vector<kalvor::GroupRec> groups;
  std::uint32_t count = 0;
  bool ended = false;
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) {
        return db_GroupEnum(ctx, callType.value, mode.value, setId.value, maxCount.value, groups, &count, &ended);
      },
      [&](MV_Status st) {
        // GroupPutter indexes the vector unchecked, so the count is held to what is really there.
        // If the operation reports 10 but delivers 8 groups, 8 are announced and 8 sent.
        const KalU32 n{st == 0 ? std::min(count, static_cast<std::uint32_t>(groups.size())) : 0};
        const KalU8 end{static_cast<std::uint8_t>(st == 0 && ended ? 1 : 0)};
        SizedReply reply(ex);
        reply.Item(I_ERRCODE, &st);
        reply.Item(I_U32, &n);
        reply.Elements(I_GROUP, n.value, GroupPutter(reply, groups));
        reply.Item(I_U8, &end);
        return reply.Send();
      });
}

// ------------------------------------------------------------ deletion and residue

MV_Status TR_dbItemDeleteById(Exchange& ex) {
  KalXItemId item{}, replacement{};
  KalU32 mode{};
  // Two item ids of the same type follow each other: first the item to delete, then its
  // replacement. Exchanging them would still parse but delete the wrong item.
  const TrGetItem fields[] = {TrGetStruct(I_XITEMID, &item), TrGetStruct(I_XITEMID, &replacement),
                              TrGetStruct(I_MODE, &mode), TrGetEnd()};
  ReplaceCounts counts{};
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) {
        return db_ItemDeleteById(ctx, ItemOf(item), ItemOf(replacement), mode.value, &counts);
      },
      [&](MV_Status st) {
        if (st != 0) counts = {};
        // All three counts go out as I_U32, so the client knows them only by position: events,
        // attendees, groups.
        const KalU32 events{counts.events}, attendees{counts.attendees}, groups{counts.groups};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_U32, &events), TrPutStruct(I_U32, &attendees),
                      TrPutStruct(I_U32, &groups));
      });
}

MV_Status TR_dbItemResidueDeleteById(Exchange& ex) {
  KalU32 mode{};
  KalXItemId item{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XITEMID, &item), TrGetEnd()};
  return Serve(ex, {}, fields, [&](SessionContext& ctx) {
    // This operation takes the id as one number, with the item in the low 16 bits and the node
    // above it. Item 5 on node 2 gives 2 * 65536 + 5 = 131077. The cast comes before the shift so
    // that a high node number is shifted as unsigned.
    const std::uint32_t packed = static_cast<std::uint32_t>(item.itemId) |
                                 (static_cast<std::uint32_t>(item.nodeId) << 16);
    return db_ItemResidueDeleteById(ctx, mode.value, packed);
  });
}

// ------------------------------------------------------------ synchronisation keys

namespace {

// Returns a view into the caller's struct, which must live as long as the view is used. The view
// ends at the first zero byte, so a key that starts with one comes out empty.
std::string_view KeyOf(KalSynchKey& key) {
  // Building the view searches for a terminator; without this byte a completely filled field would
  // be read past its end.
  key.key[sizeof key.key - 1] = '\0';
  return key.key;
}

}  // namespace

MV_Status TR_dbSynchKeyForXItemIdGet(Exchange& ex) {
  KalU32 mode{};
  KalXItemId item{};
  KalSynchKey key{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XITEMID, &item), TrGetEnd()};
  // The key's own array is the operation's output buffer, and the answer function replaces the
  // whole struct with a zeroed one on failure.
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) { return db_SynchKeyForXItemIdGet(ctx, mode.value, ItemOf(item), key.key); },
      [&](MV_Status st) {
        if (st != 0) key = KalSynchKey{};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_SYNCHKEY, &key));
      });
}

MV_Status TR_dbSynchKeyForXItemIdAdd(Exchange& ex) {
  KalU32 mode{};
  KalXItemId item{};
  KalSynchKey key{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XITEMID, &item),
                              TrGetStruct(I_SYNCHKEY, &key), TrGetEnd()};
  return Serve(ex, {}, fields, [&](SessionContext& ctx) {
    // KeyOf has to be called inside the operation function: the length of the view is fixed at the
    // call, and before Serve has read the fields the key is still zeroed.
    return db_SynchKeyForXItemIdAdd(ctx, mode.value, ItemOf(item), KeyOf(key));
  });
}

MV_Status TR_dbSynchKeyForXItemIdMod(Exchange& ex) {
  KalU32 mode{};
  KalXItemId item{};
  KalSynchKey key{};
  // The request has the same fields in the same order as the one that adds a key; only the
  // operation called differs.
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XITEMID, &item),
                              TrGetStruct(I_SYNCHKEY, &key), TrGetEnd()};
  return Serve(ex, {}, fields, [&](SessionContext& ctx) {
    return db_SynchKeyForXItemIdMod(ctx, mode.value, ItemOf(item), KeyOf(key));
  });
}

MV_Status TR_dbSynchKeyForXItemIdDel(Exchange& ex) {
  KalU32 mode{};
  KalXItemId item{};
  // The item alone identifies the entry to remove, so no key is read.
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XITEMID, &item), TrGetEnd()};
  return Serve(ex, {}, fields,
               [&](SessionContext& ctx) { return db_SynchKeyForXItemIdDel(ctx, mode.value, ItemOf(item)); });
}

MV_Status TR_dbXItemIdForSynchKeyGet(Exchange& ex) {
  KalU32 mode{};
  KalSynchKey key{};
  KalXItemId id{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_SYNCHKEY, &key), TrGetEnd()};
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) {
        kalvor::XItemId x{};
        // The reverse of TR_dbSynchKeyForXItemIdGet: the key comes in and the item id goes out.
        const MV_Status st = db_XItemIdForSynchKeyGet(ctx, mode.value, KeyOf(key), &x);
        id = WireOf(x);
        return st;
      },
      [&](MV_Status st) {
        if (st != 0) id = KalXItemId{};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_XITEMID, &id));
      });
}

// ------------------------------------------------------------ synchronising requests

std::uint32_t SynchGuardGet(std::string_view secret, std::string_view operation) {
  // 32-bit FNV-1a over the node's secret and the operation's name.
  std::uint32_t h = 2166136261u;
  // The state is captured by reference, so the second text continues where the first one ended.
  // The result is the hash of secret and operation name joined in that order, and whoever computes
  // the value for a request must feed them the same way.
  const auto mix = [&h](std::string_view text) {
    for (const char c : text) {
      // Where char is signed, a byte such as 0xE9 would widen to 0xFFFFFFE9 and disturb the upper
      // bits. The cast gives the same hash on every platform.
      h ^= static_cast<unsigned char>(c);
      // The product wraps modulo 2^32, which the algorithm relies on; the unsigned type makes that
      // well defined. The single character "a" as the whole input gives 0xE40C292C.
      h *= 16777619u;
    }
  };
  mix(secret);
  mix(operation);
  return h;
}

namespace {

// Every status the steps of a synchronising request may answer: each step
// has classified its own already.
constexpr MV_Status kSynchAnswers[] = {CAL_FAILED,          CAL_BASE_NOT_OPEN,      CAL_BAD_MODE,
                                       CAL_ITEM_NOT_FOUND,  CAL_NO_RIGHT,           CAL_ITEM_BAD_TYPE,
                                       CAL_ITEM_INVALID,    CAL_GROUP_NOT_FOUND,    CAL_NODE_NOT_FOUND,
                                       CAL_RESERVED_ITEM,   CAL_CLOCK_OUT_OF_RANGE, CAL_SYNCHKEY_UNKNOWN,
                                       CAL_SYNCHKEY_EMPTY,  CAL_SYNCHKEY_TAKEN,     CAL_FOREIGN_IDS_EXHAUSTED,
                                       CAL_BAD_REPLACEMENT, CAL_ITEM_SIGNED_ON,     CAL_SYNCH_WRONG_KIND,
                                       ENG_SYNCH_SIGNED_ON, CAL_ITEM_TYPE_FIXED};

// Shared by SynchItemFind and TR_dbSynchronizeItemGet, so a failed look-up is classified the same
// way in both. Each status here is also in kSynchAnswers, and one added here has to be added
// there, because the request's final status is checked against that list.
constexpr MV_Status kKeyLookupExpected[] = {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_SYNCHKEY_UNKNOWN,
                                            CAL_SYNCHKEY_EMPTY};

// The node's secret, when one is set, as the guard value `operation` expects.
std::optional<std::uint32_t> SynchGuardExpected(const char* operation) {
  const KALOPTS* o = SessionEngineOptions();
  // Missing options count as no secret. strnlen stops at the end of the field, so a secret that
  // fills it completely needs no terminator.
  const std::string_view secret =
      o != nullptr ? std::string_view(o->synchGuard, strnlen(o->synchGuard, sizeof o->synchGuard))
                   : std::string_view{};
  if (secret.empty()) return std::nullopt;
  // The operation's name is part of the hash, so each synchronising request expects a value of its
  // own and one computed for the read does not fit the delete.
  return SynchGuardGet(secret, operation);
}

// The key's item, which must be of the kind the mode names.
MV_Status SynchItemFind(SessionContext& ctx, const char* handler, std::string_view key, std::uint32_t mode,
                        kalvor::XItemId* item) {
  // The look-up runs with a fixed mode 0; the caller's mode is used only for the check of the kind
  // below.
  MV_Status st = Classify(db_XItemIdForSynchKeyGet(ctx, 0, key, item), kKeyLookupExpected, handler,
                          "db_XItemIdForSynchKeyGet");
  if (st != 0) return st;
  const bool foreign = IsForeignNode(item->nodeId);
  // Mode 1 demands an item on a foreign node, and every other mode one on the session's own node.
  // With the session on node 3, mode 0 accepts an item of node 3 and refuses one of node 7,
  // whether or not 7 counts as foreign. The id is already filled in when this fails, so callers
  // must look at the status first.
  if (mode == 1 ? !foreign : item->nodeId != ctx.nodeId) return CAL_SYNCH_WRONG_KIND;
  return 0;
}

}  // namespace

MV_Status TR_dbSynchronizeItemGet(Exchange& ex) {
  KalU32 mode{}, guard{};
  KalSynchKey key{};
  kalvor::ItemRec rec{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_SYNCHKEY, &key),
                              TrGetStruct(I_U32, &guard), TrGetEnd()};
  static constexpr MV_Status kGetExpected[] = {CAL_BASE_NOT_OPEN, CAL_ITEM_NOT_FOUND};
  return Serve(
      ex, {nullptr, "db_SynchronizeItemGet", kSynchAnswers}, fields,
      [&](SessionContext& ctx) {
        // The real work is a function passed to db_AsSynchop, together with the expected guard
        // value and the one received. The operation's name appears twice and must be spelled
        // alike, since it enters the hash. The 0 after the mode is 1 in the handlers that add,
        // modify or delete.
        return db_AsSynchop(ctx, "db_SynchronizeItemGet", mode.value, 0,
                            SynchGuardExpected("db_SynchronizeItemGet"), guard.value, [&]() -> MV_Status {
                              kalvor::XItemId item{};
                              // Looks the key up directly and not through SynchItemFind, so the
                              // read does not compare the item's kind with the mode.
                              MV_Status st = Classify(db_XItemIdForSynchKeyGet(ctx, 0, KeyOf(key), &item),
                                                      kKeyLookupExpected, ex.Name(), "db_XItemIdForSynchKeyGet");
                              if (st != 0) return st;
                              return Classify(db_ItemGetById(ctx, item, &rec), kGetExpected, ex.Name(),
                                              "db_ItemGetById");
                            });
      },
      [&](MV_Status st) {
        const KalItem out = st == 0 ? Sendable(rec) : KalItem{};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_ITEM, &out));
      });
}

MV_Status TR_dbSynchronizeItemAdd(Exchange& ex) {
  KalU32 mode{}, guard{};
  KalSynchKey key{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_SYNCHKEY, &key),
                              TrGetStruct(I_U32, &guard), TrGetEnd()};
  // The statuses accepted from this one step. They must all be in kSynchAnswers too, which is
  // applied to the request's final status.
  static constexpr MV_Status kAllocExpected[] = {CAL_BASE_NOT_OPEN,        CAL_BAD_MODE,
                                                 CAL_ITEM_BAD_TYPE,        CAL_NO_RIGHT,
                                                 CAL_CLOCK_OUT_OF_RANGE,   CAL_SYNCHKEY_TAKEN,
                                                 CAL_FOREIGN_IDS_EXHAUSTED};
  return Serve(ex, {nullptr, "db_SynchronizeItemAdd", kSynchAnswers}, fields, [&](SessionContext& ctx) {
    return db_AsSynchop(ctx, "db_SynchronizeItemAdd", mode.value, 1, SynchGuardExpected("db_SynchronizeItemAdd"),
                        guard.value, [&]() -> MV_Status {
                          const std::string_view k = KeyOf(key);
                          // An empty key gets its own status before any item is allocated, so this
                          // failure leaves nothing behind.
                          if (k.empty()) return CAL_SYNCHKEY_EMPTY;
                          kalvor::XItemId id{};
                          // The new item is always an ITEM_USER and is stored under the key in the
                          // same call. Its id is not sent back; the client reaches the item
                          // through the key.
                          return Classify(db_ItemAllocate(ctx, mode.value, ITEM_USER, k, &id), kAllocExpected,
                                          ex.Name(), "db_ItemAllocate");
                        });
  });
}

MV_Status TR_dbSynchronizeItemMod(Exchange& ex) {
  KalU32 mode{}, guard{};
  KalSynchKey key{};
  KalItem in{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_SYNCHKEY, &key), TrGetStruct(I_ITEM, &in),
                              TrGetStruct(I_U32, &guard), TrGetEnd()};
  static constexpr MV_Status kUpdateExpected[] = {CAL_BASE_NOT_OPEN,  CAL_BAD_MODE,          CAL_ITEM_NOT_FOUND,
                                                  CAL_NO_RIGHT,       CAL_ITEM_INVALID,      CAL_GROUP_NOT_FOUND,
                                                  CAL_NODE_NOT_FOUND, CAL_CLOCK_OUT_OF_RANGE};
  return Serve(ex, {nullptr, "db_SynchronizeItemMod", kSynchAnswers}, fields, [&](SessionContext& ctx) {
    return db_AsSynchop(ctx, "db_SynchronizeItemMod", mode.value, 1, SynchGuardExpected("db_SynchronizeItemMod"),
                        guard.value, [&]() -> MV_Status {
                          kalvor::XItemId item{};
                          // The status is already classified by the helper, so it is returned as
                          // it is.
                          if (MV_Status st = SynchItemFind(ctx, ex.Name(), KeyOf(key), mode.value, &item))
                            return st;
                          kalvor::ItemRec rec = Received(in);
                          // The key decides which item is changed. Without this line the id inside
                          // the received record would, and it could name another item than the one
                          // whose kind was just checked.
                          rec.xItemId = item;
                          return Classify(db_ItemUpdateById(ctx, mode.value, rec, 1), kUpdateExpected, ex.Name(),
                                          "db_ItemUpdateById");
                        });
  });
}

MV_Status TR_dbSynchronizeItemDel(Exchange& ex) {
  KalU32 mode{}, guard{};
  KalSynchKey key{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_SYNCHKEY, &key),
                              TrGetStruct(I_U32, &guard), TrGetEnd()};
  static constexpr MV_Status kDeleteExpected[] = {CAL_BASE_NOT_OPEN,  CAL_BAD_MODE,        CAL_ITEM_NOT_FOUND,
                                                  CAL_NO_RIGHT,       CAL_BAD_REPLACEMENT, CAL_RESERVED_ITEM,
                                                  CAL_ITEM_SIGNED_ON, CAL_NODE_NOT_FOUND,  CAL_CLOCK_OUT_OF_RANGE};
  return Serve(ex, {nullptr, "db_SynchronizeItemDel", kSynchAnswers}, fields, [&](SessionContext& ctx) {
    return db_AsSynchop(ctx, "db_SynchronizeItemDel", mode.value, 1, SynchGuardExpected("db_SynchronizeItemDel"),
                        guard.value, [&]() -> MV_Status {
                          kalvor::XItemId item{};
                          // The kind is checked before the deletion, so a key of the wrong kind
                          // ends the request with the item untouched.
                          if (MV_Status st = SynchItemFind(ctx, ex.Name(), KeyOf(key), mode.value, &item))
                            return st;
                          // db_ItemDeleteById needs a place for its counts, but unlike
                          // TR_dbItemDeleteById this request answers with the status alone. It has
                          // no field for a replacement either, so a default id is passed.
                          ReplaceCounts counts{};
                          return Classify(db_ItemDeleteById(ctx, item, {}, mode.value, &counts), kDeleteExpected,
                                          ex.Name(), "db_ItemDeleteById");
                        });
  });
}
