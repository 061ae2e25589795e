// Everything of the COM area: types and result codes, GUIDs, BSTR, VARIANT
// and SAFEARRAY, the system interfaces, the run time (apartments, activation,
// class objects), the helper classes, object building and remoting.
#pragma once

#include "pal/com/atl.h"
#include "pal/com/bstr.h"
#include "pal/com/guid.h"
#include "pal/com/object.h"
#include "pal/com/remoting.h"
#include "pal/com/runtime.h"
#include "pal/com/types.h"
#include "pal/com/unknown.h"
#include "pal/com/variant.h"
