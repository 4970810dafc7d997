#include "mta/mime.h"

#include <cctype>
#include <vector>

#include "mta/spool.h"
#include "mta/sregex.h"
#include "mta/sysutil.h"

namespace {

SString Lower(const SString& s) {
  SString out(s);
  out.LowerCase();
  return out;
}

// The first word after leading white space, in lower case.
SString FirstWord(const SString& s) {
  int i = 0;
  while (i < s.Length() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  int j = i;
  while (j < s.Length() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
  return Lower(s.Segment(i, j - i));
}

SStringList Empty() {
  SStringList l;
  l.Reset();
  return l;
}

int SameLengths(const SMIME& m) {
  const int n = m.partBodies.Items();
  return m.partTypes.Items() == n && m.partSubtypes.Items() == n && m.partEncodings.Items() == n;
}

}  // namespace

SMIME::SMIME() : mime(0), error_(0) { Clear(); }

void SMIME::Clear() {
  boundary = type = subtype = encoding = typeParameters = "";
  mime = 0;
  error_ = 0;
  partTypes = Empty();
  partSubtypes = Empty();
  partParameters = Empty();
  partEncodings = Empty();
  partBodies = Empty();
}

SMIME::SMIME(SHeader& header, SString& body) : mime(0), error_(0) {
  Clear();
  encoding = "7bit";
  if (header.Get(SString("MIME-Version:")).Items() == 0) {
    partBodies = SStringList(body);
    return;
  }
  mime = 1;
  const SString contentType = header.First(SString("Content-Type:"));
  // Compiling an expression costs more than matching a header with it.
  thread_local const SPerlRegex mainType("^[ \t]*([^/]+)/([-\\w]+)");
  // The parameter starts after a ';' or white space (never inside another
  // name such as "x-boundary"). A quoted boundary runs to its closing quote
  // (or the line end); an unquoted one ends at the ';' of the next parameter
  // or at white space.
  thread_local const SPerlRegex boundaryParameter("[; \t\r\n]Boundary=(\"([^\"\r\n]+)\"?|([^\"; \t\r\n]+))", "i");
  thread_local const SPerlRegex typeLine("^Content-Type:[ \t]*([^/]+)/([-\\w]+)", "i");
  thread_local const SPerlRegex encodingLine("^Content-Transfer-Encoding:\\s+(\\S+)", "i");
  const SStringList m = mainType.Match(contentType);
  if (m.Items() == 3) {
    type = Lower(m.Get(1));
    subtype = Lower(m.Get(2));
  } else {
    type = "text";
    subtype = "plain";
  }
  const SString word = FirstWord(header.First(SString("Content-Transfer-Encoding:")));
  if (word == "8bit" || word == "binary") encoding = word;
  if (type != "multipart") {
    partBodies = SStringList(word == "base64" ? DecodeBase64(body) : body);
    return;
  }
  const SStringList b = boundaryParameter.Match(contentType);
  if (b.Items() != 4) {
    error_ = 1;
    return;
  }
  boundary = b.Get(2).Length() > 0 ? b.Get(2) : b.Get(3);
  const SStringList sections = _ParseMIMESections(boundary, body);
  if (sections.Items() == 0) error_ = 1;
  for (int i = 0; i < sections.Items(); ++i) {
    SStringList lines = sections.Get(i).SplitExact(SString("\r\n"));
    SString ptype("text");
    SString psubtype("plain");
    SString pencoding("");
    while (lines.Items() > 0) {
      const SString line = lines.Shift();
      if (line.Length() == 0) break;
      const SStringList t = typeLine.Match(line);
      if (t.Items() == 3) {
        ptype = Lower(t.Get(1));
        psubtype = Lower(t.Get(2));
        continue;
      }
      const SStringList e = encodingLine.Match(line);
      if (e.Items() == 2) pencoding = Lower(e.Get(1));
    }
    partTypes.Push(ptype);
    partSubtypes.Push(psubtype);
    partEncodings.Push(pencoding);
    if (pencoding == "base64") partBodies.Push(DecodeBase64(lines.Join(SString(""))));
    else partBodies.Push(lines.Join(SString("\r\n")) + "\r\n");
  }
}

SStringList SMIME::_ParseMIMESections(SString& b, SString& t) {
  SStringList parts = Empty();
  const SString delimiter = SString("--") + b;
  int s = 0;
  int f = 0;
  int state = 0;
  // What follows a delimiter up to its line end decides whether it is a
  // delimiter line and a closing one. The verdict for each position of a
  // line is worked out once, from the line end backwards, when the first
  // delimiter of that line is looked at; later delimiters on the same line
  // read it, so a text full of delimiters is not scanned again for each.
  int end = -1;
  int from = 0;
  std::vector<signed char> verdict;  // per position from 'from': -1 no, 0 line, 1 closing line
  while (s < t.Length()) {
    const int found = t.Index(delimiter, f);
    if (found < 0) break;
    const int after = found + delimiter.Length();
    if (end < after) {
      end = t.Index("\r\n", after);
      // Without a line end after it no delimiter can end a line any more.
      if (end < 0) break;
      from = after;
      verdict.assign(static_cast<std::size_t>(end - from + 1), 0);
      for (int i = end - 1; i >= from; --i) {
        const char c = t[i];
        signed char& v = verdict[static_cast<std::size_t>(i - from)];
        if (c == ' ' || c == '\t') {
          v = verdict[static_cast<std::size_t>(i + 1 - from)];
        } else if (c == '-' && i + 1 < end && t[i + 1] == '-') {
          // The pair and the character after it are passed over.
          v = i + 3 >= end ? 1 : verdict[static_cast<std::size_t>(i + 3 - from)] < 0 ? -1 : 1;
        } else {
          v = -1;
        }
      }
    }
    const signed char v = verdict[static_cast<std::size_t>(after - from)];
    const bool line = v >= 0;
    const bool closing = v > 0;
    if (!line) {
      f = found + 1;
      continue;
    }
    // Text before a first delimiter line that is already the closing one is
    // the only part; otherwise the preamble is dropped.
    if (state != 0 || closing) {
      const int upTo = found - 2;
      parts.Push(t.Segment(s, upTo > s ? upTo - s : 0));
    }
    s = f = end + 2;
    if (closing) return parts;
    state = 1;
  }
  return Empty();
}

SMIME::SMIME(SStringList& list) : mime(0), error_(0) {
  Clear();
  const SString first = list.Items() > 0 ? list.Get(0) : SString("");
  if (first.Index("MIME/") != 0) {
    type = "text";
    subtype = "plain";
    encoding = "7bit";
    partBodies = SStringList(first);
    return;
  }
  mime = 1;
  const SStringList d = first.SplitExact(SString("/"));
  type = d.Items() > 1 ? d.Get(1) : SString("");
  subtype = d.Items() > 2 ? d.Get(2) : SString("");
  encoding = d.Items() > 3 ? d.Get(3) : SString("");
  if (type != "multipart") {
    partBodies = SStringList(list.Items() > 1 ? list.Get(1) : SString(""));
    return;
  }
  boundary = CreateMIMEBoundary();
  for (int i = 1; i + 1 < list.Items(); i += 2) {
    const SStringList p = list.Get(i).SplitExact(SString("/"));
    partTypes.Push(p.Items() > 0 ? p.Get(0) : SString(""));
    partSubtypes.Push(p.Items() > 1 ? p.Get(1) : SString(""));
    partEncodings.Push(p.Items() > 2 ? p.Get(2) : SString(""));
    partBodies.Push(list.Get(i + 1));
  }
}

SMIME::SMIME(const SMIME& other)
    : boundary(other.boundary),
      type(other.type),
      subtype(other.subtype),
      encoding(other.encoding),
      typeParameters(""),
      mime(other.mime),
      partTypes(other.partTypes),
      partSubtypes(other.partSubtypes),
      partParameters(Empty()),
      partEncodings(other.partEncodings),
      partBodies(other.partBodies),
      error_(other.error_) {}

SMIME& SMIME::operator=(const SMIME& other) {
  if (this == &other) return *this;
  boundary = other.boundary;
  type = other.type;
  subtype = other.subtype;
  encoding = other.encoding;
  mime = other.mime;
  partTypes = other.partTypes;
  partSubtypes = other.partSubtypes;
  partEncodings = other.partEncodings;
  partBodies = other.partBodies;
  error_ = other.error_;
  return *this;
}

SMIME::~SMIME() = default;

SMIME::operator SStringList() const {
  if (!mime) return partBodies;
  SStringList out = Empty();
  out.Push(SString("MIME/") + type + "/" + subtype + "/" + encoding);
  if (type != "multipart") {
    out.Push(partBodies.Items() > 0 ? partBodies.Get(0) : SString(""));
    return out;
  }
  if (!SameLengths(*this)) return Empty();
  for (int i = 0; i < partBodies.Items(); ++i) {
    out.Push(partTypes.Get(i) + "/" + partSubtypes.Get(i) + "/" + partEncodings.Get(i));
    out.Push(partBodies.Get(i));
  }
  return out;
}

SMIME::operator SString() const {
  if (!mime) return partBodies.Items() > 0 ? partBodies.Get(0) : SString("");
  if (type != "multipart") {
    if (type == "text" && subtype == "plain") return partBodies.Join(SString("\r\n")) + "\r\n";
    return EncodeBase64(partBodies.Items() > 0 ? partBodies.Get(0) : SString(""));
  }
  if (!SameLengths(*this)) return SString("");
  SString out("");
  for (int i = 0; i < partBodies.Items(); ++i) {
    out += SString("--") + boundary + "\r\n";
    SString params = i < partParameters.Items() ? partParameters.Get(i) : SString("");
    if (!params.Defined()) params = "";
    out += SString("Content-Type: ") + partTypes.Get(i) + "/" + partSubtypes.Get(i) + params + "\r\n";
    if (i > 0) out += "Content-Disposition: attachment\r\n";
    if (partEncodings.Get(i) == "base64")
      out += SString("Content-Transfer-Encoding: ") + partEncodings.Get(i) + "\r\n\r\n" +
             EncodeBase64(partBodies.Get(i));
    else out += SString("\r\n") + partBodies.Get(i);
    if (out.Length() == 0 || out[out.Length() - 1] != '\n') out += "\r\n";
  }
  out += SString("--") + boundary + "--\r\n\r\n";
  return out;
}

SString CreateMIMEBoundary() {
  return SString("===========================_ _= ") + SString(RandomInt(10000000)) + "(" + ProcessIdString() +
         ")";
}
