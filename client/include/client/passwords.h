// Item passwords: changing, checking and clearing them, whether an item
// needs one, and whether the system operator may change it. The engine
// keeps the rules; passwords are sent as texts and never logged.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "client/baseaccess.h"
#include "client/ids.h"

[[nodiscard]] MV_Status ItemPassWordChange(BaseAccess* ba, std::uint32_t mode, const XItemId* item,
                                           const char* oldPassword, const char* newPassword);
[[nodiscard]] MV_Status ItemPassWordValid(BaseAccess* ba, std::uint32_t mode, const XItemId* item,
                                          const char* password, std::uint8_t* valid);
[[nodiscard]] MV_Status ItemPassWordRequired(BaseAccess* ba, std::uint32_t mode, const XItemId* item,
                                             std::uint8_t* required);
[[nodiscard]] MV_Status ItemPassWordSetNotRequired(BaseAccess* ba, std::uint32_t mode, const XItemId* item,
                                                   const char* password);
[[nodiscard]] MV_Status ItemPassWordChgSysopCanSet(BaseAccess* ba, std::uint32_t mode, const XItemId* item,
                                                   const char* password, std::uint8_t mayChange);
[[nodiscard]] MV_Status ItemPassWordChgSysopCanGet(BaseAccess* ba, std::uint32_t mode, const XItemId* item,
                                                   std::uint8_t* mayChange);
[[nodiscard]] MV_Status ItemPassWordSet(BaseAccess* ba, std::uint32_t mode, const XItemId* item,
                                        const char* newPassword);
