// Tasks of the record database engine: creating and closing them, their
// cache blocks, and the call frame every engine call runs in.
//
// The frame makes the call's task current for the layers below (context.h)
// and selects its database. Contexts and cache blocks are owned by the
// thread's tables and freed by dt_closetask; nothing here blocks.
#pragma once

#include <cstdint>
#include <new>

#include "context.h"
#include "recorddb/db.h"

namespace rdb {

// Fills a context with its defaults.
void context_init(TASK_CONTEXT& ctx);

// Special database numbers of the frame.
inline constexpr std::int32_t kNoDatabase = -3;

[[nodiscard]] DB_STATUS api_enter(std::int32_t dbn, TASK_HANDLE* task);
void api_exit();
// Reports -904 for an allocation that failed inside a frame (api_call).
[[nodiscard]] DB_STATUS api_out_of_memory(const char* module, int line);

// The frame of one engine call: entered by the constructor, left by the
// destructor when the entry succeeded.
class ApiFrame {
 public:
  ApiFrame(TASK_HANDLE* task, std::int32_t dbn) : status_(api_enter(dbn, task)) {}
  ~ApiFrame() {
    if (status_ == 0) api_exit();
  }
  ApiFrame(const ApiFrame&) = delete;
  ApiFrame& operator=(const ApiFrame&) = delete;
  DB_STATUS status() const { return status_; }
  bool ok() const { return status_ == 0; }

 private:
  DB_STATUS status_;
};

// Runs one engine call in its frame and returns its status. This is the one
// place where an allocation failure is caught: a std::bad_alloc from any layer
// below ends the call with -904 "out of memory", reported once here with the
// calling function and line. Layers catch it themselves only where they have
// something to undo or a caller that rolls back on the status. (The place
// comes from the compilers' builtins: std::source_location is not there for
// every compiler the tree is checked with.)
template <class Body>
[[nodiscard]] DB_STATUS api_call(TASK_HANDLE* task, std::int32_t dbn, Body&& body,
                                 const char* caller = __builtin_FUNCTION(), int line = __builtin_LINE()) {
  ApiFrame frame(task, dbn);
  if (!frame.ok()) return frame.status();
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return api_out_of_memory(caller, line);
  }
}

// A new cache block for the task (no open database, else -48).
[[nodiscard]] DB_STATUS task_new_cache(TASK_CONTEXT* ctx, bool shareable);
void task_drop_cache(TASK_CONTEXT* ctx);

// ------------------------------------------------------- memory utilities

bool chain_access(BLOCK_CHAIN& chain);
void* chain_first(BLOCK_CHAIN& chain);
void* chain_next(BLOCK_CHAIN& chain);
[[nodiscard]] DB_STATUS chain_append(BLOCK_CHAIN& chain, void* data);
[[nodiscard]] DB_STATUS chain_prepend(BLOCK_CHAIN& chain, void* data);
void chain_free(BLOCK_CHAIN& chain);
void chain_end_access(BLOCK_CHAIN& chain);

}  // namespace rdb
