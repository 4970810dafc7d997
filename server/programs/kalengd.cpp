// The calendar engine service: the service frame with the engine's main.
#include "server/kal_engine.h"
#include "server/zvx_service.h"

int main(int argc, char** argv) {
  ZVX_ServiceDefinition service = ZVX_ENGINE_SERVICE;
  service.daemonMain = TrnMain;
  return ServiceFrameMain(argc, argv, service) == 0 ? 0 : 1;
}
