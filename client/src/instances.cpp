// One instance and one attendance, the add-or-update requests and the
// attendance convenience calls.

#include "client/instances.h"

#include <cstring>

#include "client/events.h"
#include "client/items.h"
#include "client/status.h"
#include "client_internal.h"

using kalclient::Fail;
using kalclient::Request;
using kalclient::Trh;

namespace {

// What EvInstWrite keeps of the instance's first flag byte.
constexpr std::uint8_t kInstanceFlagKept = 1;
// The type id the add-or-update of an instance names; no structure is
// registered under it, so the request cannot be packed.
constexpr std::uint32_t kUnregisteredInstance = 281;

// The add-or-update requests: mode, a record and the change time; the
// answer is the status alone.
template <class Rec>
MV_Status AddOrUpdate(TrHandle trh, kalclient::RequestCode code, std::uint32_t structid, const Rec* rec,
                      std::uint32_t mode, std::uint32_t time, const KalSynchKey* key, const char* call) {
  const std::string c = call;
  // The list ends with an empty item; the key is sent only by the item's form.
  const TrPutItem list[] = {TrPutStruct(I_MODE, &mode), TrPutStruct(structid, rec), TrPutStruct(I_TIME, &time),
                            key != nullptr ? TrPutStruct(I_SYNCHKEY, key) : TrPutEnd(), TrPutEnd()};
  // The span covers all five entries, so the end item and not the array's length marks where the
  // values stop: at index 3 without a key, at index 4 with one.
  if (MV_Status st = kalclient::RequestSend(trh, code, std::span<const TrPutItem>(list)))
    return Fail(st, c + ": PutTrRequestVarg");
  if (MV_Status st = kalclient::ResponseGet(trh)) return Fail(st, c + ": GetTrResponse");
  MV_Status engine = 0;
  if (MV_Status st = GetTrDataF(trh, I_ERRCODE, &engine)) return Fail(st, c + ": GetTrDataF(apicode)");
  // The engine's refusal is handed on without Fail; the texts above are for the exchange itself
  // going wrong.
  return engine;
}

// The attendance of an item at an instance, alone.
MV_Status AttendRead(BaseAccess* ba, const XInstanceId* instance, const XItemId* item, KalEventAttend* a) {
  // Joins instance and item into the attendee's key. The two nulls ask for neither event nor
  // instance, so the answer carries the attendance alone.
  const XAttendeeId id{*instance, *item};
  return EvInstAttGetById(ba, &id, nullptr, nullptr, a);
}

// Copies one field each way between a record and a caller's places.
template <class T>
void Take(T* place, const T& field) {
  // A null place means that the caller does not want this field.
  if (place != nullptr) *place = field;
}
template <class T>
void Give(T& field, const T* value) {
  // A null value leaves the field as it was read, which lets the setters change one field and send
  // the others back unaltered.
  if (value != nullptr) field = *value;
}

}  // namespace

// Reads up to three records of one attendance in a single exchange. Which records travel is
// decided by which places are not null.
MV_Status EvInstAttGetById(BaseAccess* ba, const XAttendeeId* id, KalEvent* event, KalInstance* instance,
                           KalEventAttend* attendance) {
  static constexpr const char* kCall = "EvInstAttGetById";
  // With nothing wanted no request is sent, so a 0 from here does not show that the attendance
  // exists.
  if (event == nullptr && instance == nullptr && attendance == nullptr) return 0;
  TrHandle trh = Trh(ba);
  // One byte per record tells the engine what to send: a call that wants the attendance alone
  // sends 0, 0, 1.
  const std::uint8_t w[3] = {static_cast<std::uint8_t>(event != nullptr),
                             static_cast<std::uint8_t>(instance != nullptr),
                             static_cast<std::uint8_t>(attendance != nullptr)};
  if (MV_Status st = kalclient::RequestSend(trh, REQ_dbEvInstAttGetById, TrPutStruct(I_XATTENDEEID, id),
                                            TrPutStruct<I_U8>(&w[0]), TrPutStruct<I_U8>(&w[1]),
                                            TrPutStruct<I_U8>(&w[2])))
    return Fail(st, std::string(kCall) + ": PutTrRequestVarg");
  if (MV_Status st = kalclient::ResponseGet(trh)) return Fail(st, std::string(kCall) + ": GetTrResponse");
  MV_Status engine = 0;
  if (MV_Status st = GetTrDataF(trh, I_ERRCODE, &engine))
    return Fail(st, std::string(kCall) + ": GetTrDataF(apicode)");
  // The records must be read in the order of the flags, and just those asked for, or the bytes of
  // one would be decoded as another. They go straight into the caller's places before the engine's
  // status is returned, so a nonzero result does not mean the places are untouched.
  if (event != nullptr)
    if (MV_Status st = GetTrDataF(trh, I_EVENT, event))
      return Fail(st, std::string(kCall) + ": GetTrDataF(event)");
  if (instance != nullptr)
    if (MV_Status st = GetTrDataF(trh, I_INSTANCE, instance))
      return Fail(st, std::string(kCall) + ": GetTrDataF(inst)");
  if (attendance != nullptr)
    if (MV_Status st = GetTrDataF(trh, I_EVENTATTEND, attendance))
      return Fail(st, std::string(kCall) + ": GetTrDataF(attend)");
  return engine;
}

