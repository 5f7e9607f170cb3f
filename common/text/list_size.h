// The size column of the door's file lists: columns 15-21, 7 characters,
// right-aligned.  The door keeps the column's text as it is (page buffer,
// tag records) and reads the number from it when it counts bytes.
//
// A size below 10,000,000 bytes is written in decimal digits, as lists
// always had it.  A larger size does not fit in 7 decimal digits: it is
// written as "#" and up to six base-36 digits (0-9, then A-Z for 10-35),
// so 12,345,678 bytes are " #7CLZI".  Six such digits reach 2,176,782,335
// bytes, above the door's largest byte count (2,147,483,647); a larger
// file is written as that largest form.  Callers see a "#" size as
// megabytes ("12.3 MB"); the byte allowance counts it to the byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace keld {

// The largest size the column can hold: "#ZZZZZZ".
constexpr int64_t kListSizeLargest = 2176782335;

// The column text for a size in bytes: 7 characters, right-aligned;
// negative sizes count 0, sizes above kListSizeLargest are held to it.
std::string ListSizeText(int64_t size);

// The size in bytes a list's size text stands for: a "#" form as above
// (letters in either case), otherwise the number as the system reads it
// (NumericValue).  A text that is no size counts 0; the result is held to
// 0 .. 2147483647, so that a broken list can neither lower nor wrap a
// byte total.
long ListSizeValue(std::string_view text);

// The size text as the door shows it to callers, 7 characters: a "#" form
// as decimal megabytes ("12.3 MB", " 650 MB"), any other text unchanged.
std::string ShownListSize(std::string_view text);

}  // namespace keld
