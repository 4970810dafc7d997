// One instance of an event and one item's attendance at it: reading and
// writing them whole, the add-or-update requests with which changes from
// another node are replayed, and convenience calls that read an
// attendance, change some of its fields and write it back.
//
// Blocking: each call waits for the engine's answer; the convenience calls
// make two requests one after the other (not atomic: a change by another
// session between them is overwritten).
#pragma once

#include <cstdint>

#include "base/status.h"
#include "client/baseaccess.h"
#include "client/ids.h"
#include "protocol/kal_structs.h"

// The event's security level under which every item may read it.
inline constexpr std::uint32_t KAL_EVENT_PUBLIC = 3;

// A part is asked for when its place is given; with none the call sends nothing.
[[nodiscard]] MV_Status EvInstAttGetById(BaseAccess* ba, const XAttendeeId* id, KalEvent* event,
                                         KalInstance* instance, KalEventAttend* attendance);
[[nodiscard]] MV_Status EvInstCreateCopy(BaseAccess* ba, std::uint32_t mode, XInstanceId* newId,
                                         const XInstanceId* id, std::uint32_t start);
[[nodiscard]] MV_Status EvInstSimpleTimeChg(BaseAccess* ba, std::uint32_t mode, const XInstanceId* id,
                                            std::uint32_t start, std::uint32_t duration);
// Clears in *instance what the engine keeps for itself before it is sent.
[[nodiscard]] MV_Status EvInstWrite(BaseAccess* ba, std::uint32_t mode, KalInstance* instance);
[[nodiscard]] MV_Status EvInstAttWrite(BaseAccess* ba, std::uint32_t mode, const KalEventAttend* attendance);
[[nodiscard]] MV_Status EventIsPersonal(BaseAccess* ba, const XEventId* event, const XItemId* item,
                                        std::uint8_t* answer);

[[nodiscard]] MV_Status ItemAddOrUpdate(BaseAccess* ba, std::uint32_t mode, const KalItem* item,
                                        std::uint32_t time, const KalSynchKey* key);
[[nodiscard]] MV_Status do_ItemAddOrUpdate(TrHandle trh, std::uint32_t mode, const KalItem* item,
                                           std::uint32_t time, const KalSynchKey* key);
[[nodiscard]] MV_Status SecurityAddOrUpdate(BaseAccess* ba, std::uint32_t mode, const KalSecurity* security,
                                            std::uint32_t time);
[[nodiscard]] MV_Status do_SecurityAddOrUpdate(TrHandle trh, std::uint32_t mode, const KalSecurity* security,
                                               std::uint32_t time);
// The engine serves neither request: the first returns its refusal, the
// second fails before anything is sent.
[[nodiscard]] MV_Status EventAddOrUpdate(BaseAccess* ba, std::uint32_t mode, const KalEvent* event,
                                         std::uint32_t time);
[[nodiscard]] MV_Status InstanceAddOrUpdate(BaseAccess* ba, std::uint32_t mode, const KalInstance* instance,
                                            std::uint32_t time);

// The fields of one attendance the convenience calls give and take; a null
// place is a field not asked for (Get) or not changed (Set).
struct KalAttendFields {
  XItemId* first = nullptr;
  std::uint32_t* start = nullptr;
  std::uint32_t* duration = nullptr;
  std::uint8_t* flag4 = nullptr;
  std::uint8_t* flag6 = nullptr;
  std::uint8_t* flag3 = nullptr;
  std::uint32_t* valueD = nullptr;
  std::uint8_t* flag1 = nullptr;
  std::uint8_t* flag2 = nullptr;
  std::uint8_t* reminderFlag = nullptr;
  std::uint32_t* reminderValue = nullptr;
};
[[nodiscard]] MV_Status EventAttendInfosGet(BaseAccess* ba, const XInstanceId* instance, const XItemId* item,
                                            const KalAttendFields& out);
[[nodiscard]] MV_Status EventAttendInfosSet(BaseAccess* ba, const XInstanceId* instance, const XItemId* item,
                                            const KalAttendFields& values);
[[nodiscard]] MV_Status EventAttendTimeGet(BaseAccess* ba, const XInstanceId* instance, const XItemId* item,
                                           std::uint32_t* start, std::uint32_t* duration);
[[nodiscard]] MV_Status EventAttendTimeSet(BaseAccess* ba, const XInstanceId* instance, const XItemId* item,
                                           std::uint32_t start, std::uint32_t duration);
[[nodiscard]] MV_Status EventAttendReminderGet(BaseAccess* ba, const XInstanceId* instance, const XItemId* item,
                                               std::uint8_t* flag, std::uint32_t* value);
[[nodiscard]] MV_Status EventAttendReminderSet(BaseAccess* ba, const XInstanceId* instance, const XItemId* item,
                                               const std::uint8_t* flag, const std::uint32_t* value);
[[nodiscard]] std::uint8_t EventAttendFlag4Get(BaseAccess* ba, const XInstanceId* instance, const XItemId* item);
// An item that is not the owner of a non-public event may read it when it
// attends the event's first instance.
[[nodiscard]] MV_Status EventRightsGet(BaseAccess* ba, const XItemId* item, const XEventId* event,
                                       std::uint8_t* mayRead, std::uint8_t* mayWrite);
[[nodiscard]] MV_Status EvInstInfoGet(BaseAccess* ba, const XInstanceId* instance, char* title,
                                      std::uint32_t titleSize, std::uint32_t* start, std::uint32_t* duration,
                                      char* creatorName, std::uint32_t creatorNameSize, XItemId* creator,
                                      std::uint32_t* priority);
[[nodiscard]] MV_Status GetNextReminder();
