// The console-session launcher, an outside COM class that starts a command
// line in the interactive console session and ends it again, as the HAL
// service calls it: the service offers the firmware updater through it. Its
// class and interface ids and its two methods (slots 7 and 8, after IUnknown
// and IDispatch) are fixed; fv-console-launcher (tools/console-launcher) is
// our stand-in for it and serves this interface.
#pragma once

#include "pal/com/com.h"

struct IConsoleLauncher : IDispatch {
  // Starts the command line; *process receives a value that names the
  // started program for End. `reserved` and `unused` are not used.
  virtual HRESULT Start(BSTR commandLine, LONG reserved, LONG* unused, LONG* process) = 0;
  // Ends the program of that value that Start started.
  virtual HRESULT End(BSTR programFileName, LONG reserved, LONG process) = 0;

 protected:
  ~IConsoleLauncher() = default;
};

FV_INTERFACE_ID(IConsoleLauncher, "{AD8DBE03-8E65-406E-99D2-B6E4E9834AC7}");

inline constexpr CLSID CLSID_ConsoleLauncher = pal::com::make_guid(L"{6378A557-D8FF-4A2C-953F-65EE36600858}");

namespace console_launcher {

using IConsoleLauncherMethods =
    pal::com::Methods<pal::com::Method<&IConsoleLauncher::Start, pal::com::In, pal::com::In, pal::com::Out,
                                       pal::com::Out>,
                      pal::com::Method<&IConsoleLauncher::End, pal::com::In, pal::com::In, pal::com::In>>;

class IConsoleLauncherProxy final : public pal::com::ProxyOf<IConsoleLauncher, IConsoleLauncherMethods> {
 public:
  using ProxyOf::ProxyOf;
  HRESULT Start(BSTR commandLine, LONG reserved, LONG* unused, LONG* process) override {
    return call<0>(commandLine, reserved, unused, process);
  }
  HRESULT End(BSTR programFileName, LONG reserved, LONG process) override {
    return call<1>(programFileName, reserved, process);
  }
};

inline const pal::com::InterfaceRegistration kIConsoleLauncherRegistration{
    pal::com::remotable_entry<IConsoleLauncher, IConsoleLauncherMethods, IConsoleLauncherProxy>()};

}  // namespace console_launcher
