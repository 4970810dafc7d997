/*
 * Keeps a queued message's control and header data as named lists of strings, read whole from a
 * file and written back whole. Writing turns the list into text and replaces the file through a
 * locked temporary one, so a failed write leaves the old file in place. A file name has to be set
 * before the forms of Read and Write without arguments can work. The derived classes turn a
 * message id into a path below the spool root.
 */
#include "mta/spool.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mta/sysutil.h"

namespace {

constexpr mode_t kFieldFileMode = 0640;
constexpr long kSecondsPerDay = 86400;

// Device and inode numbers tell whether the name still leads to the open file; a name that has
// gone counts as different.
bool SameFile(int fd, const char* path) {
  struct stat open {};
  struct stat named {};
  return ::fstat(fd, &open) == 0 && ::stat(path, &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

// A write lock on the whole file for this open handle only, without waiting.
bool LockHandle(int fd) {
  // The zeroed start and length cover the file however far it grows, and locks of this kind
  // require l_pid to be 0.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// A temporary file that no writer holds is left over from a failed one and
// goes; one that a writer holds is that writer's.
void RemoveStaleTemp(const char* temp) {
  const int fd = ::open(temp, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  // The name is compared after locking because the file may have been renamed since the open, and
  // the name may now be a newer writer's.
  if (LockHandle(fd) && SameFile(fd, temp)) (void)::unlink(temp);
  ::close(fd);
}

// Writes text to temp and renames it to path. The writer holds its
// temporary file locked from creation to rename and renames it only while
// the name still is its own file, so a writer never moves another's
// half-written file into place.
int ReplaceFile(const SString& path, const SString& text) {
  const SString tempName = path + ".temp";
  const char* temp = tempName;
  const int fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFieldFileMode);
  if (fd < 0) {
    // Even when the leftover goes, this call fails; a later one can then create the file.
    if (errno == EEXIST) RemoveStaleTemp(temp);
    return 0;
  }
  bool ok = LockHandle(fd);
  const char* p = text;
  // A short write moves on by what was taken: 4 of 10 bytes leave 6 for the next round. A result
  // of 0 counts as failure.
  for (int left = text.Length(); ok && left > 0;) {
    const ssize_t n = ::write(fd, p, static_cast<std::size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    p += n > 0 ? n : 0;
    left -= n > 0 ? static_cast<int>(n) : 0;
  }
  // Between creation and locking another writer could have removed the file as a leftover, so the
  // name is checked again before the rename.
  ok = ok && SameFile(fd, temp);
  if (ok) ok = std::rename(temp, path) == 0;
  else if (SameFile(fd, temp)) (void)::unlink(temp);
  ::close(fd);
  return ok ? 1 : 0;
}

SString SpoolRoot() {
  SString root = GetEnv("Kestrune");
  if (!root.Defined()) root = "";
  return root;
}

SString EnvOrEmpty(const char* name) {
  SString v = GetEnv(name);
  if (!v.Defined()) v = "";
  return v;
}

}  // namespace

int MtaSafePathName(const SString& name) {
  if (!name.Defined() || name.Length() == 0) return 0;
  for (int i = 0; i < name.Length(); ++i) {
    const char c = name[i];
    if (c == '/' || c == '\\' || c == '\0') return 0;
  }
  return name.Index("..") < 0 ? 1 : 0;
}

SMessage::SMessage(const SString& name) : filename_(name), error_(0) {}
SMessage::~SMessage() = default;
SString SMessage::GetFilename() const { return filename_; }
void SMessage::PutFilename(const SString& name) { filename_ = name; }

SBody::SBody() : SMessage(SString("")) {}
SBody::~SBody() = default;

SField::SField(unsigned exactKeys, unsigned lineEndFlag)
    : SMessage(SString("")),
      SNamedStringList(exactKeys, lineEndFlag),
      messagesDir_(SpoolRoot() + "/messages/"),
      lineEndFlag_(lineEndFlag) {}
SField::~SField() = default;
SString SField::GetFilename() const { return SMessage::GetFilename(); }
void SField::PutFilename(const SString& name) { SMessage::PutFilename(name); }

SString SField::First(const SString& key) const { return ItemOrEmpty(Get(key)); }

int SField::Read(const SString& name) {
  filename_ = name;
  return Read();
}

// A failed read leaves the fields as they were and error_ at 0, so only the return value tells.
int SField::Read() {
  error_ = 0;
  if (!filename_.Defined() || filename_.Length() == 0) return 0;
  const SString text = MapFileRead(filename_);
  if (!text.Defined()) return 0;
  text >> *this;
  return 1;
}

int SField::Write(const SString& name) {
  filename_ = name;
  return Write();
}

int SField::Write() {
  if (!filename_.Defined() || filename_.Length() == 0) {
    error_ = kMtaErrNoFilename;
    return 0;
  }
  SString text("");
  text << *this;
  return ReplaceFile(filename_, text);
}

// No lock outlives a write: ReplaceFile's ends when it closes its descriptor.
void SField::UnlockFile() {}

// Members are initialised in the order of their declaration, so moduleName_ has to be declared
// before deferredDir_, which is built from it.
SControl::SControl()
    : SField(1, 0),
      moduleName_(EnvOrEmpty("ModuleName")),
      controlDir_(SpoolRoot() + "/control/"),
      deferredDir_(SpoolRoot() + "/deferred/" + moduleName_ + "/") {}

SControl::SControl(const SString& name) : SControl() { PutFilename(name); }
SControl::~SControl() = default;

SString SControl::GetFilename() const { return BaseName(filename_, SString("-Control")); }

// A name with a slash is a complete path; any other is an id, so 0007 becomes 0007-Control in the
// control directory.
void SControl::PutFilename(const SString& name) {
  if (name.Index('/') >= 0) filename_ = name;
  else filename_ = controlDir_ + name + "-Control";
}

int SControl::Read(const SString& name) {
  PutFilename(name);
  return Read();
}

int SControl::Write(const SString& name) {
  PutFilename(name);
  return Write();
}

// Each call adds this module's name once more, so GetTraceCount grows with every write, those made
// by Defer included. The added entry stays in the list even if the file can't be replaced.
int SControl::Write() {
  SStringList trace = (*this)["Trace:"];
  trace.Push(moduleName_);
  Delete(SString("Trace:"));
  (*this)["Trace:"] = trace;
  return SField::Write();
}

int SControl::GetTraceCount() {
  const SStringList trace = Get(SString("Trace:"));
  int n = 0;
  for (int i = 0; i < trace.Items(); ++i)
    if (trace.Get(i) == moduleName_) ++n;
  return n;
}

int SControl::RemoveMessage() {
  const SString id = GetFilename();
  const int body = RemoveFile(messagesDir_ + id + "-Body");
  const int header = RemoveFile(messagesDir_ + id + "-Header");
  const int control = RemoveFile(controlDir_ + id + "-Control");
  // Body and header must give the same result, whether both files went or neither did; one without
  // the other counts as failure.
  return control && body == header ? 1 : 0;
}

int SControl::LinkMessage(const SString& newId) const {
  const SString id = GetFilename();
  if (!LinkFile(messagesDir_ + id + "-Header", messagesDir_ + newId + "-Header")) return 0;
  if (!LinkFile(messagesDir_ + id + "-Body", messagesDir_ + newId + "-Body")) {
    // Takes the first link back, so that the new id doesn't keep a header without a body.
    RemoveFile(messagesDir_ + newId + "-Header");
    return 0;
  }
  return 1;
}

int SControl::Defer() {
  SString host = First(SString("Host-To:"));
  if (host.Length() > 0) {
    // The relay host comes from the message: it names one directory below
    // the deferred one and nothing else.
    if (!MtaSafePathName(host)) return 0;
    const SString last = First(SString("Last-Delayed-DSN-Date:"));
    // The first deferral to a host sends no notice: it starts the clock at the submission date.
    // Later ones send a notice once more than 86400 seconds have passed, and a failed notice
    // leaves the date alone, so the next deferral tries again.
    if (last.Length() == 0) {
      (*this)["Last-Delayed-DSN-Date:"] = SStringList(First(SString("Submitted-Date:")));
      (void)Write();
    } else if (std::time(nullptr) - ParseRFC822Date(last) > kSecondsPerDay) {
      SStringList errors;
      // The date moves on with each notification, so a message held for
      // days brings its sender one notice a day, not one per deferral.
      if (MakeDSN(SString("delayed"), SString(""), &errors)) {
        (*this)["Last-Delayed-DSN-Date:"] = SStringList(RFC822Date());
        (void)Write();
      }
    }
    host += '/';
  }
  // Without a host the file goes directly into the module's own directory. The date was written
  // before this move, so the moved file carries it.
  const SString dir = deferredDir_ + host;
  if (!MakeDir(dir, 0770)) return 0;
  return Rename(filename_, dir + GetFilename() + "-Control");
}

SHeader::SHeader() : SField(0, 1) {}
SHeader::SHeader(const SString& id) : SHeader() { PutFilename(id); }
SHeader::~SHeader() = default;
SString SHeader::GetFilename() const { return BaseName(filename_, SString("-Header")); }
void SHeader::PutFilename(const SString& id) { filename_ = messagesDir_ + id + "-Header"; }

int SHeader::Read(const SString& name) {
  PutFilename(name);
  return Read();
}

int SHeader::Write(const SString& name) {
  PutFilename(name);
  return Write();
}

SRequest::SRequest() = default;

SRequest::SRequest(SControl& control) {
  SNamedStringList::Reset();
  // The qualified call gives the bare id even if control's type overrides GetFilename.
  PutFilename(control.SControl::GetFilename());
  const SStringList keys = control.Keys();
  for (int i = 0; i < keys.Items(); ++i) (*this)[keys.Get(i)] = control.Get(keys.Get(i));
}

SRequest::~SRequest() = default;
