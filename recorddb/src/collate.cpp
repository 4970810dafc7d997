#include "collate.h"

DB_STATUS ctb_create(std::unique_ptr<CountryMap>&) { return -904; }
DB_STATUS ctb_setcharmap(CountryMap&, unsigned char, unsigned char, std::string_view, unsigned char) { return -47; }
void ctb_ignorecase(CountryMap&, bool) {}
int ctb_compare(const CountryMap&, const char*, const char*, int) { return 0; }
DB_STATUS ctb_load(std::string_view, std::unique_ptr<CountryMap>&, bool*) { return 0; }
DB_STATUS ctb_load_bytes(std::string_view, std::unique_ptr<CountryMap>&, bool*) { return 0; }
