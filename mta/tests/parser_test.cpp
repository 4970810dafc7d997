// Address tokenizers, parsers and address renderings.
#include <gtest/gtest.h>

#include "mta/address.h"
#include "mta/parser.h"
#include "mta_test_util.h"

using V = std::vector<std::string>;

namespace {

// Tokens as "type:text" until the end or an error (included).
template <typename Parser>
V Tokens(const std::string& text) {
  Parser p(SString(text.data(), static_cast<int>(text.size())));
  V out;
  // The cap ends the loop even if a parser stops advancing and never reports an end or an error.
  for (int i = 0; i < 50; ++i) {
    const SToken t = p.NextToken();
    out.push_back(std::to_string(t.Type()) + ":" + Str(t.Text()));
    if (t.Type() == kTokEnd || t.Type() == kTokError) break;
  }
  return out;
}

}  // namespace

TEST(Tokenizer821, Table) {
  struct Case {
    std::string text;
    V tokens;
  };
  const Case cases[] = {
      {"MAIL FROM:<a@b>", {"4:MAIL", "4:FROM", "8192::", "128:<", "4:a", "512:@", "4:b", "256:>", "2:"}},
      {"[192.168. 1.2]", {"32:[192.168.1.2]", "2:"}},
      {"[1.2.3.256]", {"1:"}},
      {"[1.2.3]", {"1:"}},
      {"a\\", {"1:"}},
      {"a\\ b", {"4:a\\ b", "2:"}},
      {"(", {"64:(", "2:"}},
      {"\"a\rb\"", {"1:"}},
      {"\"a\\\"b\" x", {"8:\"a\\\"b\"", "4:x", "2:"}},
      {"a\tb", {"4:a", "64:\t", "4:b", "2:"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens<S821Parser>(c.text), c.tokens) << c.text;
  S821Parser p(SString("x"));
  // Once the text is used up, each further call reports the end again instead of failing.
  p.NextToken();
  EXPECT_EQ(p.NextToken().Type(), kTokEnd);
  EXPECT_EQ(p.NextToken().Type(), kTokEnd);
}

TEST(Tokenizer822, Table) {
  struct Case {
    std::string text;
    V tokens;
  };
  // A comment, nested ones included, is one token. CRLF followed by a space is a fold and
  // disappears, CRLF before other text is a token of type 16384, and CRLF at the very end gives
  // nothing. An error token carries the text read up to the failure, such as "[a[". Unlike the 821
  // tokenizer, this one keeps the spaces in a literal.
  const Case cases[] = {
      {"(a (b) c)x", {"16:(a (b) c)", "4:x", "2:"}},
      {"a\r\n b", {"4:a", "4:b", "2:"}},
      {"a\r\nb", {"4:a", "16384:", "4:b", "2:"}},
      {"a\r\n", {"4:a", "2:"}},
      {"\"x\r\n y\"", {"8:\"x y\"", "2:"}},
      {"\"x\r\ny\"", {"1:\"x"}},
      {")", {"1:"}},
      {"a\\b", {"1:a"}},
      {"a\rb", {"1:a"}},
      {"[a[", {"1:[a["}},
      {"[ 1 ]", {"32:[ 1 ]", "2:"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens<S822Parser>(c.text), c.tokens) << c.text;
  S822Parser p(SString(")"));
  EXPECT_EQ(p.NextToken().Type(), kTokError);
  EXPECT_EQ(Str(p.GetMark()), "");  // the position did not move
}

TEST(Tokenizer, UndoIsOneStep) {
  S821Parser p(SString("a b c"));
  EXPECT_EQ(Str(p.NextToken().Text()), "a");
  EXPECT_EQ(Str(p.NextToken().Text()), "b");
  // The second undo has no further effect: after reading "a" and "b", the next token is "b", not
  // "a".
  p.UndoNext();
  p.UndoNext();
  EXPECT_EQ(Str(p.NextToken().Text()), "b");
}

TEST(Path821, ExtractTable) {
  struct Case {
    const char* text;
    bool error;
    // An undefined address differs from the null path, which is rendered as "<>".
    const char* rendered;  // null: undefined
    V route;
  };
  // Command words before the path and doubled or absent brackets are tolerated, and an empty text
  // counts as the null path. A single trailing dot of the domain is dropped, but an empty label
  // elsewhere is an error. Each route host needs its own "@", so "<@r1,r2:u@d>" fails.
  const Case cases[] = {
      {"<>", false, "<>", {}},
      {"", false, "<>", {}},
      {"<<a@b>>", false, "<a@b>", {}},
      {"a@b", false, "<a@b>", {}},
      {"MAIL FROM:<user@host.example>", false, "<user@host.example>", {}},
      {"<@r1,@r2:u@d>", false, "<@r1,@r2:u@d>", {"r1", "r2"}},
      {"<@r1,r2:u@d>", true, nullptr, {}},
      {"<u@d.>", false, "<u@d>", {}},
      {"<u@>", true, nullptr, {}},
      {"<u@.d>", true, nullptr, {}},
      {"<u@a..b>", true, nullptr, {}},
      {"<u@[10.0.0.1]>", false, "<u@[10.0.0.1]>", {}},
      {"<u@[10.0.0.1].com>", true, nullptr, {}},
      {"<u@mail.example.123>", true, nullptr, {}},
      {"<first.last@d>", false, "<first.last@d>", {}},
      {"<\"q s\"@d>", false, "<\"q s\"@d>", {}},
      {"<user>", false, "<user>", {}},
      // Words of a local part that stood apart are not joined into another mailbox.
      {"us er@example.com", true, nullptr, {}},
      {"RCPT TO:<us er@example.com>", true, nullptr, {}},
      {"<\"us\" er@example.com>", true, nullptr, {}},
      {"<\"us er\"@example.com>", false, "<\"us er\"@example.com>", {}},
      {"<\"a\"%b@d>", false, "<\"a\"%b@d>", {}},
  };
  for (const Case& c : cases) {
    S821Parser p(SString(c.text));
    const S821Address a = p.ExtractAddress();
    EXPECT_EQ(a.Error() != 0, c.error) << c.text;
    if (c.rendered == nullptr) {
      EXPECT_EQ(a.Address().Defined(), 0) << c.text;
    } else {
      EXPECT_EQ(Str(a.Address()), c.rendered) << c.text;
    }
    // The route is compared only after a successful parse; failing rows leave that column empty.
    if (!c.error) {
      EXPECT_EQ(Items(a.Route()), c.route) << c.text;
    }
  }
  S821Parser p(SString("<a@b> SIZE=100  BODY=8BITMIME"));
  // The path has to be extracted first, since the extensions are the words that follow it. The
  // double space between them produces no empty item.
  p.ExtractAddress();
  EXPECT_EQ(Items(p.Extensions()), (V{"SIZE=100", "BODY=8BITMIME"}));
}

TEST(Path821, DomainsAndLiterals) {
  struct Case {
    const char* text;
    int valid;
  };
  // An all-digit last label is refused after other labels, yet "123" alone passes. The trailing
  // dot that ExtractAddress drops is refused here.
  const Case cases[] = {{"host", 1}, {"mail.example.com", 1}, {"mail.example.123", 0}, {"a..b", 0}, {"-a.b", 0},
                        {"a.b.", 0}, {"[1.2.3.4]", 1},        {"[1.2.3.4] x", 0},      {"123", 1},  {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(IsValidDomain(SString(c.text)), c.valid) << c.text;
  EXPECT_EQ(IsValidLiteral(SString("[255.0.0.1]")), 1);
  EXPECT_EQ(IsValidLiteral(SString("[256.0.0.1]")), 0);
  // The literal check takes the text as it is, so a space fails here although the 821 tokenizer
  // removes it.
  EXPECT_EQ(IsValidLiteral(SString("[1. 2.3.4]")), 0);
}

TEST(List822, NextAddressTable) {
  struct Case {
    const char* text;
    const char* phrase;
    const char* local;
    const char* domain;
    const char* comment;
    // In these rows it is 0 where the address has a comment or a quoted string, and 1 for plain
    // words, even with a display name.
    int addrSpec;
    bool error;
  };
  const Case cases[] = {
      {"Display Name <box@d>", "Display Name", "box", "d", "", 1, false},
      {"box@d (Note)", "", "box", "d", "(Note)", 0, false},
      {"box@d", "", "box", "d", "", 1, false},
      {"<a@d", "", "a", "d", "", 1, false},
      {"<u@[10.0.0.1].com>", "", "u", "[10.0.0.1].com", "", 1, false},
      {"\"Q\" <q@d>", "\"Q\"", "q", "d", "", 0, false},
      {"a;b", "", "", "", "", 1, true},
      {"x: y: a@d;", "", "", "", "", 1, true},
      {"us er@example.com", "", "", "", "", 1, true},
      {"us\r\n er@example.com", "", "", "", "", 1, true},
      {"us (c) er@example.com", "", "", "", "", 1, true},
      {"Ann <us er@example.com>", "", "", "", "", 1, true},
      {"us er", "", "", "", "", 1, true},
      {"\"us er\"@example.com", "", "\"us er\"", "example.com", "", 0, false},
      {"Ann <\"us er\"@example.com>", "Ann", "\"us er\"", "example.com", "", 0, false},
      {"first.last@example.com", "", "first.last", "example.com", "", 1, false},
  };
  for (const Case& c : cases) {
    S822Parser p(SString(c.text));
    const S822Address a = p.NextAddress();
    EXPECT_EQ(a.Error() != 0, c.error) << c.text;
    // The remaining columns of an error row are fillers and are not compared.
    if (c.error) continue;
    EXPECT_EQ(Str(a.Phrase()), c.phrase) << c.text;
    EXPECT_EQ(Str(a.LocalPart()), c.local) << c.text;
    EXPECT_EQ(Str(a.Domain()), c.domain) << c.text;
    EXPECT_EQ(Str(a.Comment()), c.comment) << c.text;
    EXPECT_EQ(a.IsAddrSpec(), c.addrSpec) << c.text;
  }
}

TEST(List822, GroupsAndLists) {
  // Group members come out one by one like ordinary list entries; the group's name and its ";"
  // produce no address.
  S822Parser group(SString("list: a@d, b@d;, c@d"));
  V got;
  for (int i = 0; i < 10; ++i) {
    const S822Address a = group.NextAddress();
    ASSERT_EQ(a.Error(), 0);
    // The end of the list is not an error, so it needs its own test after the error check.
    if (a.EndOfList()) break;
    got.push_back(Str(a.Address()));
  }
  EXPECT_EQ(got, (V{"a@d", "b@d", "c@d"}));

  struct Case {
    const char* text;
    V addresses;
    // Separates a list that is merely empty from one where parsing failed before any address was
    // found.
    bool defined;
  };
  // Empty elements and empty groups are skipped. A bad element does not discard the good ones
  // before it: "a@d, b@@e" still gives "<a@d>".
  const Case cases[] = {
      {"a@d, , b@e", {"<a@d>", "<b@e>"}, true},
      {"a@d, b@@e", {"<a@d>"}, true},
      {"@@", {}, false},
      {"", {}, true},
      {"Ann <@r1,@r2:ann@d>, bo@e\r\n (folded), empty:;", {"<@r1,@r2:ann@d>", "<bo@e>"}, true},
  };
  for (const Case& c : cases) {
    S822Parser p(SString(c.text));
    const SStringList l = p.Addresses();
    EXPECT_EQ(Items(l), c.addresses) << c.text;
    EXPECT_EQ(l.Defined() != 0, c.defined) << c.text;
  }
  S822Parser orig(SString(" , (c) a@d, b@e"));
  orig.NextAddress();
  // The result is the raw source text the last call consumed, including the empty first element,
  // the comment and the closing comma.
  EXPECT_EQ(Str(orig.GetOrigAddr()), " , (c) a@d,");
}

TEST(Addresses, Renderings) {
  EXPECT_EQ(Str(S821Address().Address()), "<>");
  S822Address end;
  end.SetEndOfList();
  // The end-of-list marker renders as a defined empty string, which sets it apart from a broken
  // address, whose rendering is undefined.
  EXPECT_EQ(end.Address().Defined(), 1);
  EXPECT_EQ(end.Address().Length(), 0);

  S821Address user;
  user.LocalPart() = "user";
  EXPECT_EQ(Str(user.Address()), "<user>");
  // A local part may stand without a domain, but not when a route is given.
  S821Address routeOnly;
  routeOnly.LocalPart() = "u";
  routeOnly.Route().Push("relay");
  EXPECT_EQ(routeOnly.Address().Defined(), 0);

  S822Address named;
  named.LocalPart() = "u";
  named.Domain() = "d";
  named.Route().Push("r1");
  named.Phrase() = "Name";
  // The phrase goes before the bracketed path and the comment after it, as the next rendering
  // shows.
  EXPECT_EQ(Str(named.Address()), "Name <@r1:u@d>");
  named.Phrase() = "";
  named.Comment() = "(c)";
  EXPECT_EQ(Str(named.Address()), "<@r1:u@d> (c)");
  S822Address bad;
  bad.LocalPart() = "x";
  // The error flag overrides the parts: a filled local part no longer renders or counts as valid.
  bad.SetError();
  EXPECT_EQ(bad.Address().Defined(), 0);
  EXPECT_EQ(bad.IsValid(), 0);
  EXPECT_EQ(bad.IsAddrSpec(), 0);

  const S822Address from821(S821Address(SString("<a@b>")));
  EXPECT_EQ(from821.Phrase().Defined(), 1);
  EXPECT_EQ(from821.IsAddrSpec(), from821.IsValid());
  // Get returns the bare mailbox, without the brackets that Address puts around an 821 path.
  EXPECT_EQ(Str(from821.Get()), "a@b");
  SAccountName acct(SString("ann"));
  EXPECT_EQ(Str(acct.Get()), "ann");
}
