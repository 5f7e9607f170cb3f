// A library of disc images: HOST.CFG's IMAGES= names a folder of image
// files, and every CD whose image lies there is on-line, served from it.
//
// The images are the folder's files whose names end in ".iso", ".cue"
// or ".nrg" (any letter case; a .cue sheet stands for the .bin it names;
// hidden names and names with a "," or a "\" are left out, since a
// CD list line could not name them).  A disc is recognised by its
// fingerprint (dir_listing.h), which takes reading the image's root
// directory; with hundreds of images that is done once per image and kept
// in the cache file IMAGES.DAT in the home directory, one line per image:
//   fingerprint,size,seconds,nanoseconds,name
// An image whose size or date stamp differs from its line is read again;
// lines of images no longer there are dropped.  The cache is rewritten in
// one step (ReplaceFile) only when something changed, so nodes logging in
// together read a whole file either way.  An image that is no readable
// image gets the fingerprint 0, which matches no CD.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/host/host_settings.h"

namespace keld {

struct LibraryImage {
  std::string path;  // host path of the image file
  uint32_t fingerprint = 0;
};

inline constexpr const char* kImageCacheFile = "IMAGES.DAT";

// The images of `folder` in name order, with their fingerprints.
std::vector<LibraryImage> LoadImageLibrary(const std::string& folder,
                                           const std::string& cacheFile);

// The library HOST.CFG names (IMAGES=, relative to the home directory),
// cached in the home directory; empty when IMAGES= is not set.
std::vector<LibraryImage> HostImageLibrary(const HostSettings& settings);

// The image of the library whose fingerprint is `fingerprint` (the last in
// name order when several are); empty when none is, and always for 0.
std::string LibraryImageFor(const std::vector<LibraryImage>& library,
                            uint32_t fingerprint);

}  // namespace keld
