// The default environment of a build without the platform layer's COM: there
// is no diagnostics-configuration server to reach, so the sink thread ends at
// once and nothing is logged.
#include "foundation/diag/diag_server.h"

namespace {

class CNoServerEnvironment final : public DiagSinkEnvironment {
 public:
  HRESULT EnterApartment() override { return S_OK; }
  void LeaveApartment() override {}
  std::shared_ptr<DiagServerConnection> CreateServer() override { return nullptr; }
};

}  // namespace

std::shared_ptr<DiagSinkEnvironment> DefaultDiagSinkEnvironment() { return std::make_shared<CNoServerEnvironment>(); }
