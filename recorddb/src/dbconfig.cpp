#include "dbconfig.h"

std::int32_t lmc_type_from_name(std::string_view) { return -1; }
void dbconfig_read(std::string_view, QloIni&) {}
DB_STATUS dbconfig_apply(const QloIni&, QloState&, const QloCalls&) { return 0; }
DB_STATUS dbconfig_inidir(std::string_view, std::string&) { return -28; }
