// Files a run of either program leaves behind only when it is killed: the hidden part files of
// results (".<name>.part-<pid>-<hex><ext>" beside the result) and the stage-by-stage road's
// temporary files ("dvdrip<digits>.<pid>.<ext>" in the temporary directory). Their names carry the
// owner's process id, so a later run can tell the leftovers of a dead owner from the files of a
// running one.
//
// Threads: any thread; pure apart from ReservePartFile and RemoveLeftovers, which touch one folder.
// Failure: never throws; ReservePartFile gives "" with an errno, LeftoverOwner 0 for a name that is
// not ours.
// Ownership: names are returned by value. The part file ReservePartFile creates belongs to the
// caller, who renames it onto the result or removes it.
#pragma once

#include <string>
#include <sys/types.h>

namespace sonvexa
{

// The name of a result's part file: folder + "." + base + ".part-" + pid + "-" + hex8 + ext.
std::string PartFileName(const std::string& folder, const std::string& base, const std::string& hex8,
                         const std::string& ext);
// Sweeps the folder of `finalName` (RemoveLeftovers), then creates, exclusively and without
// following links, a new empty part file beside it (PartFileName with random hex digits and the
// final name's extension) and returns its name. "" with `errorNumber` set (EEXIST when every name
// tried was taken) when none could be made.
std::string ReservePartFile(const std::string& finalName, int& errorNumber);
// "<stem>.<pid><ext>": a temporary file's name with the owner's process id before its extension.
std::string WithOwner(const std::string& stem, const std::string& ext);
// The owner's process id read from a part or temporary file name (no folder); 0 when the name is
// not one of ours.
pid_t LeftoverOwner(const std::string& fileName);
// Deletes, in `folder` (with or without its trailing '/'), the regular files of this user whose
// names are ours and whose owner process no longer exists; never a file of a running process
// (this one included) and nothing else. Returns how many were deleted.
int RemoveLeftovers(const std::string& folder);

} // namespace sonvexa
