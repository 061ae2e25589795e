// The parameter dumps a technician switches on with the tuning file's
// [ImgFlt] outputDir: every execute call writes the records it was given, field
// by field with the names of their values, into a start file before the
// pipeline and an end file after it (ParamDumpOutput, steps.h).
//
// The files are text in Shift_JIS with CR LF line ends, named title + time
// stamp + "[counter]" + "(Start).csv" or "(End).csv". They are made only in
// the configured folder, never through a link, readable by their owner alone,
// and each is bounded in size; a file that cannot be made is left out and
// never changes the result of the call.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "imaging/filters/steps.h"

namespace fvimg {

// The largest dump file written; text beyond it is left out.
inline constexpr std::size_t kDumpFileLimit = 1u << 20;

// The clock of the stamps; tests replace it.
using DumpClock = std::time_t (*)();
DumpClock& dump_clock();

// The text of one dump (CP932 bytes, CR LF line ends), all filled slots in
// their order.
std::string param_dump_text(const ParamDump& records);

}  // namespace fvimg
