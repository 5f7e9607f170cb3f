// ISO 9660 image files read as discs, without mounting them.
//
// A drive letter of HOST.CFG may name an image file instead of a folder;
// the file functions (files.h) and the listing (dir_listing.h) then read
// the image through this adapter.  It reads the directory records itself
// and uses libcdio's libiso9660 to open the image and read its blocks
// (disc_image.cpp says why), with the rules for untrusted content:
//  - Names: a Rock Ridge name when the image has Rock Ridge, else a Joliet
//    name when it has Joliet, else the plain ISO 9660 name with its
//    version suffix (";1") and a trailing "." taken off.  That is the name
//    a Linux mount shows, so a list made from a mounted disc finds its
//    files in the image.  Components are matched without regard to letter
//    case (a-z/A-Z), the first in byte order winning as on a folder.
//  - Only directories and regular files are there.  A Rock Ridge symbolic
//    link, device or FIFO is left out of listings and is "not there":
//    nothing in an image can lead to the host's files.
//  - Every read is checked against the image's size first, directories
//    are refused above kMaxImageDirBytes and paths deeper than
//    kMaxImageDepth, so a truncated or malformed image gives an error,
//    never a read past its end, a huge allocation or an endless walk.
//  - Every length inside a directory record (the record's, its name's,
//    each Rock Ridge entry's) is checked against the record and the
//    record against its sector: a damaged record refuses its whole
//    directory with what is wrong, never a listing with records left out.
//  - Sizes and bytes are those a mount shows: a file of several extents
//    (4 GiB and more) whole, a file stored compressed (zisofs) inflated,
//    each compressed block checked, so a damaged one fails its copy.
// Failures are HostResults as in files.h: ENOENT and DOS 2 for a name
// that is not there, EIO and DOS 21 ("drive not ready") for a file that
// is no readable image.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/host/files.h"

namespace keld {

constexpr int64_t kMaxImageDirBytes = 16 * 1024 * 1024;
constexpr int kMaxImageDepth = 64;

// A run of a file's bytes on the disc: `bytes` from block `lsn` on.
struct ImageExtent {
  uint32_t lsn = 0;
  uint32_t bytes = 0;
};

struct ImageEntry {
  std::string name;     // as the lists see it (see above)
  std::string rawPath;  // the path of the entry in the image's own terms
  bool directory = false;
  // The size a mount shows: all the extents of a file, a compressed file
  // inflated.
  int64_t size = 0;
  FileStamp stamp;
  uint32_t lsn = 0;  // first block
  // A file's bytes as stored, in order: more than one for a file of 4 GiB
  // and more (one directory record each).
  std::vector<ImageExtent> extents;
  // A file stored compressed (a Rock Ridge ZF entry): its algorithm
  // ("pz", zisofs, is the one read), the header's size in 4-byte words
  // and the base-2 logarithm of its block size, as the entry gives them.
  bool compressed = false;
  std::string algorithm;
  int headerWords = 0;
  int blockLog = 0;
};

class DiscImage {
 public:
  ~DiscImage();
  DiscImage(const DiscImage&) = delete;
  DiscImage& operator=(const DiscImage&) = delete;

  // Opens an image file; null with `result` saying why when it is not one.
  // An image is an ISO 9660 file system in blocks of 2048 bytes, in raw
  // CD sectors of 2352 (a .bin, its layout found from its sync pattern or
  // from the .cue sheet that names it), or a .cue sheet.  Other kinds are
  // refused with a message naming the kind and what to do.
  static std::unique_ptr<DiscImage> Open(const std::string& path,
                                         HostResult& result);

  // The entries of a directory ("" or "/" is the root; "/" between
  // components), without "." and "..", in the image's order.
  HostResult List(std::string_view directory,
                  std::vector<ImageEntry>& entries) const;
  // The entry of a path, found component by component without regard to
  // letter case; ".." never climbs above the root.
  HostResult Find(std::string_view path, ImageEntry& entry) const;
  // Writes a file's bytes to a descriptor (at its current offset),
  // inflated when the image stores them compressed; fails, with the bytes
  // written so far left behind for the caller to throw away, when the
  // file is damaged: never a cut or still-compressed file as a good one.
  HostResult CopyTo(const ImageEntry& file, int out) const;

  const std::string& path() const { return path_; }

 private:
  DiscImage() = default;
  HostResult ListRaw(const ImageEntry& directory,
                     std::vector<ImageEntry>& entries, bool* anyRock) const;
  // `n` bytes of the file system from byte `at` (block * 2048 + offset),
  // wherever its sectors lie in the file.
  bool ReadBytes(int64_t at, size_t n, unsigned char* out) const;
  // `n` bytes of a file as stored, from its byte `at`, across extents.
  bool ReadStored(const ImageEntry& file, int64_t at, size_t n,
                  unsigned char* out) const;
  HostResult CopyCompressed(const ImageEntry& file, int out) const;

  std::string path_;
  int fd_ = -1;             // the file that holds the sectors
  int64_t dataStart_ = 0;   // where the first sector starts in it
  int sectorBytes_ = 2048;  // 2048, or a raw CD sector's 2352 (or 2336)
  int userOffset_ = 0;      // where a sector's 2048 bytes of data start
  int64_t imageBytes_ = 0;  // the file system's bytes: whole blocks
  void* iso_ = nullptr;     // iso9660_t, for an image of 2048-byte blocks
  bool rockRidge_ = false;  // names come from Rock Ridge
  bool joliet_ = false;     // the tree is Joliet's, its names UCS-2
  ImageEntry root_;
};

// The components of a path inside an image: "/" between them, "" and "."
// left out, ".." one up but never above the root.
std::vector<std::string> ImagePathComponents(std::string_view path);

// The file of sectors a .cue sheet names, found as Open finds it (beside
// the sheet, its letter case free when the exact name is not there);
// empty when `path` is no .cue sheet or names no file that is there.
// What a .cue image holds changes with that file as well as with the
// sheet.
std::string CueSheetDataFile(const std::string& path);

// True when the path names a regular file, which as a drive's root (or a
// folder's place in a path) is taken for an image.
bool IsImageFile(const std::string& path);

// Splits a host path that lies inside an image ("/srv/cds/g.iso/GAMES")
// into the image file and the path inside it ("GAMES", "" for the root).
// False when no leading part of the path is a regular file.  A path that
// is itself a regular file is an image with "" inside.
bool SplitImagePath(const std::string& path, std::string& image,
                    std::string& inside);

// The image and the path inside it of a file looked up from `root` (the
// image itself, or a directory inside one) by `relative`; ".." in
// `relative` never climbs above `root`.  False when root is no image.
bool ImageFileBeneath(const std::string& root, std::string_view relative,
                      std::string& image, std::string& inside);

// The image's file copied into an anonymous file of memory, rewound: a
// descriptor every reader of a real file can use.
HostResult OpenImageFile(const std::string& image, std::string_view path,
                         int& fd);

}  // namespace keld
