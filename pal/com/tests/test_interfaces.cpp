/*
 * Makes the two test interfaces callable across processes. For each one, a method table gives the
 * direction of every parameter, a proxy class forwards each method through call<n>, and a macro
 * ties the interface, table and proxy together. The number n is the method's position in the
 * table, counted from 0, so a method added or moved in a table needs its proxy's numbers changed
 * with it.
 */
#include "pal/com/tests/test_interfaces.h"

using pal::com::In;
using pal::com::InOut;
using pal::com::Method;
using pal::com::Methods;
using pal::com::Out;

namespace {

using ScannerMethods = Methods<Method<&ITestScanner::LockScanner, In, Out, In>,
                               Method<&ITestScanner::UnlockScanner, Out>,
                               Method<&ITestScanner::Control, In, In, Out, InOut, InOut>,
                               Method<&ITestScanner::Read, In, In, In>>;

// Position 2 in the scanner's table is Control, so call<2> must receive Control's parameters in
// their declared order.
class ScannerProxy final : public pal::com::ProxyOf<ITestScanner, ScannerMethods> {
 public:
  using ProxyOf::ProxyOf;
  HRESULT LockScanner(LONG pid, LONG* status, DWORD timeout) override { return call<0>(pid, status, timeout); }
  HRESULT UnlockScanner(LONG* status) override { return call<1>(status); }
  // Both buffers are in/out in the table, bufIn too, because the server overwrites it with the
  // control code.
  HRESULT Control(LONG cc, BSTR in, BSTR* out, VARIANT* bufIn, VARIANT* bufOut) override {
    return call<2>(cc, in, out, bufIn, bufOut);
  }
  HRESULT Read(BSTR raster, BSTR meta, LONG boundary) override { return call<3>(raster, meta, boundary); }
};

FV_REMOTABLE_INTERFACE(ITestScanner, ScannerMethods, ScannerProxy);

using ProbeMethods = Methods<Method<&ITestProbe::Identify, Out, Out, Out, Out>,
                             Method<&ITestProbe::Echo, In, In, In, In, In, Out, Out, Out, Out, Out>,
                             Method<&ITestProbe::Fail, In, Out>,
                             Method<&ITestProbe::Throw>,
                             Method<&ITestProbe::PumpUntilCall, In>,
                             Method<&ITestProbe::Note, In>,
                             Method<&ITestProbe::TakeLog, Out>,
                             Method<&ITestProbe::NewChild, Out>,
                             Method<&ITestProbe::Exit>>;

class ProbeProxy final : public pal::com::ProxyOf<ITestProbe, ProbeMethods> {
 public:
  using ProxyOf::ProxyOf;
  HRESULT Identify(DWORD* serverPid, DWORD* callerPid, LONG* number, LONG* live) override {
    return call<0>(serverPid, callerPid, number, live);
  }
  // The first five parameters travel to the server and the last five come back, matching the five
  // In and five Out entries of the table.
  HRESULT Echo(BSTR text, const VARIANT* value, SAFEARRAY* bytes, LONGLONG big, REFGUID id, BSTR* textOut,
               VARIANT* valueOut, SAFEARRAY** bytesOut, LONGLONG* bigOut, GUID* idOut) override {
    return call<1>(text, value, bytes, big, id, textOut, valueOut, bytesOut, bigOut, idOut);
  }
  HRESULT Fail(LONG result, LONG* out) override { return call<2>(result, out); }
  HRESULT Throw() override { return call<3>(); }
  HRESULT PumpUntilCall(LONG timeoutMs) override { return call<4>(timeoutMs); }
  HRESULT Note(LPCOLESTR text) override { return call<5>(text); }
  HRESULT TakeLog(BSTR* log) override { return call<6>(log); }
  // The out parameter is an interface, so the caller receives a proxy that it has to release.
  HRESULT NewChild(ITestProbe** child) override { return call<7>(child); }
  HRESULT Exit() override { return call<8>(); }
};

// The table and the proxy have to describe the same interface, as the proxy's numbers mean
// positions in this table.
FV_REMOTABLE_INTERFACE(ITestProbe, ProbeMethods, ProbeProxy);

}  // namespace
