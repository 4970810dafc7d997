// Counted strings and string lists.
#include <sstream>

#include <gtest/gtest.h>

#include "mta/sstring.h"
#include "mta_test_util.h"

using V = std::vector<std::string>;

TEST(SString, DefinedAndEmptyAreTwoThings) {
  const SString undef;
  const SString empty("");
  EXPECT_EQ(undef.Defined(), 0);
  EXPECT_EQ(empty.Defined(), 1);
  EXPECT_TRUE(undef == "");
  EXPECT_TRUE(empty == undef);
  SString s;
  s += "";
  EXPECT_EQ(s.Defined(), 0);
  s += 'x';
  EXPECT_EQ(Str(s), "x");
  EXPECT_EQ(SString(static_cast<const char*>(nullptr)).Defined(), 1);
  const SString zeros(static_cast<const char*>(nullptr), 3);
  EXPECT_EQ(zeros.Length(), 3);
  EXPECT_EQ(Str(zeros), std::string(3, '\0'));
}

TEST(SString, CopiesAreIsolatedFromEveryChange) {
  struct Case {
    const char* what;
    void (*change)(SString&);
  };
  const Case cases[] = {
      {"append", [](SString& s) { s += "zz"; }},
      {"chop", [](SString& s) { s.Chop(); }},
      {"lower", [](SString& s) { s.LowerCase(); }},
      {"undef", [](SString& s) { s.Undef(); }},
      {"window", [](SString& s) { s.Segment(0, 1) = SString("Q"); }},
  };
  for (const Case& c : cases) {
    SString original("AbC");
    SString copy = original;
    c.change(original);
    EXPECT_EQ(Str(copy), "AbC") << c.what;
    SString other("AbC");
    SString copy2 = other;
    c.change(copy2);
    EXPECT_EQ(Str(other), "AbC") << c.what << " on the copy";
  }
}

TEST(SString, PositionsCountsAndSearches) {
  const SString abc("abc");
  EXPECT_EQ(abc[-1], 'c');
  EXPECT_EQ(abc[3], 0);
  EXPECT_EQ(abc[-4], 0);
  EXPECT_EQ(SString("aaaa").Count("aa"), 3);
  EXPECT_EQ(abc.Index(""), -1);
  EXPECT_EQ(abc.RIndex("", 0), 2);
  const SString abca("abca");
  EXPECT_EQ(abca.RIndex('a', 0), 3);
  EXPECT_EQ(abca.RIndex('a', 3), 0);
  EXPECT_EQ(abca.RIndex("a", 3), 3);
  EXPECT_EQ(abca.Index('c', 0), 2);
  EXPECT_EQ(abca.Index('c', 4), -1);
}

TEST(SString, Comparisons) {
  EXPECT_TRUE(SString("ab") < SString("abc"));
  EXPECT_TRUE(SString("") < SString("a"));
  EXPECT_FALSE(SString("a") < SString(""));
  EXPECT_TRUE(SString("b") < 'c');
  EXPECT_FALSE(SString("abc") == 'a');
  EXPECT_TRUE(SString("\xff") > SString("a"));  // bytes compare unsigned
  EXPECT_TRUE(SString("a") > "");
  EXPECT_FALSE(SString("") > static_cast<const char*>(nullptr));
}

TEST(SString, SegmentsAndWindows) {
  const SString s("abcdef");
  EXPECT_EQ(Str(s.Segment(-2, 3)), "a");
  EXPECT_EQ(Str(s.Segment(4, 10)), "ef");
  EXPECT_EQ(s.Segment(6, 1).Defined(), 1);
  EXPECT_EQ(s.Segment(6, 1).Length(), 0);
  SString w("abcd");
  w.Segment(1, 2) = SString("XY");
  EXPECT_EQ(Str(w), "aXYd");
  SString ins("abcd");
  ins.Segment(1, 0) = SString("XY");
  EXPECT_EQ(Str(ins), "aXYbcd");
}

TEST(SString, ReadLineKeepsTheLineFeedAndReportsTheEnd) {
  std::istringstream in("x\ny");
  SString line;
  EXPECT_EQ(line.ReadLine(in), 1);
  EXPECT_EQ(Str(line), "x\n");
  EXPECT_EQ(line.ReadLine(in), 0);
  EXPECT_EQ(Str(line), "y");
  EXPECT_EQ(line.ReadLine(in), 0);
  EXPECT_EQ(Str(line), "");
}

TEST(SString, NumbersAndDebugText) {
  EXPECT_EQ(Str(SString(-42)), "-42");
  EXPECT_EQ(Str(SString(0.5)), "0.5");
  EXPECT_DOUBLE_EQ(static_cast<double>(SString("2.5x")), 2.5);
  std::ostringstream out;
  SString("a\tb\\\x01").Debug(0, out);
  EXPECT_EQ(out.str(), "a\\tb\\\\\\1");
}

TEST(SStringDeathTest, ABufferAboveTheLimitEndsTheProcessWith108) {
  EXPECT_EXIT(
      {
        SString s('x', SString::MaxBuffer - 100);
        s += SString('y', 200);
      },
      testing::ExitedWithCode(108), "");
}

TEST(SString, TheCheckedAppendRefusesInsteadOfEnding) {
  SString s('x', SString::MaxBuffer - 100);
  EXPECT_EQ(s.TryAppend(nullptr, 200), 0);
  EXPECT_EQ(s.Length(), SString::MaxBuffer - 100);
}

