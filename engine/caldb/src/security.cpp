// The db_ operations on security records.
#include "caldb/security.h"

#include "caldb/status.h"

using namespace kalvor;

MV_Status db_SecurityCreate(SessionContext& /*ctx*/, std::uint32_t /*mode*/, const SecurityRec& /*rec*/) {
  return CAL_FAILED;
}

MV_Status db_SecurityGetByKey(SessionContext& /*ctx*/, std::uint32_t /*mode*/, const SecurityKey& /*key*/,
                              SecurityRec* rec) {
  *rec = SecurityRec{};
  return CAL_FAILED;
}

MV_Status db_SecurityUpdate(SessionContext& /*ctx*/, std::uint32_t /*mode*/, const SecurityRec& /*rec*/) {
  return CAL_FAILED;
}

MV_Status db_SecurityDeleteByKey(SessionContext& /*ctx*/, std::uint32_t /*mode*/, const SecurityKey& /*key*/) {
  return CAL_FAILED;
}

MV_Status db_SecuritySelectForGrantor(SessionContext& /*ctx*/, std::uint32_t /*mode*/, std::uint32_t /*include*/,
                                      std::uint32_t /*exclude*/, XItemId /*grantor*/, std::uint32_t* setId,
                                      std::uint32_t* count) {
  *setId = 0;
  *count = 0;
  return CAL_FAILED;
}

MV_Status db_SecurityEnum(SessionContext& /*ctx*/, std::uint32_t /*enumType*/, std::uint32_t /*mode*/,
                          std::uint32_t /*setId*/, std::uint32_t /*maxCount*/, MV_ListHandle /*list*/,
                          std::uint32_t* count, bool* ended) {
  *count = 0;
  *ended = false;
  return CAL_FAILED;
}

MV_Status db_SecurityAddOrUpdate(SessionContext& /*ctx*/, std::uint32_t /*mode*/, const SecurityRec& /*rec*/,
                                 std::uint32_t /*changeTime*/) {
  return CAL_FAILED;
}

MV_Status db_SecurityDeleted(SessionContext& /*ctx*/, std::uint32_t /*mode*/, const SecurityKey& /*key*/) {
  return CAL_FAILED;
}

MV_Status db_SecuritySetForGroup(SessionContext& /*ctx*/, std::uint32_t /*mode*/, const SecurityRec& /*rec*/,
                                 XGroupId /*group*/) {
  return CAL_FAILED;
}
