// sonvexa-convert's extraction jobs: --list-tracks prints what the DVD window or the media-file
// window would list, --extract N writes entry N the way the window would (the same commands),
// both headless on the same functions as the windows.
#pragma once

#include "cli/CliOptions.h"

#include <string>

namespace sonvexa
{

// True when the command line asks for an extraction job rather than a conversion.
bool IsExtractionCommand(const TCliOptions& options);

// The extraction options' own rules, checked after parsing: empty when they hold, else the
// message (the caller exits with status 2). Pure.
std::string CheckExtractionOptions(const TCliOptions& options);

// Runs --list-tracks or --extract on the main thread. Exit status: 0 when entries were listed or
// a complete, non-empty result was written; 1 when the source cannot be read, nothing is listed,
// the target is refused or the extraction failed (or was interrupted); 2 for an entry number that
// is not in the list or a missing tool.
int RunExtractionCommand(const TCliOptions& options);

} // namespace sonvexa
