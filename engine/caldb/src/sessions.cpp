#include "caldb/sessions.h"

#include <atomic>

#include "caldb/status.h"

std::uint32_t SessionDirIdNext() {
  static std::atomic<std::uint32_t> next{0};
  return ++next;
}
std::string SessionDirPath(const SessionContext& /*ctx*/) { return {}; }
MV_Status SessionDirPrepare(const SessionContext& /*ctx*/) { return CAL_FAILED; }
void SessionDirRemove(const SessionContext& /*ctx*/) {}

DB_STATUS zvx_d_open(TASK_HANDLE* /*task*/, const DbOpenParams& /*params*/) { return -1; }
DB_STATUS zvx_d_close(TASK_HANDLE* /*task*/) { return -1; }

MV_Status db_SchedBaseOpen(SessionContext& /*ctx*/, std::uint32_t /*mode*/, std::uint16_t* nodeId) {
  *nodeId = 0;
  return CAL_FAILED;
}
MV_Status db_SchedBaseClose(SessionContext& /*ctx*/) { return CAL_FAILED; }
MV_Status db_SchedBaseOpenForItem(SessionContext& /*ctx*/, kalvor::XItemId /*item*/, const char* /*passWord*/,
                                  std::uint32_t /*flags*/) {
  return CAL_FAILED;
}
MV_Status db_WorkOnBehalfOf(SessionContext& /*ctx*/, std::uint32_t /*mode*/, kalvor::XItemId /*item*/) {
  return CAL_FAILED;
}
MV_Status db_SessionsInfoGet(SessionContext& /*ctx*/, std::uint32_t /*mode*/, MV_ListHandle /*list*/,
                             std::uint32_t* count) {
  *count = 0;
  return CAL_FAILED;
}
MV_Status db_TimeZoneForItemGet(SessionContext& /*ctx*/, std::uint32_t /*mode*/, kalvor::XItemId /*item*/,
                                char* /*nodeZone*/, char* /*itemZone*/) {
  return CAL_FAILED;
}
MV_Status SecurityCacheInit(SessionContext& /*ctx*/) { return CAL_FAILED; }
MV_Status SecurityCacheRefresh(SessionContext& /*ctx*/) { return CAL_FAILED; }
MV_Status FreeSessionRecord(SessionContext& /*ctx*/, std::uint32_t /*sessionId*/) { return CAL_FAILED; }
MV_Status SessionGetBySessionId(SessionContext& /*ctx*/, std::uint32_t /*sessionId*/, kalvor::SessionRec* /*rec*/) {
  return CAL_FAILED;
}
MV_Status SessionReadRec(SessionContext& /*ctx*/, kalvor::SessionRec* /*rec*/) { return CAL_FAILED; }
MV_Status SessionWriteRec(SessionContext& /*ctx*/, const kalvor::SessionRec* /*rec*/) { return CAL_FAILED; }
MV_Status ClientAddressTextGet(const SessionContext& /*ctx*/, std::string* /*hostName*/, std::string* /*dotted*/) {
  return CAL_FAILED;
}