// The copy's id is stored even when the call fails; it counts only with status 0.
MV_Status EvInstCreateCopy(BaseAccess* ba, std::uint32_t mode, XInstanceId* newId, const XInstanceId* id,
                           std::uint32_t start) {
  XInstanceId got{};
  const MV_Status st =
      Request(Trh(ba), REQ_dbEvInstCopy,
              {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XINSTANCEID, id), TrPutStruct(I_TIME, &start)},
              {TrGetStruct(I_XINSTANCEID, &got)}, "EvInstCreateCopy: PutTrRequestVarg",
              "EvInstCreateCopy: GetTrResponseVarg");
  if (newId != nullptr) *newId = got;
  return st;
}

MV_Status EvInstSimpleTimeChg(BaseAccess* ba, std::uint32_t mode, const XInstanceId* id, std::uint32_t start,
                              std::uint32_t duration) {
  return Request(Trh(ba), REQ_dbEvInstSimpleTimeChg,
                 {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XINSTANCEID, id), TrPutStruct(I_TIME, &start),
                  TrPutStruct(I_DURATION, &duration)},
                 {}, "EvInstSimpleTimeChg: PutTrRequestVarg", "EvInstSimpleTimeChg: GetTrResponseVarg");
}

// Changes the caller's record before sending it: s16 and b19 become zero and the first bit of
// instanceFlags alone survives, so flags of 0x07 go out as 0x01. The record keeps these changes
// after the call.
MV_Status EvInstWrite(BaseAccess* ba, std::uint32_t mode, KalInstance* instance) {
  instance->s16 = 0;
  instance->instanceFlags &= kInstanceFlagKept;
  instance->b19 = 0;
  return Request(Trh(ba), REQ_dbEvInstWrite, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_INSTANCE, instance)}, {},
                 "EvInstWrite: PutTrRequestVarg", "EvInstWrite: GetTrResponseVarg");
}

// Sends the whole record as it stands, without the clearing that EvInstWrite does. The attendance
// setters below end here with mode 0.
MV_Status EvInstAttWrite(BaseAccess* ba, std::uint32_t mode, const KalEventAttend* attendance) {
  return Request(Trh(ba), REQ_dbEvInstAttWrite,
                 {TrPutStruct(I_MODE, &mode), TrPutStruct(I_EVENTATTEND, attendance)}, {},
                 "EvInstAttWrite: PutTrRequestVarg", "EvInstAttWrite: GetTrResponseVarg");
}

// The answer is zero unless the reply fills it, and it is copied out on failure too, so the status
// must be checked first.
MV_Status EventIsPersonal(BaseAccess* ba, const XEventId* event, const XItemId* item, std::uint8_t* answer) {
  std::uint8_t got = 0;
  const MV_Status st = Request(Trh(ba), REQ_dbEventIsPersonal,
                               {TrPutStruct(I_XEVENTID, event), TrPutStruct(I_XITEMID, item)},
                               {TrGetStruct(I_FLAG, &got)}, "EventIsPersonal: PutTrRequestVarg",
                               "EventIsPersonal: GetTrRequestVarg");
  if (answer != nullptr) *answer = got;
  return st;
}

// A null key is replaced by a zeroed one, so this request has four values in every case, while the
// security, event and instance forms pass a null key and send three.
MV_Status do_ItemAddOrUpdate(TrHandle trh, std::uint32_t mode, const KalItem* item, std::uint32_t time,
                             const KalSynchKey* key) {
  const KalSynchKey none{};
  return AddOrUpdate(trh, REQ_dbItemAddOrUpdate, I_ITEM, item, mode, time, key != nullptr ? key : &none,
                     "do_ItemAddOrUpdate");
}
MV_Status ItemAddOrUpdate(BaseAccess* ba, std::uint32_t mode, const KalItem* item, std::uint32_t time,
                          const KalSynchKey* key) {
  return do_ItemAddOrUpdate(Trh(ba), mode, item, time, key);
}

