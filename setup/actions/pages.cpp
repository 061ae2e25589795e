// The installation pages (the chain of HTML pages beside the Drivers folder).
#include "setup/actions/actions.h"

void ShowInstallationPages(const std::wstring&) {}
