// The text search: a short text looked for in every file list of the
// selected CD, the matching lines shown as pages of the file list browser
// (tagging and downloading work there as on a normal page, each result
// with its own directory).
#pragma once

namespace keld {

struct Door;

// Asks for the text, scans the lists and shows the result pages; returns
// to the main loop (searchResults back at 0).  With the search of every CD
// on (library_search.h) it also runs with no CD selected: the text is then
// looked for in every CD.
void TextSearch(Door& door);

}  // namespace keld
