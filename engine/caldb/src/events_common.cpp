#include "caldb/events.h"

#include "caldb/status.h"

using namespace kalvor;

RemoteNodeCollector::~RemoteNodeCollector() { Clear(); }

void RemoteNodeCollector::Clear() {
  if (nodes != nullptr) {
    (void)MV_ListDestroy(&nodes);  // a list of plain ids: destroying it cannot fail
    nodes = nullptr;
  }
}

std::uint32_t RemoteNodeCollector::NodeCount() const {
  std::uint32_t count = 0;
  if (nodes != nullptr && MV_ListGetElemNum(nodes, &count) != 0) return 0;
  return count;
}

MV_Status AddNodeIdIfRemote(RemoteNodeCollector&, std::uint16_t) { return CAL_FAILED; }

MV_Status InstanceListCheck(std::uint16_t, MV_ListHandle, const EventRec&) { return CAL_FAILED; }

MV_Status AttendeeListCheck(SessionContext&, const EventRec&, std::uint32_t, MV_ListHandle, XItemId, std::uint8_t,
                            RemoteNodeCollector&, std::uint16_t) {
  return CAL_FAILED;
}

MV_Status InstanceAdd(SessionContext&, const EventRec&, InstanceRec&, MV_ListHandle) { return CAL_FAILED; }

MV_Status NextInstanceIdGet(SessionContext&, XEventId, std::uint16_t* instanceId) {
  *instanceId = 0;
  return CAL_FAILED;
}

MV_Status ListOfAttendeesGet(SessionContext&, XInstanceId, MV_ListHandle* list, std::uint32_t* count) {
  *list = nullptr;
  *count = 0;
  return CAL_FAILED;
}

MV_Status XItemIdAttending(SessionContext&, XInstanceId, XItemId, bool* attends) {
  *attends = false;
  return CAL_FAILED;
}

MV_Status AttendeeListForLocalsBuild(SessionContext&, MV_ListHandle, std::uint32_t* count) {
  *count = 0;
  return CAL_FAILED;
}

MV_Status XItemIdListForAllBuild(SessionContext&, MV_ListHandle) { return CAL_FAILED; }
