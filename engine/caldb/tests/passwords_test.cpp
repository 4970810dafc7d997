// Item passwords: the check value, the transport scrambling both ways, the
// comparison, and the operations that test, change and clear an item's
// password and its flags.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "caldb/security.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "sess_fixture.h"
#include "signonguard_internal.h"
#include "passwords_internal.h"

namespace {

using namespace kalvor;
using namespace sesstest;

// Checks item passwords from the plain helpers up to the operations on an open base. The check
// value, the scrambling, the comparison and the failure delays are called directly, with no
// session opened. The PassWordOps tests each open one session, and there a change made in one step
// decides which password the next step has to give. Results are read as status codes, by testing
// passwords afterwards and by comparing log text, so the order of calls within a test matters.
TEST(PassWordCheckValue, LowByteIsAlwaysZeroAndClientsAgree) {
  // The longest text has 15 characters, as many as a 16-byte password field holds together with
  // its closing zero.
  for (const char* pw : {"", "a", "Secret", "x#y", "123456789012345"}) {
    const std::uint32_t v = PassWordCheckValueGet(pw);
    EXPECT_EQ(v & 0xFFu, 0u) << pw;
    EXPECT_NE(v, 0u) << pw;
  }
  // A null password counts as the empty one, while the case of the letters does change the value.
  EXPECT_EQ(PassWordCheckValueGet(nullptr), PassWordCheckValueGet(""));
  EXPECT_NE(PassWordCheckValueGet("Secret"), PassWordCheckValueGet("secret"));
}

TEST(PassWordTransport, ScrambledTextDecodesBack) {
  // Both directions must be given the same sid. The four bytes of 0x01020304 all differ, so a
  // disagreement between the directions about byte order would show, which 0 or 0xFFFFFFFF would
  // hide.
  for (const std::uint32_t sid : {0u, 1u, 0x01020304u, 0xFFFFFFFFu}) {
    for (const std::string pw : {"Secret", "", "##", "with space"}) {
      const std::string text = PassWordScramble(pw, sid);
      std::optional<std::string> out;
      ASSERT_EQ(PassWordEnCrypt(&out, text.c_str(), sid), 0u) << pw;
      // The empty password comes back as a value holding "", which keeps it apart from null text,
      // where no value is set.
      ASSERT_TRUE(out.has_value());
      EXPECT_EQ(*out, pw) << sid;
    }
  }
  // Every byte value survives, the escape and zero bytes included.
  std::string all;
  // Starts at 1 because a password ends at its first zero byte, so zero cannot be one of its
  // characters.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string text = PassWordScramble(all, 77);
  // The text is handed on through c_str() and would end early at a zero byte, so a byte that
  // scrambles to zero has to travel as an escape.
  EXPECT_EQ(text.find('\0'), std::string::npos);
  std::optional<std::string> out;
  ASSERT_EQ(PassWordEnCrypt(&out, text.c_str(), 77), 0u);
  EXPECT_EQ(*out, all);
}

TEST(PassWordTransport, EscapesAndNull) {
  struct Case {
    const char* text;
    MV_Status expected;
  };
  // "##" and "#0" are the accepted escapes, and "a##b#0c" holds both. "abc#" and "#" stop right
  // after the escape character, and "#x" follows it with something else.
  for (const Case& c : {Case{"abc#", CAL_BAD_PASSWORD_TEXT}, Case{"#x", CAL_BAD_PASSWORD_TEXT},
                        Case{"#", CAL_BAD_PASSWORD_TEXT}, Case{"a##b#0c", 0}}) {
    // Filled beforehand, so that a refused text is seen to clear the result and not merely to
    // leave it alone.
    std::optional<std::string> out = "left";
    EXPECT_EQ(PassWordEnCrypt(&out, c.text, 5), c.expected) << c.text;
    EXPECT_EQ(out.has_value(), c.expected == 0) << c.text;
  }
  std::optional<std::string> out = "left";
  EXPECT_EQ(PassWordEnCrypt(&out, nullptr, 5), 0u);
  EXPECT_FALSE(out.has_value());
}

TEST(PassWordCompare, CaseSettingAndLength) {
  CalOptions opts{};
  SessionContext ctx;
  ctx.options = &opts;
  std::uint8_t stored[16] = {'S', 'e', 'c', 'r', 'e', 't'};
  struct Case {
    std::uint8_t setting;
    const char* given;
    bool match;
  };
  // Setting 1 wants the same case and 2 ignores it, though under 2 the shorter "Secre" still
  // fails. Setting 3 refuses even the exact text, while 0 takes it.
  const Case cases[] = {{1, "Secret", true}, {1, "secret", false}, {2, "SECRET", true}, {2, "Secre", false},
                        {0, "Secret", true}, {3, "Secret", false}, {1, nullptr, false}};
  for (const Case& c : cases) {
    opts.passwordCompare = c.setting;
    EXPECT_EQ(PassWordCompare(ctx, c.given, stored), c.match)
        << int{c.setting} << " " << (c.given ? c.given : "null");
  }
  // A given password of 16 characters or more matches nothing, even a
  // stored one that fills the field.
  opts.passwordCompare = 1;
  const std::string full = "SecretSecretSecr";  // fills the field, no terminator
  // Overwrites the zeros after "Secret" too, so the field can no longer be read as a C string
  // without running past its end.
  std::copy(full.begin(), full.end(), stored);
  EXPECT_FALSE(PassWordCompare(ctx, "SecretSecretSecr", stored));
  std::uint8_t empty[16] = {};
  // Null stands for the empty password: it matches an empty field, though it failed against
  // "Secret" above.
  EXPECT_TRUE(PassWordCompare(ctx, nullptr, empty));
}

// The delay owed after the n-th wrong password in a row.
TEST(SignOnGuard, TheDelayGrowsBeyondTheFreeFailuresUpToItsLimit) {
  struct Case {
    SignOnGuardLimits limits;
    std::uint32_t failures;
    std::uint32_t delayMs;
  };
  const SignOnGuardLimits usual{3, 1000, 30000, 900};
  // Past the free failures the delay doubles. With 3 free and 1000 ms first, failure 8 owes 1000 *
  // 2^4 = 16000, and failure 9 would owe 32000 but is cut to 30000.
  const Case cases[] = {
      {usual, 0, 0},
      {usual, 1, 0},
      {usual, 3, 0},
      {usual, 4, 1000},
      {usual, 5, 2000},
      {usual, 8, 16000},
      {usual, 9, 30000},
      {usual, 4000000000u, 30000},      // no overflow however many
      {{0, 500, 800, 0}, 1, 500},       // no free failures
      {{0, 500, 800, 0}, 2, 800},       // cut at the limit
      {{2, 0, 30000, 900}, 50, 0},      // no first delay: no delays at all
      {{1, 5000, 2000, 900}, 2, 2000},  // a limit below the first delay wins
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FailureDelayMs(c.limits, c.failures), c.delayMs)
        << c.limits.freeFailures << "/" << c.limits.firstDelayMs << "/" << c.limits.maxDelayMs << " after "
        << c.failures;
  }
}

