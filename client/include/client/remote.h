// Changes and reads that concern another node: the RNC requests that ask
// the engine to reach a remote engine, the reads one engine makes on
// behalf of another, the Lite requests that apply a pushed change, and the
// attendance update from another node.
//
// Ownership: lists a read creates belong to the caller. Blocking: each
// call waits for the engine, which may wait for the remote engine.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "client/baseaccess.h"
#include "client/ids.h"
#include "protocol/kal_structs.h"
#include "protocol/tr_handle.h"

// Access types of the RNC requests.
enum : std::uint32_t { KAL_RNC_LOCAL = 0, KAL_RNC_CHECK = 6, KAL_RNC_CANCEL = 7 };
// RNC_TimeZoneForItemGet takes no buffer sizes, so each of its two places must have this many
// bytes, 40 in all when both are asked for.
inline constexpr std::uint32_t KAL_TIME_ZONE_NAME_SIZE = 20;

// The calls that carry a change; *word gets the connection request word.
[[nodiscard]] MV_Status RNC_NodeItemsGet(BaseAccess* ba, std::uint32_t access, std::uint32_t mode,
                                         std::uint16_t node, std::uint32_t* word);
// The event is named by its id alone; no record is handed over. node is separate from the node
// inside the id, so the two may differ: event 12 of node 3 can be reported to node 5.
[[nodiscard]] MV_Status RNC_EventCreated(BaseAccess* ba, std::uint32_t access, std::uint32_t mode,
                                         std::uint16_t node, const XEventId* event, std::uint32_t* word);
// Has the same argument types as RNC_EventCreated, so calling one for the other compiles; the
// choice of name alone decides what is reported.
[[nodiscard]] MV_Status RNC_EventModified(BaseAccess* ba, std::uint32_t access, std::uint32_t mode,
                                          std::uint16_t node, const XEventId* event, std::uint32_t* word);
// In the RNC calls access stands before mode. Both are 32-bit numbers, so the compiler accepts
// them in either order.
[[nodiscard]] MV_Status RNC_AttendAdd(BaseAccess* ba, std::uint32_t access, std::uint32_t mode, std::uint16_t node,
                                      const XAttendeeId* attendee, std::uint32_t* word);
// An XInstanceId already contains its event, so no event id is passed beside it.
[[nodiscard]] MV_Status RNC_InstanceAdded(BaseAccess* ba, std::uint32_t access, std::uint32_t mode,
                                          std::uint16_t node, const XInstanceId* instance, std::uint32_t* word);
[[nodiscard]] MV_Status RNC_InstanceModified(BaseAccess* ba, std::uint32_t access, std::uint32_t mode,
                                             std::uint16_t node, const XInstanceId* instance, std::uint32_t* word);
// The attendee id holds event, instance and item together, which is enough to name one attendance.
// The attendance record itself is not an argument.
[[nodiscard]] MV_Status RNC_EventAttend(BaseAccess* ba, std::uint32_t access, std::uint32_t mode,
                                        std::uint16_t node, const XAttendeeId* attendee, std::uint32_t* word);
// Event, instance number and item are given apart here, not as one XAttendeeId. instance is the
// 16-bit number that XInstanceId keeps beside its event; from an XAttendeeId a, pass
// &a.instance.event, a.instance.instanceId and &a.item.
[[nodiscard]] MV_Status RNC_EventDeleted(BaseAccess* ba, std::uint32_t access, std::uint32_t mode,
                                         std::uint16_t node, const XEventId* event, std::uint16_t instance,
                                         const XItemId* item, std::uint32_t time, std::uint32_t* word);
// keys: element ids KalSecurityKey, or null (none).
[[nodiscard]] MV_Status RNC_ItemModified(BaseAccess* ba, std::uint32_t access, std::uint32_t mode,
                                         std::uint16_t node, const XItemId* item, MV_ListHandle keys,
                                         std::uint32_t* word);
// item and replacing are both item id pointers next to each other, so their order matters: first
// the deleted item, then the one that takes its place.
[[nodiscard]] MV_Status RNC_ItemDeleted(BaseAccess* ba, std::uint32_t access, std::uint32_t mode,
                                        std::uint16_t node, const XItemId* item, const XItemId* replacing,
                                        std::uint32_t time, std::uint32_t* word);
[[nodiscard]] MV_Status RNC_SecurityModified(BaseAccess* ba, std::uint32_t access, std::uint32_t mode,
                                             std::uint16_t node, const KalSecurityKey* key, std::uint32_t* word);