// The null key makes AddOrUpdate end the list after the time.
MV_Status do_SecurityAddOrUpdate(TrHandle trh, std::uint32_t mode, const KalSecurity* security,
                                 std::uint32_t time) {
  return AddOrUpdate(trh, REQ_dbSecurityAddOrUpdate, I_SECURITY, security, mode, time, nullptr,
                     "do_SecurityAddOrUpdate");
}
MV_Status SecurityAddOrUpdate(BaseAccess* ba, std::uint32_t mode, const KalSecurity* security,
                              std::uint32_t time) {
  return do_SecurityAddOrUpdate(Trh(ba), mode, security, time);
}

MV_Status EventAddOrUpdate(BaseAccess* ba, std::uint32_t mode, const KalEvent* event, std::uint32_t time) {
  return AddOrUpdate(Trh(ba), REQ_dbEventAddOrUpd, I_EVENT, event, mode, time, nullptr, "EventAddOrUpdate");
}

MV_Status InstanceAddOrUpdate(BaseAccess* ba, std::uint32_t mode, const KalInstance* instance,
                              std::uint32_t time) {
  return AddOrUpdate(Trh(ba), REQ_dbInstanceAddOrUpd, kUnregisteredInstance, instance, mode, time, nullptr,
                     "InstanceAddOrUpdate");
}

// Reads the full attendance into a local and copies out the fields whose pointers are set, so a
// failed read leaves the caller's places alone. The reference is const, but the places it points
// to are written.
MV_Status EventAttendInfosGet(BaseAccess* ba, const XInstanceId* instance, const XItemId* item,
                              const KalAttendFields& out) {
  KalEventAttend a{};
  if (MV_Status st = AttendRead(ba, instance, item, &a)) return Fail(st, "EventAttendInfosGet: EvInstAttGetById");
  Take(out.first, a.pair24[0]);
  Take(out.start, a.start);
  Take(out.duration, a.duration);
  // The flag names count from one and the array from zero: flag4 is attendeeFlags[3] and flag6 is
  // attendeeFlags[5]. Index 4 has no name here and is not handed out.
  Take(out.flag4, a.attendeeFlags[3]);
  Take(out.flag6, a.attendeeFlags[5]);
  Take(out.flag3, a.attendeeFlags[2]);
  Take(out.valueD, a.attendeeBits);
  Take(out.flag1, a.attendeeFlags[0]);
  Take(out.flag2, a.attendeeFlags[1]);
  Take(out.reminderFlag, a.reminder.flag);
  Take(out.reminderValue, a.reminder.lead);
  return 0;
}

// Reads the record, changes the fields given and writes it back whole. The read must come first,
// because the write sends every field and those not given would otherwise go out as zeros.
MV_Status EventAttendInfosSet(BaseAccess* ba, const XInstanceId* instance, const XItemId* item,
                              const KalAttendFields& v) {
  KalEventAttend a{};
  if (MV_Status st = AttendRead(ba, instance, item, &a)) return Fail(st, "EventAttendInfosSet: EvInstAttGetById");
  // The pairs must mirror those of EventAttendInfosGet, or a value would be stored in one field
  // and read from another.
  Give(a.pair24[0], v.first);
  Give(a.start, v.start);
  Give(a.duration, v.duration);
  Give(a.attendeeFlags[3], v.flag4);
  Give(a.attendeeFlags[5], v.flag6);
  Give(a.attendeeFlags[2], v.flag3);
  Give(a.attendeeBits, v.valueD);
  Give(a.attendeeFlags[0], v.flag1);
  Give(a.attendeeFlags[1], v.flag2);
  Give(a.reminder.flag, v.reminderFlag);
  Give(a.reminder.lead, v.reminderValue);
  if (MV_Status st = EvInstAttWrite(ba, 0, &a)) return Fail(st, "EventAttendInfosSet: EvInstAttWrite");
  return 0;
}

