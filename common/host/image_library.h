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
//   fingerprint,key,size,seconds,nanoseconds,change seconds,
//   change nanoseconds,inode,name
// (one line; key is the listing key of dir_listing.h).  A .cue sheet's
// line has six more numbers before the name, the same of the file of
// sectors the sheet names (all 0 when it is not there): the disc lies in
// that file, which can be replaced behind an unchanged sheet.  An image
// whose size, date stamp, change time or inode differs from its line (or
// whose file of sectors does) is read again: a date stamp can be set back
// by hand (touch -r), the change time and the inode cannot, so another
// disc's image put in the place of one is always read.  A line of another
// shape (the lines of earlier versions, with four numbers, and their .cue
// lines of eight) names no image and is read again, never misread.
// Lines of images no longer there are dropped.  The cache is rewritten in
// one step (ReplaceFile) only when something changed, so nodes logging in
// together read a whole file either way.  An image that is no readable
// image gets the fingerprint 0, which matches no CD.
//
// Near-identical discs can share a fingerprint.  The library never takes
// one for another: when several images have a CD's fingerprint, the CD's
// listing key (written after the fingerprint in its directory file's
// header, "12345 #00BC614E") picks the one image whose root listing it
// is; without a key, or when the key picks none or more than one, no
// image serves the CD.  A key that matches no image keeps the CD out of
// the library even when one image has the fingerprint.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/host/host_settings.h"

namespace keld {

struct LibraryImage {
  std::string path;  // host path of the image file
  uint32_t fingerprint = 0;
  uint32_t key = 0;  // the listing key of its root
};

inline constexpr const char* kImageCacheFile = "IMAGES.DAT";

// The images of `folder` in name order, with their fingerprints.
std::vector<LibraryImage> LoadImageLibrary(const std::string& folder,
                                           const std::string& cacheFile);

// The library HOST.CFG names (IMAGES=, relative to the home directory),
// cached in the home directory; empty when IMAGES= is not set.
std::vector<LibraryImage> HostImageLibrary(const HostSettings& settings);

// The CD's listing key as its header writes it after the fingerprint:
// "#" and 8 hexadecimal digits.  False when the text has none.  (The
// numeric value of the text is the fingerprint as before: a reader that
// knows no key reads the number and stops at the blank and "#".)
bool HeaderListingKey(std::string_view fingerprintText, uint32_t& key);
std::string ListingKeyText(uint32_t key);  // "#00BC614E"

struct LibraryPick {
  std::string image;  // the image that serves the CD; empty when none
  // When none does although images have the fingerprint: those images
  // (two or more sharing it without a key to choose, or the ones the key
  // did not match).
  std::vector<LibraryImage> passedOver;
};

// The image of the library that holds the CD of `fingerprint` (never for
// 0), with the CD's listing key when its header has one (see above).
LibraryPick PickLibraryImage(const std::vector<LibraryImage>& library,
                             uint32_t fingerprint, const uint32_t* key);

// The error-log text of a CD the library cannot serve (pick.passedOver not
// empty): the fingerprint, why, and each image's name and listing key.
std::string PassedOverText(uint32_t fingerprint, const uint32_t* key,
                           const LibraryPick& pick);

}  // namespace keld
