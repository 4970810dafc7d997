#include "pl/paths.h"

#include <cctype>
#include <mutex>
#include <shared_mutex>

namespace pl {
namespace {

std::shared_mutex g_root_mutex;
std::string g_root;  // without a trailing "/"; empty means the real root

}  // namespace

void set_drive_root(std::string_view root) {
  std::string r(root);
  for (char& c : r) {
    if (c == '\\') c = '/';
  }
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  if (r == "/") r.clear();
  std::unique_lock lock(g_root_mutex);
  g_root = std::move(r);
}

std::string drive_root() {
  std::shared_lock lock(g_root_mutex);
  return g_root;
}

std::string native_path(std::string_view suite_path) {
  std::string p(suite_path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  // A drive letter names the installation drive; there is only one.
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
    p.erase(0, 2);
    if (p.empty() || p[0] != '/') p.insert(p.begin(), '/');
  }
  if (p.empty() || p[0] != '/') return p;
  std::shared_lock lock(g_root_mutex);
  if (g_root.empty()) return p;
  return g_root + p;
}

}  // namespace pl
