// Everything of the text area: formatting with the Windows rules, the safe
// string functions, code pages and locale facts.
#pragma once

#include "pal/text/codepage.h"
#include "pal/text/format.h"
#include "pal/text/locale.h"
#include "pal/text/strsafe.h"
