// Keyed containers and field-file lines.
#include <gtest/gtest.h>

#include "mta/nlists.h"
#include "mta_test_util.h"

using V = std::vector<std::string>;

TEST(NamedStringList, KeysAndCase) {
  // A 0 passed to the constructor makes key lookups ignore case; the default constructor used for
  // `exact` keeps them case-sensitive.
  SNamedStringList nocase(0);
  nocase[SString("To")].Push("x");
  EXPECT_EQ(Items(nocase.Get(SString("TO"))), V{"x"});
  // Lookups by "TO" succeed, but the key is still reported in the spelling it was created with.
  EXPECT_EQ(Items(nocase.Keys()), V{"To"});
  SNamedStringList exact;
  exact[SString("To")];
  EXPECT_EQ(exact.Keys().Defined(), 0);  // a key without a value list
  EXPECT_EQ(exact.Get(SString("to")).Defined(), 0);
  // Integers become decimal text, so the keys run from "0" to "11" and the values from "0" to
  // "110".
  for (int i = 0; i < 12; ++i) exact[SString(i)].Push(SString(i * 10));
  EXPECT_EQ(exact.Delete(SString("3")), 1);
  EXPECT_EQ(exact.Delete(SString("3")), -1);
  EXPECT_EQ(Items(exact.Get(SString("4"))), V{"40"});
  const SNamedStringList copy = exact;
  // Twelve keys were filled and one deleted, which leaves 11; "To" still has no value list and is
  // not counted.
  EXPECT_EQ(Scalar(const_cast<SNamedStringList&>(copy).Keys()), 11);
}

TEST(NamedStringList, ManyKeysAreFoundAsFewAre) {
  // Past a few keys lookups go through a table: it must agree with the walk
  // on case, deletion and order.
  SNamedStringList nocase(0);
  for (int i = 0; i < 40; ++i) nocase[SString("Key-") + SString(i)].Push(SString(i));
  EXPECT_EQ(Items(nocase.Get(SString("KEY-7"))), V{"7"});
  EXPECT_EQ(nocase.Delete(SString("key-3")), 1);
  EXPECT_EQ(nocase.Get(SString("Key-3")).Defined(), 0);
  EXPECT_EQ(Items(nocase.Get(SString("key-39"))), V{"39"});
  // Using a deleted key again creates a new entry at the end, with the new spelling; index -1
  // below reads the last key.
  nocase[SString("KEY-3")].Push("again");
  EXPECT_EQ(Items(nocase.Get(SString("Key-3"))), V{"again"});
  EXPECT_EQ(Str(nocase.Keys().Get(-1)), "KEY-3");
  SNamedStringList exact;
  for (int i = 0; i < 40; ++i) exact[SString("k") + SString(i)].Push("x");
  EXPECT_EQ(exact.Get(SString("K1")).Defined(), 0);
  // Reset must empty the lookup table along with the entries, or "k1" would still be found.
  exact.Reset();
  EXPECT_EQ(exact.Get(SString("k1")).Defined(), 0);
}

TEST(NamedValue, AbsentAndMinusOne) {
  SNamedValue v;
  v[SString("set")] = -1;
  EXPECT_EQ(v.Get(SString("set")), -1);
  EXPECT_EQ(v.Get(SString("absent")), -1);
  // Get gives -1 both for a stored -1 and for an absent key; only _Search tells them apart, by a
  // position (0) or -1.
  EXPECT_EQ(v._Search(SString("set")), 0);
  EXPECT_EQ(v._Search(SString("absent")), -1);
  v[SString("n")] = 5;
  // "set" holds -1, so Keys leaves it out just like an absent key.
  EXPECT_EQ(Items(v.Keys()), V{"n"});
}

TEST(IndexString, KeysSkipEmptyStrings) {
  SIndexString x;
  x[3] = "three";
  x[4] = "";
  x[9] = "nine";
  int* keys = nullptr;
  // Keys allocates the array and returns its length; the caller frees it with delete[].
  EXPECT_EQ(x.Keys(&keys), 2);
  EXPECT_EQ(keys[0], 3);
  EXPECT_EQ(keys[1], 9);
  delete[] keys;
  x.Delete(3);
  EXPECT_EQ(x.Get(3).Defined(), 0);
  EXPECT_EQ(Str(x.Get(9)), "nine");
}

TEST(FieldFile, ReadTable) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, V>> fields;
  };
  // A name runs up to a space and keeps its colon. Lines without a name join the field before
  // them, as "orphan" joins "X:", or the key "" when there is none. Folded lines keep their CRLF
  // and leading space inside the value.
  const Case cases[] = {
      {"Received: a\r\n b\r\nTo: x\r\nTo: y\r\n", {{"Received:", {"a\r\n b"}}, {"To:", {"x", "y"}}}},
      {"X: 1\r\norphan\r\n", {{"X:", {"1", "orphan"}}}},
      // A name and its colon alone is a field of its own, with an empty value.
      {"Subject: hi\r\nX-Empty:\r\nTo: x\r\n", {{"Subject:", {"hi"}}, {"X-Empty:", {""}}, {"To:", {"x"}}}},
      {"X: 1\r\nX:\r\n", {{"X:", {"1", ""}}}},
      {"X-Empty:\r\n folded\r\n", {{"X-Empty:", {"\r\n folded"}}}},
      {"X: 1\r\nhttp://a:\r\n:\r\n", {{"X:", {"1", "http://a:", ":"}}}},
      {"X: 1\r\nY: 2", {{"X:", {"1"}}, {"Y:", {"2"}}}},
      {"X: 1\r\n\r\n", {{"X:", {"1", ""}}}},
      {" lead\r\n", {{"", {"lead"}}}},
      {"K\tv\r\n", {{"", {"K\tv"}}}},
  };
  for (const Case& c : cases) {
    SNamedStringList l;
    SString(c.text) >> l;
    const SStringList keys = l.Keys();
    // The loop below indexes keys by the expected fields, so a wrong count has to stop the test
    // here.
    ASSERT_EQ(keys.Items(), static_cast<int>(c.fields.size())) << c.text;
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
      EXPECT_EQ(Str(keys.Get(static_cast<int>(i))), c.fields[i].first) << c.text;
      EXPECT_EQ(Items(l.Get(keys.Get(static_cast<int>(i)))), c.fields[i].second) << c.text;
    }
  }
}

TEST(FieldFile, WriteIsTheLinesByHand) {
  SNamedStringList l;
  l[SString("A")].Push("1");
  l[SString("A")].Push("2");
  // Reset gives the key an empty but defined list, so it is written as a line with no value.
  l[SString("Empty")].Reset();
  l[SString("Multi")].Push("x\r\n y");
  SString out("");
  out << l;
  EXPECT_EQ(Str(out), "A 1\r\nA 2\r\nEmpty \r\nMulti x\r\n y\r\n");
  SNamedStringList back;
  out >> back;
  EXPECT_EQ(Items(back.Get(SString("A"))), (V{"1", "2"}));
  // The round trip is not exact here: an empty list comes back as a list holding one empty string.
  EXPECT_EQ(Items(back.Get(SString("Empty"))), V{""});
  EXPECT_EQ(Items(back.Get(SString("Multi"))), V{"x\r\n y"});
}
