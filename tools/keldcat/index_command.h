// keldcat --index: brings the library index of the home directory
// (common/listindex/library_index.h) up to date with every list of the
// CDs of CDLIST.CFG (the first KELD.CFG line 3 of them), for cron after
// the sysop has added discs.  Lists that changed are indexed anew; when
// the dead rows have grown past a quarter of the live ones, or the lists'
// order no longer follows the CD list (a reordered list, lists indexed
// again one by one), the whole index is rebuilt in one transaction.  A
// damaged index is replaced by a new one.  It waits for another writer.
#pragma once

#include <iosfwd>
#include <string>

#include "common/host/host_settings.h"

namespace keld {

// Returns 0 when done, 1 on an error.
int IndexLibrary(const HostSettings& settings, std::ostream& out,
                 std::ostream& err);

}  // namespace keld
