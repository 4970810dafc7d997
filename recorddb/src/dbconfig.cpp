// Reading and applying "qlo.ini".
#include "dbconfig.h"

#include <cctype>

#include "pl/winprofile.h"

namespace rdb {

namespace {

// These three codes come from checks made here, not from an engine call. dbconfig_apply() passes
// two of them to c.report, while dbconfig_inidir() returns its codes directly and reports nothing.
constexpr DB_STATUS kTooLong = -35;
constexpr DB_STATUS kBadDirectory = -28;
constexpr DB_STATUS kBadTransport = -51;

// The index of an entry is the transport number handed to lockcomm, so the order is fixed:
// "LMC_TCP" is 6. Entries must stay in upper case, because lmc_type_from_name() converts only the
// name it is given.
constexpr const char* kTransports[] = {
    "LMC_NONE", "LMC_USER",      "LMC_NETBIOS", "LMC_INTERNAL", "LMC_GENERAL", "LMC_SPX",    "LMC_TCP",
    "LMC_IP",   "LMC_SEMAPHORE", "LMC_VMS",     "LMC_QNX",      "LMC_LANMAN",  "LMC_NOVELL", "LMC_NPIPE",
};

std::string read_string(const char* section, const char* key, const char* def, std::string_view path) {
  char buf[96];
  const std::size_t n = pl::get_private_profile_string(section, key, def, buf, path);
  return std::string(buf, n);
}

// Only the low 16 bits are kept, so 65535 in the file reads as -1, the same as an absent key, and
// 65536 reads as 0, which means off.
std::int16_t read_int(const char* key, std::int32_t def, std::string_view path) {
  return static_cast<std::int16_t>(pl::get_private_profile_int("qlo", key, def, path));
}

// "on" is a value above 0, "off" a value of 0; anything else changes nothing.
void direct(std::uint32_t& word, std::uint32_t bit, std::int16_t value) {
  if (value > 0) word |= bit;
  else if (value == 0) word &= ~bit;
}

// Carries the status of the latest engine call through dbconfig_apply(). A later success
// overwrites an earlier failure, and changes made by direct() do not touch it. It holds
// references, so the state and the calls must outlive it.
class Applier {
 public:
  Applier(QloState& s, const QloCalls& c) : s_(s), c_(c) {}

  DB_STATUS status() const { return last_; }

  void call(DB_STATUS st) { last_ = st; }

  // d_on_opt / d_off_opt, mirrored into the state's option words.
  void option(std::uint32_t bits, bool on) {
    // The words are kept here, with the bits set directly so far; a call
    // that copies the task's words into the state must not lose them.
    const std::uint32_t options = s_.options, options2 = s_.options2;
    const DB_STATUS st = on ? c_.on_opt(bits, c_.task) : c_.off_opt(bits, c_.task);
    s_.options = options;
    s_.options2 = options2;
    last_ = st;
    if (st != 0) return;
    // The sign bit selects the word and is then stripped: 0x80000001 changes bit 0x1 of options2,
    // while 0x8 goes unchanged to options. One call can therefore change bits of one word only.
    const bool word2 = (bits & 0x80000000u) != 0;
    std::uint32_t& word = word2 ? s_.options2 : s_.options;
    const std::uint32_t b = word2 ? bits & 0x7FFFFFFFu : bits;
    if (on) word |= b;
    else word &= ~b;
  }
  // Keys applied through d_on_opt when above 0 and d_off_opt when 0.
  void switched(std::uint32_t bits, std::int16_t value) {
    if (value > 0) option(bits, true);
    else if (value == 0) option(bits, false);
  }

 private:
  QloState& s_;
  const QloCalls& c_;
  DB_STATUS last_ = 0;
};

}  // namespace

std::int32_t lmc_type_from_name(std::string_view name) {
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(std::size(kTransports)); ++i) {
    std::string_view t = kTransports[i];
    // Equal length is required first, which keeps name[k] in range below and stops a prefix such
    // as "LMC_N" from matching.
    if (t.size() != name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < t.size() && same; ++k)
      same = std::toupper(static_cast<unsigned char>(name[k])) == static_cast<unsigned char>(t[k]);
    if (same) return i;
  }
  return -1;
}

