// What the event change, deletion and copy operations share inside the layer.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "caldb/context.h"
#include "schema/records.h"

struct RemoteNodeCollector;

// Ends an operation, whatever its result, by telling an active item
// enumeration of the session that another operation ran in between.
class EnumerationTouch {
 public:
  explicit EnumerationTouch(SessionContext& ctx) : ctx_(ctx) {}
  ~EnumerationTouch() {
    if (ctx_.enumeration.word != 0) ctx_.enumeration.byte = 1;
  }
  EnumerationTouch(const EnumerationTouch&) = delete;
  EnumerationTouch& operator=(const EnumerationTouch&) = delete;

 private:
  SessionContext& ctx_;
};

// Queues `templ` as a request of kind `code` to every node of the collector;
// none when it is empty.
[[nodiscard]] MV_Status QueueToCollectedNodes(SessionContext& ctx, std::uint32_t code,
                                              const RemoteNodeCollector& collector,
                                              const kalvor::RequestRec& templ);
