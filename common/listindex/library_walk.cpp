/*
 * Turns a CD list into a flat catalogue of file lists and reads the text of each.
 * ReadLibraryCatalogue goes from the CD list to each CD's directory file and from there to its
 * records, working out a DOS path and, where there is one, a host path for each list.
 * ResolveListHost may later correct that host path, and ReadLibraryList fetches the text from the
 * host file or, failing that, through the DOS path. An empty host path means that the host has no
 * direct way to the list.
 */
#include "common/listindex/library_walk.h"

#include <cmath>
#include <filesystem>

#include "common/host/file_in_place.h"
#include "common/host/paths.h"
#include "common/listindex/list_lines.h"
#include "common/text/text.h"

namespace keld {

namespace {

// Lists and directory files are read whole; nothing of a board is near
// this, and a list that grows without end must not fill the memory.
constexpr size_t kMostListBytes = size_t{1} << 30;

std::vector<std::string> Items(const std::string& data) {
  ItemReader reader(data);
  std::vector<std::string> items;
  std::string item;
  while (reader.NextItem(item)) items.push_back(item);
  return items;
}

// A DOS path as the door resolves it with the home directory current.
HostPath ResolveFromHome(const HostSettings& settings, const std::string& dos) {
  // A relative result such as "CD01.DAT" is put under the home directory. Normalising works on the
  // text alone: "a/./b" becomes "a/b", but symbolic links are not followed.
  HostPath p = ResolveDosPath(settings, dos);
  if (p.ok && !p.path.empty() && p.path[0] != '/')
    p.path = settings.homeDir + "/" + p.path;
  // One list, one key in the index, however its drive is written.
  if (p.ok) p.path = std::filesystem::path(p.path).lexically_normal().string();
  return p;
}

}  // namespace

LibraryCatalogue ReadLibraryCatalogue(const HostSettings& settings,
                                      const std::string& cdListPath,
                                      int cdCount) {
  LibraryCatalogue catalogue;
  std::string data;
  if (!ReadWholeFile(cdListPath, data)) {
    catalogue.problems.push_back("CD list " + cdListPath + " cannot be read");
    return catalogue;
  }
  const std::vector<std::string> cds = Items(data);
  for (int n = 1; n <= cdCount; ++n) {
    // Six items per CD: the second CD starts at item 6. A CD with fewer than six items left ends
    // the walk.
    const size_t at = 6 * static_cast<size_t>(n - 1);
    if (at + 6 > cds.size()) break;
    LibraryList cd;
    cd.cdNumber = n;
    cd.drivePath = cds[at];
    cd.state = cds[at + 1];
    // Stands only until the directory file is read; the name in its header replaces it.
    cd.cdName = cds[at + 2];
    cd.dirFile = cds[at + 3];
    const HostPath dirFile = ResolveFromHome(settings, cd.dirFile);
    std::string dirData;
    if (!dirFile.ok || !ReadWholeFile(dirFile.path, dirData)) {
      catalogue.problems.push_back("directory file " + cd.dirFile +
                                   " cannot be read");
      continue;
    }
    const std::vector<std::string> items = Items(dirData);
    if (items.empty()) continue;
    const std::string& header = items[0];
    cd.cdName = header.substr(0, header.find('*'));
    std::string listDir;
    // The list directory follows the third star. In "First Disc*CD*1*C:\LISTS" the stars are at
    // 10, 13 and 15, so it starts at 16; with fewer stars it stays empty.
    size_t star = header.find('*');
    for (int k = 0; k < 2 && star != std::string::npos; ++k)
      star = header.find('*', star + 1);
    if (star != std::string::npos) listDir = TrimText(header.substr(star + 1));
    // Seven items are a header and two records. With six, 5 / 3 rounds up to 2, so the cut record
    // is still visited and reported by the bounds check below.
    const long count = std::lround((items.size() - 1) / 3.0);
    // The list directory is looked up once per CD; a list named there
    // exactly is taken at once (ResolveListHost tries the letter case of
    // the disc when it is not).
    const HostPath listHost = ResolveFromHome(settings, listDir);
    const bool dirInImage = DosPathInImage(settings, listDir + "\\");
    for (long j = 0; j < count; ++j) {
      const size_t r = 1 + 3 * static_cast<size_t>(j);
      if (r + 2 >= items.size()) {
        catalogue.problems.push_back("directory file " + cd.dirFile +
                                     " ends inside its last record");
        break;
      }
      LibraryList list = cd;
      list.listFile = items[r];
      list.dirPath = items[r + 1];
      list.description = items[r + 2];
      list.listDos = listDir + "\\" + list.listFile;
      // Joining the paths here saves a lookup per list, but does not prove that the file exists;
      // ResolveListHost finds that out.
      if (!dirInImage && listHost.ok && IsPlainFileName(list.listFile)) {
        list.hostPath = listHost.path + "/" + list.listFile;
      } else {
        list.inImage = DosPathInImage(settings, list.listDos);
        const HostPath host = ResolveFromHome(settings, list.listDos);
        if (host.ok) list.hostPath = host.path;
      }
      catalogue.lists.push_back(list);
    }
  }
  return catalogue;
}

FileIdentity ResolveListHost(const HostSettings& settings, LibraryList& list) {
  FileIdentity identity;
  if (list.inImage || list.hostPath.empty()) return identity;
  identity = ReadFileIdentity(list.hostPath);
  if (identity.known) return identity;
  // The file may be there in another letter case, so the whole DOS path is resolved again. An
  // unchanged path is not worth a second look.
  const HostPath host = ResolveFromHome(settings, list.listDos);
  if (host.ok && host.path != list.hostPath) {
    list.hostPath = host.path;
    identity = ReadFileIdentity(list.hostPath);
  }
  return identity;
}

bool ReadLibraryList(const HostSettings& settings, const LibraryList& list,
                     std::string& text, FileIdentity* identity) {
  text.clear();
  // Reset first, so that each way out that does not set it reports an unknown identity.
  if (identity) *identity = FileIdentity{};
  if (!list.inImage && !list.hostPath.empty()) {
    const FileIdentity before = ReadFileIdentity(list.hostPath);
    if (ReadWholeFile(list.hostPath, text)) {
      // The identity is handed out only if it is the same before and after the read. Otherwise
      // text from a file being rewritten could be filed under an identity it does not belong to.
      if (identity && before.SameAs(ReadFileIdentity(list.hostPath)))
        *identity = before;
      text.resize(ListText(text).size());
      return true;
    }
  }
  int fd = -1;
  if (!OpenDosFile(settings, list.listDos, fd)) return false;
  // The result is kept until the descriptor is closed, so a failed read does not leak it.
  const bool ok = ReadToEnd(fd, kMostListBytes, text);
  CloseHostFile(fd);
  if (!ok) return false;
  text.resize(ListText(text).size());
  return true;
}

}  // namespace keld
