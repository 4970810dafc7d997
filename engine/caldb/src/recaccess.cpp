/*
 * Wraps the record engine's calls for finding, reading, writing, creating and deleting records in
 * small functions per record type. These supply a key, status codes and a table of text fields to
 * a few shared helpers, which turn engine statuses into the layer's own and log the unexpected
 * ones. The engine's current record is the state they share: a search leaves the record it finds
 * current, and the read, write and delete functions that take no id act on it, so a caller must
 * position first. Not-found results come back without a log entry, as callers often expect them.
 */
#include "recaccess.h"

#include <cstddef>
#include <cstring>
#include <span>
#include <string>

#include "base/log.h"
#include "dblog.h"
#include "idkeys.h"
#include "caldb/status.h"
#include "recorddb/records.h"

using namespace kalvor;

namespace {

// ------------------------------------------------------------ text fields

// A text field of a record: where it lies and how many bytes it has.
struct TextField {
  std::size_t offset;
  std::size_t width;
};

// A member designator cannot stand in parentheses.
#define KAL_TEXT(T, member) \
  TextField { offsetof(T, member), sizeof(T{}.member) }  // NOLINT(bugprone-macro-parentheses)

// Offsets count from the start of the whole record, also for nested members such as
// attachment.text_20. CheckTexts sees only what a table lists, so a text field added to a record
// needs an entry here to be checked.
constexpr TextField kEventTexts[] = {KAL_TEXT(EventRec, attachment.text_20),
                                     KAL_TEXT(EventRec, attachment.text_149), KAL_TEXT(EventRec, title)};
constexpr TextField kTskTexts[] = {KAL_TEXT(TskRec, attachment.text_20), KAL_TEXT(TskRec, attachment.text_149),
                                   KAL_TEXT(TskRec, title)};
constexpr TextField kInstanceTexts[] = {KAL_TEXT(InstanceRec, text_36), KAL_TEXT(InstanceRec, text_69)};
constexpr TextField kGroupTexts[] = {KAL_TEXT(GroupRec, name), KAL_TEXT(GroupRec, description)};
constexpr TextField kProjectTexts[] = {KAL_TEXT(ProjectRec, name)};
constexpr TextField kItemTexts[] = {KAL_TEXT(ItemRec, x400Name.surname),   KAL_TEXT(ItemRec, x400Name.givenName),
                                    KAL_TEXT(ItemRec, x400Name.initials),  KAL_TEXT(ItemRec, x400Name.generation),
                                    KAL_TEXT(ItemRec, x400Address.ou1),    KAL_TEXT(ItemRec, x400Address.ou2),
                                    KAL_TEXT(ItemRec, x400Address.ou3),    KAL_TEXT(ItemRec, x400Address.ou4),
                                    KAL_TEXT(ItemRec, x400Address.org),    KAL_TEXT(ItemRec, x400Address.country),
                                    KAL_TEXT(ItemRec, x400Address.admd),   KAL_TEXT(ItemRec, x400Address.prmd),
                                    KAL_TEXT(ItemRec, g_478.text_478),     KAL_TEXT(ItemRec, g_478.text_607),
                                    KAL_TEXT(ItemRec, g_478.text_618),     KAL_TEXT(ItemRec, g_478.text_639),
                                    KAL_TEXT(ItemRec, g_478.text_660),     KAL_TEXT(ItemRec, g_478.text_666),
                                    KAL_TEXT(ItemRec, g_478.resourceName), KAL_TEXT(ItemRec, g_478.resourceNumber),
                                    KAL_TEXT(ItemRec, g_478.text_743)};

#undef KAL_TEXT

// The engine copies a text field up to its width whether or not it ends
// there; a text that does not fit is refused here rather than stored cut.
MV_Status CheckTexts(const char* op, const void* rec, std::span<const TextField> texts) {
  const auto* bytes = static_cast<const unsigned char*>(rec);
  for (const TextField& t : texts) {
    if (std::memchr(bytes + t.offset, 0, t.width) == nullptr) {
      const std::string text = std::string(op) + ": text field at " + std::to_string(t.offset) + " not terminated";
      return LayerFailure(DBLAYER_LOG, CAL_FAILED, text.c_str());
    }
  }
  return 0;
}

// ------------------------------------------------------------ engine steps

MV_Status Find(SessionContext& ctx, const char* op, std::int32_t key, const void* value, MV_Status notFound,
               MV_Status failed = CAL_DB_FAILED) {
  const DB_STATUS st = d_keyfind(key, value, ctx.task, ctx.nodeDb);
  if (st == DB_NOT_FOUND) return notFound;
  if (st != 0) return DbFailure(DBLAYER_LOG, failed, st, op, "d_keyfind");
  return 0;
}

// Copies the current record into rec. A null rec counts as success, so the get functions can be
// called just to make a record current.
MV_Status Read(SessionContext& ctx, const char* op, void* rec) {
  if (rec == nullptr) return 0;
  const DB_STATUS st = d_recread(rec, ctx.task, ctx.nodeDb);
  if (st != 0) return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, op, "d_recread");
  return 0;
}

