// The request pipeline's one handler form: every code the table serves is
// served by an operation over an Exchange, and nothing else can be bound to a
// row (scripts/check-pipeline keeps the handler files off the transport).
#include <cstdint>
#include <type_traits>

#include <gtest/gtest.h>

#include "session_internal.h"

namespace {

// A row's handler can only be made from the one form (or left empty).
static_assert(std::is_constructible_v<Handler, RequestForm>);
static_assert(std::is_constructible_v<Handler, std::nullptr_t>);
static_assert(!std::is_constructible_v<Handler, MV_Status (*)(TrHandle)>,
              "a handler on the transport cannot be bound to a row");

TEST(Pipeline, EveryServedCodeIsServedByTheOneForm) {
  int served = 0;
  for (std::uint32_t code = 0; code < 0x10000; ++code) {
    SCOPED_TRACE(code);
    const Request* row = RequestFind(code);
    if (row == nullptr || row->handler == nullptr) continue;
    ++served;
    EXPECT_TRUE(row->handler.OneForm());
  }
  EXPECT_GT(served, 0);
}

}  // namespace
