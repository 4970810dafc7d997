// MIME messages: parsing a header and body, cutting multipart bodies, the
// list form, rendering back to text and the round trip between them.
#include <unistd.h>

#include <gtest/gtest.h>

#include "mta/mime.h"
#include "mta/spool.h"
#include "mta/sysutil.h"
#include "mta_test_util.h"

using V = std::vector<std::string>;

namespace {

// Passes the length along, so bodies with null bytes, such as the GIF data below, are not cut at
// the first one.
SString S(const std::string& s) { return SString(s.data(), static_cast<int>(s.size())); }

// Builds a message from header fields and a body. The field names carry their colon, as in
// "Content-Type:", and a name given twice would keep its last value.
SMIME Parse(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& body) {
  SHeader h;
  for (const auto& [k, v] : fields) h[S(k)] = SStringList(S(v));
  SString b = S(body);
  return SMIME(h, b);
}

const char* const kMixed = "multipart/mixed; boundary=\"XyZ\"";

TEST(Mime, SinglePartsAndPlainMessages) {
  // Without MIME-Version the message is plain, whatever Content-Type says.
  SMIME plain = Parse({{"Content-Type:", kMixed}}, "--XyZ\r\nhello\r\n");
  EXPECT_EQ(plain.mime, 0);
  EXPECT_EQ(Str(SString(plain)), "--XyZ\r\nhello\r\n");
  EXPECT_EQ(Items(SStringList(plain)), V{"--XyZ\r\nhello\r\n"});

  // The explicit length of 9 keeps the null byte after "GIF89a" and the two bytes behind it.
  const std::string gif("GIF89a\0\x01\xff", 9);
  SMIME image =
      Parse({{"MIME-Version:", "1.0"}, {"Content-Type:", "Image/GIF"}, {"Content-Transfer-Encoding:", " base64"}},
            Str(EncodeBase64(S(gif))));
  EXPECT_EQ(Str(image.type), "image");
  EXPECT_EQ(Str(image.subtype), "gif");
  // The part is held decoded, so its encoding reads "7bit" although the header said base64.
  // Turning the message into a string gives the base64 text again.
  EXPECT_EQ(Str(image.encoding), "7bit");
  EXPECT_EQ(Items(image.partBodies), V{gif});
  EXPECT_EQ(Str(SString(image)), Str(EncodeBase64(S(gif))));

  SMIME eight = Parse({{"MIME-Version:", "1.0"},
                       {"Content-Type:", "text/plain; charset=iso-8859-1"},
                       {"Content-Transfer-Encoding:", " 8bit"}},
                      "Gr\xfc\xdf"
                      "e\r\n");
  EXPECT_EQ(Str(eight.encoding), "8bit");
  EXPECT_EQ(Items(SStringList(eight)), (V{"MIME/text/plain/8bit",
                                          "Gr\xfc\xdf"
                                          "e\r\n"}));

  // A Content-Type without a slash cannot be split into type and subtype; the message then counts
  // as text/plain.
  SMIME bad = Parse({{"MIME-Version:", "1.0"}, {"Content-Type:", "nonsense"}}, "x");
  EXPECT_EQ(Str(bad.type), "text");
  EXPECT_EQ(Str(bad.subtype), "plain");
}

TEST(Mime, CuttingAtTheBoundary) {
  struct Case {
    const char* body;
    V parts;
  };
  // The line end before a delimiter belongs to the delimiter, so the parts are "one" and not
  // "one\r\n". Text before the first delimiter is dropped as preamble, except where that delimiter
  // is already the closing one. Blanks may follow a delimiter, but other text after it, as in
  // "--bx" or "--b y", makes it ordinary content.
  const Case cases[] = {
      {"preamble\r\n--b\r\none\r\n--b\r\ntwo\r\n--b--\r\nepilogue", {"one", "two"}},
      {"--b \t\r\none\r\n--b--  \r\n", {"one"}},
      {"--b\r\none\r\n--b\r\ntwo\r\n", {}},  // no closing delimiter line
      {"--b\r\none\r\n--b--", {}},           // closing line without its line end
      {"--b\r\nsee --bx and --b y\r\n--b--\r\n", {"see --bx and --b y"}},
      {"before\r\n--b--\r\nafter", {"before"}},  // first delimiter is the closing one
      {"", {}},
      {"--b--\r\n", {""}},
      // Several delimiters on one line: each is judged by what follows it.
      {"--b--b--b\r\n", {""}},
      {"--bx --b\r\none\r\n--b--\r\n", {"one"}},
      {"--b -x --b\r\none\r\n--b--\r\n", {"one"}},
  };
  // The object is needed just to call the cutting method; boundary and text come in as arguments,
  // with a new text for each row.
  SMIME m;
  SString b("b");
  for (const Case& c : cases) {
    SString t(c.body);
    EXPECT_EQ(Items(m._ParseMIMESections(b, t)), c.parts) << c.body;
  }
}

TEST(Mime, MultipartParts) {
  // The three parts each test one rule. The indented Content-Type line continues X-Folded, so the
  // first part must stay text/html. The base64 data runs over a line break: "AAEC" gives 00 01 02
  // and "/w==" gives ff. The last part has an empty header and defaults to text/plain.
  const std::string body =
      "This is a multipart message.\r\n"
      "--XyZ\r\n"
      "Content-Type: Text/HTML; charset=us-ascii\r\n"
      "X-Folded: a\r\n"
      " Content-Type: image/png\r\n"
      "\r\n"
      "<p>hi</p>\r\n"
      "--XyZ\r\n"
      "Content-Type: application/octet-stream\r\n"
      "Content-Transfer-Encoding: BASE64\r\n"
      "\r\n"
      "AAEC\r\n"
      "/w==\r\n"
      "--XyZ\r\n"
      "\r\n"
      "no header\r\n"
      "--XyZ--\r\n";
  SMIME m = Parse({{"MIME-Version:", "1.0"}, {"Content-Type:", kMixed}}, body);
  EXPECT_EQ(m.Error(), 0);
  EXPECT_EQ(Str(m.boundary), "XyZ");
  EXPECT_EQ(Items(m.partTypes), (V{"text", "application", "text"}));
  EXPECT_EQ(Items(m.partSubtypes), (V{"html", "octet-stream", "plain"}));
  // A part without Content-Transfer-Encoding has an empty entry, not "7bit", and the lists stay
  // equally long. "BASE64" is stored in lower case.
  EXPECT_EQ(Items(m.partEncodings), (V{"", "base64", ""}));
  // The text bodies end in a line end here, although _ParseMIMESections cuts it off. The decoded
  // base64 part has none added.
  EXPECT_EQ(Items(m.partBodies), (V{"<p>hi</p>\r\n", std::string("\0\x01\x02\xff", 4), "no header\r\n"}));
  // The charset of the first part is not kept: parsing leaves this list empty.
  EXPECT_EQ(Items(m.partParameters), V{});
}

TEST(Mime, BoundaryParameterEndsWhereItsValueEnds) {
  struct Case {
    const char* contentType;
    const char* boundary;
  };
  const Case cases[] = {
      {"multipart/mixed; boundary=XX; charset=us-ascii", "XX"},
      {"Multipart/Mixed; BOUNDARY=XX;charset=us-ascii", "XX"},
      {"multipart/mixed; boundary=XX ", "XX"},
      {"multipart/mixed; charset=us-ascii;\r\n boundary=XX;\r\n\tformat=flowed", "XX"},
      {"multipart/mixed; boundary=\"XX\"; charset=us-ascii", "XX"},
      // Quoted, blanks and ';' belong to the boundary.
      {"multipart/mixed;\r\n\tboundary=\"a b;c\"", "a b;c"},
      // Another parameter whose name ends in "boundary" is not the boundary.
      {"multipart/mixed; x-boundary=YY; boundary=XX", "XX"},
  };
  for (const Case& c : cases) {
    const std::string b = c.boundary;
    // The body is built from the expected boundary. If the value were taken too long, say "XX;
    // charset=us-ascii", no delimiter would match and the parts would be missing. The empty line
    // after each delimiter ends an empty part header.
    SMIME m = Parse({{"MIME-Version:", "1.0"}, {"Content-Type:", c.contentType}},
                    "--" + b + "\r\n\r\none\r\n--" + b + "\r\n\r\ntwo\r\n--" + b + "--\r\n");
    EXPECT_EQ(m.Error(), 0) << c.contentType;
    EXPECT_EQ(Str(m.boundary), b) << c.contentType;
    EXPECT_EQ(Items(m.partBodies), (V{"one\r\n", "two\r\n"})) << c.contentType;
  }
}

TEST(Mime, RenderingIsByteExact) {
  SMIME m;
  m.mime = 1;
  m.type = "multipart";
  m.subtype = "report";
  m.boundary = "B";
  // The part lists run in parallel: position i of each one describes part i, so a change to one
  // has to be made in the others.
  m.partTypes = List({"text", "message", "application"});
  m.partSubtypes = List({"plain", "delivery-status", "octet-stream"});
  m.partEncodings = List({"7bit", "7bit", "base64"});
  m.partBodies = List({"line\r\n", "no end", "ab"});
  m.partParameters = List({"; charset=us-ascii", "", ""});
  // The text part has no Content-Disposition, while the other two are attachments. "7bit" writes
  // no encoding line. "no end" gains a line end but "line\r\n" does not get a second one, and "ab"
  // is encoded as "YWI=".
  EXPECT_EQ(Str(SString(m)),
            "--B\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nline\r\n"
            "--B\r\nContent-Type: message/delivery-status\r\nContent-Disposition: attachment\r\n\r\nno end\r\n"
            "--B\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\nYWI=\r\n"
            "--B--\r\n\r\n");
  // Now there are two encodings for three parts. Lists of unequal length are expected to give an
  // empty string and an empty list, not a partial message.
  m.partEncodings.Pop();
  EXPECT_EQ(Str(SString(m)), "");
  EXPECT_EQ(Items(SStringList(m)), V{});
}

TEST(Mime, ListFormAndCopies) {
  // The first item holds "MIME", type, subtype and encoding, separated by slashes; then come pairs
  // of part type and part body. An empty part encoding keeps its slash, as in "text/plain/", and
  // "GIF" stands there unencoded.
  SStringList l = List({"MIME/multipart/mixed/7bit", "text/plain/", "a\r\n", "image/gif/base64", "GIF"});
  SMIME m(l);
  EXPECT_EQ(m.mime, 1);
  EXPECT_EQ(Items(m.partTypes), (V{"text", "image"}));
  EXPECT_EQ(Items(SStringList(m)), Items(l));
  // The list form has no place for parameters. They are set here to show that a copy drops them as
  // well, while the list form stays the same.
  m.typeParameters = "report-type=delivery-status";
  m.partParameters = List({"", ""});
  SMIME copy(m);
  EXPECT_EQ(Items(SStringList(copy)), Items(l));
  EXPECT_EQ(Str(copy.typeParameters), "");
  EXPECT_EQ(copy.partParameters.Items(), 0);

  // Without the leading "MIME/" item the list is a plain message, and its text is the body.
  SStringList p = List({"just text"});
  SMIME plain(p);
  EXPECT_EQ(plain.mime, 0);
  EXPECT_EQ(Str(plain.type), "text");
  EXPECT_EQ(Str(SString(plain)), "just text");
}

TEST(Mime, RoundTripOfMessageShapes) {
  // Parse, render again and parse the rendering: the parts must survive.
  struct Shape {
    const char* name;
    const char* type;
    std::string body;
  };
  // The shapes cover a part without header, 8 bit text, a multipart inside a part, base64 data and
  // a boundary without quotes.
  const Shape shapes[] = {
      {"two text parts", kMixed,
       "--XyZ\r\nContent-Type: text/plain\r\n\r\nfirst\r\n--XyZ\r\n\r\nsecond\r\n--XyZ--\r\n"},
      {"encoded words and 8 bit", kMixed,
       "--XyZ\r\nContent-Type: text/plain; charset=utf-8\r\nSubject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\n\r\n"
       "Gr\xc3\xbc\xc3\x9f"
       "e aus K\xc3\xb6ln\r\n--XyZ--\r\n"},
      {"nested multipart", kMixed,
       "--XyZ\r\nContent-Type: multipart/alternative; boundary=\"in\"\r\n\r\n--in\r\nContent-Type: "
       "text/plain\r\n\r\nplain\r\n--in\r\nContent-Type: text/html\r\n\r\n<b>x</b>\r\n--in--\r\n"
       "--XyZ\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n--XyZ--\r\n"},
      {"unquoted boundary", "multipart/mixed; boundary=XyZ", "--XyZ\r\n\r\nonly\r\n--XyZ--\r\n"},
  };
  for (const Shape& s : shapes) {
    SMIME first = Parse({{"MIME-Version:", "1.0"}, {"Content-Type:", s.type}}, s.body);
    ASSERT_EQ(first.Error(), 0) << s.name;
    // Without this check, two empty lists would compare equal below and the round trip would pass
    // without having tested a part.
    ASSERT_GT(first.partBodies.Items(), 0) << s.name;
    SStringList form = first;
    SMIME rebuilt(form);
    const std::string text = Str(SString(rebuilt));
    // The list form does not carry the boundary, so the second header has to name the one the
    // rebuilt message used, not "XyZ".
    SMIME second = Parse({{"MIME-Version:", "1.0"},
                          {"Content-Type:", "multipart/mixed; boundary=\"" + Str(rebuilt.boundary) + "\""}},
                         text);
    EXPECT_EQ(Items(second.partTypes), Items(first.partTypes)) << s.name;
    EXPECT_EQ(Items(second.partSubtypes), Items(first.partSubtypes)) << s.name;
    EXPECT_EQ(Items(second.partBodies), Items(first.partBodies)) << s.name;
  }
}

TEST(Mime, MalformedMultipartSetsTheErrorFlag) {
  const std::pair<const char*, const char*> bad[] = {
      {"multipart/mixed", "--XyZ\r\nx\r\n--XyZ--\r\n"},  // no boundary parameter
      {kMixed, "--XyZ\r\nx\r\n"},                        // no closing delimiter
      {kMixed, "no delimiter at all"},
      {"multipart/mixed; boundary=\"\"", "--\r\n----\r\n"},
  };
  // A malformed multipart must not yield some of its parts: the flag is set, the part list is
  // empty, and the rendering shrinks to the closing delimiter and an empty line.
  for (const auto& [type, body] : bad) {
    SMIME m = Parse({{"MIME-Version:", "1.0"}, {"Content-Type:", type}}, body);
    EXPECT_EQ(m.Error(), 1) << type << " " << body;
    EXPECT_EQ(m.partBodies.Items(), 0);
    EXPECT_EQ(Str(SString(m)), "--" + Str(m.boundary) + "--\r\n\r\n");
  }
}

TEST(Mime, Boundaries) {
  // Both boundaries come from one process and so end in the same process id. The part between
  // prefix and id has to make them differ, even when they are made right after each other.
  const std::string a = Str(CreateMIMEBoundary());
  const std::string b = Str(CreateMIMEBoundary());
  const std::string prefix = "===========================_ _= ";
  const std::string pid = "(" + std::to_string(::getpid()) + ")";
  for (const std::string& x : {a, b}) {
    EXPECT_EQ(x.substr(0, prefix.size()), prefix);
    EXPECT_EQ(x.substr(x.size() - pid.size()), pid);
  }
  EXPECT_NE(a, b);
}

}  // namespace