// Finds, then reads. After a miss or a failed search rec is left untouched; after success the
// record stays current for a following write or delete.
MV_Status Get(SessionContext& ctx, const char* op, std::int32_t key, const void* value, MV_Status notFound,
              void* rec) {
  if (MV_Status st = Find(ctx, op, key, value, notFound)) return st;
  return Read(ctx, op, rec);
}

// Takes the key as an object so that callers can pass a temporary, which lives until this call
// returns and keeps the bytes behind data() valid.
MV_Status Get(SessionContext& ctx, const char* op, std::int32_t key, const IdKey& value, MV_Status notFound,
              void* rec) {
  return Get(ctx, op, key, value.data(), notFound, rec);
}

// Writes over the current record; a duplicate key is CAL_DUPLICATE only
// where the caller reports it silently.
MV_Status Write(SessionContext& ctx, const char* op, const void* rec, std::span<const TextField> texts,
                bool duplicateSilent = false) {
  // A null rec writes nothing and reports success.
  if (rec == nullptr) return 0;
  if (MV_Status st = CheckTexts(op, rec, texts)) return st;
  const DB_STATUS st = d_recwrite(rec, ctx.task, ctx.nodeDb);
  // The other writers log a duplicate key and return CAL_DB_FAILED for it.
  if (st == DB_DUPLICATE && duplicateSilent) return CAL_DUPLICATE;
  if (st != 0) return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, op, "d_recwrite");
  return 0;
}

// Finds the record by the identity inside rec itself and writes rec over it. The identity
// therefore cannot be changed this way: a new id would be searched for and end in notFound.
MV_Status Modify(SessionContext& ctx, const char* op, std::int32_t key, const IdKey& value, MV_Status notFound,
                 const void* rec, std::span<const TextField> texts) {
  // Checked before the search, so that a refused record leaves the currency too.
  if (MV_Status st = CheckTexts(op, rec, texts)) return st;
  if (MV_Status st = Find(ctx, op, key, value.data(), notFound)) return st;
  // The texts were checked above, so Write gets an empty table.
  return Write(ctx, op, rec, {});
}

// Adds a record and needs no current one beforehand. Unlike Write, it returns a duplicate key as
// CAL_DUPLICATE unlogged for all record types, leaving it to the caller whether that is an error.
MV_Status MakeNew(SessionContext& ctx, const char* op, std::int32_t record, const void* rec,
                  std::span<const TextField> texts) {
  if (MV_Status st = CheckTexts(op, rec, texts)) return st;
  const DB_STATUS st = d_fillnew(record, rec, ctx.task, ctx.nodeDb);
  if (st == DB_DUPLICATE) return CAL_DUPLICATE;
  if (st != 0) return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, op, "d_fillnew");
  return 0;
}

// Search and delete in one step, so the caller needs no position of its own. A missing record
// gives notFound and deletes nothing.
MV_Status DeleteFound(SessionContext& ctx, const char* op, std::int32_t key, const void* value,
                      MV_Status notFound) {
  if (MV_Status st = Find(ctx, op, key, value, notFound)) return st;
  const DB_STATUS st = d_delete(ctx.task, ctx.nodeDb);
  if (st != 0) return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, op, "d_delete");
  return 0;
}