// Takes a time, which RNC_SecurityModified does not. time is a value and word a pointer, so
// leaving the time out is caught when compiling.
[[nodiscard]] MV_Status RNC_SecurityDeleted(BaseAccess* ba, std::uint32_t access, std::uint32_t mode,
                                            std::uint16_t node, const KalSecurityKey* key, std::uint32_t time,
                                            std::uint32_t* word);
// Names the foreign item by a synch key as well as by its id; SynchKeyClear gives a key of zeros
// to start from.
[[nodiscard]] MV_Status RNC_ForeignerDeleted(BaseAccess* ba, std::uint32_t access, std::uint32_t mode,
                                             std::uint16_t node, const KalSynchKey* key, const XItemId* item,
                                             std::uint32_t time, std::uint32_t* word);

// No node is passed, so the node inside item is the only one the arguments name. Five 32-bit
// numbers follow in a row, and a shifted one would compile: the days are the fourth and fifth. In
// place of a connection request word there are two results, first and second.
[[nodiscard]] MV_Status RNC_AttendSelectByXItemId(BaseAccess* ba, std::uint32_t access, std::uint32_t mode,
                                                  const XItemId* item, std::uint32_t w1, std::uint32_t w2,
                                                  std::uint32_t w3, std::uint32_t startDay, std::uint32_t endDay,
                                                  std::uint32_t* first, std::uint32_t* second);
[[nodiscard]] MV_Status do_RNC_AttendSelectByXItemId(TrHandle trh, std::uint32_t access, std::uint32_t mode,
                                                     const XItemId* item, std::uint32_t w1, std::uint32_t w2,
                                                     std::uint32_t w3, std::uint32_t startDay,
                                                     std::uint32_t endDay, std::uint32_t* first,
                                                     std::uint32_t* second);
// Delivers what was selected in portions, with *end as the sign to stop. The three lists are made
// by the call, so the caller has to release them after each portion.
[[nodiscard]] MV_Status RNC_AttendEnum(BaseAccess* ba, std::uint32_t access, std::uint32_t mode,
                                       std::uint32_t volume, MV_ListHandle* events, MV_ListHandle* instances,
                                       MV_ListHandle* attendances, std::uint8_t* end);
// Has one more result than RNC_AttendEnum: minVol, placed between the lists and end. Code moved
// from one form to the other has to add or drop that argument.
[[nodiscard]] MV_Status do_RNC_AttendEnum(TrHandle trh, std::uint32_t access, std::uint32_t mode,
                                          std::uint32_t volume, MV_ListHandle* events, MV_ListHandle* instances,
                                          MV_ListHandle* attendances, std::uint32_t* minVol, std::uint8_t* end);
// One length serves both buffers. It must hold the number of bytes in data before the call, since
// nothing else tells it. The capacity of echo is not passed either, so echo should be at least as
// large as data: for 100 bytes sent, 100 bytes of room.
[[nodiscard]] MV_Status RNC_ServerEcho(BaseAccess* ba, std::uint32_t access, std::uint32_t mode,
                                       std::uint16_t node, const void* data, void* echo, std::uint32_t* length,
                                       std::uint32_t* word);
[[nodiscard]] MV_Status do_RNC_ServerEcho(TrHandle trh, std::uint32_t access, std::uint32_t mode,
                                          std::uint16_t node, const void* data, void* echo, std::uint32_t* length,
                                          std::uint32_t* word);
// node is the only argument that tells which engine is meant; there is no item or event to narrow
// the request.
[[nodiscard]] MV_Status RNC_ServerKill(BaseAccess* ba, std::uint32_t access, std::uint32_t mode,
                                       std::uint16_t node, std::uint32_t* word);
[[nodiscard]] MV_Status do_RNC_ServerKill(TrHandle trh, std::uint32_t access, std::uint32_t mode,
                                          std::uint16_t node, std::uint32_t* word);
// The event record goes into the caller's storage, while the instances and attendances come as new
// lists that the caller must release. The node to ask is not a separate argument; the event id
// carries one.
[[nodiscard]] MV_Status RNC_EventGetById(BaseAccess* ba, std::uint32_t access, std::uint32_t mode,
                                         const XEventId* event, KalEvent* record, MV_ListHandle* instances,
                                         MV_ListHandle* attendances, std::uint32_t* word);
// first and second: KAL_TIME_ZONE_NAME_SIZE bytes each, or null.
[[nodiscard]] MV_Status RNC_TimeZoneForItemGet(BaseAccess* ba, std::uint32_t access, std::uint32_t mode,
                                               const XItemId* item, char* first, char* second,
                                               std::uint32_t* word);
