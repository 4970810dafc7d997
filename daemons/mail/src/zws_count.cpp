// The main loop's counting and the classes of a TCP attempt's status: pure
// functions, so that the loop's arithmetic can be checked without engines.
#include <algorithm>

#include "caldb/status.h"
#include "zws/zws.h"

namespace {

constexpr int kMailWaitStep = 600;
constexpr int kAddressWaitMax = 1200;

}  // namespace

void ZwsCountProcessed(ZwsLoopCount* count, int max) {
  if (!count->lastProcessed) {
    count->lastProcessed = true;
    return;
  }
  ++count->value;
  if (count->value == max + 1) count->value = max;
}

void ZwsCountEmpty(ZwsLoopCount* count, int min) {
  if (!count->lastProcessed) {
    --count->value;
    if (count->value <= 0) count->value = min;
  }
  count->lastProcessed = false;
}

int ZwsNextMailWait(int wait, int maxmailsleep) { return std::min(wait + kMailWaitStep, maxmailsleep); }

int ZwsNextAddressWait(int wait) { return std::min(wait + kMailWaitStep, kAddressWaitMax); }

void NextLocalNode(std::uint32_t* index, std::uint32_t count) {
  if (count <= 1) return;
  *index = *index + 1 >= count ? 0 : *index + 1;
}

ZwsTcpClass ZwsTcpClassOf(MV_Status st) {
  switch (st) {
    case 0: return ZwsTcpClass::kSuccess;
    case CAL_RN_NO_FREE_CONNECTION:
    case CAL_RN_QUEUED: return ZwsTcpClass::kRetry;
    case CAL_ITEM_NOT_FOUND:
    case CAL_BAD_REPLACEMENT:
    case CAL_EVENT_NOT_FOUND:
    case CAL_INSTANCE_NOT_FOUND:
    case CAL_ATTENDEE_NOT_FOUND:
    case CAL_SECURITY_NOT_FOUND:
    case CAL_NODE_NOT_FOUND:
    case CAL_NOT_NEWER:
    case CAL_NOT_APPLICABLE:
    case CAL_RN_NOT_CONCERNED:
    case CAL_RN_RECORD_MISSING:
    case CAL_RN_NO_SYNCHKEY:
    case CAL_RN_GRANTOR_NOT_LOCAL:
    case CAL_RN_GRANTEE_NOT_DESTINATION:
    case CAL_RN_REQUEST_WITHDRAWN: return ZwsTcpClass::kDelete;
    case KAL_ENG_SNC_NOT_RUNNING:
    case CAL_RN_REMOTE_FAILED:
    case CAL_RN_HOST_UNKNOWN:
    case CAL_RN_SERVICE_UNKNOWN:
    case CAL_RN_ACCESS_STATE:
    case CAL_RN_SERVICE_NOT_CONFIGURED:
    case CAL_RN_VERSION_REFUSED:
    case CAL_RN_NODE_UNKNOWN:
    case CAL_RN_NO_POOL_CONNECTION:
    case CAL_RN_CONNECTION_FAILED: return ZwsTcpClass::kCannotService;
    case CAL_RQ_ACCESS_METHOD: return ZwsTcpClass::kAccessChanged;
    default: return ZwsTcpClass::kOther;
  }
}
