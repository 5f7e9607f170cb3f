// The search of every CD of the node's CD list at once, from the text
// search: with HOST.CFG's SEARCHALL=YES the text prompt also takes "*"
// before the text, and "*TEXT" searches every CD the caller may see.
//
// The matches come from the library index (common/listindex) in CD-list
// order, CD by CD and each CD's directories in order.  A result page
// holds the matches of one CD only, so that the page commands of the
// browser work on it as on a page of that CD picked by hand: its number
// and name stand in the title, each match's directory at the end of its
// description.  On an on-line CD's page the caller tags and downloads
// with today's allowances; on an off-line CD's page "T" records a request
// for the file (CD and directory filled in) when the caller's level
// allows requests and no earlier request of his is pending, and the
// request list is filed when the search ends, as a request pass ends.
// CDs whose blacklist names the caller are left out.
#pragma once

#include <string>

namespace keld {

struct Door;

// Whether HOST.CFG turns the search of every CD on (SEARCHALL=YES).
bool SearchEveryCdOn(const Door& door);

// Searches every CD for the text (upper case, without the "*") and shows
// the result pages; returns to the main loop with the home directory
// current and the selected CD as it was (none after a request pass).
void SearchEveryCd(Door& door, const std::string& text);

}  // namespace keld
