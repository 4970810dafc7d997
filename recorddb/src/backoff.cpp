// Lock retry back-off over the task's factor and random source.
#include "backoff.h"

#include "pl/clock.h"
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
  // Sleeps rather than spinning, so that a long wait leaves the processor to
  // the holders it waits for; with dbyield it sleeps in 1 ms steps and the
  // thread's tasks are switched back in at every step.
  TASK_CONTEXT* ctx = cur();
  const bool yield = ctx && (ctx->options & OPT_DBYIELD);
  const std::uint64_t target = pl::tick_ms64() + ms;
  while (true) {
    // A task of this thread: the switch cannot be refused.
    if (yield) (void)task_switch(ctx);
    const std::uint64_t now = pl::tick_ms64();
    if (now >= target) break;
    pl::sleep_ms(yield ? 1 : static_cast<std::uint32_t>(target - now));
  }
}

}  // namespace rdb
