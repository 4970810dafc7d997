// The line-oriented TCP stream of the library's mail servers and clients:
// whole lines in, queued output sent in large pieces, read and write waits
// with time-outs, and sticky time-out and end-of-stream flags. Input and
// output may be two handles (a server started on its standard input and
// output). The standard handles are the system's STDIN_FILENO and
// STDOUT_FILENO.
//
// Limits (settings of each socket): the longest line a peer may send
// (SetMaxLineLength) and the most bytes one SSocketPlus::Read may ask for
// (SetMaxReadSize). A peer that goes past them gets its connection closed;
// Status() then says why. Every wait blocks up to its time-out; one thread
// at a time per socket. Nothing ends the process.
#pragma once

#include <sys/select.h>

#include "mta/sstring.h"

// Why a socket closed itself (SSocket::Status).
enum MtaSocketStatus {
  kMtaSocketOk = 0,
  kMtaSocketLineTooLong = 1,   // a line grew past the maximum line length
  kMtaSocketReadTooLarge = 2,  // a counted read asked for more than the maximum
};

class SSocket {
 public:
  static const int kDefaultMaxLine = 1048576;
  static const int kDefaultMaxRead = 16 * 1048576;

  SSocket();
  SSocket(unsigned input, unsigned output);
  SSocket(const SSocket&) = delete;
  SSocket& operator=(const SSocket&) = delete;
  virtual ~SSocket();
  virtual int operator>>(SString& line);
  virtual int operator>>(SStringList& lines);
  virtual int operator<<(char c);
  virtual int operator<<(const char* text);
  virtual int operator<<(const SString& text);
  virtual int operator<<(const SStringList& lines);
  virtual int Read(char* buffer, int size);
  virtual int Put(const char* buffer, int length);
  virtual int Putc(char c);
  virtual int TimedOut() const { return timedOut_; }
  virtual void Block() const;
  virtual void Unblock() const;
  virtual void SetLingerOption(int, int) const {}
  virtual void ClearTimeOut() { timedOut_ = 0; }
  virtual void SetEolCRLF();
  virtual void SetEolLF();
  virtual void SetReadTimeout(double seconds);
  virtual void SetWriteTimeout(double seconds);
  virtual int SelectRead();
  virtual int SelectWrite();
  virtual void Init(unsigned input, unsigned output);
  virtual int Flush();
  virtual int Close();

  int EndOfFile() const { return eof_; }
  int Status() const { return status_; }
  void SetMaxLineLength(int bytes) { maxLine_ = bytes; }
  void SetMaxReadSize(int bytes) { maxRead_ = bytes; }
  int Pending() const { return Length(inputQueue_); }
  timeval ReadTimeout() const { return readTimeout_; }

 protected:
  // Closes the connection because the peer broke a limit.
  void Refuse(int status);
  unsigned input_;
  unsigned output_;
  timeval readTimeout_;
  timeval writeTimeout_;
  const char* eol_;
  int bufferSize_;
  int timedOut_;
  int eof_;
  char* receiveBuffer_;
  SStringList inputQueue_;
  SStringList outputQueue_;
  int maxLine_;
  int maxRead_;
  int status_;
};

class SSocketPlus : public SSocket {
 public:
  using SSocket::Read;
  using SSocket::SSocket;
  // Exactly count bytes, or fewer at the end, a time-out or a failure; an
  // undefined string (and the connection closed) when count is above the
  // maximum read size.
  virtual SString Read(int count);
};

// Starts and stops the socket layer for the program's lifetime; on this
// system there is nothing to start.
class SSocketInit {
 public:
  SSocketInit();
  ~SSocketInit();
};

int CloseSocket(unsigned handle);
int Select(int count, fd_set* readSet, fd_set* writeSet, fd_set* errorSet, timeval* timeout);
int Connect(const SString& address, int port, SSocket* socket);
SString GetPeerIP(unsigned handle);
