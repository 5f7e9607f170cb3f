// The file lists of a whole CD list, in the order a search of every CD
// meets them: CD by CD as the list holds them, each CD's directories in
// the order of its directory file.
//
// The CD list is read as the door reads it (six comma- or line-separated
// items per CD, only the first cdCount CDs); each CD's directory file
// (relative to the home directory) gives the header
// name*kind*fingerprint*listdir and three items per directory: list
// file, path on the disc, description.  A directory file that cannot be
// read, or whose last record is cut short, leaves those directories out
// with a line in `problems`: one broken CD does not hide the others.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/host/files.h"
#include "common/host/host_settings.h"

namespace keld {

struct LibraryList {
  int cdNumber = 0;                       // 1-based, in the CD list
  std::string cdName;                     // from the directory file's header
  std::string drivePath, state, dirFile;  // the CD list's fields 1, 2, 4
  std::string dirPath;      // the directory on the disc (record item b)
  std::string description;  // record item c
  std::string listFile;     // record item a
  std::string listDos;      // listdir + "\" + list file
  std::string hostPath;     // where the host finds the list; empty: nowhere
  bool inImage = false;     // the list lies in a disc image
};

struct LibraryCatalogue {
  std::vector<LibraryList> lists;
  std::vector<std::string> problems;
};

// The lists of the first cdCount CDs of the CD list file (a host path).
LibraryCatalogue ReadLibraryCatalogue(const HostSettings& settings,
                                      const std::string& cdListPath,
                                      int cdCount);

// The identity of the list's host file now; when there is no file of the
// list's name as written, the name is looked up again without regard to
// letter case (a disc that shows "dir001.lst") and `hostPath` follows.
// Not known for a list in an image or not there.
FileIdentity ResolveListHost(const HostSettings& settings, LibraryList& list);

// The list's text as the searches read it (up to its first Ctrl-Z), from
// the host file or through the disc image; `identity`, when given, is the
// host file's as it was read (not known for a list in an image).  False
// when the list cannot be read.
bool ReadLibraryList(const HostSettings& settings, const LibraryList& list,
                     std::string& text, FileIdentity* identity = nullptr);

}  // namespace keld