// Deletes whatever record is current, but only after comparing its type with the one expected. The
// currency is shared by all functions here, so a search made in between may have left a record of
// another type current; that case is logged, returns wrongType and deletes nothing.
MV_Status DeleteCurrent(SessionContext& ctx, const char* op, std::int32_t record, MV_Status wrongType,
                        const char* wrongText) {
  std::int32_t type = 0;
  DB_STATUS st = d_crtype(&type, ctx.task, ctx.nodeDb);
  if (st != 0) return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, op, "d_crtype");
  if (type != record) return LayerFailure(DBLAYER_LOG, wrongType, wrongText);
  if ((st = d_disdel(ctx.task, ctx.nodeDb)) != 0) return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, op, "d_disdel");
  return 0;
}

// Grantor comes before grantee, so the right A gives B and the right B gives A have different
// keys. The security type is part of the key, which lets one pair hold several records.
IdKey SecurityKeyValue(const SecurityKey& k) {
  return SecurityIdKey(k.grantor.itemId, k.grantor.nodeId, k.grantee.itemId, k.grantee.nodeId, k.securityType);
}

// Flattens the nested id: the event with its node, the instance within it, then the attending item
// with its node.
IdKey AttendeeKeyValue(const XAttendeeId& id) {
  return XAttendeeIdKey(id.xInstanceId.xEventId.eventId, id.xInstanceId.xEventId.nodeId, id.xInstanceId.instanceId,
                        id.xItemId.itemId, id.xItemId.nodeId);
}

// The agenda stamps (type 6): the item in the first four bytes of the
// object id, then the window's start and end.
constexpr std::uint32_t kAgendaStamp = 6;

// Finds a time stamp and leaves it current. An agenda stamp is looked up by
// its item alone: the key is searched with an empty window, which no stored
// agenda stamp has, and the next key is accepted when it is an agenda stamp
// of the same item.
MV_Status FindTimeStamp(SessionContext& ctx, const char* op, const TimeStampId& id, MV_Status failed) {
  // Other types are found by their full id, with no second step.
  if (id.type != kAgendaStamp) {
    return Find(ctx, op, TIMESTAMPREC_timeStampKey, TimeStampIdKey(id.type, id.id).data(), CAL_TIMESTAMP_NOT_FOUND,
                failed);
  }
  TimeStampId probe = id;
  // Works on a copy, so the caller's id keeps its window. Bytes 0 to 3, the item, stay; bytes 4 to
  // 11, start and end, become zero, which sorts the probe ahead of the item's real stamps.
  std::memset(probe.id + 4, 0, 8);
  const IdKey key = TimeStampIdKey(probe.type, probe.id);
  DB_STATUS st = d_keyfind(TIMESTAMPREC_timeStampKey, key.data(), ctx.task, ctx.nodeDb);
  // A hit means that a stamp with an empty window is stored. That breaks the rule the search rests
  // on, so it is logged as a failure and not returned as a find.
  if (st == 0) {
    const std::string text = std::string(op) + ": agenda type with StartTime = EndTime = 0";
    return LayerFailure(DBLAYER_LOG, failed, text.c_str());
  }
  if (st != DB_NOT_FOUND) return DbFailure(DBLAYER_LOG, failed, st, op, "d_keyfind");
  // The miss left the key position where the probe would stand, so the next key is the first one
  // greater than it. Running off the end of the key means the item has no stamp.
  st = d_keynext(TIMESTAMPREC_timeStampKey, ctx.task, ctx.nodeDb);
  if (st == DB_NOT_FOUND) return CAL_TIMESTAMP_NOT_FOUND;
  if (st != 0) return DbFailure(DBLAYER_LOG, failed, st, op, "d_keynext");
  unsigned char found[20] = {};
  if ((st = d_keyread(found, ctx.task)) != 0) return DbFailure(DBLAYER_LOG, failed, st, op, "d_keyread");
  // The type too: the next key may be the first stamp of the next type,
  // whose id can begin with the same four bytes.
  if (std::memcmp(found, key.data(), 8) != 0) return CAL_TIMESTAMP_NOT_FOUND;
  return 0;
}

