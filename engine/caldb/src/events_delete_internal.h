// What the deletion and copy operations share inside the layer.
#pragma once

#include "caldb/context.h"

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
