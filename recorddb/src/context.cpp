// The per-thread table of tasks and the current task.
#include "context.h"

#include <algorithm>

namespace rdb {

namespace {

thread_local EngineThread t_engine;

}  // namespace

EngineThread::~EngineThread() {
  // Tasks a thread left open end with it; their files close with their
  // handles in the file layer's table.
  for (TASK_CONTEXT* ctx : tasks) delete ctx;
  for (CACHE_BLOCK* block : cache_blocks) delete block;
}

EngineThread& engine_thread() { return t_engine; }

bool task_of_thread(const EngineThread& th, const TASK_CONTEXT* ctx) {
  return std::find(th.tasks.begin(), th.tasks.end(), ctx) != th.tasks.end();
}

[[nodiscard]] DB_STATUS task_switch(TASK_CONTEXT* ctx) {
  EngineThread& th = t_engine;
  if (ctx == nullptr || !task_of_thread(th, ctx)) return DBE_BAD_TASK;
  if (th.current == ctx) return 0;
  set_current_task(th, ctx);
  th.current_handle.context = ctx;
  return 0;
}

DB_STATUS before_data_write(TASK_CONTEXT* ctx) {
  if (!ctx->window_open) return 0;
  // Closed once: writes the close itself leads to (a dead user's log
  // replayed while it waits) do not close it again.
  ctx->window_open = false;
  return ctx->close_window != nullptr ? ctx->close_window() : 0;
}

}  // namespace rdb