// One step along the instance key and the key found, as an XInstanceId.
MV_Status InstanceStep(SessionContext& ctx, const char* op, bool forward, XInstanceId* id) {
  const MV_Status failed = forward ? CAL_INSTANCE_NEXT_FAILED : CAL_INSTANCE_PREV_FAILED;
  const std::int32_t key = INSTANCEREC_instanceKey;
  DB_STATUS st = forward ? d_keynext(key, ctx.task, ctx.nodeDb) : d_keyprev(key, ctx.task, ctx.nodeDb);
  if (st == DB_NOT_FOUND) return CAL_INSTANCE_NOT_FOUND;
  if (st != 0) return DbFailure(DBLAYER_LOG, failed, st, op, forward ? "d_keynext" : "d_keyprev");
  unsigned char found[8] = {};  // node, event, instance
  // The id is taken from the key itself, which spares reading the record.
  if ((st = d_keyread(found, ctx.task)) != 0) return DbFailure(DBLAYER_LOG, failed, st, op, "d_keyread");
  // With a null id the step is still made and only the position changes.
  if (id != nullptr) {
    *id = XInstanceId{};
    // The key holds the node in bytes 0 and 1, the event in 2 to 5 and the instance in 6 and 7,
    // while XInstanceId keeps them in its own order; hence three separate copies.
    std::memcpy(&id->xEventId.nodeId, found, 2);
    std::memcpy(&id->xEventId.eventId, found + 2, 4);
    std::memcpy(&id->instanceId, found + 6, 2);
  }
  return 0;
}

}  // namespace

// ------------------------------------------------------------ get by identity

MV_Status NodeGetByNodeId(SessionContext& ctx, std::uint16_t nodeId, RemoteNodeRec* rec) {
  return Get(ctx, "NodeGetByNodeId", REMOTENODEREC_RN_NODEID, &nodeId, CAL_NODE_NOT_FOUND, rec);
}

MV_Status StreamGetByStreamId(SessionContext& ctx, std::uint32_t streamId, StreamRec* rec) {
  return Get(ctx, "StreamGetByStreamId", STREAMREC_STREAMKEY, &streamId, CAL_STREAM_NOT_FOUND, rec);
}

MV_Status ItemGetByXItemId(SessionContext& ctx, XItemId id, ItemRec* rec) {
  return Get(ctx, "ItemGetByXItemId", ITEMREC_itemKey, XItemIdKey(id.itemId, id.nodeId), CAL_ITEM_NOT_FOUND, rec);
}

// Leaves the task current, which TskRefsDeleteForXProjectId relies on when it calls TskWriteRec
// next.
MV_Status TskGetByXTskId(SessionContext& ctx, std::uint32_t tskId, std::uint16_t nodeId, TskRec* rec) {
  return Get(ctx, "TskGetByXTskId", TSKREC_tskKey, IdNodeKey(tskId, nodeId), CAL_TSK_NOT_FOUND, rec);
}

// Leaves the project current; db_ProjectUpdate writes over it and db_ProjectDeleteById deletes it
// without a second search.
MV_Status ProjectGetByXProjectId(SessionContext& ctx, std::uint32_t projectId, std::uint16_t nodeId,
                                 ProjectRec* rec) {
  return Get(ctx, "ProjectGetByXProjectId", PROJECTREC_projectKey, IdNodeKey(projectId, nodeId),
             CAL_PROJECT_NOT_FOUND, rec);
}

MV_Status GroupGetByXGroupId(SessionContext& ctx, std::uint32_t groupId, std::uint16_t nodeId, GroupRec* rec) {
  return Get(ctx, "GroupGetByXGroupId", GROUPREC_groupKey, IdNodeKey(groupId, nodeId), CAL_GROUP_NOT_FOUND, rec);
}

