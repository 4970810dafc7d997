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

// Deletes the event `stored` names, its instances gone already: its id goes
// back (local event) or its event stamp goes (another node's), then its
// attachment and comment streams are deleted with its owner as the deleter
// (one the store lacks is logged as "<op>: missing ... stream for event" and
// skipped). Failures are logged under the layer's log with `op`; an engine
// failure is `dbFailed`.
[[nodiscard]] MV_Status EventGone(SessionContext& ctx, const kalvor::EventRec& stored, std::uint16_t localNode,
                                  MV_Status dbFailed, const char* op);