// A count goes on while failures follow each other within the forget time,
// and starts again after a longer pause; 0 forgets nothing.
TEST(SignOnGuard, CountsStartAgainAfterTheForgetTime) {
  struct Step {
    std::uint64_t atMs;
    std::uint32_t count;
  };
  // With 60 seconds, 61000 comes 59000 ms after 2000 and counts on to 3, while 121001 comes 60001
  // ms after 61000 and starts again at 1.
  const struct {
    std::uint32_t forgetSeconds;
    std::vector<Step> steps;
  } cases[] = {
      {60, {{1000, 1}, {2000, 2}, {61000, 3}, {121001, 1}, {121002, 2}}},
      {0, {{1000, 1}, {999999999, 2}}},
  };
  for (const auto& c : cases) {
    // Carries the count from step to step within a case; each case starts with a new one.
    FailureCount count;
    for (const Step& s : c.steps) EXPECT_EQ(FailureCountAdd(&count, s.atMs, c.forgetSeconds), s.count) << s.atMs;
  }
}

class PassWordOps : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    s_ = std::make_unique<Sess>(&opts_, &parms_, 501);
    ASSERT_EQ(s_->Open(), 0u);
    // Drops whatever opening the session wrote, so a test can compare a log with its own lines
    // alone.
    ClearLogs();
  }
  void TearDown() override {
    // The session was given the addresses of opts_ and parms_, so it goes before the base class
    // takes its part down.
    s_.reset();
    SessionTest::TearDown();
  }
  SessionContext& ctx() { return s_->ctx(); }
  // Needs an item signed on. A wrong text also adds a line to ops.log, which later log comparisons
  // must count in. The 9 is neither answer, so a result left unset would show.
  std::uint8_t Valid(XItemId item, const char* pw) {
    std::uint8_t valid = 9;
    EXPECT_EQ(db_ItemPassWordValid(ctx(), 0, item, pw, &valid), 0u);
    return valid;
  }
  // Works with nobody signed on too; the refusal test relies on that after signing off.
  std::uint8_t Required(XItemId item) {
    std::uint8_t required = 9;
    EXPECT_EQ(db_ItemPassWordRequired(ctx(), 0, item, &required), 0u);
    return required;
  }
  std::unique_ptr<Sess> s_;
};

