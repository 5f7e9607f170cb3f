// The disc image adapter of common/host on a mutated ISO 9660 image.
//
// The input is the image from its first volume descriptor on (block 16):
// the system area in front of it is never read, so the harness puts 16
// empty blocks there and the seeds stay small.  An input that starts with
// a raw CD sector's sync pattern is taken whole, as raw sectors (a .bin).
// The image is opened, its
// directories walked three deep, each file looked up again by its name in
// another letter case and copied out, and its listing made.
//
// Invariants: nothing crashes, leaks or reads past the image (the
// sanitizers); a directory refused says why and lists nothing; every name is
// non-empty, holds no "/" and is neither "." nor
// ".."; a path looked up again in lower case finds an entry of that name
// (in some letter case); a copy that succeeds has
// exactly the entry's size, which never exceeds the image's unless the
// file is stored compressed.  A compressed file that would inflate to
// more than kMaxInflated is not copied: zeros in blocks of 128 KiB from
// four bytes each are a real file's right, but no use to the run.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/host/dir_listing.h"
#include "common/host/disc_image.h"
#include "common/text/text.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr int64_t kMaxInflated = 16 * 1024 * 1024;

void Walk(const keld::DiscImage& image, const std::string& dir, int depth,
          int64_t imageBytes, int& budget) {
  std::vector<keld::ImageEntry> entries;
  keld::HostResult listed = image.List(dir, entries);
  if (!listed) {
    FUZZ_CHECK(!listed.message.empty() && entries.empty());
    return;
  }
  for (const keld::ImageEntry& e : entries) {
    if (--budget < 0) return;
    FUZZ_CHECK(!e.name.empty() && e.name != "." && e.name != "..");
    FUZZ_CHECK(e.name.find('/') == std::string::npos);
    const std::string path = dir.empty() ? e.name : dir + "/" + e.name;
    keld::ImageEntry again;
    if (image.Find(keld::LowerCase(path), again))
      FUZZ_CHECK(keld::EqualsNoCase(again.name, e.name));
    if (e.directory) {
      if (depth < 3) Walk(image, path, depth + 1, imageBytes, budget);
      continue;
    }
    if (e.compressed && e.size > kMaxInflated) continue;
    int out = memfd_create("fuzz-copy", MFD_CLOEXEC);
    FUZZ_CHECK(out >= 0);
    if (image.CopyTo(e, out)) {
      struct stat st;
      FUZZ_CHECK(fstat(out, &st) == 0 && st.st_size == e.size);
      FUZZ_CHECK(e.compressed || e.size <= imageBytes);
    }
    close(out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = keld::fuzz::ScratchFile();
  static const unsigned char kSync[12] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff,
                                          0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
  const bool raw = size >= 12 && std::memcmp(data, kSync, 12) == 0;
  std::string bytes(raw ? 0 : 16 * 2048, '\0');
  bytes.append(keld::fuzz::Bytes(data, size));
  keld::fuzz::WriteInput(path, bytes);
  keld::HostResult r;
  std::unique_ptr<keld::DiscImage> image = keld::DiscImage::Open(path, r);
  if (!image) {
    FUZZ_CHECK(!r.ok && !r.message.empty());
    return 0;
  }
  int budget = 2000;
  Walk(*image, "", 0, static_cast<int64_t>(bytes.size()), budget);
  std::string listing;
  keld::DirListingText(path, listing);
  return 0;
}
