// The program KeenraProcess: its command line (registration switches), the
// registration of its class and AppID, and the server's run.
#pragma once

#include <string>
#include <vector>

#include "pal/base/types.h"

namespace keenra {

enum class Command { Run, RegServer, RegServerPerUser, UnregServer, UnregServerPerUser };

// The first registration switch among the words ("-" or "/" then the name,
// any case, the whole word); Run without one.
Command parse_command_line(const std::vector<std::wstring>& words);

// The self-relative security descriptor of LaunchPermission and
// AccessPermission: owner and group the registering user, one ACE granting
// COM execute rights to that user alone.
std::vector<BYTE> launch_permission();

// Writes (or removes) the AppID, the ProgIDs and the class with its
// LocalServer32 `program` (a Windows-form path), per user or for the machine.
HRESULT register_server(const std::wstring& program, bool perUser);
HRESULT unregister_server(bool perUser);

// Registers the class object for one client, serves until Uninitialize or
// the last reference, revokes it and pauses `pauseMs`; the exit code.
int run_server(DWORD pauseMs = 1000);

int keenra_main(int argc, char** argv);

}  // namespace keenra
