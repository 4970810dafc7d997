// The registry table store in a scratch registry.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "mta/dbfile.h"
#include "mta_test_util.h"

using V = std::vector<std::string>;

namespace {

// Points the store at an empty scratch directory for each test. The tests read the files directly
// as well as through Sdbfile, so an error shared by writer and reader still shows.
class Registry : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mta-reg-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::setenv("KALVOR_REGISTRY", root_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KALVOR_REGISTRY");
    std::filesystem::remove_all(root_);
  }
  // A file that cannot be opened gives an empty string, so a missing value fails the comparison
  // instead of stopping the test.
  std::string Bytes(const std::string& rel) {
    std::ifstream in(root_ + "/" + rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string root_;
};

// The tests open "MTA-Accounts", while the directory on disk is in lower case.
const std::string kTable = "software/brevanto/mailserver/mta-accounts";

}  // namespace

TEST(DbfileForms, CountedFormBytes) {
  const SStringList two = List({"a", std::string("b\0c", 3)});
  // The count comes first, then each item as its length and its bytes, with a null after each
  // number: 2 + 3 + 5 = 10 bytes. The literal is split because "\0" followed by the digit 1 would
  // be read as one octal escape.
  EXPECT_EQ(Str(Sdbfile::_Pack(two)), std::string("2\0"
                                                  "1\0a3\0b\0c",
                                                  10));
  EXPECT_EQ(Items(Sdbfile::_Unpack(Sdbfile::_Pack(two))), Items(two));
  EXPECT_EQ(Sdbfile::_Unpack(SString("x")).Defined(), 0);
  // A count must be ended by a null; without it the whole value is undefined.
  EXPECT_EQ(Sdbfile::_Unpack(SString("2x")).Defined(), 0);
  // The second item claims five bytes and two are left. The complete first item is kept and the
  // short one dropped.
  EXPECT_EQ(Items(Sdbfile::_Unpack(SString(std::string("2\0"
                                                       "1\0a5\0bc",
                                                       9)
                                               .c_str(),
                                           9))),
            V{"a"});
  EXPECT_EQ(Sdbfile::Decode(1, SString("abc")).Defined(), 0);
}

TEST_F(Registry, ValuesRoundTripInBothForms) {
  Sdbfile db(SString("MTA-Accounts"), 1);
  ASSERT_EQ(db.Open(SString("users/ann"), 1), 1);
  EXPECT_EQ(db.Set(SString("Mail"), List({"a", "b"})), 1);
  // Four bytes of type come first, then each item with its null and one more null to end the list:
  // 4 + 5 = 9 bytes.
  EXPECT_EQ(Bytes(kTable + "/users/ann/mail.val"), std::string("\x07\0\0\0"
                                                               "a\0b\0\0",
                                                               9));
  EXPECT_EQ(Items(db.Get(SString("MAIL"))), (V{"a", "b"}));

  EXPECT_EQ(db.Set(SString("one empty"), List({""})), 1);
  EXPECT_EQ(Bytes(kTable + "/users/ann/one empty.val"), std::string("\x07\0\0\0\0\0", 6));
  EXPECT_EQ(db.Get(SString("one empty")).Defined(), 1);
  // The null-ended form cannot tell one empty item from no items, so the value reads back as
  // defined but empty.
  EXPECT_EQ(db.Get(SString("one empty")).Items(), 0);
  EXPECT_EQ(db.Set(SString("trailing"), List({"x", ""})), 1);
  EXPECT_EQ(Items(db.Get(SString("trailing"))), V{"x"});
  EXPECT_EQ(db.Set(SString("leading"), List({"", "x"})), 1);
  // An empty item at the front survives because another follows it, so a reader must not stop at
  // the first empty string.
  EXPECT_EQ(Items(db.Get(SString("leading"))), (V{"", "x"}));

  const std::string zero("a\0b", 3);
  EXPECT_EQ(db.Set(SString("bin"), List({zero})), 1);
  // An item with a null inside would be cut in two by the other form, so the counted one is used:
  // 4 + 2 + 5 = 11 bytes.
  EXPECT_EQ(Bytes(kTable + "/users/ann/bin.val"), std::string("\x03\0\0\0"
                                                              "1\0"
                                                              "3\0a\0b",
                                                              11));
  EXPECT_EQ(Items(db.Get(SString("bin"))), V{zero});

  const std::string big(5000, 'q');
  EXPECT_EQ(db.Set(SString("big"), List({big})), 1);
  // A long value must come back whole and not be cut to some buffer's size.
  EXPECT_EQ(Items(db.Get(SString("big"))), V{big});

  EXPECT_EQ(Items(db.Values()), (V{"big", "bin", "leading", "mail", "one empty", "trailing"}));
  EXPECT_EQ(db.DeleteValue(SString("big")), 1);
  EXPECT_EQ(db.DeleteValue(SString("big")), 0);
  EXPECT_EQ(db.Get(SString("")).Defined(), 0);
  EXPECT_EQ(db.Set(SString(""), List({"x"})), 0);

  std::ofstream(root_ + "/" + kTable + "/users/ann/dword.val", std::ios::binary)
      << std::string("\x04\0\0\0\1\0\0\0", 8);
  // The file exists, but its type is neither of the two that Set writes above, so Get reports it
  // as undefined.
  EXPECT_EQ(db.Get(SString("dword")).Defined(), 0);
}

TEST_F(Registry, OpenMovesTheCurrentKey) {
  Sdbfile db(SString("/MTA-Accounts"), 1);
  // Doubled and trailing slashes add no levels, so this is the key a/b.
  ASSERT_EQ(db.Open(SString("a//b/"), 1), 1);
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/" + kTable + "/a/b"));
  EXPECT_EQ(db.Set(SString("v"), List({"in b"})), 1);
  EXPECT_EQ(db.Open(SString("missing"), 0), 0);
  EXPECT_EQ(Items(db.Get(SString("v"))), V{"in b"});  // still in a/b
  // A leading slash first goes back to the table. When the rest is then not found, the table stays
  // current, whereas a failed relative name changes nothing.
  EXPECT_EQ(db.Open(SString("/missing"), 0), 0);
  EXPECT_EQ(db.Get(SString("v")).Defined(), 0);  // the table is current
  EXPECT_EQ(Items(db.Keys()), V{"a"});
  EXPECT_EQ(db.Open(SString("/a/b"), 0), 1);
  EXPECT_EQ(Items(db.Get(SString("v"))), V{"in b"});
  EXPECT_EQ(db.Open(SString("/"), 0), 1);
  EXPECT_EQ(db.Open(SString("../../escape"), 1), 1);  // a name, never a way out
  // Two levels up from the table directory is software/brevanto, which is where the key would have
  // landed had the dots been followed.
  EXPECT_FALSE(std::filesystem::exists(root_ + "/software/brevanto/escape"));
  db.Close();

  // DeleteKey looks at the current key's own values.
  ASSERT_EQ(db.Open(SString("/a"), 0), 1);
  EXPECT_EQ(db.Set(SString("here"), List({"1"})), 1);
  // The value "here" belongs to a and not to b, yet it blocks the deletion of b. Once it is gone,
  // b is deleted together with the value it still holds.
  EXPECT_EQ(db.DeleteKey(SString("b")), 0);
  EXPECT_EQ(db.DeleteValue(SString("here")), 1);
  EXPECT_EQ(db.DeleteKey(SString("b")), 1);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/" + kTable + "/a/b"));

  Sdbfile closed;
  // Without the create flag a missing table is an error, and the listing below shows that none was
  // made.
  EXPECT_EQ(closed.Open(SString("Nothing"), 0), 0);
  Sdbfile base(SString("."), 1);
  EXPECT_EQ(Items(base.Keys()), V{"mta-accounts"});
}