void dbconfig_read(std::string_view path, QloIni& o) {
  o.dbdpath = read_string("qlo", "dbdpath", "", path);
  o.dbfpath = read_string("qlo", "dbfpath", "", path);
  o.dchainuse = read_int("dchainuse", -1, path);
  o.ctbpath = read_string("qlo", "ctbpath", "", path);
  o.ignorecase = read_int("ignorecase", -1, path);
  o.truename = read_int("truename", -1, path);
  o.sharetest = read_int("sharetest", 1, path);
  o.lockmgr_name = read_string("lockmgr", "name", "", path);
  o.dbtaf = read_string("qlo", "dbtaf", "", path);
  o.dblog = read_string("qlo", "dblog", "", path);
  // An absent Type reads as "LMC_NONE", which is transport 0 and not an unknown name, so a missing
  // file does not lead to a -51 report.
  o.type = read_string("lockmgr", "Type", "LMC_NONE", path);
  o.maxfiles = read_int("maxfiles", -1, path);
  o.arclogging = read_int("arclogging", -1, path);
  o.portable = read_int("portable", -1, path);
  o.delname = read_int("delname", -1, path);
  o.syncfiles = read_int("syncfiles", -1, path);
  o.readonly = read_int("readonly", -1, path);
  o.deletelog = read_int("deletelog", -1, path);
  o.novelltrx = read_int("novelltrx", -1, path);
  o.trlogging = read_int("trlogging", -1, path);
  o.closefiles = read_int("closefiles", -1, path);
  o.truncatelog = read_int("truncatelog", -1, path);
  o.dbyield = read_int("dbyield", -1, path);
  o.globalallocs = read_int("globalallocs", -1, path);
  o.maxovpages = read_int("maxovpages", -1, path);
  o.maxcachepages = read_int("maxcachepages", -1, path);
}