// Needs all parts of the key, the type included; it does not list what a grantor has given.
MV_Status SecurityGetBySecurityKey(SessionContext& ctx, const SecurityKey& key, SecurityRec* rec) {
  return Get(ctx, "SecurityGetBySecurityKey", SECURITYREC_grantorKey, SecurityKeyValue(key),
             CAL_SECURITY_NOT_FOUND, rec);
}

MV_Status EventGetByXEventId(SessionContext& ctx, std::uint32_t eventId, std::uint16_t nodeId, EventRec* rec) {
  return Get(ctx, "EventGetByXEventId", EVENTREC_eventKey, IdNodeKey(eventId, nodeId), CAL_EVENT_NOT_FOUND, rec);
}

MV_Status InstanceGetByXInstanceId(SessionContext& ctx, std::uint32_t eventId, std::uint16_t nodeId,
                                   std::uint16_t instanceId, InstanceRec* rec) {
  return Get(ctx, "InstanceGetByXInstanceId", INSTANCEREC_instanceKey, XInstanceIdKey(eventId, nodeId, instanceId),
             CAL_INSTANCE_NOT_FOUND, rec);
}

MV_Status AttendeeGetByXAttendeeId(SessionContext& ctx, const XAttendeeId& id, AttendeeRec* rec) {
  return Get(ctx, "AttendeeGetByXAttendeeId", ATTENDEEREC_attendeeKey, AttendeeKeyValue(id),
             CAL_ATTENDEE_NOT_FOUND, rec);
}

// For an agenda stamp the window in id plays no part in the search, so the record returned may
// carry another window than the one asked with. For other types the whole id must match.
MV_Status TimeStampGetByTimeStampId(SessionContext& ctx, const TimeStampId& id, TimeStampRec* rec) {
  const char* op = "TimeStampGetByTimeStampId";
  if (MV_Status st = FindTimeStamp(ctx, op, id, CAL_DB_FAILED)) return st;
  return Read(ctx, op, rec);
}

MV_Status RequestGetByRequestId(SessionContext& ctx, std::uint32_t requestId, RequestRec* rec) {
  return Get(ctx, "RequestGetByRequestId", REQUESTREC_RequestId, &requestId, CAL_REQUEST_NOT_FOUND, rec);
}

// ------------------------------------------------------------ read current

MV_Status NodeReadRec(SessionContext& ctx, RemoteNodeRec* rec) { return Read(ctx, "NodeReadRec", rec); }
// These readers do not compare the type of the current record with the buffer, so the caller must
// have made a record of that type current, by a search or a key step.
MV_Status NextItemReadRec(SessionContext& ctx, NextItemRec* rec) { return Read(ctx, "NextItemReadRec", rec); }
MV_Status ItemReadRec(SessionContext& ctx, ItemRec* rec) { return Read(ctx, "ItemReadRec", rec); }
MV_Status TskReadRec(SessionContext& ctx, TskRec* rec) { return Read(ctx, "TskReadRec", rec); }
// Reads the project at the position reached in a key; the selection walk calls it after each step.
MV_Status ProjectReadRec(SessionContext& ctx, ProjectRec* rec) { return Read(ctx, "ProjectReadRec", rec); }
MV_Status EventReadRec(SessionContext& ctx, EventRec* rec) { return Read(ctx, "EventReadRec", rec); }
MV_Status InstanceReadRec(SessionContext& ctx, InstanceRec* rec) { return Read(ctx, "InstanceReadRec", rec); }
MV_Status AttendeeReadRec(SessionContext& ctx, AttendeeRec* rec) { return Read(ctx, "AttendeeReadRec", rec); }
MV_Status GroupReadRec(SessionContext& ctx, GroupRec* rec) { return Read(ctx, "GroupReadRec", rec); }
MV_Status MemberReadRec(SessionContext& ctx, MemberRec* rec) { return Read(ctx, "MemberReadRec", rec); }
MV_Status SecurityReadRec(SessionContext& ctx, SecurityRec* rec) { return Read(ctx, "SecurityReadRec", rec); }
MV_Status RequestReadRec(SessionContext& ctx, RequestRec* rec) { return Read(ctx, "RequestReadRec", rec); }

// ------------------------------------------------------------ write current

