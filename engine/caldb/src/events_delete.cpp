// Event deletion: whole events, instances and attendances, the item cascades
// and the residue clean-up.
#include "caldb/eventdelete.h"

#include "caldb/status.h"

MV_Status db_EventDeleteById(SessionContext&, std::uint32_t, kalvor::XEventId, std::uint16_t, kalvor::XItemId,
                             std::uint32_t) {
  return CAL_FAILED;
}
MV_Status db_EventResidueDeleteById(SessionContext&, std::uint32_t, std::uint32_t, std::uint16_t) {
  return CAL_FAILED;
}
MV_Status AllInstAllAtndDel(SessionContext&, kalvor::XEventId, RemoteNodeCollector*) { return CAL_FAILED; }
MV_Status AnInstAllAtndDel(SessionContext&, kalvor::XEventId, std::uint16_t, RemoteNodeCollector*) {
  return CAL_FAILED;
}
MV_Status AnInstAnAtndDel(SessionContext&, kalvor::XEventId, std::uint16_t, kalvor::XItemId, RemoteNodeCollector*) {
  return CAL_FAILED;
}
MV_Status EventCheckAgendaRefs(SessionContext&, kalvor::XEventId, std::uint16_t, bool* held) {
  *held = false;
  return CAL_FAILED;
}
MV_Status CanDeleteRemoteEventComponent(SessionContext&, kalvor::XEventId, std::uint16_t, kalvor::XItemId,
                                        std::uint32_t) {
  return CAL_FAILED;
}
MV_Status TsksUnLinkByXAttendeeId(SessionContext&, const kalvor::XAttendeeId&) { return CAL_FAILED; }
MV_Status EventOwnerDeleteAll(SessionContext&, kalvor::XItemId, std::uint16_t, RemoteNodeCollector*) {
  return CAL_FAILED;
}
MV_Status AttendeeItemDeleteAll(SessionContext&, kalvor::XItemId, kalvor::XItemId, std::uint16_t) {
  return CAL_FAILED;
}
MV_Status EventOwnerChangeAll(SessionContext&, kalvor::XItemId, kalvor::XItemId, kalvor::XItemId,
                              std::uint32_t* count) {
  *count = 0;
  return CAL_FAILED;
}
MV_Status AttendeeItemChangeAll(SessionContext&, kalvor::XItemId, kalvor::XItemId, kalvor::XItemId,
                                std::uint32_t* count, std::uint16_t) {
  *count = 0;
  return CAL_FAILED;
}
MV_Status EventResidueDelete(SessionContext&, std::uint16_t, std::uint32_t, std::uint16_t) { return CAL_FAILED; }
