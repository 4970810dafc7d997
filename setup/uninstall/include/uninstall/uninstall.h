// The uninstaller library: plain C exports an uninstaller calls to take a
// server off a machine: stop and remove the four services, take the suite's
// entries out of the services file, delete the registry keys of the server
// and of the administration program. A second run finds nothing to do and
// succeeds. Calls block on the control processes they run.
#pragma once

extern "C" {
int RemoveRegistryKeys();
int RestoreServicesFile();
int UninstInitialize();
int UninstUnInitialize();
int UninstallServices();
}

// The services file the suite's entries are written to: key "services_file"
// of section "SYS" of "kalvor.ini", a suite path, by default "/etc/services".
inline constexpr const char* kServicesFileDefault = "/etc/services";