MV_Status TskWriteRec(SessionContext& ctx, const TskRec* rec) { return Write(ctx, "TskWriteRec", rec, kTskTexts); }
// The writers put the whole record over the current one, whatever its id says. Fields a caller
// does not mean to change must therefore come from a read made beforehand.
MV_Status EventWriteRec(SessionContext& ctx, const EventRec* rec) {
  return Write(ctx, "EventWriteRec", rec, kEventTexts);
}
MV_Status InstanceWriteRec(SessionContext& ctx, const InstanceRec* rec) {
  return Write(ctx, "InstanceWriteRec", rec, kInstanceTexts);
}
// No text table is given for attendees, so nothing is checked before the write.
MV_Status AttendeeWriteRec(SessionContext& ctx, const AttendeeRec* rec) {
  return Write(ctx, "AttendeeWriteRec", rec, {});
}
MV_Status TimeStampWriteRec(SessionContext& ctx, const TimeStampRec* rec) {
  return Write(ctx, "TimeStampWriteRec", rec, {});
}
// The one writer that returns CAL_DUPLICATE unlogged: db_ProjectUpdate lists that status among its
// expected results, as a changed project can collide with another on a unique key.
MV_Status ProjectWriteRec(SessionContext& ctx, const ProjectRec* rec) {
  return Write(ctx, "ProjectWriteRec", rec, kProjectTexts, true);
}

// ------------------------------------------------------------ modify

MV_Status TskModify(SessionContext& ctx, const TskRec& rec) {
  return Modify(ctx, "TskModify", TSKREC_tskKey, IdNodeKey(rec.xTskId.id, rec.xTskId.nodeId), CAL_TSK_NOT_FOUND,
                &rec, kTskTexts);
}

MV_Status EventModify(SessionContext& ctx, const EventRec& rec) {
  return Modify(ctx, "EventModify", EVENTREC_eventKey, IdNodeKey(rec.xEventId.eventId, rec.xEventId.nodeId),
                CAL_EVENT_NOT_FOUND, &rec, kEventTexts);
}

// All three parts of the identity go into the search, so one instance is rewritten and its
// siblings in the same event stay as they are.
MV_Status InstanceModify(SessionContext& ctx, const InstanceRec& rec) {
  const XInstanceId& id = rec.xInstanceId;
  return Modify(ctx, "InstanceModify", INSTANCEREC_instanceKey,
                XInstanceIdKey(id.xEventId.eventId, id.xEventId.nodeId, id.instanceId), CAL_INSTANCE_NOT_FOUND,
                &rec, kInstanceTexts);
}

// With no texts to check, the search is the first step that can fail.
MV_Status AttendeeModify(SessionContext& ctx, const AttendeeRec& rec) {
  return Modify(ctx, "AttendeeModify", ATTENDEEREC_attendeeKey, AttendeeKeyValue(rec.xAttendeeId),
                CAL_ATTENDEE_NOT_FOUND, &rec, {});
}

MV_Status GroupModify(SessionContext& ctx, const GroupRec& rec) {
  return Modify(ctx, "GroupModify", GROUPREC_groupKey, IdNodeKey(rec.xGroupId.id, rec.xGroupId.nodeId),
                CAL_GROUP_NOT_FOUND, &rec, kGroupTexts);
}

// ------------------------------------------------------------ make new

MV_Status ItemMakeNew(SessionContext& ctx, const ItemRec& rec) {
  return MakeNew(ctx, "ItemMakeNew", ITEMREC, &rec, kItemTexts);
}
MV_Status AttendeeMakeNew(SessionContext& ctx, const AttendeeRec& rec) {
  return MakeNew(ctx, "AttendeeMakeNew", ATTENDEEREC, &rec, {});
}
MV_Status TskMakeNew(SessionContext& ctx, const TskRec& rec) {
  return MakeNew(ctx, "TskMakeNew", TSKREC, &rec, kTskTexts);
}
// A key clash comes back as CAL_DUPLICATE, which db_ProjectCreate passes on to its caller as an
// expected result. The id must already be set, as it is stored as given.
MV_Status ProjectMakeNew(SessionContext& ctx, const ProjectRec& rec) {
  return MakeNew(ctx, "ProjectMakeNew", PROJECTREC, &rec, kProjectTexts);
}
MV_Status SecurityMakeNew(SessionContext& ctx, const SecurityRec& rec) {
  return MakeNew(ctx, "SecurityMakeNew", SECURITYREC, &rec, {});
}

