// The uninstaller library's exports.
#include "uninstall/uninstall.h"

#include <string>
#include <string_view>
#include <vector>

#include "base/ntsys.h"
#include "base/profile.h"
#include "nodeadm/admtable.h"
#include "nodeadm/services.h"
#include "pl/fs.h"
#include "pl/registry.h"

namespace {

constexpr std::uint32_t kKeyNotFound = 2;
constexpr const char* kAdminKey = "Software\\Brevanto\\Vodezuze Virodu Administrator";
constexpr const char* kSuiteEntries[] = {"kaleng", "kalsnc"};

// The service field of a services-file line: its first word.
std::string_view service_field(std::string_view line) {
  const std::size_t b = line.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  line.remove_prefix(b);
  return line.substr(0, line.find_first_of(" \t\r#"));
}

// Deletes a key that has no subkeys; one that still has some stays.
std::uint32_t delete_leaf(pl::reg::Hive hive, const std::string& key) {
  std::vector<std::string> subkeys;
  const std::uint32_t st = pl::reg::list_subkeys(hive, key, subkeys);
  if (st != 0) return st;
  if (!subkeys.empty()) return 1;
  return pl::reg::delete_key(hive, key);
}

bool nothing_left(std::uint32_t st) { return st == 0 || st == kKeyNotFound; }

}  // namespace

extern "C" {

int UninstallServices() {
  // The uninstaller runs outside the suite: the installation's drive first.
  (void)nt_sys_chToInstallDrive();
  if (MV_Status st = adm_Init(); st != 0) return static_cast<int>(st);
  if (MV_Status st = adm_functions.adm_StopServices(); st != 0) return static_cast<int>(st);
  return static_cast<int>(adm_functions.adm_UninstallServices());
}

int RestoreServicesFile() {
  (void)nt_sys_chToInstallDrive();
  char file[261];
  MV_Status st = MV_GetProfileStr(kKalvorIni, "SYS", "services_file", file, sizeof file, kServicesFileDefault);
  if (st != 0 && IsProfileError(st)) return 1;
  std::string text;
  unsigned mode = 0;
  if (!pl::read_text_file(file, text) || !pl::file_mode(file, &mode)) return 1;
  // Exactly the lines whose service field is one of the suite's go, all
  // other bytes stay; the file is replaced whole, never truncated first.
  std::string kept;
  std::size_t from = 0;
  bool changed = false;
  while (from < text.size()) {
    std::size_t to = text.find('\n', from);
    to = to == std::string::npos ? text.size() : to + 1;
    const std::string_view line(text.data() + from, to - from);
    bool ours = false;
    for (const char* e : kSuiteEntries) ours = ours || service_field(line) == e;
    if (ours) changed = true;
    else kept.append(line);
    from = to;
  }
  if (!changed) return 0;
  return pl::replace_file(file, kept, mode) ? 0 : 1;
}

int RemoveRegistryKeys() {
  using pl::reg::Hive;
  int result = 0;
  std::vector<std::string> versions;
  std::uint32_t last = 0;
  if (pl::reg::list_subkeys(Hive::kLocalMachine, kNtSysSuiteKey, versions) != 0) {
    result = 1;
    last = kKeyNotFound;  // nothing of the server left to delete
  }
  for (const std::string& v : versions) {
    const std::string key = std::string(kNtSysSuiteKey) + "\\" + v;
    (void)delete_leaf(Hive::kLocalMachine, key + "\\General");
    last = delete_leaf(Hive::kLocalMachine, key);
  }
  const std::string dorvanix = std::string(kAdminKey) + "\\Dorvanix";
  for (const std::string& key : {dorvanix + "\\Recent Hosts", dorvanix, std::string(kAdminKey)}) {
    if (!nothing_left(last)) return 1;
    last = pl::reg::key_exists(Hive::kCurrentUser, key) ? delete_leaf(Hive::kCurrentUser, key) : kKeyNotFound;
  }
  return nothing_left(last) ? result : 1;
}

int UninstInitialize() {
  if (adm_Init() != 0 || UninstallServices() != 0 || RestoreServicesFile() != 0 || RemoveRegistryKeys() != 0)
    return -1;
  return 0;
}

int UninstUnInitialize() { return 0; }

}  // extern "C"