[[nodiscard]] DB_STATUS dbconfig_apply(const QloIni& ini, QloState& s, const QloCalls& c) {
  using namespace qlo;
  Applier a(s, c);
  if (s.dictionary_dirs_empty && !ini.dbdpath.empty()) a.call(c.dbdpath(ini.dbdpath.c_str(), c.task));
  if (s.data_dirs_empty && !ini.dbfpath.empty()) a.call(c.dbfpath(ini.dbfpath.c_str(), c.task));
  // For an option that is on by default the test is that its bit is still set, so only a value of
  // 0 has an effect. Options that are off by default are tested the other way round.
  if (s.options & kDchainuse) direct(s.options, kDchainuse, ini.dchainuse);
  if (s.ctb_dir_empty && !ini.ctbpath.empty()) a.call(c.ctbpath(ini.ctbpath.c_str(), c.task));
  if (!(s.options & kIgnorecase)) a.switched(kIgnorecase, ini.ignorecase);
  if (s.options2 & kWord2Truename) a.switched(kLmcOptTruename, ini.truename);
  if (!s.windows_nt && (s.options & kSharetest)) {
    direct(s.options, kSharetest, ini.sharetest);
    if (c.share_test) a.call(c.share_test(c.task));
  }
  // Without a name in the file no engine call is made. The flag tells the caller to put the
  // default name in place, and the status stays as it was. The TAF name below works the same way.
  if (s.lockmgr_name_empty) {
    if (ini.lockmgr_name.empty()) s.default_lockmgr_name = true;
    else a.call(c.lockmgr(ini.lockmgr_name.c_str(), c.task));
  }
  if (s.taf_name_empty) {
    if (ini.dbtaf.empty()) s.default_taf_name = true;
    else a.call(c.dbtaf(ini.dbtaf.c_str(), c.task));
  }
  if (s.log_name_empty && !ini.dblog.empty()) {
    std::string log = ini.dblog;
    const char end = log.back();
    // The value is used as a directory, so it needs a closing separator unless it ends in a
    // backslash or a drive colon. With 34 characters it grows to 35 and is accepted; with 35 there
    // is no room left, and -35 is reported.
    if (end != '\\' && end != ':') {
      if (log.size() >= 35) {
        a.call(c.report(kTooLong, c.task));
        // Clearing the string skips the dblog call below, so the status from the report remains
        // the latest one.
        log.clear();
      } else {
        log.push_back('\\');
      }
    }
    if (!log.empty()) a.call(c.dblog(log.c_str(), c.task));
  }
  if (s.transport == 0) {
    const std::int32_t type = lmc_type_from_name(ini.type);
    a.call(type < 0 ? c.report(kBadTransport, c.task) : c.lockcomm(type, c.task));
  }
  if (s.max_files == 8 && ini.maxfiles > 0) a.call(c.setfiles(ini.maxfiles, c.task));
  // Unlike the switched() keys, an absent arclogging (-1) also goes through off_opt, so a call is
  // made here whenever the bit is clear.
  if (!(s.options & kArclogging)) a.option(kArclogging, ini.arclogging > 0);
  if (!(s.options2 & kWord2Portable)) a.switched(kLmcOptPortable, ini.portable);
  if (!(s.options2 & kWord2Delname)) a.switched(kLmcOptDelname, ini.delname);
  if (!(s.options & kSyncfiles)) direct(s.options, kSyncfiles, ini.syncfiles);
  if (!(s.options & kReadonly)) direct(s.options, kReadonly, ini.readonly);
  if (!(s.options & kDeletelog)) direct(s.options, kDeletelog, ini.deletelog);
  if (!(s.options & kNovelltrx)) a.switched(kNovelltrx, ini.novelltrx);
  if (s.options & kTrlogging) direct(s.options, kTrlogging, ini.trlogging);
  if (!(s.options & kClosefiles)) direct(s.options, kClosefiles, ini.closefiles);
  if (s.options & kTruncatelog) direct(s.options, kTruncatelog, ini.truncatelog);
  if (s.options & kDbyield) direct(s.options, kDbyield, ini.dbyield);
  if (!(s.options & kGlobalallocs)) direct(s.options, kGlobalallocs, ini.globalallocs);
  // Page counts are changed only while both still have their defaults. A key that is absent or not
  // positive keeps its current count: maxcachepages=40 alone gives setpages(40, 5).
  if (s.data_pages == 17 && s.index_pages == 5 && (ini.maxovpages > 0 || ini.maxcachepages > 0)) {
    const std::int32_t data = ini.maxcachepages > 0 ? ini.maxcachepages : s.data_pages;
    const std::int32_t index = ini.maxovpages > 0 ? ini.maxovpages : s.index_pages;
    a.call(c.setpages(data, index, c.task));
  }
  return a.status();
}

[[nodiscard]] DB_STATUS dbconfig_inidir(std::string_view dir, std::string& full_name) {
  auto sep = [](char ch) { return ch == '\\' || ch == '/'; };
  const bool drive = dir.size() >= 3 && std::isalpha(static_cast<unsigned char>(dir[0])) && dir[1] == ':' &&
                     sep(dir[2]);
  const bool rooted = !dir.empty() && sep(dir[0]);
  // A bare root is refused: "C:\" has 3 characters and "\" has 1. "C:x" fails as well, since no
  // separator follows the colon.
  if (!(drive && dir.size() >= 4) && !(rooted && dir.size() >= 2)) return kBadDirectory;
  if (dir.size() >= 36) return kTooLong;
  std::string d(dir);
  if (!sep(d.back())) {
    // A directory of 35 characters passes only if it already ends in a separator; one of 34
    // without it becomes 35. full_name is written only after every check, so a failure leaves it
    // untouched.
    if (d.size() > 34) return kTooLong;
    d.push_back('\\');
  }
  full_name = d + kQloIniName;
  return 0;
}

}  // namespace rdb
