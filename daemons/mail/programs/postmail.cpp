// postmail: the mail program of kalzwsd's Unix mail backend. It reads one
// message body from its standard input and hands it, with a subject, to the
// system's sendmail interface:
//
//   postmail -S SUBJECT -f FROM [-H MAILHOST] [-oOPTION] ADDRESS...
//
// runs "SENDMAIL -i -f FROM -- ADDRESS..." with an argument vector (never a
// shell). SENDMAIL is /usr/sbin/sendmail, or the program that the
// environment variable POSTMAIL_SENDMAIL names. The body travels base64
// encoded, so that a transaction file arrives bytes intact whatever the mail
// servers on its way do to lines and bytes. -H is taken and not used: the
// system's mail server routes the message. -o options are taken for the
// mail program's older callers and not used (-i is always given).
//
// Exit codes: 0 the message was handed over and accepted; 1 sendmail could
// not be run or failed; 2 a command line or an address that is refused.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "zws_mail.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): posix_spawn hands it on

namespace {

constexpr const char* kDefaultSendmail = "/usr/sbin/sendmail";

constexpr const char* kUsage = "usage: postmail -S SUBJECT -f FROM [-H MAILHOST] ADDRESS...\n";

int Usage(const char* why) {
  std::fprintf(stderr, "postmail: %s\n%s", why, kUsage);
  return 2;
}

bool IsUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// The subject as a header value: as it is when it is printable ASCII, else
// one encoded word.
std::string SubjectHeader(std::string_view subject) {
  bool plain = true;
  for (char c : subject) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) plain = false;
  }
  if (plain) return std::string(subject);
  std::string encoded = ZwsBase64Encode(subject);
  return std::string("=?") + (IsUtf8(subject) ? "UTF-8" : "ISO-8859-1") + "?B?" + encoded + "?=";
}

// Text without NUL that is UTF-8 is shown as text by mail readers; anything
// else travels as an opaque byte stream.
std::string ContentType(std::string_view body) {
  if (body.find('\0') == std::string_view::npos && IsUtf8(body)) return "text/plain; charset=UTF-8";
  return "application/octet-stream";
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string subject;
  std::string from;
  bool haveSubject = false;
  std::vector<std::string> addresses;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (!addresses.empty() || a.empty() || a.front() != '-') {
      addresses.emplace_back(a);
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "-S" || a == "-f" || a == "-H") {
      if (i + 1 >= argc) return Usage("an option without its value");
      const std::string value = argv[++i];
      if (a == "-S") {
        subject = value;
        haveSubject = true;
      } else if (a == "-f") {
        from = value;
      }
    } else if (a.rfind("-o", 0) != 0) {
      return Usage("an option it does not know");
    }
  }
  if (!haveSubject || from.empty()) return Usage("-S and -f are needed");
  if (addresses.empty()) return Usage("no address");
  if (!ZwsMailAddressUsable(from)) return Usage("the sender address is refused");
  for (const std::string& a : addresses)
    if (!ZwsMailAddressUsable(a)) return Usage("an address is refused");
  // Line breaks would start new header lines.
  std::erase_if(subject, [](char c) { return c == '\r' || c == '\n'; });

  std::string body;
  std::vector<char> buf(65536);
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::perror("postmail: reading the message");
      return 1;
    }
    if (n == 0) break;
    body.append(buf.data(), static_cast<std::size_t>(n));
  }
  std::string to;
  for (const std::string& a : addresses) to += (to.empty() ? "" : ", ") + a;
  const std::string message = "To: " + to + "\r\nSubject: " + SubjectHeader(subject) +
                              "\r\nMIME-Version: 1.0\r\nContent-Type: " + ContentType(body) +
                              "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + ZwsBase64Encode(body) + "\r\n";

  const char* env = std::getenv("POSTMAIL_SENDMAIL");
  const std::string sendmail = env != nullptr && *env != '\0' ? env : kDefaultSendmail;
  std::vector<std::string> args{sendmail, "-i", "-f", from, "--"};
  args.insert(args.end(), addresses.begin(), addresses.end());
  std::vector<char*> cargs;
  for (std::string& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);

  std::signal(SIGPIPE, SIG_IGN);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    std::perror("postmail: pipe");
    return 1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
  pid_t pid = -1;
  const int err = ::posix_spawn(&pid, sendmail.c_str(), &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[0]);
  if (err != 0) {
    ::close(pipeFds[1]);
    std::fprintf(stderr, "postmail: cannot run %s\n", sendmail.c_str());
    return 1;
  }
  const bool written = WriteAll(pipeFds[1], message);
  ::close(pipeFds[1]);
  int status = 0;
  pid_t w = -1;
  do {
    w = ::waitpid(pid, &status, 0);
  } while (w < 0 && errno == EINTR);
  if (w != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !written) {
    std::fprintf(stderr, "postmail: %s did not take the message\n", sendmail.c_str());
    return 1;
  }
  return 0;
}
