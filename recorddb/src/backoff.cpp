// Lock retry back-off over the task's factor and random source.
#include "backoff.h"

#include "pl/clock.h"
#include "pl/thread.h"
#include "context.h"

namespace rdb {

void backoff_adjust(bool success) {
  TASK_CONTEXT* ctx = cur();
  if (ctx == nullptr) return;
  if (success) {
    ctx->backoff *= 0.1;
    if (ctx->backoff < 0.005) ctx->backoff = 0.005;
  } else {
    ctx->backoff *= 1.3;
    if (ctx->backoff > 2.0) ctx->backoff = 2.0;
  }
}

void backoff_sleep() {
  TASK_CONTEXT* ctx = cur();
  const double factor = ctx ? ctx->backoff : 0.01;
  if (factor < 0.002) {
    wait_ms(1);
    return;
  }
  const std::uint32_t jitter = ctx ? static_cast<std::uint32_t>(ctx->rng() % 250) : 0;
  wait_ms(static_cast<std::uint32_t>(factor * 1000) + jitter);
}

void wait_ms(std::uint32_t ms) {
  // Waits on the clock rather than sleeping, so that with dbyield the
  // thread's tasks are switched back in every round.
  TASK_CONTEXT* ctx = cur();
  const std::uint64_t target = pl::tick_ms64() + ms;
  do {
    // A task of this thread: the switch cannot be refused.
    if (ctx && (ctx->options & OPT_DBYIELD)) (void)task_switch(ctx);
    pl::yield_now();
  } while (pl::tick_ms64() < target);
}

}  // namespace rdb
