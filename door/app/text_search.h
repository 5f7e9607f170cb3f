// The text search: a short text looked for in every file list of the
// selected CD, the matching lines shown as pages of the file list browser
// (tagging and downloading work there as on a normal page, each result
// with its own directory).
#pragma once

namespace keld {

struct Door;

// Asks for the text, scans the lists and shows the result pages; returns
// to the main loop (searchResults back at 0).
void TextSearch(Door& door);

}  // namespace keld
