// libFuzzer target: the address tokenizers and parsers on arbitrary bytes.
// A token that does not move the reader on (other than the end or an
// error) would make every caller loop: that aborts here.
#include <cstddef>
#include <cstdint>

#include "mta/address.h"
#include "mta/parser.h"

namespace {

template <typename Parser>
void Tokens(const SString& text) {
  Parser p(text);
  for (int i = 0; i <= text.Length() + 1; ++i) {
    p.SetMark();
    const SToken t = p.NextToken();
    if (t.Type() == kTokEnd || t.Type() == kTokError) return;
    if (p.GetMark().Length() == 0) __builtin_trap();
  }
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const SString text(reinterpret_cast<const char*>(data), static_cast<int>(size));
  Tokens<S821Parser>(text);
  Tokens<S822Parser>(text);

  S821Parser path(text);
  const S821Address a = path.ExtractAddress();
  (void)a.Address();
  (void)path.Extensions();
  (void)IsValidDomain(text);
  (void)IsValidLiteral(text);

  S822Parser list(text);
  const SStringList all = list.Addresses();
  for (int i = 0; i < all.Items(); ++i) {
    // Every rendering the list parser hands out parses again as a path.
    const S821Address again(all.Get(i));
    (void)again.Address();
  }
  list.Reset();
  for (int i = 0; i <= text.Length() + 1; ++i) {
    const S822Address m = list.NextAddress();
    (void)m.Address();
    (void)list.GetOrigAddr();
    if (m.EndOfList() || m.Error()) break;
  }
  return 0;
}