MV_Status GroupMakeNew(SessionContext& ctx, const GroupRec& rec) {
  return MakeNew(ctx, "GroupMakeNew", GROUPREC, &rec, kGroupTexts);
}

// Stores the record as given; whether the group and the member exist is not looked up here, so
// callers check that first.
MV_Status MemberMakeNew(SessionContext& ctx, const MemberRec& rec) {
  return MakeNew(ctx, "MemberMakeNew", MEMBERREC, &rec, {});
}

// ------------------------------------------------------------ delete

MV_Status NodeDeleteByNodeId(SessionContext& ctx, std::uint16_t nodeId) {
  return DeleteFound(ctx, "NodeDeleteByNodeId", REMOTENODEREC_RN_NODEID, &nodeId, CAL_NODE_NOT_FOUND);
}

MV_Status ItemDeleteByXItemId(SessionContext& ctx, XItemId id) {
  return DeleteFound(ctx, "ItemDeleteByXItemId", ITEMREC_itemKey, XItemIdKey(id.itemId, id.nodeId).data(),
                     CAL_ITEM_NOT_FOUND);
}

// Deletes by identity, so it can be called from a loop that has moved the current record since the
// task was read.
MV_Status TskDeleteByXTskId(SessionContext& ctx, std::uint32_t tskId, std::uint16_t nodeId) {
  return DeleteFound(ctx, "TskDeleteByXTskId", TSKREC_tskKey, IdNodeKey(tskId, nodeId).data(), CAL_TSK_NOT_FOUND);
}

// Takes no id: the event must be current, for instance through EventGetByXEventId or
// XEventIdExist. If another type is current, CAL_NOT_EVENT comes back and the record stays.
MV_Status EventDeleteRec(SessionContext& ctx) {
  return DeleteCurrent(ctx, "EventDeleteRec", EVENTREC, CAL_NOT_EVENT, "EventDeleteRec: current record not event");
}

// Deletes the current instance only. A loop over several must position again or collect the ids
// first, because the record it stood on is gone.
MV_Status InstanceDeleteRec(SessionContext& ctx) {
  return DeleteCurrent(ctx, "InstanceDeleteRec", INSTANCEREC, CAL_NOT_INSTANCE,
                       "InstanceDeleteRec: current record not instance");
}

MV_Status AttendeeDeleteRec(SessionContext& ctx) {
  return DeleteCurrent(ctx, "AttendeeDeleteRec", ATTENDEEREC, CAL_NOT_ATTENDEE,
                       "AttendeeDeleteRec: current record not attendee");
}

std::uint32_t ItemCreationTimeGet(const ItemRec& rec) { return rec.created; }

// ------------------------------------------------------------ existence

