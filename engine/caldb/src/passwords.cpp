#include "caldb/passwords.h"

#include "caldb/status.h"

std::uint32_t PassWordCheckValueGet(const char* /*password*/) { return 0; }

bool PassWordCompare(const SessionContext& /*ctx*/, const char* /*given*/, const std::uint8_t* /*stored*/) {
  return false;
}

MV_Status PassWordEnCrypt(std::optional<std::string>* out, const char* /*text*/, std::uint32_t /*sessionId*/) {
  out->reset();
  return CAL_FAILED;
}

std::string PassWordScramble(std::string_view /*password*/, std::uint32_t /*sessionId*/) { return {}; }

MV_Status db_ItemPassWordChange(SessionContext& /*ctx*/, std::uint32_t /*mode*/, kalvor::XItemId /*item*/,
                                const char* /*oldPassWord*/, const char* /*newPassWord*/) {
  return CAL_FAILED;
}
MV_Status db_ItemPassWordValid(SessionContext& /*ctx*/, std::uint32_t /*mode*/, kalvor::XItemId /*item*/,
                               const char* /*passWord*/, std::uint8_t* valid) {
  *valid = 0;
  return CAL_FAILED;
}
MV_Status db_ItemPassWordRequired(SessionContext& /*ctx*/, std::uint32_t /*mode*/, kalvor::XItemId /*item*/,
                                  std::uint8_t* required) {
  *required = 0;
  return CAL_FAILED;
}
MV_Status db_ItemPassWordSetNotRequired(SessionContext& /*ctx*/, std::uint32_t /*mode*/, kalvor::XItemId /*item*/,
                                        const char* /*passWord*/) {
  return CAL_FAILED;
}
MV_Status db_ItemPassWordChgSysopCanSet(SessionContext& /*ctx*/, std::uint32_t /*mode*/, kalvor::XItemId /*item*/,
                                        const char* /*passWord*/, std::uint32_t /*value*/) {
  return CAL_FAILED;
}
MV_Status db_ItemPassWordChgSysopCanGet(SessionContext& /*ctx*/, std::uint32_t /*mode*/, kalvor::XItemId /*item*/,
                                        std::uint8_t* value) {
  *value = 0;
  return CAL_FAILED;
}
MV_Status db_ZWPassWordGet(SessionContext& /*ctx*/, std::uint32_t /*mode*/, std::uint8_t* /*passWord*/) {
  return CAL_FAILED;
}

void ItemPassWordBlank(kalvor::ItemRec& rec) {
  for (std::uint8_t& b : rec.PassWord) b = 0;
}
