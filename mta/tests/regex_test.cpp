// Regular expressions and the pattern operations of strings and lists.
#include <gtest/gtest.h>

#include "mta/sregex.h"
#include "mta_test_util.h"

using V = std::vector<std::string>;

TEST(PerlRegex, TranslationTable) {
  struct Case {
    const char* perl;
    const char* posix;  // null: the translation fails
  };
  // Inside brackets a class is expanded without brackets of its own, so "[\\w.]+" becomes
  // "[A-Za-z_0-9.]+". A negated class such as \S cannot be merged that way and fails. A "]"
  // directly after "[" is an ordinary member, while unbalanced brackets, a lone final backslash
  // and twelve nested groups are refused.
  const Case cases[] = {
      {"\\d+", "[0-9]+"}, {"[\\w.]+", "[A-Za-z_0-9.]+"},
      {"a\\tb", "a\tb"},  {"[]a]", "[]a]"},
      {"\\N", "[^\n]"},   {"[\\S]", nullptr},
      {"a)", nullptr},    {"((((((((((((a))))))))))))", nullptr},
      {"[abc", nullptr},  {"a]", nullptr},
      {"(a", nullptr},    {"a\\", nullptr},
  };
  // Failed translations report on stderr; capturing it keeps the test output quiet and lets the
  // message be checked afterwards.
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    const SString posix = PerlToPosix(SString(c.perl));
    if (c.posix == nullptr) {
      EXPECT_EQ(posix.Defined(), 0) << c.perl;
      EXPECT_EQ(SPerlRegex(SString(c.perl)).OK(), 0) << c.perl;
    } else {
      EXPECT_EQ(Str(posix), c.posix) << c.perl;
    }
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Special characters not allowed in a range"), std::string::npos);
}

TEST(Regex, MatchGroupsAndOptions) {
  EXPECT_EQ(Items(SString("ABC").M("abc", "i")), V{"ABC"});
  EXPECT_EQ(SString("ABC").M("abc").Defined(), 0);
  // A group that took no part in the match yields an empty string, so later groups keep their
  // positions.
  EXPECT_EQ(Items(SString("ab").M("(a)(x)?")), (V{"a", "a", ""}));
  const SPerlRegex re(SString("b+"));
  const SStringList m = re.Match(SString("aabbbc"), 1);
  EXPECT_EQ(Items(m), V{"bbb"});
  // Positions count from the start of the text, not from the offset 1, and the end is exclusive:
  // "bbb" covers 2 to 5.
  EXPECT_EQ(re.MatchInfo(0).start, 2);
  EXPECT_EQ(re.MatchInfo(0).end, 5);
  EXPECT_EQ(re.MatchInfo(1).start, -1);
  // "^" holds only at the start of the text, not at the offset.
  EXPECT_EQ(SPerlRegex(SString("^b")).Match(SString("ab"), 1).Defined(), 0);
  EXPECT_EQ(SRegex().MatchInfo(0).start, -1);
}

TEST(Regex, SubstituteTable) {
  struct Case {
    const char* text;
    const char* pattern;
    const char* repl;
    const char* options;
    const char* result;
    V returned;
  };
  // The returned list holds one match and its groups, even when "g" replaces several, as in "foo".
  // Empty matches are replaced between characters too; after the last character "" still matches,
  // while "x*" adds nothing there.
  const Case cases[] = {
      {"foo", "o", "0", "g", "f00", {"o"}},
      {"foo", "o", "0", nullptr, "f0o", {"o"}},
      {"key=val", "(\\w+)=(\\w+)", "$2 is \\1", nullptr, "val is key", {"key=val", "key", "val"}},
      {"ab", "a", "\\t", nullptr, "\tb", {"a"}},
      {"ab", "a", "$x", nullptr, "$b", {"a"}},
      {"ab", "a", "[$&]", nullptr, "[a]b", {"a"}},
      {"ab", "z", "y", "g", "ab", {}},
      {"abc", "x*", "-", "g", "-a-b-c", {""}},
      {"ab", "", "-", "g", "-a-b-", {""}},
      {"ab", "", "-", nullptr, "-ab", {""}},
  };
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    SString s(c.text);
    // S edits the string in place and returns the match, so both are checked.
    const SStringList r = s.S(c.pattern, SString(c.repl), c.options);
    EXPECT_EQ(Str(s), c.result) << c.pattern << " -> " << c.repl;
    EXPECT_EQ(Items(r), c.returned) << c.pattern << " -> " << c.repl;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Unescaped '$' in regular expression replacement string"), std::string::npos);
}

TEST(Regex, SplitTable) {
  struct Case {
    const char* text;
    const char* sep;
    int limit;
    V want;
  };
  // Limit 0 means no limit. An empty piece after the last separator is dropped, but earlier empty
  // ones stay. With limit 2 the rest remains unsplit. The separator is a pattern: "." matches all
  // three characters of "a.b", leaving three empty pieces and a dropped fourth.
  const Case cases[] = {
      {"a,b,,c,,", ",", 0, {"a", "b", "", "c", ""}},
      {"a,", ",", 0, {"a"}},
      {"a,b,,c,,", ",", 2, {"a", "b,,c,,"}},
      {",a", ",", 0, {"", "a"}},
      {"a.b", ".", 0, {"", "", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Items(SString(c.text).Split(c.sep, c.limit)), c.want) << c.text << " / " << c.sep;
  }
  // The character overload is not a pattern: '.' splits at real dots, and a space skips leading
  // and repeated blanks.
  EXPECT_EQ(Items(SString("  a b  c").Split(' ')), (V{"a", "b", "c"}));
  EXPECT_EQ(Items(SString("a.b").Split('.')), (V{"a", "b"}));
}

TEST(Regex, GrepTests) {
  SStringList l = List({"#x", "a", "ba"});
  EXPECT_EQ(Items(l.Grep(SString("!/^#/"))), (V{"a", "ba"}));
  SStringList rest;
  SStringList changed = List({"aa", "b", "ca"});
  // A substitution rewrites matching items within the list itself and returns them; the unmatched
  // ones go to `rest`.
  EXPECT_EQ(Items(changed.Grep(SString("s/a/b/g"), &rest)), (V{"bb", "cb"}));
  EXPECT_EQ(Items(rest), V{"b"});
  EXPECT_EQ(Items(changed), (V{"bb", "b", "cb"}));
  // A second argument of 0 inverts the selection, so only "#x", which has no "a", is returned.
  EXPECT_EQ(Items(l.Grep(SPerlRegex(SString("a")), 0)), V{"#x"});
  testing::internal::CaptureStderr();
  // An operator without a pattern selects nothing and is reported on stderr.
  EXPECT_EQ(l.Grep(SString("m")).Items(), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Grep"), std::string::npos);
}

TEST(Regex, AFailedSetKeepsThePreviousPattern) {
  SPerlRegex re(SString("a+"));
  testing::internal::CaptureStderr();
  re.Set(SString("(b"));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Items(re.Match(SString("xaa"))), V{"aa"});
}
