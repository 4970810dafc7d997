// Events with their instances and attendances: creating, reading,
// changing, selecting and enumerating them, and the comment and attached
// file of an instance in both directions.
//
// Ownership: lists a call creates (its list pointer held null) belong to
// the caller. Blocking: each call waits for the engine's answer; file
// transfers block on the file system as well.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "client/baseaccess.h"
#include "client/ids.h"
#include "client/instances.h"
#include "client/requests.h"
#include "protocol/kal_structs.h"

// How EvInstAttachGet treats a file of the attachment's name that exists.
enum : std::uint32_t { KAL_ATTACH_CREATE_NEW = 0, KAL_ATTACH_REPLACE = 1 };
// The access kind of the remote stream calls that only asks for the description.
inline constexpr std::uint32_t KAL_ACCESS_CANCEL = 7;

void EventRecordInit(KalEvent* event);
void AttachmentDescInit(KalAttachment* desc);
bool EventIdxIsRemote(const BaseAccess* ba, const void* record);
bool EventIdxIsLocal(const BaseAccess* ba, const void* record);

// items: element ids XItemId (may be null); occurrences: element ids KalTriple32.
// attachmentPath (may be null): a host path, as a person gives it (relative
// to the working directory or absolute), never under the installation drive.
[[nodiscard]] MV_Status EventCreate(BaseAccess* ba, std::uint32_t mode, std::uint16_t notification,
                                    const KalEvent* event, MV_ListHandle items, MV_ListHandle occurrences,
                                    const char* comment, const char* attachmentPath, XEventId* newId,
                                    KalProgressFn progress);
[[nodiscard]] MV_Status EventGetById(BaseAccess* ba, const XEventId* id, KalEvent* event, MV_ListHandle* instances,
                                     MV_ListHandle* attendances);
[[nodiscard]] MV_Status do_EventGetById(TrHandle trh, const XEventId* id, KalEvent* event,
                                        MV_ListHandle* instances, MV_ListHandle* attendances);
[[nodiscard]] MV_Status EventWrite(BaseAccess* ba, std::uint32_t mode, const KalEvent* event);
[[nodiscard]] MV_Status EventDeleteById(BaseAccess* ba, std::uint32_t mode, const XEventId* id,
                                        const std::uint16_t* instance, const XItemId* item);
[[nodiscard]] MV_Status EventNumInstGet(BaseAccess* ba, std::uint32_t mode, const XEventId* id,
                                        std::uint16_t limit, std::uint16_t* count);
[[nodiscard]] MV_Status EventIsRepeating(BaseAccess* ba, std::uint32_t mode, const XEventId* id, bool* repeating);
[[nodiscard]] MV_Status EventInfoForItemGet(BaseAccess* ba, std::uint32_t mode, const XItemId* item,
                                            std::uint32_t* c1, std::uint32_t* c2, std::uint32_t* c3,
                                            std::uint32_t* c4, std::uint32_t* c5);
[[nodiscard]] MV_Status EventSelectForOwner(BaseAccess* ba, std::uint32_t mode, std::uint32_t mask1,
                                            std::uint32_t mask2, const XItemId* item, std::uint32_t* setId,
                                            std::uint32_t* count);
[[nodiscard]] MV_Status FullRemEventSelectForItem(BaseAccess* ba, std::uint32_t mode, std::uint32_t mask1,
                                                  std::uint32_t mask2, const XItemId* item, std::uint32_t* setId,
                                                  std::uint32_t* count);
[[nodiscard]] MV_Status AttendSelectForOwner(BaseAccess* ba, std::uint32_t mode, std::uint32_t mask1,
                                             std::uint32_t mask2, const XItemId* item, std::uint32_t* setId,
                                             std::uint32_t* count);
// A null list pointer: that part is not wanted.
[[nodiscard]] MV_Status EventEnum(BaseAccess* ba, std::uint32_t step, std::uint32_t mode, std::uint32_t setId,
                                  std::uint32_t volume, MV_ListHandle* events, MV_ListHandle* instances,
                                  MV_ListHandle* attendances, std::uint8_t* end);
[[nodiscard]] MV_Status ItemAgendaGet(BaseAccess* ba, std::uint32_t mode, const XItemId* item, std::uint32_t from,
                                      std::uint32_t to);
[[nodiscard]] MV_Status WorkAsDesignate(BaseAccess* ba, std::uint32_t mode, const XItemId* item);
[[nodiscard]] MV_Status WorkAsSelf(BaseAccess* ba);
[[nodiscard]] MV_Status MessageGet(BaseAccess* ba, const char* section, const char* key, char* text,
                                   std::uint16_t size);

