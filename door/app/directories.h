// The directory screen of the selected CD.
#pragma once

namespace keld {

struct Door;

// Runs the screen; the caller's answer is left in fw.lastAnswer.
void SelectDirectory(Door& door);
// Reads directory record n into dirListFile, dirPath, dirDescription.
void LoadChosenDirectory(Door& door, int number);

}  // namespace keld
