// Disc images kept open while a program reads many files of them.
//
// Opening an image (its volume descriptors and root) and walking a path
// down its directories cost reads of the image each time.  A run that
// serves a thousand requested files of twenty images would open each
// image and read the same directories once per file; through this cache
// it opens each image once and reads each directory once (per spelling of
// its path).
//
// Before every use the image file is looked at again (one stat; for a
// .cue sheet one more, of the file of sectors it named when opened): when
// its device, inode, size, date stamp or change time differ from what was
// opened, the image is opened afresh and its directories read again, so a
// replaced image (or a .cue sheet's replaced file of sectors) is never
// read from its old copy.  A few dozen images are
// kept open (the most recently used), and the directories kept of one
// image are bounded; a directory read past that is simply read again
// later.
//
// The programs read images from one thread; the cache's own lock keeps
// only the cache whole, and a DiscImage it hands out is read by one
// thread at a time.
//
// The names and their matching are the adapter's (disc_image.h): the
// entries are those DiscImage::List gives, a component is matched without
// regard to letter case, an exact match winning, else the first in byte
// order.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/host/disc_image.h"

namespace keld {

// The opened image of a file, shared with the cache; null with `result`
// saying why when it is no image.
std::shared_ptr<const DiscImage> CachedImage(const std::string& imagePath,
                                             HostResult& result);

// As DiscImage::Find and DiscImage::List on the cached image, with the
// directories on the way read once.
HostResult FindInCachedImage(const std::string& imagePath,
                             std::string_view path,
                             std::shared_ptr<const DiscImage>& image,
                             ImageEntry& entry);
HostResult ListCachedImage(const std::string& imagePath,
                           std::string_view directory,
                           std::vector<ImageEntry>& entries);

// Closes every cached image (tests; a program never needs to).
void ForgetCachedImages();

}  // namespace keld
