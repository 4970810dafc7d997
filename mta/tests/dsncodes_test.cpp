// Status codes for SMTP replies and the xtext encoding, as tables.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "mta/dsncodes.h"
#include "mta_test_util.h"

namespace {

TEST(DsnCodes, SmtpToDSN) {
  // The expected status follows the leading number alone: "550 5.1.1 no such user" gives 5.2.0 and
  // not the 5.1.1 in its text, and "  299x" gives 2.0.0 despite the blanks and the trailing
  // letter. Replies without a number fall to 5.0.0, as does 599.
  const std::pair<const char*, const char*> cases[] = {
      {"250", "2.0.0"},
      {"421", "4.0.0"},
      {"450", "4.2.0"},
      {"451", "4.3.0"},
      {"452", "4.3.1"},
      {"500", "5.5.2"},
      {"501", "5.5.4"},
      {"502", "5.5.1"},
      {"503", "5.5.1"},
      {"504", "5.5.4"},
      {"550 5.1.1 no such user", "5.2.0"},
      {"551", "5.1.6"},
      {"552", "5.2.2"},
      {"553", "5.1.3"},
      {"554", "5.0.0"},
      {"-1", "4.4.2"},
      {"abc", "5.0.0"},
      {"", "5.0.0"},
      {"599", "5.0.0"},
      {"  299x", "2.0.0"},
  };
  for (const auto& [reply, status] : cases) EXPECT_EQ(Str(SmtpToDSN(SString(reply))), status) << reply;
  EXPECT_EQ(Str(SmtpToDSN(SString())), "5.0.0");
}

TEST(DsnCodes, XTextEncoding) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain=text", "plain=text"},  {"a b", "a+20b"}, {"a+b", "a+2bb"}, {"(c)\\", "+28c)+5c"},
      {"\x7f\x01\xff", "+7f+01+ff"}, {"", ""},
  };
  for (const auto& [text, xtext] : cases) {
    // The encoder hands over an array that the caller must release with delete[].
    const std::unique_ptr<char[]> out(EmitText2XText(text.c_str()));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out.get()), xtext) << text;
    // The encoder leaves '=' as it is but the check refuses it, so "plain=text" is the one row
    // expecting 0.
    EXPECT_EQ(CheckXText(out.get()), xtext.find('=') == std::string::npos ? 1 : 0) << xtext;
    // Decoding writes into the buffer it is given and returns it. The result is read through
    // c_str() because back keeps its old length: "a+20b" has 5 characters, "a b" has 3.
    std::string back = xtext;
    EXPECT_EQ(EmitXText2Text(back.data()), back.data());
    EXPECT_EQ(std::string(back.c_str()), text);
  }
}

TEST(DsnCodes, XTextDecodingAndChecks) {
  const std::pair<std::string, std::string> decode[] = {
      {"a+2Bb", "a+b"}, {"none", "none"}, {"+41+4a", "AJ"}, {"end+2", "end+2"}, {"end+", "end+"},
  };
  for (const auto& [xtext, text] : decode) {
    std::string s = xtext;
    EmitXText2Text(s.data());
    EXPECT_EQ(std::string(s.c_str()), text) << xtext;
  }
  const std::pair<const char*, int> check[] = {
      {"a+2Bb", 1}, {"a=b", 0},      {"a b", 0}, {"a+2", 0}, {"a+", 0},
      {"a+g0", 0},  {"\xc3\xa4", 0}, {"", 1},    {"!~", 1},
  };
  for (const auto& [text, valid] : check) EXPECT_EQ(CheckXText(text), valid) << text;
}

}  // namespace
