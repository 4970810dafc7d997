// Typed record access of the calendar database layer: get, read, write,
// modify, make and delete the records of one type, and test whether an
// identifier exists. Every call works on the session's task and node
// database, leaves the record it touched current (the engine's currency is
// the layer's only state) and blocks on the engine's files.
//
// Statuses: 0; the type's not-found status (returned without a log line);
// CAL_DUPLICATE where a unique key would be duplicated (no log line);
// CAL_FAILED for a record whose text field is not terminated within its
// width (refused before anything is written); CAL_DB_FAILED or the type's own
// failure status for any other engine status, logged in the layer's two
// lines (dblog.h). Record buffers belong to the caller; a null buffer makes
// the read and write calls do nothing.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "caldb/context.h"
#include "recorddb/db.h"
#include "schema/records.h"

// ---- get by identity (found record current, read when a buffer is given)
[[nodiscard]] MV_Status NodeGetByNodeId(SessionContext& ctx, std::uint16_t nodeId, kalvor::RemoteNodeRec* rec);
[[nodiscard]] MV_Status StreamGetByStreamId(SessionContext& ctx, std::uint32_t streamId, kalvor::StreamRec* rec);
[[nodiscard]] MV_Status ItemGetByXItemId(SessionContext& ctx, kalvor::XItemId id, kalvor::ItemRec* rec);
[[nodiscard]] MV_Status TskGetByXTskId(SessionContext& ctx, std::uint32_t tskId, std::uint16_t nodeId,
                                       kalvor::TskRec* rec);
[[nodiscard]] MV_Status ProjectGetByXProjectId(SessionContext& ctx, std::uint32_t projectId, std::uint16_t nodeId,
                                               kalvor::ProjectRec* rec);
[[nodiscard]] MV_Status GroupGetByXGroupId(SessionContext& ctx, std::uint32_t groupId, std::uint16_t nodeId,
                                           kalvor::GroupRec* rec);
[[nodiscard]] MV_Status SecurityGetBySecurityKey(SessionContext& ctx, const kalvor::SecurityKey& key,
                                                 kalvor::SecurityRec* rec);
[[nodiscard]] MV_Status EventGetByXEventId(SessionContext& ctx, std::uint32_t eventId, std::uint16_t nodeId,
                                           kalvor::EventRec* rec);
[[nodiscard]] MV_Status InstanceGetByXInstanceId(SessionContext& ctx, std::uint32_t eventId, std::uint16_t nodeId,
                                                 std::uint16_t instanceId, kalvor::InstanceRec* rec);
[[nodiscard]] MV_Status AttendeeGetByXAttendeeId(SessionContext& ctx, const kalvor::XAttendeeId& id,
                                                 kalvor::AttendeeRec* rec);
// An agenda stamp (type 6) is found by its item whatever window is asked.
[[nodiscard]] MV_Status TimeStampGetByTimeStampId(SessionContext& ctx, const kalvor::TimeStampId& id,
                                                  kalvor::TimeStampRec* rec);
[[nodiscard]] MV_Status RequestGetByRequestId(SessionContext& ctx, std::uint32_t requestId,
                                              kalvor::RequestRec* rec);

// ---- read the current record
[[nodiscard]] MV_Status NodeReadRec(SessionContext& ctx, kalvor::RemoteNodeRec* rec);
[[nodiscard]] MV_Status NextItemReadRec(SessionContext& ctx, kalvor::NextItemRec* rec);
[[nodiscard]] MV_Status ItemReadRec(SessionContext& ctx, kalvor::ItemRec* rec);
[[nodiscard]] MV_Status TskReadRec(SessionContext& ctx, kalvor::TskRec* rec);
[[nodiscard]] MV_Status ProjectReadRec(SessionContext& ctx, kalvor::ProjectRec* rec);
[[nodiscard]] MV_Status EventReadRec(SessionContext& ctx, kalvor::EventRec* rec);
[[nodiscard]] MV_Status InstanceReadRec(SessionContext& ctx, kalvor::InstanceRec* rec);
[[nodiscard]] MV_Status AttendeeReadRec(SessionContext& ctx, kalvor::AttendeeRec* rec);
[[nodiscard]] MV_Status GroupReadRec(SessionContext& ctx, kalvor::GroupRec* rec);
[[nodiscard]] MV_Status MemberReadRec(SessionContext& ctx, kalvor::MemberRec* rec);
[[nodiscard]] MV_Status SecurityReadRec(SessionContext& ctx, kalvor::SecurityRec* rec);
[[nodiscard]] MV_Status RequestReadRec(SessionContext& ctx, kalvor::RequestRec* rec);

// ---- write over the current record (keys kept current by the engine)
[[nodiscard]] MV_Status TskWriteRec(SessionContext& ctx, const kalvor::TskRec* rec);
[[nodiscard]] MV_Status EventWriteRec(SessionContext& ctx, const kalvor::EventRec* rec);
[[nodiscard]] MV_Status InstanceWriteRec(SessionContext& ctx, const kalvor::InstanceRec* rec);
[[nodiscard]] MV_Status AttendeeWriteRec(SessionContext& ctx, const kalvor::AttendeeRec* rec);
[[nodiscard]] MV_Status TimeStampWriteRec(SessionContext& ctx, const kalvor::TimeStampRec* rec);
[[nodiscard]] MV_Status ProjectWriteRec(SessionContext& ctx, const kalvor::ProjectRec* rec);  // CAL_DUPLICATE

