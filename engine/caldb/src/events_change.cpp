#include "caldb/eventchanges.h"

#include "caldb/status.h"

MV_Status CanModifyEvent(SessionContext&, std::uint32_t, std::uint16_t, kalvor::EventRec*) { return CAL_FAILED; }
MV_Status CanModifyAttendee(SessionContext&, const kalvor::XAttendeeId&, kalvor::AttendeeRec*) { return CAL_FAILED; }
MV_Status SetOwnerInstanceSet(SessionContext&, std::uint32_t, std::uint16_t, kalvor::EventRec*) { return CAL_FAILED; }
MV_Status SetOwnerAttendeeSet(SessionContext&, std::uint32_t, std::uint16_t, std::uint16_t, kalvor::InstanceRec*) {
  return CAL_FAILED;
}
MV_Status IsPersonalEvent(SessionContext&, std::uint32_t, std::uint16_t, kalvor::XItemId, bool*) { return CAL_FAILED; }
MV_Status IsPersonalInstance(SessionContext&, const kalvor::InstanceRec&, const kalvor::EventRec&, kalvor::XItemId,
                             bool*) {
  return CAL_FAILED;
}
MV_Status RemoteAttendeeNodesGet(SessionContext&, std::uint32_t, std::uint16_t, RemoteNodeCollector&) {
  return CAL_FAILED;
}
MV_Status db_EventWrite(SessionContext&, std::uint32_t, const kalvor::EventRec&) { return CAL_FAILED; }
MV_Status db_EvInstWrite(SessionContext&, std::uint32_t, const kalvor::InstanceRec&) { return CAL_FAILED; }
MV_Status db_EvInstAttWrite(SessionContext&, std::uint32_t, const kalvor::AttendeeRec&) { return CAL_FAILED; }
MV_Status db_EvInstAttAdd(SessionContext&, std::uint32_t, const kalvor::XInstanceId&, kalvor::XItemId) {
  return CAL_FAILED;
}
MV_Status db_EvInstCommentReplace(SessionContext&, std::uint32_t, const kalvor::XInstanceId&, std::uint32_t) {
  return CAL_FAILED;
}
MV_Status db_EvInstCommentRemove(SessionContext&, std::uint32_t, const kalvor::XInstanceId&) { return CAL_FAILED; }
MV_Status db_EvInstAttachReplace(SessionContext&, std::uint32_t, const kalvor::XInstanceId&, std::uint32_t,
                                 const kalvor::Attachment&) {
  return CAL_FAILED;
}
MV_Status db_EvInstAttachRemove(SessionContext&, std::uint32_t, const kalvor::XInstanceId&) { return CAL_FAILED; }
MV_Status db_EvInstSimpleTimeChg(SessionContext&, std::uint32_t, const kalvor::XInstanceId&, std::uint32_t,
                                 std::uint32_t) {
  return CAL_FAILED;
}
