// kalping: signs on to the calendar engine of this installation as the
// system operator (SYSOP) of the node it serves and prints the engine's
// versions (usage below).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/ntsys.h"
#include "base/usage.h"
#include "caldb/passwords.h"
#include "client/status_text.h"
#include "pl/fs.h"
#include "pl/net.h"
#include "protocol/kal_structs.h"
#include "protocol/tr_items.h"
#include "server/trsys.h"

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

// A client on the engine's machine waits this long for the engine's pipe.
constexpr std::int64_t kPipeWaitMs = 5000;

MV_Status Call(TrHandle trh, std::uint32_t code, std::span<const TrPutItem> in, std::span<const TrGetItem> out) {
  TrHeader req{code, 0, 0};
  if (MV_Status st = PutTrRequestVarg(trh, &req, in); st != 0) return st;
  TrHeader resp;
  return GetTrResponseVarg(trh, &resp, out);
}

int Fail(const char* what, MV_Status st) {
  std::fprintf(stderr, "kalping: %s: %s\n", what, KalStatusText(st).c_str());
  return 1;
}

// The first line of the file, without its line end.
bool ReadPassword(const char* file, std::string& password) {
  std::string text;
  if (!pl::read_text_file(file, text)) return false;
  password = text.substr(0, text.find('\n'));
  return true;
}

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
      return MV_UsageRefuse("kalping",
                            std::string("unknown option or missing value: -") + static_cast<char>(optopt), kUsage);
  }
  if (argc - optind > 1) return MV_UsageRefuse("kalping", "more than one host", kUsage);
  if (passwordFile != nullptr && !ReadPassword(passwordFile, passwordText)) {
    std::fprintf(stderr, "kalping: cannot read the password file %s\n", passwordFile);
    return 1;
  }
  const char* password = passwordText.c_str();
  if (MV_Status st = nt_sys_chToInstallDrive(); st != 0) {
    std::fprintf(stderr, "kalping: %s\n", MV_InstallDriveProblem(st).c_str());
    return 1;
  }
  TrSysClientParams p;
  std::string host = optind < argc ? argv[optind] : "";
  if (host.empty()) {
    if (tcp) host = "127.0.0.1";
    else (void)pl::host_name(host);
  }
  std::snprintf(p.hostName, sizeof p.hostName, "%s", host.c_str());
  p.serviceName = "kaleng";
  p.socketFile = "/users/kalvor/tmp/kaleng.sck";
  p.pipeWaitMs = kPipeWaitMs;
  p.params.send_timeout = p.params.recv_timeout = 30;
  p.params.min_blocksiz = 1024;
  p.params.max_blocksiz = 32768;
  p.params.def_blocksiz = 16384;
  p.sockOpts.maxbuf = 32767;
  p.sockOpts.minbuf = 512;
  p.sockOpts.so_force_af_inet = tcp ? 1 : 0;
  TrHandle trh = TR_NULL;
  if (MV_Status st = TrSysClientOpen(&trh, &p, KalStructTableGet); st != 0) return Fail("connect", st);

  const KalU32 m0{0}, m1{1};
  MV_Status status = 0;
  const TrGetItem statusOnly[] = {TrGetStruct<I_ERRCODE>(&status), TrGetEnd()};
  {
    const TrPutItem in[] = {TrPutStruct(I_MODE, &m0), TrPutString("kalping"), TrPutString("A.02.58"),
                            TrPutString("A.01.01"),   TrPutString(""),        TrPutEnd()};
    if (MV_Status st = Call(trh, 472, in, statusOnly); st != 0 || status != 0)
      return Fail("identify", st | status);
  }
  KalU16 node{0};
  {
    const TrPutItem in[] = {TrPutStruct(I_MODE, &m1), TrPutStruct(I_NODEID, &node), TrPutEnd()};
    const TrGetItem out[] = {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_NODEID, &node), TrGetEnd()};
    if (MV_Status st = Call(trh, 256, in, out); st != 0 || status != 0) return Fail("base open", st | status);
  }
  {
    const KalXItemId sysop{1, node.value};
    const KalU32 flags{PassWordCheckValueGet(password)};
    const TrPutItem in[] = {TrPutStruct(I_XITEMID, &sysop), TrPutString(password), TrPutStruct(I_MODE, &flags),
                            TrPutEnd()};
    if (MV_Status st = Call(trh, 258, in, statusOnly); st != 0 || status != 0) return Fail("sign-on", st | status);
  }
  std::printf("signed on as SYSOP of node %u on %s (%s)\n", node.value, host.c_str(), tcp ? "TCP" : "pipe");
  struct Selector {
    std::uint32_t id;
    const char* what;
  };
  for (const Selector& s : {Selector{10, "engine"}, Selector{18, "database"}, Selector{4, "request protocol"},
                            Selector{2, "list library"}, Selector{21, "host"}}) {
    char text[200] = {};
    const TrPutItem in[] = {TrPutStruct(I_MODE, &m0), TrPutStruct<I_U32>(&s.id), TrPutEnd()};
    const TrGetItem out[] = {TrGetStruct<I_ERRCODE>(&status), TrGetString(text), TrGetEnd()};
    const MV_Status st = Call(trh, 326, in, out);
    if (st != 0 && st != TR_NULL_STRING) return Fail("version", st);
    std::printf("%-17s %s\n", s.what, status == 0 ? text : "(unavailable)");
  }
  {
    const TrPutItem in[] = {TrPutEnd()};
    (void)Call(trh, 257, in, statusOnly);  // the close follows either way
  }
  return TrSysClientClose(&trh) == 0 ? 0 : 1;
}