// ---- find by the record's own identity, then write it over
[[nodiscard]] MV_Status TskModify(SessionContext& ctx, const kalvor::TskRec& rec);
[[nodiscard]] MV_Status EventModify(SessionContext& ctx, const kalvor::EventRec& rec);
[[nodiscard]] MV_Status InstanceModify(SessionContext& ctx, const kalvor::InstanceRec& rec);
[[nodiscard]] MV_Status AttendeeModify(SessionContext& ctx, const kalvor::AttendeeRec& rec);
[[nodiscard]] MV_Status GroupModify(SessionContext& ctx, const kalvor::GroupRec& rec);

// ---- create (the new record current; CAL_DUPLICATE on a duplicate key)
[[nodiscard]] MV_Status ItemMakeNew(SessionContext& ctx, const kalvor::ItemRec& rec);
[[nodiscard]] MV_Status AttendeeMakeNew(SessionContext& ctx, const kalvor::AttendeeRec& rec);
[[nodiscard]] MV_Status TskMakeNew(SessionContext& ctx, const kalvor::TskRec& rec);
[[nodiscard]] MV_Status ProjectMakeNew(SessionContext& ctx, const kalvor::ProjectRec& rec);
[[nodiscard]] MV_Status SecurityMakeNew(SessionContext& ctx, const kalvor::SecurityRec& rec);
[[nodiscard]] MV_Status GroupMakeNew(SessionContext& ctx, const kalvor::GroupRec& rec);
[[nodiscard]] MV_Status MemberMakeNew(SessionContext& ctx, const kalvor::MemberRec& rec);

// ---- delete by identity (records that are members of no set)
[[nodiscard]] MV_Status NodeDeleteByNodeId(SessionContext& ctx, std::uint16_t nodeId);
[[nodiscard]] MV_Status ItemDeleteByXItemId(SessionContext& ctx, kalvor::XItemId id);
[[nodiscard]] MV_Status TskDeleteByXTskId(SessionContext& ctx, std::uint32_t tskId, std::uint16_t nodeId);

// ---- disconnect and delete the current record, after checking its type
// (CAL_NOT_EVENT, CAL_NOT_INSTANCE, CAL_NOT_ATTENDEE, logged; nothing deleted)
[[nodiscard]] MV_Status EventDeleteRec(SessionContext& ctx);
[[nodiscard]] MV_Status InstanceDeleteRec(SessionContext& ctx);
[[nodiscard]] MV_Status AttendeeDeleteRec(SessionContext& ctx);

// The creation time of the item held in `rec`: a reference older than it
// names an earlier item with the same, reused, item id.
std::uint32_t ItemCreationTimeGet(const kalvor::ItemRec& rec);

// ---- existence tests: find by the identity key, which makes the record
// current without reading it. It does not become the owner of its sets:
// a caller walking one of them makes it owner first (d_setor).
[[nodiscard]] MV_Status XItemIdExist(SessionContext& ctx, kalvor::XItemId id);
[[nodiscard]] MV_Status XEventIdExist(SessionContext& ctx, std::uint32_t eventId, std::uint16_t nodeId);
[[nodiscard]] MV_Status XGroupIdExist(SessionContext& ctx, std::uint32_t groupId, std::uint16_t nodeId);
[[nodiscard]] MV_Status XInstanceIdExist(SessionContext& ctx, std::uint32_t eventId, std::uint16_t nodeId,
                                         std::uint16_t instanceId);
[[nodiscard]] MV_Status XAttendeeIdExist(SessionContext& ctx, const kalvor::XAttendeeId& id);
[[nodiscard]] MV_Status RequestIdExist(SessionContext& ctx, std::uint32_t requestId);
[[nodiscard]] MV_Status XTskIdExist(SessionContext& ctx, std::uint32_t tskId, std::uint16_t nodeId);
[[nodiscard]] MV_Status XNoteIdExist(SessionContext& ctx, std::uint32_t noteId, std::uint16_t nodeId);
[[nodiscard]] MV_Status XProjectIdExist(SessionContext& ctx, std::uint32_t projectId, std::uint16_t nodeId);
[[nodiscard]] MV_Status TimeStampIdExist(SessionContext& ctx, const kalvor::TimeStampId& id);
[[nodiscard]] MV_Status StreamIdExist(SessionContext& ctx, std::uint32_t streamId);
[[nodiscard]] MV_Status RemoteNodeExist(SessionContext& ctx, std::uint16_t nodeId);
[[nodiscard]] MV_Status SecurityKeyExist(SessionContext& ctx, const kalvor::SecurityKey& key);

// ---- stepping along the instance key from its current position; the key
// found is returned as event id, node id, instance id. CAL_INSTANCE_NOT_FOUND
// at either end. The caller checks that it still belongs to its event.
[[nodiscard]] MV_Status XInstanceIdGetNext(SessionContext& ctx, kalvor::XInstanceId* id);
[[nodiscard]] MV_Status XInstanceIdGetPrev(SessionContext& ctx, kalvor::XInstanceId* id);
