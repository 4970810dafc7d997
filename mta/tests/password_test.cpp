// Stored password forms: salting, matching, lock marks and malformed forms.
#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "mta/password.h"
#include "mta/sysutil.h"
#include "mta_test_util.h"

namespace {

TEST(Password, EncryptAndCheck) {
  // Each call salts afresh, so two forms of one password differ as text while both accept it.
  // Comparing forms as strings therefore says nothing about the password.
  const SString a = EncryptPassword(SString("secret"));
  const SString b = EncryptPassword(SString("secret"));
  EXPECT_EQ(a.Length(), kMtaPasswordFormLength);
  EXPECT_NE(Str(a), Str(b));
  EXPECT_EQ(IsStoredPassword(a), 1);
  for (const SString& form : {a, b}) {
    EXPECT_EQ(CheckPassword(SString("secret"), form), 1);
    EXPECT_EQ(CheckPassword(SString("Secret"), form), 0);
    EXPECT_EQ(CheckPassword(SString(""), form), 0);
  }
  const SString empty = EncryptPassword(SString(""));
  EXPECT_EQ(CheckPassword(SString(""), empty), 1);
  // An undefined password is treated as an empty one, so it matches the form made from "".
  EXPECT_EQ(CheckPassword(SString(), empty), 1);
}

TEST(Password, StoredForms) {
  const std::string form = Str(EncryptPassword(SString("pw")));
  std::string upper = form;
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string stored;
    int matches;
    int locked;
    int isStored;
  };
  // A trailing ":" or "!" locks a form, so the right password no longer matches it. The mark is
  // recognised even behind a truncated form, which reports locked but not stored. Upper-casing
  // also breaks a form, so its case matters.
  const Case cases[] = {
      {form, 1, 0, 1},
      {form + "x", 1, 0, 0},  // one extra character that is no lock mark
      {form + ":", 0, 1, 1},
      {form + "!", 0, 1, 1},
      {form.substr(0, 63), 0, 0, 0},
      {form.substr(0, 63) + ":", 0, 1, 0},
      {"", 0, 0, 0},
      {upper, 0, 0, 0},
      {"pw", 0, 0, 0},  // clear text is never a stored form
  };
  for (const Case& c : cases) {
    const SString s(c.stored.c_str());
    EXPECT_EQ(CheckPassword(SString("pw"), s), c.matches) << c.stored;
    EXPECT_EQ(PasswordLocked(s), c.locked) << c.stored;
    EXPECT_EQ(IsStoredPassword(s), c.isStored) << c.stored;
  }
}

}  // namespace
