// The queue of requests for other nodes and the remote-node records: one
// call per request code, their enumerations and the composite operations
// built on them.
//
// Ownership: lists an enumeration creates belong to the caller. Blocking:
// each call waits for the engine's answers.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "client/baseaccess.h"
#include "client/ids.h"
#include "protocol/kal_structs.h"

// Request statuses.
enum : std::uint32_t { KAL_RQ_HANDED_ON = 1, KAL_RQ_WAITING = 2, KAL_RQ_UNSERVICEABLE = 5 };
// Search keys of the request selections.
enum : std::uint32_t {
  // Zero is a real key here, unlike in the status list above, so a zero-initialised key argument
  // reads as KAL_RQ_KEY_ANY rather than as an unset value.
  KAL_RQ_KEY_ANY = 0,
  KAL_RQ_KEY_NODE = 1,
  KAL_RQ_KEY_TIME = 2,
  KAL_RQ_KEY_CODE = 3,
  KAL_RQ_KEY_STATUS = 4
};
// Remote-node access methods.
enum : std::uint32_t { KAL_RN_MAIL = 1, KAL_RN_ENGINE = 2 };

// The record is read-only to the call, so the new request's id comes back through id and the
// caller's own copy of the record stays as it was.
[[nodiscard]] MV_Status RequestCreate(BaseAccess* ba, std::uint32_t mode, const KalRequest* rec,
                                      std::uint32_t* id);
// The id goes in by const pointer, not by value as the node number does in NodeDeleteById, so a
// literal needs a variable first.
[[nodiscard]] MV_Status RequestDelete(BaseAccess* ba, std::uint32_t mode, const std::uint32_t* id);
[[nodiscard]] MV_Status RequestWrite(BaseAccess* ba, std::uint32_t mode, const KalRequest* rec);
// The const id is the input and rec the output; the two stand in the same order as in a plain key
// lookup.
[[nodiscard]] MV_Status RequestGetById(BaseAccess* ba, std::uint32_t mode, const std::uint32_t* id,
                                       KalRequest* rec);
// There is no id or set to pass: the caller learns which request it got from the record alone.
[[nodiscard]] MV_Status NextUnServicedRequestGet(BaseAccess* ba, std::uint32_t mode, KalRequest* rec);
// The two masks are neighbours of the same type, so swapping them compiles and selects something
// else. The node is 16 bits wide: a code passed in its place is cut silently, 65537 becoming 1.
[[nodiscard]] MV_Status RequestSelect(BaseAccess* ba, std::uint32_t mode, const XItemId* item,
                                      std::uint32_t include, std::uint32_t exclude, std::uint16_t node,
                                      std::uint32_t code, std::uint32_t* setId, std::uint32_t* count);
// The masks come before the item here, the reverse of RequestSelect. The compiler catches a real
// item pointer in the wrong place, but a literal 0 is accepted as a null item.
[[nodiscard]] MV_Status RequestSelectAgendaOfItem(BaseAccess* ba, std::uint32_t mode, std::uint32_t include,
                                                  std::uint32_t exclude, const XItemId* item, std::uint32_t* setId,
                                                  std::uint32_t* count);
// The item is taken by value, so a null pointer cannot stand for "no item". Status, start and end
// follow the code as plain 32-bit numbers, which makes their order the caller's responsibility.
[[nodiscard]] MV_Status RequestSelectByKey(BaseAccess* ba, std::uint32_t mode, std::uint32_t key,
                                           std::uint16_t node, std::uint32_t code, std::uint32_t status,
                                           std::uint32_t start, std::uint32_t end, XItemId item,
                                           std::uint32_t include, std::uint32_t exclude, std::uint32_t* setId,
                                           std::uint32_t* count);
// The arguments are not a simple extension of RequestSelectByKey: the masks move up to directly
// after the key, and the item becomes a pointer behind the time range. A call converted from one
// to the other has to be reordered, because most of these numbers convert to each other without
// complaint.
[[nodiscard]] MV_Status RequestSelectExt(BaseAccess* ba, std::uint32_t mode, std::uint32_t key,
                                         std::uint32_t include, std::uint32_t exclude, std::uint16_t node,
                                         std::uint32_t code, std::uint32_t status, std::uint32_t start,
                                         std::uint32_t end, const XItemId* item, std::uint32_t startId,
                                         std::uint32_t maximum, std::uint32_t* setId, std::uint32_t* count,
                                         std::uint8_t* more, std::uint32_t* lastId);
// The step (KAL_ENUM_FIRST, then KAL_ENUM_NEXT) comes before the mode, although the other calls
// put the mode directly after ba. Both are 32-bit, so a swap compiles. The setId is one that a
// selection wrote.
[[nodiscard]] MV_Status RequestEnum(BaseAccess* ba, std::uint32_t step, std::uint32_t mode, std::uint32_t setId,
                                    std::uint32_t pageSize, MV_ListHandle* list, std::uint8_t* end);

