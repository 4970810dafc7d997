#include "server/zvx_service.h"

// Bodies follow.
MV_Status SetServiceRunningStatus(std::int32_t, std::uint32_t) { return 0; }