TEST_F(PassWordOps, EveryOperationRefusesModeOneAndAClosedBase) {
  std::uint8_t byte = 9;
  std::uint8_t pw[16];
  // The loop further down picks 0, 1, 3 and 4 by position as operations that need a signed-on
  // item, so an entry added in the middle would shift them.
  const std::function<MV_Status(SessionContext&, std::uint32_t)> ops[] = {
      [](SessionContext& c, std::uint32_t m) { return db_ItemPassWordChange(c, m, kAnna, "Secret", "New"); },
      [&](SessionContext& c, std::uint32_t m) { return db_ItemPassWordValid(c, m, kAnna, "Secret", &byte); },
      [&](SessionContext& c, std::uint32_t m) { return db_ItemPassWordRequired(c, m, kAnna, &byte); },
      [](SessionContext& c, std::uint32_t m) { return db_ItemPassWordSetNotRequired(c, m, kAnna, "Secret"); },
      [](SessionContext& c, std::uint32_t m) { return db_ItemPassWordChgSysopCanSet(c, m, kAnna, "Secret", 0); },
      [&](SessionContext& c, std::uint32_t m) { return db_ItemPassWordChgSysopCanGet(c, m, kAnna, &byte); },
      [&](SessionContext& c, std::uint32_t m) { return db_ZWPassWordGet(c, m, pw); },
  };
  // With an item signed on and its right password given, mode 1 is the reason left for a refusal
  // on the open session.
  ASSERT_EQ(s_->SignOn(kAnna, "Secret"), 0u);
  SessionContext closed;
  for (std::size_t i = 0; i < std::size(ops); ++i) {
    EXPECT_EQ(ops[i](ctx(), 1), CAL_BAD_MODE) << i;
    EXPECT_EQ(ops[i](closed, 0), CAL_BASE_NOT_OPEN) << i;
  }
  // Signing on as {0, 0} leaves nobody signed on.
  ASSERT_EQ(s_->SignOn({0, 0}), 0u);
  for (std::size_t i : {0u, 1u, 3u, 4u}) EXPECT_EQ(ops[i](ctx(), 0), CAL_NOT_SIGNED_ON) << i;
  EXPECT_EQ(Required(kAnna), 1u) << "nothing changed";
  EXPECT_EQ(Log("ops.log"), "");
}

TEST_F(PassWordOps, ChangeFollowsTheOwnerGuard) {
  struct Case {
    const char* name;
    XItemId signOn;
    const char* signOnPassword;
    XItemId item;
    const char* oldPw;
    const char* newPw;
    MV_Status expected;
  };
  // The cases build on each other and must stay in this order. Bob signs on without a password
  // until the fourth case sets "BobPw", which the fifth and the last then need. Anna's password
  // goes from "Secret" to "Anna2" to "Anna3", the last step by SYSOP without the old one.
  const Case cases[] = {
      {"a wrong old password", kBob, nullptr, kAnna, "Wrong", "New", CAL_NO_RIGHT},
      {"a new password of 16 characters", kAnna, "Secret", kAnna, "Secret", "SixteenCharsLong",
       CAL_BAD_PASSWORD_TEXT},
      {"another item's password set on an item without one", kAnna, "Secret", kBob, "", "Lock", CAL_NO_RIGHT},
      {"the item itself sets one, any old text", kBob, nullptr, kBob, "anything", "BobPw", 0},
      {"the owner knows the old one", kBob, "BobPw", kAnna, "Secret", "Anna2", 0},
      {"SYSOP without the old one when allowed", {1, kNode}, nullptr, kAnna, "", "Anna3", 0},
      {"SYSOP with a wrong one when not allowed", {1, kNode}, nullptr, kLee, "Wrong", "Lee2", CAL_NO_RIGHT},
      {"SYSOP sets one on an item without one", {1, kNode}, nullptr, kRoom, "", "RoomPw", 0},
      {"missing item", kBob, "BobPw", {999, kNode}, "", "x", CAL_ITEM_NOT_FOUND},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(s_->SignOn(c.signOn, c.signOnPassword), 0u) << c.name;
    EXPECT_EQ(db_ItemPassWordChange(ctx(), 0, c.item, c.oldPw, c.newPw), c.expected) << c.name;
  }
  EXPECT_EQ(Valid(kAnna, "Anna3"), 1u);
  // This wrong text is itself logged and gives the third line expected below.
  EXPECT_EQ(Valid(kAnna, "Secret"), 0u);
  EXPECT_EQ(Valid(kBob, "BobPw"), 1u);
  EXPECT_EQ(Valid(kLee, "Other"), 1u) << "refused changes changed nothing";
  EXPECT_EQ(Valid(kRoom, "RoomPw"), 1u);
  EXPECT_EQ(Required(kRoom), 1u);
  // Only the wrong passwords are logged, without their text.
  const auto refused = [](const char* op, const char* item) {
    return kHead + "MORVISK ERRCODE Ox13209 -> " + op + ": refused for item " + item + " from 127.0.0.1\n";
  };
  // The first two lines come from the first case and from SYSOP's try on Lee. The refusal to set a
  // password on Bob, who had none, answers CAL_NO_RIGHT as well but leaves no line.
  EXPECT_EQ(Log("ops.log"), refused("db_ItemPassWordChange", "(7,300)") +
                                refused("db_ItemPassWordChange", "(7,303)") +
                                refused("db_ItemPassWordValid", "(7,300)"));
  EXPECT_EQ(AllLogs().find("Anna3"), std::string::npos);
  EXPECT_EQ(AllLogs().find("Secret"), std::string::npos);
}

