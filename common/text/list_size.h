// The size column of the door's file lists: columns 15-21, 7 characters,
// right-aligned.  The door keeps the column's text as it is (page buffer,
// tag records) and reads the number from it when it counts bytes.
//
// A size below 10,000,000 bytes is written in decimal digits, as lists
// always had it.  A larger size does not fit in 7 decimal digits: it is
// written in kibibytes (1,024 bytes), rounded up, with a "K": 12,345,678
// bytes are " 12057K".  Where even that does not fit (from 1,023,999,000
// bytes on) it is written in mebibytes (1,048,576 bytes), rounded up, with
// an "M": 2,147,483,648 bytes are "  2048M".  Both read back as the whole
// kibibytes or mebibytes, never less than the file, so a byte count taken
// from the list errs on the safe side; the door takes the exact size from
// the file itself where the disc is in a drive.
//
// Lists written before held such sizes as "#" and up to six base-36
// digits (0-9, then A-Z), " #7CLZI" for 12,345,678 bytes; they read as
// before, to the byte.
//
// Callers see the two large forms as megabytes of 1,000,000 bytes
// ("12.3 MB", " 650 MB"), as they see the "#" form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace keld {

// The largest size the column can hold: "999999M".
constexpr int64_t kListSizeLargest = int64_t{999999} << 20;

// The column text for a size in bytes: 7 characters, right-aligned;
// negative sizes count 0, sizes above kListSizeLargest are held to it.
std::string ListSizeText(int64_t size);

// The size in bytes a list's size text stands for: "K" and "M" forms as
// above and the "#" form (letters in either case), otherwise the number
// as the system reads it (NumericValue).  A text that is no size counts
// 0; the result is held to 0 .. 2147483647, so that a broken list can
// neither lower nor wrap a byte total.
long ListSizeValue(std::string_view text);

// The size a "K", "M" or "#" form stands for, not held to the door's
// largest count; -1 for any other text (decimal digits included).
int64_t LargeListSizeValue(std::string_view text);

// True when the text is a "K" or "M" form: the size is rounded up, and the
// file itself knows the exact one.
bool ListSizeRounded(std::string_view text);

// A 7-character size text that keeps the byte for any size up to
// 2,176,782,335: decimal digits below 10,000,000, the "#" form above
// (records the door writes for itself, never a list).
std::string ExactListSizeText(int64_t size);

// The size text as the door shows it to callers, 7 characters: the large
// forms as decimal megabytes ("12.3 MB", " 650 MB", "1049 GB"), any other
// text unchanged (also a "K" or "M" form below 10,000,000 bytes: "12K").
std::string ShownListSize(std::string_view text);

}  // namespace keld
