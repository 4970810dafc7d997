// Address tokenizers and parsers. SParser holds a text, a read position with
// one step of undo and a mark; S821Parser reads SMTP paths and parameters
// with the RFC 821 tokenizer, S822Parser reads header address lists (with
// comments, groups and folded lines) with the RFC 822 tokenizer. Every
// fault comes back as an error token or an address with its error flag set;
// nothing throws, logs or ends the process. One thread at a time per parser.
#pragma once

#include "mta/sregex.h"
#include "mta/sstring.h"

class S821Address;
class S822Address;

// Token types (what SToken::Type returns).
enum MtaTokenType {
  kTokError = 1,
  kTokEnd = 2,
  kTokAtom = 4,
  kTokQuoted = 8,
  kTokComment = 16,
  kTokLiteral = 32,
  kTokInvalid = 64,
  kTokLess = 128,
  kTokGreater = 256,
  kTokAt = 512,
  kTokDot = 1024,
  kTokComma = 2048,
  kTokSemicolon = 4096,
  kTokColon = 8192,
  kTokLineEnd = 16384,
};

class SToken {
 public:
  SToken();
  SToken(const SString& text, int type);
  SToken(const SToken& other) = default;
  SToken& operator=(const SToken& other);
  virtual ~SToken();
  virtual int Type() const { return type_; }
  const SString& Text() const { return text_; }

 private:
  SString text_;
  int type_;
};

class SParser {
 public:
  SParser();
  explicit SParser(const SString& text);
  SParser(const SParser&) = delete;
  SParser& operator=(const SParser&) = delete;
  virtual ~SParser();
  virtual void Init(const SString& text);
  virtual void Reset();
  virtual void UndoNext();
  virtual SToken NextToken() = 0;
  virtual void SetMark();
  virtual SString GetMark();

 protected:
  enum LexState { kNormal = 0, kInQuoted = 1, kInComment = 2, kInLiteral = 3 };
  SString text_;
  int pos_;
  int prev_;
  int state_;
  int mark_;
};

class S821Parser : public SParser {
 public:
  explicit S821Parser(const SString& text);
  ~S821Parser() override;
  SToken NextToken() override;
  virtual int IsValidDomain();
  virtual S821Address ExtractAddress();
  virtual SStringList Extensions() const;

 protected:
  virtual SStringList _ExtractRoute();
  virtual SString _JoinTokens(SStringList words, char sep);
  virtual int _TokenType(const SString& text);
  // Reads a domain after its first label has been asked for; the rules
  // shared by paths, routes and angle addresses. Returns the token that
  // ended it, or an error token when a rule was broken.
  SToken ReadLabels(SString& domain, bool* expectLabel, bool skipComments);
  // Joins the words of a local part into a's local part; false, with a's
  // error flag set, when two of them stood apart in the text.
  bool SetLocalPart(S821Address& a, const SStringList& words);
};

class S822Parser : public S821Parser {
 public:
  explicit S822Parser(const SString& text);
  ~S822Parser() override;
  void Reset() override;
  SToken NextToken() override;
  virtual SStringList Get();
  virtual void Set(const SString& text);
  virtual S822Address NextAddress();
  virtual SStringList Addresses();
  virtual SString GetOrigAddr();

 private:
  S822Address AngleAddress(S822Address a, SToken tok, SStringList words);
  int inGroup_;
};

int IsValidLiteral(const SString& text);
int IsValidDomain(const SString& text);