// The texts have no size arguments in this form either, so the rule of KAL_TIME_ZONE_NAME_SIZE
// bytes for each place holds here too.
[[nodiscard]] MV_Status do_RNC_TimeZoneForItemGet(TrHandle trh, std::uint32_t access, std::uint32_t mode,
                                                  const XItemId* item, char* first, char* second,
                                                  std::uint32_t* word);

// The array sizes 3, 2 and 4 are not checked, because such parameters are plain pointers. words
// and times have the same element type, so exchanging them compiles, and a three-word array would
// then stand where four times are expected. The result is a set id and a count, not the
// attendances themselves.
[[nodiscard]] MV_Status AttendSelectOnBehalf(BaseAccess* ba, std::uint32_t mode, const XItemId* item,
                                             const std::uint32_t words[3], const std::uint16_t nodes[2],
                                             const std::uint32_t times[4], MV_ListHandle items,
                                             std::uint32_t* setId, std::uint32_t* count);
[[nodiscard]] MV_Status do_AttendSelectOnBehalf(TrHandle trh, std::uint32_t mode, const XItemId* item,
                                                const std::uint32_t words[3], const std::uint16_t nodes[2],
                                                const std::uint32_t times[4], MV_ListHandle items,
                                                std::uint32_t* setId, std::uint32_t* count);
// Names both an event and an item. The record is the caller's storage; the two lists are created
// by the call and pass to the caller.
[[nodiscard]] MV_Status do_EventGetByIdOnBehalf(TrHandle trh, std::uint32_t mode, const XEventId* event,
                                                const XItemId* item, KalEvent* record, MV_ListHandle* instances,
                                                MV_ListHandle* attendances);
// Here mode comes before access, the reverse of the RNC calls, and both are 32-bit numbers, so the
// compiler does not notice an argument list copied from one of those. attendee and item are passed
// by value, unlike the id pointers of most reads here.
[[nodiscard]] MV_Status EventGetByXEvInstAttId(BaseAccess* ba, std::uint32_t mode, std::uint32_t access,
                                               XAttendeeId attendee, XItemId item, KalEvent* record,
                                               MV_ListHandle* instances, MV_ListHandle* attendances,
                                               std::uint32_t* first, std::uint32_t* second);
// Keeps the order of EventGetByXEvInstAttId, mode before access; only the first parameter differs.
[[nodiscard]] MV_Status do_EventGetByXEvInstAttId(TrHandle trh, std::uint32_t mode, std::uint32_t access,
                                                  XAttendeeId attendee, XItemId item, KalEvent* record,
                                                  MV_ListHandle* instances, MV_ListHandle* attendances,
                                                  std::uint32_t* first, std::uint32_t* second);

// streams: stream ids (u32 element ids); instances: instance records as
// data beside instanceTimes (u32 ids); attendances likewise.
[[nodiscard]] MV_Status do_FullEventAddLite(TrHandle trh, std::uint32_t mode, KalEvent event,
                                            std::uint32_t eventTime, std::uint32_t stream, MV_ListHandle streams,
                                            MV_ListHandle instances, MV_ListHandle instanceTimes,
                                            MV_ListHandle attendances, MV_ListHandle attendanceTimes,
                                            XAttendeeId attendee);
// The record is passed by value, so the caller's copy stays as it was. Three 32-bit numbers follow
// it, in the order time, comment stream, attachment stream; a swap of the two streams compiles.
[[nodiscard]] MV_Status do_EventModifiedLite(TrHandle trh, std::uint32_t mode, KalEvent event, std::uint32_t time,
                                             std::uint32_t commentStream, std::uint32_t attachmentStream);
// An instance has one stream where an event has two, so the argument lists of these calls are not
// interchangeable.
[[nodiscard]] MV_Status do_InstanceModifiedLite(TrHandle trh, std::uint32_t mode, KalInstance instance,
                                                std::uint32_t time, std::uint32_t stream);
// Takes the same event, instance number, item and time as RNC_EventDeleted, but the ids by value
// and with no access, node or word.
[[nodiscard]] MV_Status do_RemoteEventDeleteById(TrHandle trh, std::uint32_t mode, XEventId event,
                                                 std::uint16_t instance, XItemId item, std::uint32_t time);
// Which attendance is meant follows from the record, as there is no id argument; its id must be
// filled in before the call. The record is const, so it can be used again afterwards.
[[nodiscard]] MV_Status AttendUpdate(BaseAccess* ba, std::uint32_t mode, const KalEventAttend* attendance,
                                     std::uint32_t time);
[[nodiscard]] MV_Status do_AttendUpdate(TrHandle trh, std::uint32_t mode, const KalEventAttend* attendance,
                                        std::uint32_t time);
