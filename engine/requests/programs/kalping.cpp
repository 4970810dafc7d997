// kalping: signs on to the calendar engine of this installation as the
// system operator (SYSOP) of the node it serves and prints the engine's
// versions (usage below). It reaches the engine through the client library
// with the utilities' section of "kalvor.ini".
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "base/ntsys.h"
#include "base/profile.h"
#include "base/usage.h"
#include "caldb/security.h"
#include "client/baseaccess.h"
#include "client/items.h"
#include "client/signon.h"
#include "client/status.h"
#include "client/status_text.h"
#include "pl/error.h"
#include "pl/fs.h"
#include "pl/net.h"
#include "pl/paths.h"

namespace {

constexpr const char* kUsage =
    "usage: kalping [-t] [-w PASSWORD | -f PASSWORD-FILE] [HOST]\n"
    "Signs on to the calendar engine on HOST (default this machine) as the system\n"
    "operator of its node and prints the engine's versions. On the engine's own\n"
    "machine the local pipe is used, unless -t asks for TCP; the TCP port is the\n"
    "\"kaleng\" entry of the installation's etc/services. -f reads the password from\n"
    "the first line of a file, which keeps it off the command line. The\n"
    "installation directory comes from the registry in the directory\n"
    "KALVOR_REGISTRY names.\n";

constexpr const char* kProgram = "kalping";
constexpr const char* kProgramVersion = "A.02.58";
constexpr const char* kIniFile = "/users/kalvor/misc/kalvor.ini";
constexpr const char* kSection = "UTL";
constexpr const char* kTmpDir = "/users/kalvor/tmp";
constexpr const char* kLoopback = "127.0.0.1";
// Identification kind of REQ_ClientIdentifyToServer for a program of the suite.
constexpr std::uint32_t kIdentifyProgram = 0;
// REQ_VersionGet takes mode 0.
constexpr std::uint32_t kVersionMode = 0;
// Room for the longest text of a component (the host's runs to 136).
constexpr std::uint16_t kVersionTextSize = 200;

int Problem(const std::string& text) {
  std::fprintf(stderr, "kalping: %s\n", text.c_str());
  return 1;
}

int Fail(const char* what, MV_Status st) { return Problem(std::string(what) + ": " + KalStatusText(st)); }

// What the system said about the last failed file call.
std::string SystemReason() {
  std::string why;
  if (!pl::system_message(pl::last_error(), why)) why = "error " + std::to_string(pl::last_error());
  return why;
}

// The first line of a file a person named (a host path: relative to the
// working directory, or absolute as it stands), without its line end.
bool ReadPassword(const char* file, std::string& password) {
  pl::File f;
  if (!f.open_host(file, pl::kRead, pl::kShareAll, pl::Disposition::kOpenExisting)) return false;
  std::string text;
  char buf[4096];
  for (std::size_t n = 0;; text.append(buf, n)) {
    if (!f.read(std::as_writable_bytes(std::span<char>(buf)), &n)) return false;
    if (n == 0) break;
  }
  password = text.substr(0, text.find('\n'));
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return true;
}

// For -t: the library takes the local pipe to an engine on this machine
// unless the section forces TCP, so the open reads a private copy of
// "kalvor.ini" whose [UTL] does; the copy goes when kalping ends.
class TcpProfile {
 public:
  TcpProfile() = default;
  ~TcpProfile() {
    if (!path_.empty()) (void)pl::remove_file(path_);
  }
  TcpProfile(const TcpProfile&) = delete;
  TcpProfile& operator=(const TcpProfile&) = delete;

