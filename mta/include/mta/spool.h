// The spool's message files: a message is a header file, a body file and a
// control file sharing one id under the root named by the environment
// variable Kestrune. Header and control files are field files read into and
// written from their SNamedStringList. Objects hold no open file between
// calls; a read opens the file exclusively for its moment, a write replaces
// the file by renaming a freshly created temporary one, so readers see the
// old or the new version, never half of one. Nothing blocks but the file
// system; one thread at a time per object.
#pragma once

#include "mta/nlists.h"
#include "mta/sstring.h"

class SMIME;

// The last error of a write attempted without a file name.
constexpr int kMtaErrNoFilename = -11;

class SMessage {
 public:
  explicit SMessage(const SString& name = SString(""));
  SMessage(const SMessage&) = delete;
  SMessage& operator=(const SMessage&) = delete;
  virtual ~SMessage();
  virtual SString GetFilename() const;
  virtual void PutFilename(const SString& name);
  int GetError() const { return error_; }
  void ClearError() { error_ = 0; }

 protected:
  SString filename_;
  std::int32_t error_;
};

class SBody : public SMessage {
 public:
  SBody();
  ~SBody() override;
};

class SField : public SMessage, public SNamedStringList {
 public:
  explicit SField(unsigned exactKeys = 1, unsigned lineEndFlag = 0);
  ~SField() override;
  SString GetFilename() const override;
  void PutFilename(const SString& name) override;
  virtual int Read(const SString& name);
  virtual int Read();
  virtual int Write(const SString& name);
  virtual int Write();
  virtual void UnlockFile();
  // The first value of a field, without creating it; empty when absent.
  SString First(const SString& key) const;

 protected:
  SString messagesDir_;
  std::uint32_t lineEndFlag_;
};

class SControl : public SField {
 public:
  SControl();
  explicit SControl(const SString& name);
  ~SControl() override;
  SString GetFilename() const override;
  void PutFilename(const SString& name) override;
  int Read(const SString& name) override;
  int Read() override { return SField::Read(); }
  int Write(const SString& name) override;
  int Write() override;
  int GetTraceCount();
  int RemoveMessage();
  int LinkMessage(const SString& newId) const;
  int Defer();
  // Tells the dispatcher (a UDP port on the loopback address, from
  // DispatchSocket or the spool's socket.dat) that this control file waits
  // for the module of its "Function:". 1 when the whole datagram went.
  int Notify();
  // Makes the delivery status notification that action ("failed",
  // "delivered", "relayed", "delayed", "expanded") calls for, when DoDSN is
  // "yes" and the sender asked for one: a new message to the return path.
  // 1 when a report was made or none was due; 0 when one of its files could
  // not be written (errors then holds the writer's three values).
  int MakeDSN(SString action, SString text, SStringList* errors);

 protected:
  SString moduleName_;
  SString controlDir_;
  SString deferredDir_;

 private:
  int MakeMIMEReturnBody(SString& code, SMIME& report, SString& text, SControl& reported, SString& reportId,
                         int& kind);
};

class SHeader : public SField {
 public:
  SHeader();
  explicit SHeader(const SString& id);
  ~SHeader() override;
  SString GetFilename() const override;
  void PutFilename(const SString& id) override;
  int Read(const SString& name) override;
  int Read() override { return SField::Read(); }
  int Write(const SString& name) override;
  int Write() override { return SField::Write(); }
};

class SRequest : public SControl {
 public:
  SRequest();
  explicit SRequest(SControl& control);
  ~SRequest() override;
  // Asks the module of function: writes this request with a fresh id and
  // the port to answer on, notifies the dispatcher and waits up to timeout
  // seconds for the wake-up byte; then reads the answered file back. The
  // request file is removed in every case but a failed write. 1 when the
  // answer was read.
  int Ask(SString& function, double timeout);
  // Writes the answered request and wakes the asker on its "Return-Path:"
  // port; an unusable port removes the request instead.
  int Answer();
};

// Ask's time-out as whole seconds and microseconds (truncated; negative
// parts stand for a time-out that cannot be waited).
struct AskWait {
  long seconds;
  long micros;
};
AskWait SplitTimeout(double timeout);

// 1 when a name taken from a message or a peer may become one component of a
// spool path: not empty, no '/', '\', NUL and no "..".
int MtaSafePathName(const SString& name);