// The masks are the sole filter; unlike the request selections there is no node, code or time
// range to narrow the set.
[[nodiscard]] MV_Status NodeSelect(BaseAccess* ba, std::uint32_t mode, std::uint32_t include,
                                   std::uint32_t exclude, std::uint32_t* setId, std::uint32_t* count);
// No id comes back, in contrast to RequestCreate.
[[nodiscard]] MV_Status NodeAdd(BaseAccess* ba, std::uint32_t mode, const KalRemoteNode* rec);
// A wider integer is cut to its low 16 bits on the way in: 65537 would name node 1. Check the
// range before calling, since this is a deletion.
[[nodiscard]] MV_Status NodeDeleteById(BaseAccess* ba, std::uint32_t mode, std::uint16_t node);
[[nodiscard]] MV_Status NodeGetById(BaseAccess* ba, std::uint32_t mode, std::uint16_t node, KalRemoteNode* rec);
// With no separate node argument, the record itself has to say which node it is for.
[[nodiscard]] MV_Status NodeUpdate(BaseAccess* ba, std::uint32_t mode, const KalRemoteNode* rec);
// The result is a single 32-bit id, not a list.
[[nodiscard]] MV_Status RemoteNodeItemsReq(BaseAccess* ba, std::uint32_t mode, std::uint16_t node,
                                           std::uint32_t* id);
// The item is passed by value, so the caller's copy cannot be changed by the call.
[[nodiscard]] MV_Status AgendaDelete(BaseAccess* ba, std::uint32_t mode, XItemId item, std::uint32_t* count);
// The buffer size is 16 bits: 65535 is the largest that can be stated, and 65536 would arrive as
// 0.
[[nodiscard]] MV_Status SpecialInfoGet(BaseAccess* ba, std::uint32_t mode, void* ignored, char* text,
                                       std::uint16_t size);
// Same arguments as SpecialInfoGet, but on a TrHandle instead of a BaseAccess.
[[nodiscard]] MV_Status do_SpecialInfoGet(TrHandle trh, std::uint32_t mode, void* ignored, char* text,
                                          std::uint16_t size);
[[nodiscard]] MV_Status NodeEnum(BaseAccess* ba, std::uint32_t step, std::uint32_t mode, std::uint32_t setId,
                                 std::uint32_t pageSize, MV_ListHandle* list, std::uint8_t* end);
// The parameter list equals NodeEnum's, so the compiler will not notice if one is called for the
// other.
[[nodiscard]] MV_Status ZWSpecialNodeEnum(BaseAccess* ba, std::uint32_t step, std::uint32_t mode,
                                          std::uint32_t setId, std::uint32_t pageSize, MV_ListHandle* list,
                                          std::uint8_t* end);

// The list handle is passed by value: the caller's variable keeps its value after the call, and
// the list stays the caller's to free.
[[nodiscard]] MV_Status ResetRequestsInList(BaseAccess* ba, MV_ListHandle list, std::uint32_t status);
// The status to look for comes first and the new one second; exchanged, they still compile but
// reset in the opposite direction.
[[nodiscard]] MV_Status RequestResetByStatus(BaseAccess* ba, std::uint32_t ignored, std::uint32_t status,
                                             std::uint32_t newStatus, std::uint32_t* selected);
// The result is a number and not a set id, so the caller gets no set to enumerate or delete.
[[nodiscard]] MV_Status RequestQueueSizeGet(BaseAccess* ba, std::uint32_t include, std::uint32_t exclude,
                                            std::uint16_t node, std::uint32_t code, std::uint32_t status,
                                            std::uint32_t start, std::uint32_t end, const XItemId* item,
                                            std::uint32_t maximum, std::uint32_t* total);
// The arguments follow RequestQueueSizeGet with newStatus inserted between item and maximum, well
// away from the status it replaces.
[[nodiscard]] MV_Status RequestQueueStatusReset(BaseAccess* ba, std::uint32_t include, std::uint32_t exclude,
                                                std::uint16_t node, std::uint32_t code, std::uint32_t status,
                                                std::uint32_t start, std::uint32_t end, const XItemId* item,
                                                std::uint32_t newStatus, std::uint32_t maximum,
                                                std::uint32_t* total);
[[nodiscard]] MV_Status RemoteNodeUpdate(BaseAccess* ba, std::uint32_t mode, const KalRemoteNode* rec);
// The second argument keeps the position that the mode has in NodeDeleteById, so the node stays
// third in both.
[[nodiscard]] MV_Status RemoteNodeDeleteById(BaseAccess* ba, std::uint32_t ignored, std::uint16_t node);
