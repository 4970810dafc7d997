// What a client says of itself stays the request layer's; the calendar layer
// gets the texts and the fact of an identification as plain values.
#include <gtest/gtest.h>

#include <cstring>

#include "requests/engine.h"

namespace {

TEST(ClientIdentity, TheSessionOwnsItAndTheContextCarriesItsTexts) {
  EngineSession s;
  EXPECT_FALSE(s.ctx.clientIdentified);
  auto* first = new ClientIdentity{"kaltest", "1.0", "A.01.01", "test"};
  ClientIdentityReplace(s, first);
  EXPECT_EQ(s.clientIdentity, first);
  EXPECT_TRUE(s.ctx.clientIdentified);
  EXPECT_STREQ(s.ctx.clientName, "kaltest");
  EXPECT_STREQ(s.ctx.clientVersion, "1.0");
  EXPECT_STREQ(s.ctx.clientKalapiVersion, "A.01.01");
  EXPECT_STREQ(s.ctx.clientOther, "test");
  // A second identification replaces every text, a shorter one included.
  ClientIdentityReplace(s, new ClientIdentity{"k", "", "", ""});
  EXPECT_STREQ(s.ctx.clientName, "k");
  EXPECT_STREQ(s.ctx.clientVersion, "");
  // Forgotten at the session's end: the calendar layer sees an unidentified
  // client again.
  ClientIdentityReplace(s, nullptr);
  EXPECT_EQ(s.clientIdentity, nullptr);
  EXPECT_FALSE(s.ctx.clientIdentified);
  EXPECT_STREQ(s.ctx.clientName, "");
  EXPECT_STREQ(s.ctx.clientOther, "");
}

}  // namespace
