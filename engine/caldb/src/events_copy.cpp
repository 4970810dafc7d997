// Instance copies: an occurrence copied as a new event or as a further
// instance of its own event.
#include "caldb/eventdelete.h"

#include "caldb/status.h"

MV_Status db_EvInstCopy(SessionContext&, std::uint32_t, kalvor::XInstanceId* out, kalvor::XInstanceId,
                        std::uint32_t) {
  *out = {};
  return CAL_FAILED;
}
MV_Status CanCopyInstance(SessionContext&, kalvor::XInstanceId, kalvor::XEventId, kalvor::EventRec*,
                          kalvor::InstanceRec*, kalvor::EventRec*) {
  return CAL_FAILED;
}
MV_Status CreateEventFromInstance(SessionContext&, kalvor::XInstanceId* out, kalvor::XInstanceId, std::uint32_t,
                                  std::uint32_t, std::uint32_t, bool) {
  *out = {};
  return CAL_FAILED;
}
MV_Status IntoEventCopyInstance(SessionContext&, kalvor::XInstanceId* target, kalvor::XInstanceId, std::uint32_t,
                                bool) {
  *target = {};
  return CAL_FAILED;
}
