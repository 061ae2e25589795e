// The COM run time: apartments, activation, class-object registration, server
// process lifetime and the global interface table.
//
// How it stands on Linux:
// - Apartments. CoInitializeEx makes the thread a single-threaded apartment
//   (COINIT_APARTMENTTHREADED; CoInitialize does the same) or a member of the
//   process's multithreaded apartment. A second call with the same model
//   answers S_FALSE and must be balanced by CoUninitialize like the first; a
//   call with the other model answers RPC_E_CHANGED_MODE. A thread that never
//   initialised COM counts as a member of the multithreaded apartment while
//   one exists in the process; otherwise activation answers
//   CO_E_NOTINITIALIZED.
// - Objects are used directly within a process, whatever the apartment of the
//   calling thread (there is no marshalling between apartments of one
//   process); objects of another process are reached through proxies, which
//   any thread may call.
// - Registration is read as Windows merges the classes: a key under
//   HKEY_CURRENT_USER\Software\Classes (per-user registration) stands before
//   the same key under HKEY_CLASSES_ROOT.
// - In-process activation (CLSCTX_INPROC_SERVER) uses the class objects that
//   this process registered with CoRegisterClassObject, then the default value
//   of HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32: the library is loaded
//   with LoadLibraryW (which admits absolute paths in the install folders
//   only) and its DllGetClassObject is asked. Libraries stay loaded until
//   CoFreeUnusedLibraries finds that their DllCanUnloadNow answers S_OK.
// - Local activation (CLSCTX_LOCAL_SERVER, also for CLSCTX_REMOTE_SERVER) first
//   asks the servers that announce the class (a server announces each class
//   object registered for CLSCTX_LOCAL_SERVER in the runtime folder's com/). When none
//   serves it: the AppID of the class (its AppID value) with a LocalService
//   value starts that service; otherwise the LocalServer32 command line is
//   split with the Windows argument rules, its program (a Windows-form path)
//   is mapped to our file and started with the arguments and "-Embedding" (an
//   argument vector, never a shell). Activation then waits for the class to be
//   announced, at most activation_timeout_ms() (30000 ms by default):
//   CO_E_SERVER_EXEC_FAILURE when the server ends or the time runs out first,
//   REGDB_E_CLASSNOTREG when the class has neither key nor running server.
//   CLSCTX_ALL and CLSCTX_SERVER try in-process first when InprocServer32 is
//   registered, else local.
// - A class registered with REGCLS_SINGLEUSE serves one client connection and
//   is then withdrawn (the next activation starts another server); with
//   REGCLS_MULTIPLEUSE it serves every client. When CoReleaseServerProcess
//   brings the process count to 0, the class objects are suspended as on
//   Windows, so no new client reaches a server that is about to end.
// - Calls between processes: see remoting.h.
#pragma once

#include <functional>

#include "pal/com/unknown.h"

HRESULT CoInitialize(LPVOID pvReserved);
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void CoUninitialize();

// Accepted and recorded (S_OK the first time in a process, RPC_E_TOO_LATE
// afterwards). Access to a local server is decided by the caller's user, see
// remoting.h.
HRESULT CoInitializeSecurity(PSECURITY_DESCRIPTOR pSecDesc, LONG cAuthSvc, SOLE_AUTHENTICATION_SERVICE* asAuthSvc,
                             void* pReserved1, DWORD dwAuthnLevel, DWORD dwImpLevel, void* pAuthList,
                             DWORD dwCapabilities, void* pReserved3);

struct COSERVERINFO;

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid, LPVOID* ppv);

HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags,
                              LPDWORD lpdwRegister);
HRESULT CoRevokeClassObject(DWORD dwRegister);
HRESULT CoResumeClassObjects();
HRESULT CoSuspendClassObjects();
ULONG CoAddRefServerProcess();
ULONG CoReleaseServerProcess();

void CoFreeUnusedLibraries();
void CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD dwReserved);

DWORD CoGetCurrentProcess();

// The exports of an in-process server library.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using LPFNCANUNLOADNOW = HRESULT (*)();

namespace pal::com {

// The process id of the client whose call (or activation) the current thread
// is carrying out, from the peer credentials of its connection; the own
// process id when the thread is not serving a call from another process.
DWORD calling_process_id();

// The limit of local activation in milliseconds: FV_COM_ACTIVATION_TIMEOUT_MS
// from the environment when set, else 30000. Tests may shorten it.
DWORD activation_timeout_ms();
void set_activation_timeout_ms(DWORD ms);

// The kind of apartment of the calling thread.
enum class ApartmentKind { None, SingleThreaded, MultiThreaded };
ApartmentKind current_apartment();

}  // namespace pal::com