MV_Status XItemIdExist(SessionContext& ctx, XItemId id) {
  return Find(ctx, "XItemIdExist", ITEMREC_itemKey, XItemIdKey(id.itemId, id.nodeId).data(), CAL_ITEM_NOT_FOUND,
              CAL_ITEM_EXIST_FAILED);
}
MV_Status XEventIdExist(SessionContext& ctx, std::uint32_t eventId, std::uint16_t nodeId) {
  return Find(ctx, "XEventIdExist", EVENTREC_eventKey, IdNodeKey(eventId, nodeId).data(), CAL_EVENT_NOT_FOUND,
              CAL_EVENT_EXIST_FAILED);
}
MV_Status XGroupIdExist(SessionContext& ctx, std::uint32_t groupId, std::uint16_t nodeId) {
  return Find(ctx, "XGroupIdExist", GROUPREC_groupKey, IdNodeKey(groupId, nodeId).data(), CAL_GROUP_NOT_FOUND,
              CAL_GROUP_EXIST_FAILED);
}
MV_Status XInstanceIdExist(SessionContext& ctx, std::uint32_t eventId, std::uint16_t nodeId,
                           std::uint16_t instanceId) {
  return Find(ctx, "XInstanceIdExist", INSTANCEREC_instanceKey, XInstanceIdKey(eventId, nodeId, instanceId).data(),
              CAL_INSTANCE_NOT_FOUND, CAL_INSTANCE_EXIST_FAILED);
}
MV_Status XAttendeeIdExist(SessionContext& ctx, const XAttendeeId& id) {
  return Find(ctx, "XAttendeeIdExist", ATTENDEEREC_attendeeKey, AttendeeKeyValue(id).data(),
              CAL_ATTENDEE_NOT_FOUND, CAL_ATTENDEE_EXIST_FAILED);
}
MV_Status RequestIdExist(SessionContext& ctx, std::uint32_t requestId) {
  return Find(ctx, "RequestIdExist", REQUESTREC_RequestId, &requestId, CAL_REQUEST_NOT_FOUND,
              CAL_REQUEST_EXIST_FAILED);
}
MV_Status XTskIdExist(SessionContext& ctx, std::uint32_t tskId, std::uint16_t nodeId) {
  return Find(ctx, "XTskIdExist", TSKREC_tskKey, IdNodeKey(tskId, nodeId).data(), CAL_TSK_NOT_FOUND,
              CAL_TSK_EXIST_FAILED);
}
MV_Status XNoteIdExist(SessionContext& ctx, std::uint32_t noteId, std::uint16_t nodeId) {
  return Find(ctx, "XNoteIdExist", NOTEREC_noteKey, IdNodeKey(noteId, nodeId).data(), CAL_NOTE_NOT_FOUND,
              CAL_NOTE_EXIST_FAILED);
}
// Tells only whether the id is stored; whether the acting item may see the project is decided by
// ProjectReadable on a record that has been read.
MV_Status XProjectIdExist(SessionContext& ctx, std::uint32_t projectId, std::uint16_t nodeId) {
  return Find(ctx, "XProjectIdExist", PROJECTREC_projectKey, IdNodeKey(projectId, nodeId).data(),
              CAL_PROJECT_NOT_FOUND, CAL_PROJECT_EXIST_FAILED);
}
// For an agenda stamp this answers whether the item has one at all, whatever window the id names.
MV_Status TimeStampIdExist(SessionContext& ctx, const TimeStampId& id) {
  return FindTimeStamp(ctx, "TimeStampIdExist", id, CAL_TIMESTAMP_EXIST_FAILED);
}
MV_Status StreamIdExist(SessionContext& ctx, std::uint32_t streamId) {
  return Find(ctx, "StreamIdExist", STREAMREC_STREAMKEY, &streamId, CAL_STREAM_NOT_FOUND, CAL_STREAM_EXIST_FAILED);
}
// Knows only nodes that have a remote node record; other ids give CAL_NODE_NOT_FOUND.
MV_Status RemoteNodeExist(SessionContext& ctx, std::uint16_t nodeId) {
  return Find(ctx, "RemoteNodeExist", REMOTENODEREC_RN_NODEID, &nodeId, CAL_NODE_NOT_FOUND, CAL_NODE_EXIST_FAILED);
}
MV_Status SecurityKeyExist(SessionContext& ctx, const SecurityKey& key) {
  return Find(ctx, "SecurityKeyExist", SECURITYREC_grantorKey, SecurityKeyValue(key).data(),
              CAL_SECURITY_NOT_FOUND, CAL_SECURITY_EXIST_FAILED);
}

// ------------------------------------------------------------ instance key

MV_Status XInstanceIdGetNext(SessionContext& ctx, XInstanceId* id) {
  return InstanceStep(ctx, "XInstanceIdGetNext", true, id);
}
// The same step backwards; before the first instance of an event it reaches the last one of the
// event ahead of it in the key.
MV_Status XInstanceIdGetPrev(SessionContext& ctx, XInstanceId* id) {
  return InstanceStep(ctx, "XInstanceIdGetPrev", false, id);
}
