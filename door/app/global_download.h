// Global download: the caller types archive names, and each is looked up
// in every directory of the selected CD in directory order; the first copy
// found is sent as the tagged files are (copy into the node directory,
// limits, comment, Zmodem).
//
// The names typed are kept in the node directory's DL.LST (upper case, one
// a line), which is deleted at the start of every global download and left
// behind afterwards.  A typed name is a file name only: one holding a path
// separator, a drive letter or ".." is looked up nowhere and counts as not
// found, so a caller can never reach a file outside the CD's directories
// nor place a work copy outside the node directory.
#pragma once

namespace keld {

struct Door;

// Runs the prompts and the sends; returns with lastAnswer cleared and the
// home directory current (a refusal for want of a CD returns at once).
void GlobalDownload(Door& door);

}  // namespace keld