  // 0, or kalping's exit status after saying what failed.
  int Make() {
    // The copy lives on the installation drive, which the library would
    // otherwise find only in the open that reads the copy.
    if (MV_Status st = nt_sys_chToInstallDrive(); st != 0) return Problem(MV_InstallDriveProblem(st));
    if (!pl::create_temp_file(kTmpDir, "kping", path_)) {
      path_.clear();
      const std::string why = SystemReason();
      return Problem("-t: cannot create a file in " + pl::native_path(kTmpDir) + ": " + why);
    }
    if (!pl::copy_file(kIniFile, path_)) {
      const std::string why = SystemReason();
      return Problem("-t: cannot copy " + pl::native_path(kIniFile) + ": " + why);
    }
    int exists = 0;
    MV_Status st = MV_ProfileSectionExists(path_.c_str(), kSection, &exists);
    if (st == 0 && exists == 0) st = MV_AddProfileSection(path_.c_str(), kSection);
    if (st == 0) st = MV_WriteProfileStr(path_.c_str(), kSection, "so_force_af_inet", "TRUE");
    return st == 0 ? 0 : Fail("-t", st);
  }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// The base access, closed on every way out of main.
struct Session {
  BaseAccess* ba = nullptr;
  ~Session() {
    if (ba != nullptr) (void)DisconnectFromService(&ba);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (MV_UsageHelpAsked(argc, argv)) return MV_UsageShow(kUsage);
  bool tcp = false;
  std::string passwordText;
  const char* passwordFile = nullptr;
  opterr = 0;  // the refusal below says it, with the usage
  int opt;
  while ((opt = getopt(argc, argv, "tw:f:")) != -1) {
    if (opt == 't') tcp = true;
    else if (opt == 'w') passwordText = optarg;
    else if (opt == 'f') passwordFile = optarg;
    else
      return MV_UsageRefuse(kProgram,
                            std::string("unknown option or missing value: -") + static_cast<char>(optopt), kUsage);
  }
  if (argc - optind > 1) return MV_UsageRefuse(kProgram, "more than one host", kUsage);
  if (passwordFile != nullptr && !ReadPassword(passwordFile, passwordText))
    return Problem(std::string("cannot read the password file ") + passwordFile);
  const char* password = passwordText.c_str();
  std::string host = optind < argc ? argv[optind] : "";
  if (host.empty()) {
    if (tcp) host = kLoopback;
    else (void)pl::host_name(host);
  }
  TcpProfile tcpProfile;
  if (tcp) {
    if (int failed = tcpProfile.Make()) return failed;
  }

  Session s;
  std::uint16_t node = 0;
  if (MV_Status st =
          SchedBaseOpenExt(&s.ba, A_01_02, &node, tcp ? tcpProfile.path() : kIniFile, kSection, host.c_str());
      st != 0) {
    // The status says that the file cannot be read; the person needs to hear which.
    if (st == PROFILE_OPEN_FAILED)
      return Problem(std::string("connect: ") + KalStatusText(st) + " (" + pl::native_path(kIniFile) + ")");
    return Fail(IsApiStatus(st) ? "base open" : "connect", st);
  }
  if (MV_Status st = ClientIdentifyToServer(s.ba, kIdentifyProgram, kProgram, kProgramVersion, ""); st != 0)
    return Fail("identify", st);
  const KalXItemId sysop{KAL_SYSOP_ITEM, node};
  if (MV_Status st =
          SchedBaseOpenForItem(s.ba, &sysop, password, PassWordCheckValueGet(password) | KAL_SIGNON_SCRAMBLED);
      st != 0)
    return Fail("sign-on", st);
  std::uint32_t kind = 0;
  (void)ConnectionKindGet(s.ba, 0, &kind);  // open, so it answers
  std::printf("signed on as SYSOP of node %u on %s (%s)\n", node, host.c_str(),
              kind == KAL_CONN_PIPE ? "pipe" : "TCP");
  struct Component {
    std::uint32_t id;
    const char* what;
  };
  for (const Component& c :
       {Component{KAL_VERSION_ENGINE, "engine"}, Component{KAL_VERSION_DATABASE, "database"},
        Component{KAL_VERSION_PROTOCOL, "request protocol"}, Component{KAL_VERSION_ENGINE_LISTS, "list library"},
        Component{KAL_VERSION_HOST, "host"}}) {
    char text[kVersionTextSize] = {};
    const MV_Status st = ServerVersionGet(s.ba->trh, kVersionMode, c.id, text, sizeof text);
    if (st != 0 && !IsApiStatus(st)) return Fail("version", st);
    std::printf("%-17s %s\n", c.what, st == 0 ? text : "(unavailable)");
  }
  if (MV_Status st = SchedBaseClose(&s.ba); st != 0) return Fail("close", st);
  return 0;
}