TEST(SplitExact, Table) {
  struct Case {
    const char* text;
    const char* sep;
    int limit;
    V want;
  };
  const Case cases[] = {
      {"a,,b,", ",", 0, {"a", "", "b", ""}}, {"a,,b,", ",", 2, {"a", ",b,"}}, {"abcde", "", 3, {"a", "b", "cde"}},
      {"abc", "", 0, {"a", "b", "c"}},       {"abc", ",", 1, {"abc"}},        {"", ",", 0, {""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Items(SString(c.text).SplitExact(SString(c.sep), c.limit)), c.want) << c.text << " / " << c.sep;
  }
  EXPECT_EQ(SString().SplitExact(SString(",")).Defined(), 0);
}

TEST(SStringList, JoinInsertSpliceUniqueSort) {
  EXPECT_EQ(List({}).Join(SString(",")).Defined(), 1);
  EXPECT_EQ(SStringList().Join(SString(",")).Defined(), 0);
  EXPECT_EQ(Str(List({"a", "b", "c"}).Join(SString("--"))), "a--b--c");

  SStringList empty;
  const SStringList x = List({"p", "q"});
  empty.Insert(x, 2);
  EXPECT_EQ(empty.Items(), 4);
  EXPECT_EQ(empty.Get(0).Defined(), 0);
  EXPECT_EQ(Items(empty.Slice(2, 3)), (V{"p", "q"}));
  EXPECT_EQ(Items(x), (V{"p", "q"}));

  SStringList abcd = List({"a", "b", "c", "d"});
  const SStringList cut = abcd.Splice(1, 2);
  EXPECT_EQ(Items(cut), (V{"b", "c"}));
  EXPECT_EQ(Items(abcd), (V{"a", "d"}));
  const SStringList none = abcd.Splice(3, 2);
  EXPECT_EQ(none.Defined(), 0);
  EXPECT_EQ(Items(abcd), (V{"a", "d"}));

  SStringList u = List({"a", "a", "b", "a"});
  EXPECT_EQ(Items(u.Unique()), (V{"a", "b", "a"}));
  SStringList s = List({"b", "", "a"});
  EXPECT_EQ(Items(s.Sort()), (V{"", "a", "b"}));
  SStringList r = List({"1", "2", "3"});
  EXPECT_EQ(Items(r.Reverse()), (V{"3", "2", "1"}));
}

TEST(SStringList, CopiesAreIsolatedFromEveryChange) {
  struct Case {
    const char* what;
    void (*change)(SStringList&);
  };
  const Case cases[] = {
      {"push", [](SStringList& l) { l.Push("z"); }}, {"pop", [](SStringList& l) { l.Pop(); }},
      {"sort", [](SStringList& l) { l.Sort(); }},    {"index", [](SStringList& l) { l[0] = "changed"; }},
      {"chop", [](SStringList& l) { l.Chop(); }},    {"push self", [](SStringList& l) { l.Push(l); }},
  };
  for (const Case& c : cases) {
    SStringList original = List({"b", "a"});
    const SStringList copy = original;
    c.change(original);
    EXPECT_EQ(Items(copy), (V{"b", "a"})) << c.what;
  }
  SStringList self = List({"x", "y"});
  self.Push(self);
  EXPECT_EQ(Items(self), (V{"x", "y", "x", "y"}));
}

TEST(SStringList, PositionsAndConversions) {
  SStringList l = List({"a", "b"});
  EXPECT_EQ(Str(l.Get(-1)), "b");
  EXPECT_EQ(l.Get(5).Defined(), 0);
  l[5] = "f";
  EXPECT_EQ(l.Items(), 6);
  l[-10] = "ignored";
  EXPECT_EQ(l.Items(), 6);

  std::istringstream in("x\ny");
  SStringList lines;
  in >> lines;
  EXPECT_EQ(Items(lines), (V{"x\n", "y"}));

  char** arr = static_cast<char**>(List({"a", ""}));
  ASSERT_NE(arr, nullptr);
  EXPECT_STREQ(arr[0], "a");
  EXPECT_STREQ(arr[1], "");
  EXPECT_EQ(arr[2], nullptr);
  std::free(arr[0]);
  std::free(arr);
}

TEST(SStringList, PositionsFollowEveryChange) {
  // Reading by position remembers where it was; each change must forget it.
  SStringList l = List({"a", "b", "c", "d", "e"});
  EXPECT_EQ(Str(l.Get(3)), "d");
  l.Insert(SString("z"), 0);
  EXPECT_EQ(Str(l.Get(3)), "c");
  EXPECT_EQ(Str(l.Shift()), "z");
  EXPECT_EQ(Str(l.Get(3)), "d");
  EXPECT_EQ(l.Delete(2), 1);
  EXPECT_EQ(Str(l.Get(2)), "d");
  l.Reverse();
  EXPECT_EQ(Str(l.Get(2)), "b");
  const SStringList copy = l;
  l[2] = "changed";
  EXPECT_EQ(Str(copy.Get(2)), "b");
  (void)l.Splice(0, 2);
  EXPECT_EQ(Str(l.Get(0)), "changed");
  EXPECT_EQ(Str(l.Get(-1)), "a");
}

TEST(SStringListDeathTest, TheItemAboveTheLimitEndsTheProcessWith109) {
  EXPECT_EXIT(
      {
        SStringList l;
        const SString s("x");
        for (int i = 0; i <= SStringList::MaxItems; ++i) l.Push(s);
      },
      testing::ExitedWithCode(109), "");
}

TEST(SStringList, SplittingOutsideInputRefusesInsteadOfEnding) {
  // More fields than a list may hold: the split gives nothing, the process
  // goes on.
  const SString commas(',', SStringList::MaxItems + 1);
  EXPECT_EQ(commas.SplitExact(SString(",")).Defined(), 0);
}
