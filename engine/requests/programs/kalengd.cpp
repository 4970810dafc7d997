// The calendar engine service: the service frame with the engine's main, which
// serves every session with the engine's request handling.
#include "requests/engine.h"
#include "server/kal_engine.h"
#include "server/zvx_service.h"

namespace {

int EngineMain(int argc, char** argv) { return TrnMain(argc, argv, KalEngineProcs()); }

}  // namespace

int main(int argc, char** argv) {
  ZVX_ServiceDefinition service = ZVX_ENGINE_SERVICE;
  service.daemonMain = EngineMain;
  return ServiceFrameMain(argc, argv, service) == 0 ? 0 : 1;
}
