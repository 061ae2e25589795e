// The class object's creation of the selected class while the program is
// not linked with the scanner object: every object stands for a scanner
// whose driver is not bound and answers each request as such an object does
// (E_INVALIDARG for bad arguments, E_FAIL otherwise). It counts as a client
// of the module for as long as it lives.
#pragma once

#include "pal/com/com.h"

namespace kpxhal {

HRESULT CreateUnboundScanner(IUnknown* outer, REFIID iid, void** out);

}  // namespace kpxhal
