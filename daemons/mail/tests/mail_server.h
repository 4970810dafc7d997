// A real mail server for the mail tests: the system's exim4 run as a daemon
// of its own on a loopback port, with a scratch configuration, spool and log,
// delivering mail for the domain "kalmail.test" into a scratch Maildir. No
// system configuration is read or touched and no mailbox of a machine
// account is written.
//
// Sending goes through a scratch "sendmail": exim4 with a second scratch
// configuration that forwards each message to the daemon at once over SMTP
// and fails (exit code not 0) when the daemon does not take it, as a mail
// server that is down must make a send fail.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "kaltest/scratch.h"
#include "pl/process.h"

namespace zwstest {

inline constexpr const char* kExim = "/usr/sbin/exim4";
inline constexpr const char* kMailDomain = "kalmail.test";

class MailServer {
 public:
  MailServer() {
    // Debian's exim4 starts a daemon only for root or its administrators.
    if (!std::filesystem::exists(kExim) || ::geteuid() != 0) return;
    port_ = FreePort();
    // The mail server's own account (made by its package) must be able to
    // reach the spool and the Maildir.
    ::chmod(dir_.str().c_str(), 0755);
    for (const char* sub : {"spool", "cspool", "log", "Maildir", "Maildir/new", "Maildir/cur", "Maildir/tmp"})
      std::filesystem::create_directories(dir_ / sub);
    const std::string owner = "Debian-exim";
    const passwd* pw = ::getpwnam(owner.c_str());
    if (pw == nullptr) return;
    for (const char* sub : {"spool", "cspool", "log", "Maildir", "Maildir/new", "Maildir/cur", "Maildir/tmp"})
      if (::chown((dir_ / sub).c_str(), pw->pw_uid, pw->pw_gid) != 0) return;
    const std::string user = "  user = " + owner + "\n  group = " + owner + "\n";
    kaltest::WriteFile(dir_ / "server.conf",
                       "keep_environment =\ntls_advertise_hosts =\nhost_lookup =\nrfc1413_hosts =\n"
                       "primary_hostname = " +
                           std::string(kMailDomain) + "\nqualify_domain = " + kMailDomain +
                           "\nspool_directory = " + (dir_ / "spool") + "\nlog_file_path = " + (dir_ / "log") +
                           "/%slog\nlocal_interfaces = <; 127.0.0.1\nacl_smtp_rcpt = acl_rcpt\n"
                           "begin acl\nacl_rcpt:\n  accept domains = " +
                           kMailDomain +
                           "\n  deny\nbegin routers\nto_maildir:\n  driver = accept\n  domains = " + kMailDomain +
                           "\n  transport = maildir_delivery\nbegin transports\nmaildir_delivery:\n"
                           "  driver = appendfile\n  directory = " +
                           (dir_ / "Maildir") + "\n  maildir_format\n  mode = 0600\n" + user);
    kaltest::WriteFile(dir_ / "client.conf",
                       "keep_environment =\nprimary_hostname = kalsend.test\nqualify_domain = " +
                           std::string(kMailDomain) + "\nmua_wrapper = true\nspool_directory = " +
                           (dir_ / "cspool") + "\nlog_file_path = " + (dir_ / "log") +
                           "/c%slog\nbegin routers\nout:\n  driver = manualroute\n  route_list = * 127.0.0.1\n"
                           "  self = send\n  transport = smtp_out\nbegin transports\nsmtp_out:\n  driver = smtp\n"
                           "  port = " +
                           std::to_string(port_) + "\n");
    kaltest::WriteFile(dir_ / "sendmail",
                       "#!/bin/sh\nexec " + std::string(kExim) + " -C '" + (dir_ / "client.conf") + "' \"$@\"\n");
    ::chmod((dir_ / "sendmail").c_str(), 0755);
    ::chmod((dir_ / "server.conf").c_str(), 0644);
    ::chmod((dir_ / "client.conf").c_str(), 0644);
    usable_ = true;
  }
  ~MailServer() { Stop(); }
  MailServer(const MailServer&) = delete;
  MailServer& operator=(const MailServer&) = delete;

  // False when exim4 is not installed (scripts/install-deps installs it) or
  // the tests do not run as root.
  bool usable() const { return usable_; }
  std::string Sendmail() const { return dir_ / "sendmail"; }
  std::string Maildir() const { return dir_ / "Maildir"; }
  std::string Log() const {
    return kaltest::ReadFile(dir_ / "log/mainlog") + kaltest::ReadFile(dir_ / "log/paniclog") +
           kaltest::ReadFile(dir_ / "log/cmainlog");
  }

  // Starts the daemon and waits (bounded) until it takes connections.
  bool Start() {
    pid_ = pl::spawn(kExim, {kExim, "-C", dir_ / "server.conf", "-bdf", "-oX", std::to_string(port_)},
                     pl::SpawnOptions{{}, false, true});
    if (pid_ < 0) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      if (Listening()) return true;
      int code = 0;
      if (pl::wait_process(pid_, 0, &code) == pl::ProcessWait::kExited) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void Stop() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    int code = 0;
    (void)pl::wait_process(pid_, 60000, &code);
    pid_ = -1;
  }

  // Waits (bounded) until the Maildir's new/ holds count messages.
  bool WaitForMessages(std::size_t count) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      std::size_t n = 0;
      std::error_code ec;
      for (std::filesystem::directory_iterator it(dir_ / "Maildir/new", ec), end; !ec && it != end; ++it) ++n;
      if (n >= count) return n == count;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  static int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    ::close(s);
    return port;
  }
  bool Listening() const {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
  }

  kaltest::ScratchDir dir_;
  int port_ = 0;
  std::int32_t pid_ = -1;
  bool usable_ = false;
};

}  // namespace zwstest
