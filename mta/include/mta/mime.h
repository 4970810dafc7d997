// A spooled message's body in MIME terms: one part with its type and
// transfer encoding, or a multipart body cut at its boundary into parts.
// Built by parsing a header file and a body, from the compact list form
// callers store, or member by member; turned back into body text and into
// the list form. Malformed input never fails: a multipart body whose
// boundary or closing delimiter line is missing has no parts, and Error()
// tells so. Values only; one thread at a time per object.
#pragma once

#include "mta/sstring.h"

class SHeader;

class SMIME {
 public:
  SMIME();
  SMIME(SHeader& header, SString& body);
  explicit SMIME(SStringList& list);
  SMIME(const SMIME& other);
  SMIME& operator=(const SMIME& other);
  virtual ~SMIME();

  operator SString() const;      // NOLINT(google-explicit-constructor): the body text
  operator SStringList() const;  // NOLINT(google-explicit-constructor): the list form

  SStringList _ParseMIMESections(SString& boundary, SString& body);

  // 1 when parsing found a multipart message it could not cut into parts.
  int Error() const { return error_; }

  SString boundary;
  SString type;
  SString subtype;
  SString encoding;
  SString typeParameters;
  int mime;
  SStringList partTypes;
  SStringList partSubtypes;
  SStringList partParameters;
  SStringList partEncodings;
  SStringList partBodies;

 private:
  void Clear();
  int error_;
};

SString CreateMIMEBoundary();
