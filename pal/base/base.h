// Everything of the base area: types, error numbers, handles and UTF helpers.
#pragma once

#include "pal/base/errors.h"
#include "pal/base/handles.h"
#include "pal/base/types.h"
#include "pal/base/root.h"
#include "pal/base/utf.h"
#include "pal/base/wait.h"