[[nodiscard]] MV_Status EvInstGetById(BaseAccess* ba, const XInstanceId* id, KalEvent* event,
                                      KalInstance* instance, MV_ListHandle* attendances);
[[nodiscard]] MV_Status EvInstIsPersonal(BaseAccess* ba, const XInstanceId* id, const XItemId* item,
                                         std::uint8_t* personal);
[[nodiscard]] MV_Status EvInstAttAdd(BaseAccess* ba, std::uint32_t mode, const XInstanceId* id,
                                     const XItemId* item);
[[nodiscard]] MV_Status EvInstAttTimeGet(BaseAccess* ba, const XInstanceId* id, const XItemId* item,
                                         std::uint32_t* start, std::uint32_t* end, std::uint32_t* duration);
[[nodiscard]] MV_Status EvInstUpdateTimeDurationById(BaseAccess* ba, const XInstanceId* id, const XItemId* item,
                                                     std::uint32_t start, std::uint32_t duration);

[[nodiscard]] MV_Status EvInstCommentReplace(BaseAccess* ba, std::uint32_t mode, const XInstanceId* id,
                                             const char* comment, std::uint32_t* streamId);
// path: the file to attach, a host path as for EventCreate.
[[nodiscard]] MV_Status EvInstAttachReplace(BaseAccess* ba, std::uint32_t mode, const XInstanceId* id,
                                            const KalAttachment* desc, const char* path, std::uint32_t* streamId,
                                            KalProgressFn progress);
[[nodiscard]] MV_Status EvInstCommentGet(BaseAccess* ba, std::uint32_t mode, const XInstanceId* id, char* buffer,
                                         std::uint32_t size, std::uint32_t* length);
// The file is created 0600 in the directory dir (a host path, as a person
// gives it, never under the installation drive) under the attachment's own
// name, which must be a plain name.
[[nodiscard]] MV_Status EvInstAttachGet(BaseAccess* ba, std::uint32_t mode, const XInstanceId* id,
                                        KalAttachment* desc, std::uint32_t* size, const char* dir,
                                        std::uint32_t openFlags, std::uint32_t* error, KalProgressFn progress);
[[nodiscard]] MV_Status EvInstCommentRemove(BaseAccess* ba, std::uint32_t mode, const XInstanceId* id);
[[nodiscard]] MV_Status EvInstAttachRemove(BaseAccess* ba, std::uint32_t mode, const XInstanceId* id);
[[nodiscard]] MV_Status EvInstCommentSizeGet(BaseAccess* ba, std::uint32_t mode, const XInstanceId* id,
                                             std::uint32_t* size);
[[nodiscard]] MV_Status do_EvInstCommentSizeGet(TrHandle trh, std::uint32_t mode, const XInstanceId* id,
                                                std::uint32_t* size);
[[nodiscard]] MV_Status EvInstAttachSizeGet(BaseAccess* ba, std::uint32_t mode, const XInstanceId* id,
                                            std::uint32_t* size);
[[nodiscard]] MV_Status do_EvInstAttachSizeGet(TrHandle trh, std::uint32_t mode, const XInstanceId* id,
                                               std::uint32_t* size);
[[nodiscard]] MV_Status StreamByRequestIdGet(BaseAccess* ba, std::uint32_t mode, std::uint32_t requestId,
                                             char* buffer, std::uint32_t bufferSize, std::uint32_t* size);
[[nodiscard]] MV_Status RNC_EvInstCommentGet(BaseAccess* ba, std::uint32_t access, std::uint32_t mode,
                                             const XInstanceId* id, char* buffer, std::uint32_t size,
                                             std::uint32_t* length, void* ignored, std::uint32_t* position);
// dir: a host path, as for EvInstAttachGet.
[[nodiscard]] MV_Status RNC_EvInstAttachGet(BaseAccess* ba, std::uint32_t access, std::uint32_t mode,
                                            const XInstanceId* id, KalAttachment* desc, std::uint32_t* size,
                                            const char* dir, std::uint32_t openFlags, std::uint32_t* error,
                                            KalProgressFn progress, std::uint32_t* position);
[[nodiscard]] MV_Status RNC_EvInstCommentSizeGet(BaseAccess* ba, std::uint32_t access, std::uint32_t mode,
                                                 const XInstanceId* id, std::uint32_t* size,
                                                 std::uint32_t* position);
[[nodiscard]] MV_Status RNC_EvInstAttachSizeGet(BaseAccess* ba, std::uint32_t access, std::uint32_t mode,
                                                const XInstanceId* id, std::uint32_t* size,
                                                std::uint32_t* position);