TEST_F(PassWordOps, AnEmptyPasswordClearsTheNeedAndSignsOnWithout) {
  ASSERT_EQ(s_->SignOn(kAnna, "Secret"), 0u);
  ASSERT_EQ(db_ItemPassWordChange(ctx(), 0, kAnna, "Secret", ""), 0u);
  EXPECT_EQ(Required(kAnna), 0u);
  EXPECT_EQ(Valid(kAnna, "any text at all"), 1u);
  EXPECT_EQ(s_->SignOn(kAnna), 0u);
}

TEST_F(PassWordOps, NotRequiredAndTheSysopFlag) {
  ASSERT_EQ(s_->SignOn(kBob), 0u);
  std::uint8_t flag = 9;
  ASSERT_EQ(db_ItemPassWordChgSysopCanGet(ctx(), 0, kLee, &flag), 0u);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(db_ItemPassWordChgSysopCanSet(ctx(), 0, kLee, "Wrong", 1), CAL_NO_RIGHT);
  // Bob may set Lee's flag because he gives Lee's password. Of 0x101 only the low byte, 1, is
  // kept.
  ASSERT_EQ(db_ItemPassWordChgSysopCanSet(ctx(), 0, kLee, "Other", 0x101), 0u);
  ASSERT_EQ(db_ItemPassWordChgSysopCanGet(ctx(), 0, kLee, &flag), 0u);
  EXPECT_EQ(flag, 1u) << "the low byte";
  // Now SYSOP may clear it without knowing it.
  ASSERT_EQ(s_->SignOn({1, kNode}), 0u);
  EXPECT_EQ(db_ItemPassWordSetNotRequired(ctx(), 0, kLee, ""), 0u);
  EXPECT_EQ(Required(kLee), 0u);
  EXPECT_EQ(db_ItemPassWordSetNotRequired(ctx(), 0, {999, kNode}, ""), CAL_ITEM_NOT_FOUND);
  std::uint8_t valid = 9;
  EXPECT_EQ(db_ItemPassWordValid(ctx(), 0, {999, kNode}, "", &valid), CAL_ITEM_NOT_FOUND);
  // A missing item also turns the answer from 9 to 0, so a caller who overlooks the status does
  // not read it as valid.
  EXPECT_EQ(valid, 0u);
}

TEST_F(PassWordOps, ZwsopPasswordWithNobodySignedOn) {
  {
    SessionContext& c = ctx();
    ASSERT_EQ(s_->SignOn({1, kNode}), 0u);
    ASSERT_EQ(db_ItemPassWordChange(c, 0, {2, kNode}, "", "ZwPw"), 0u);
    ASSERT_EQ(s_->SignOn({0, 0}), 0u);
  }
  std::uint8_t pw[16];
  // Filled with a byte that is not zero, so the comparison of all 16 bytes also proves that the 12
  // after "ZwPw" were written as zeros.
  std::memset(pw, 0xEE, sizeof pw);
  ASSERT_EQ(db_ZWPassWordGet(ctx(), 0, pw), 0u);
  std::uint8_t expected[16] = {'Z', 'w', 'P', 'w'};
  EXPECT_EQ(std::memcmp(pw, expected, 16), 0);
}

}  // namespace