// Sets two of the pointers and leaves the others at their defaults. This relies on a fresh
// KalAttendFields having null pointers.
MV_Status EventAttendTimeGet(BaseAccess* ba, const XInstanceId* instance, const XItemId* item,
                             std::uint32_t* start, std::uint32_t* duration) {
  KalAttendFields f;
  f.start = start;
  f.duration = duration;
  return EventAttendInfosGet(ba, instance, item, f);
}

MV_Status EventAttendTimeSet(BaseAccess* ba, const XInstanceId* instance, const XItemId* item, std::uint32_t start,
                             std::uint32_t duration) {
  KalAttendFields f;
  // The pointers lead to this call's own parameters, which is enough because EventAttendInfosSet
  // uses them before it returns.
  f.start = &start;
  f.duration = &duration;
  return EventAttendInfosSet(ba, instance, item, f);
}

// Goes to AttendRead directly, so a failure comes back without the extra Fail text of
// EventAttendInfosGet.
MV_Status EventAttendReminderGet(BaseAccess* ba, const XInstanceId* instance, const XItemId* item,
                                 std::uint8_t* flag, std::uint32_t* value) {
  KalEventAttend a{};
  if (MV_Status st = AttendRead(ba, instance, item, &a)) return st;
  Take(flag, a.reminder.flag);
  Take(value, a.reminder.lead);
  return 0;
}

// Flag and value can be set separately: a null one keeps what was read. The record is written back
// even when both are null.
MV_Status EventAttendReminderSet(BaseAccess* ba, const XInstanceId* instance, const XItemId* item,
                                 const std::uint8_t* flag, const std::uint32_t* value) {
  KalEventAttend a{};
  if (MV_Status st = AttendRead(ba, instance, item, &a)) return st;
  Give(a.reminder.flag, flag);
  Give(a.reminder.lead, value);
  return EvInstAttWrite(ba, 0, &a);
}

// Returns the flag itself and not a status, so 0 means either a clear flag or an attendance that
// could not be read.
std::uint8_t EventAttendFlag4Get(BaseAccess* ba, const XInstanceId* instance, const XItemId* item) {
  KalEventAttend a{};
  return AttendRead(ba, instance, item, &a) == 0 ? a.attendeeFlags[3] : 0;
}

// Tries the cheapest rule first: the owner may do both, a public event may be read, and only then
// is the attendance asked for with a second request. Both answers start at 0, so a failed event
// read grants nothing.
MV_Status EventRightsGet(BaseAccess* ba, const XItemId* item, const XEventId* event, std::uint8_t* mayRead,
                         std::uint8_t* mayWrite) {
  *mayRead = 0;
  *mayWrite = 0;
  KalEvent ev{};
  if (MV_Status st = EventGetById(ba, event, &ev, nullptr, nullptr)) return st;
  if (XItemIdEqual(ev.owner, *item)) {
    *mayRead = 1;
    *mayWrite = 1;
    return 0;
  }
  if (ev.access == KAL_EVENT_PUBLIC) {
    *mayRead = 1;
    return 0;
  }
  // The invitation is looked up at instance 1 of the event, not at each instance. Write access
  // stays 0 on this path, and mayRead counts only when the status is 0.
  const XInstanceId first{*event, 1};
  return ItemIdxIsInvited(ba, item, &first, mayRead);
}

// One exchange brings event and instance; the creator's name needs a second one. The outputs are
// filled in order, so a failure midway leaves the later ones unset.
MV_Status EvInstInfoGet(BaseAccess* ba, const XInstanceId* instance, char* title, std::uint32_t titleSize,
                        std::uint32_t* start, std::uint32_t* duration, char* creatorName,
                        std::uint32_t creatorNameSize, XItemId* creator, std::uint32_t* priority) {
  KalEvent ev{};
  KalInstance inst{};
  if (MV_Status st = EvInstGetById(ba, instance, &ev, &inst, nullptr)) return st;
  // The title is copied first, and a failed copy ends the call before the other places are
  // written.
  if (title != nullptr)
    if (MV_Status st = kalclient::CopyText(title, titleSize, ev.title, "EvInstInfoGet: title")) return st;
  Take(start, inst.start);
  Take(duration, inst.duration);
  Take(creator, ev.creator);
  if (priority != nullptr) *priority = ev.s52;
  // Done last because it may send a request of its own: if it fails, the other values are already
  // in place and its status is the result.
  if (creatorName != nullptr)
    return ItemNameFormatFromItemId(ba, &ev.creator, creatorName, creatorNameSize, KAL_NAME_PLAIN);
  return 0;
}

MV_Status GetNextReminder() { return KAL_NO_REMINDER; }
