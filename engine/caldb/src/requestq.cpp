#include "caldb/requestq.h"

#include "caldb/status.h"

using namespace kalvor;

MV_Status EnQueueRequest(SessionContext&, std::uint32_t, std::uint16_t, const RequestRec&, std::uint32_t* requestId) {
  *requestId = 0;
  return CAL_FAILED;
}
MV_Status EnQueueRequestList(SessionContext&, std::uint32_t, MV_ListHandle, const RequestRec&,
                             MV_ListHandle* requestIds) {
  *requestIds = nullptr;
  return CAL_FAILED;
}
MV_Status EnQueueForDelRequestList(SessionContext&, std::span<const std::span<const std::byte>>, MV_ListHandle,
                                   const RequestRec&, MV_ListHandle* requestIds) {
  *requestIds = nullptr;
  return CAL_FAILED;
}
MV_Status SetLastTime(SessionContext&, std::uint32_t) { return CAL_FAILED; }
void OperationLastTime(SessionContext&, const char*) {}
MV_Status db_RequestCreate(SessionContext&, std::uint32_t, const RequestRec&, std::uint32_t* requestId) {
  *requestId = 0;
  return CAL_FAILED;
}
MV_Status db_RequestWrite(SessionContext&, std::uint32_t, const RequestRec&) { return CAL_FAILED; }
MV_Status db_RequestDeleteById(SessionContext&, std::uint32_t, std::uint32_t) { return CAL_FAILED; }
MV_Status db_RequestGetById(SessionContext&, std::uint32_t, std::uint32_t, RequestRec* rec) {
  *rec = RequestRec{};
  return CAL_FAILED;
}
MV_Status db_RequestSelect(SessionContext&, std::uint32_t, const RequestSearch&, RequestSelection* out) {
  *out = RequestSelection{};
  return CAL_FAILED;
}
MV_Status db_RequestEnum(SessionContext&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                         MV_ListHandle, std::uint32_t* count, bool* ended) {
  *count = 0;
  *ended = false;
  return CAL_FAILED;
}
MV_Status db_RequestSelectAgendaOfItem(SessionContext&, std::uint32_t, std::uint32_t, std::uint32_t, XItemId,
                                       std::uint32_t* setId, std::uint32_t* count) {
  *setId = 0;
  *count = 0;
  return CAL_FAILED;
}
MV_Status db_NextUnServicedRequestIdGet(SessionContext&, std::uint32_t, std::uint32_t* requestId) {
  *requestId = 0;
  return CAL_FAILED;
}
MV_Status db_MailMessagePost(SessionContext&, std::uint32_t, std::uint32_t, const char*, const char*, MV_ListHandle,
                             std::uint32_t, std::uint32_t* requestId) {
  *requestId = 0;
  return CAL_FAILED;
}
MV_Status db_StreamIdByRequestIdGet(SessionContext&, std::uint32_t, std::uint32_t, XItemId* item,
                                    std::uint32_t* streamId) {
  *item = XItemId{};
  *streamId = 0;
  return CAL_FAILED;
}
MV_Status db_RemoteNodeItemsReq(SessionContext&, std::uint32_t, std::uint16_t, std::uint32_t* requestId) {
  *requestId = 0;
  return CAL_FAILED;
}
MV_Status db_RemoteNodeItemDelReq(SessionContext&, std::uint32_t, std::uint16_t, XItemId, std::uint32_t* requestId) {
  *requestId = 0;
  return CAL_FAILED;
}
MV_Status db_ItemAgendaGet(SessionContext&, std::uint32_t, XItemId, std::uint32_t, std::uint32_t,
                           std::uint32_t* requestId) {
  *requestId = 0;
  return CAL_FAILED;
}
