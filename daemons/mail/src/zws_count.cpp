// The main loop's counting and the classes of a TCP attempt's status: pure
// functions, so that the loop's arithmetic can be checked without engines.
#include <algorithm>
#include <iterator>

#include "caldb/status.h"
#include "zws/zws.h"

namespace {

// Seconds, like the two waits it is added to: each call adds 600, and the address wait stops
// growing at 1200.
constexpr int kMailWaitStep = 600;
constexpr int kAddressWaitMax = 1200;

}  // namespace

// The first hit after an empty answer only sets the flag; growth starts with the second hit in a
// row. With max 50, a count of 50 becomes 51 and is set back to 50. The equality test holds the
// ceiling as long as value starts at or below max.
void ZwsCountProcessed(ZwsLoopCount* count, int max) {
  if (!count->lastProcessed) {
    count->lastProcessed = true;
    return;
  }
  ++count->value;
  if (count->value == max + 1) count->value = max;
}

// The mirror of ZwsCountProcessed: one empty answer only clears the flag, the next lowers the
// count. With min 1, a count of 1 drops to 0 and is set back to 1, so the loop bound stays
// positive.
void ZwsCountEmpty(ZwsLoopCount* count, int min) {
  if (!count->lastProcessed) {
    --count->value;
    if (count->value <= 0) count->value = min;
  }
  count->lastProcessed = false;
}

// Starting at 300 with a cap of 1800, the waits run 300, 900, 1500, 1800.
int ZwsNextMailWait(int wait, int maxmailsleep) { return std::min(wait + kMailWaitStep, maxmailsleep); }

int ZwsNextAddressWait(int wait) { return std::min(wait + kMailWaitStep, kAddressWaitMax); }

// With three nodes the index runs 0, 1, 2, 0; with none or one it stays as it is.
void NextLocalNode(std::uint32_t* index, std::uint32_t count) {
  if (count <= 1) return;
  *index = *index + 1 >= count ? 0 : *index + 1;
}

// The lists are searched in the order below and the first match wins; a status found nowhere ends
// as kOther.
ZwsTcpClass ZwsTcpClassOf(MV_Status st) {
  static constexpr MV_Status kRetry[] = {CAL_RN_NO_FREE_CONNECTION, CAL_RN_QUEUED};
  static constexpr MV_Status kDelete[] = {CAL_ITEM_NOT_FOUND,       CAL_BAD_REPLACEMENT,
                                          CAL_EVENT_NOT_FOUND,      CAL_INSTANCE_NOT_FOUND,
                                          CAL_ATTENDEE_NOT_FOUND,   CAL_SECURITY_NOT_FOUND,
                                          CAL_NODE_NOT_FOUND,       CAL_NOT_NEWER,
                                          CAL_NOT_APPLICABLE,       CAL_RN_NOT_CONCERNED,
                                          CAL_RN_RECORD_MISSING,    CAL_RN_NO_SYNCHKEY,
                                          CAL_RN_GRANTOR_NOT_LOCAL, CAL_RN_GRANTEE_NOT_DESTINATION,
                                          CAL_RN_REQUEST_WITHDRAWN};
  static constexpr MV_Status kCannotService[] = {KAL_ENG_SNC_NOT_RUNNING,   CAL_RN_REMOTE_FAILED,
                                                 CAL_RN_HOST_UNKNOWN,       CAL_RN_SERVICE_UNKNOWN,
                                                 CAL_RN_ACCESS_STATE,       CAL_RN_SERVICE_NOT_CONFIGURED,
                                                 CAL_RN_VERSION_REFUSED,    CAL_RN_NODE_UNKNOWN,
                                                 CAL_RN_NO_POOL_CONNECTION, CAL_RN_CONNECTION_FAILED};
  const auto in = [st](const auto& list) {
    return std::find(std::begin(list), std::end(list), st) != std::end(list);
  };
  if (st == 0) return ZwsTcpClass::kSuccess;
  if (in(kRetry)) return ZwsTcpClass::kRetry;
  if (in(kDelete)) return ZwsTcpClass::kDelete;
  if (in(kCannotService)) return ZwsTcpClass::kCannotService;
  if (st == CAL_RQ_ACCESS_METHOD) return ZwsTcpClass::kAccessChanged;
  return ZwsTcpClass::kOther;
}
