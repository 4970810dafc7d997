/*
 * Keeps the client's own table of status texts and describes a status by handing MV_StatusDescribe
 * the caller's extra texts first, then this table and the three others.
 */
#include "client/status_text.h"

#include "client/status.h"
#include "protocol/status_text.h"

namespace {

constexpr MV_StatusText kTexts[] = {
#include "protocol/kal_library_status_texts.inc"
};

}  // namespace

std::span<const MV_StatusText> KalClientStatusTexts() { return kTexts; }

std::string KalStatusText(MV_Status st, std::span<const MV_StatusText> more) {
  return MV_StatusDescribe(st, {more, KalClientStatusTexts(), EngStatusTexts(), TrStatusTexts(),
                                MV_BaseStatusTexts()});
}
