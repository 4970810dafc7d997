// Attendance selections and their pages: the engine selects the
// attendances of given items in a time window, by reminder time or of
// given instances into a result set; the client pages through it, asking
// for the events, instances and attendances of each page.
//
// Ownership: lists a page call creates (its place held null) belong to the
// caller. Blocking: each call waits for the engine's answer.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "client/baseaccess.h"
#include "client/ids.h"

// items: ids XItemId, data not sent; null sends no ids.
[[nodiscard]] MV_Status AttendSelect(BaseAccess* ba, std::uint32_t mode, std::uint32_t v1, std::uint32_t v2,
                                     std::uint32_t v3, std::uint32_t start, std::uint32_t end, MV_ListHandle items,
                                     std::uint32_t* setId, std::uint32_t* count);
[[nodiscard]] MV_Status do_AttendSelect(TrHandle trh, std::uint32_t mode, std::uint32_t v1, std::uint32_t v2,
                                        std::uint32_t v3, std::uint32_t start, std::uint32_t end,
                                        MV_ListHandle items, std::uint32_t* setId, std::uint32_t* count);
// The window of the selection and the window of the reminders (times 1 to
// 4), the two node ids and a limit; the flag tells whether the limit was met.
struct KalAttendSelectExt {
  std::uint32_t mode = 0;
  std::uint32_t v1 = 0, v2 = 0, v3 = 0;
  std::uint16_t nodeA = 0, nodeB = 0;
  std::uint32_t time[4] = {};
  std::uint32_t value = 0;
};
[[nodiscard]] MV_Status AttendSelectExt(BaseAccess* ba, std::uint32_t mode, std::uint32_t v1, std::uint32_t v2,
                                        std::uint32_t v3, std::uint16_t nodeB, std::uint16_t nodeA,
                                        std::uint32_t t1, std::uint32_t t2, std::uint32_t t3, std::uint32_t t4,
                                        MV_ListHandle items, std::uint32_t value, std::uint32_t* setId,
                                        std::uint32_t* count, std::uint8_t* flag);
[[nodiscard]] MV_Status do_AttendSelectExt(TrHandle trh, const KalAttendSelectExt& request, MV_ListHandle items,
                                           std::uint32_t* setId, std::uint32_t* count, std::uint8_t* flag);
[[nodiscard]] MV_Status AttendSelectByReminders(BaseAccess* ba, std::uint32_t mode, std::uint32_t v1,
                                                std::uint32_t v2, std::uint32_t v3, std::uint32_t t1,
                                                std::uint32_t t2, std::uint32_t t3, std::uint32_t t4,
                                                MV_ListHandle items, std::uint32_t* setId, std::uint32_t* count);
// instances: ids XInstanceId (must not be empty); null sends no ids.
[[nodiscard]] MV_Status AttendSelectForEvInst(BaseAccess* ba, std::uint32_t mode, MV_ListHandle instances,
                                              std::uint32_t v1, std::uint32_t v2, std::uint32_t* setId,
                                              std::uint32_t* count);
// A part is asked for when its place is given. On CAL_RD_PAGE_TOO_SMALL (the page is too
// small) *minVol gets the size needed and every wanted list is gone.
[[nodiscard]] MV_Status AttendEnum(BaseAccess* ba, std::uint32_t step, std::uint32_t mode, std::uint32_t setId,
                                   std::uint32_t pageSize, MV_ListHandle* events, MV_ListHandle* instances,
                                   MV_ListHandle* attendances, std::uint8_t* end);
[[nodiscard]] MV_Status do_AttendEnum(TrHandle trh, std::uint32_t step, std::uint32_t mode, std::uint32_t setId,
                                      std::uint32_t pageSize, MV_ListHandle* events, MV_ListHandle* instances,
                                      MV_ListHandle* attendances, std::uint8_t* end, std::uint32_t* minVol);
