// The array inspection window's text: a diagnostic view of a float array, eight values a line.
// Pure; GUI thread.
#pragma once

#include "dsp/CooleyFFTunit.h"

#include <string>
#include <vector>

namespace sonvexa
{

// One line per complete group of eight values (a trailing incomplete group is not shown); each
// value in exponent notation with three significant digits ("1.59e-4"), followed by at least one
// blank and padded with blanks to at least twelve characters.
std::vector<std::string> ArrayToLines(const RArray& data);

} // namespace sonvexa
