#include "caldb/events.h"

#include "caldb/status.h"

using namespace kalvor;

MV_Status db_EventCreate(SessionContext&, std::uint32_t, std::uint16_t, EventRec*, std::uint32_t, MV_ListHandle,
                         std::uint16_t, MV_ListHandle, std::uint32_t, std::uint32_t, XEventId* newId) {
  *newId = {};
  return CAL_FAILED;
}

MV_Status EventConstruct(SessionContext&, EventRec&, std::uint32_t, MV_ListHandle, std::uint16_t, MV_ListHandle,
                         RemoteNodeCollector&) {
  return CAL_FAILED;
}
