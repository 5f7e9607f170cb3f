// The node's tag list: TAGED.NUM (the count, one 6-byte record) and
// TAGED.LST (59-byte records: directory path 30, name 12, size text 7,
// minutes text 7 right-aligned, 3 unused), at most 28 files, living only
// within one call.
#pragma once

#include <string>

namespace keld {

struct Door;

constexpr int kMaxTags = 28;

struct TaggedFile {
  std::string dirPath;      // full path of the directory on the disc
  std::string name;         // file name
  std::string sizeText;     // size text as in the list (TagSizeText)
  std::string minutesText;  // FormatDownloadMinutes text
};

// Host paths of the two files in the node directory.
std::string TagListFile(Door& door);   // ...\TAGED.LST
std::string TagCountFile(Door& door);  // ...\TAGED.NUM

// Number of tagged files (0 when there is no tag list).
int TagCount(Door& door);
// Tagged file n (1-based); false when there is no such record.  The
// fields come as stored: blank padded to 30, 12, 7 and 7 bytes.
bool ReadTaggedFile(Door& door, int number, TaggedFile& file);
// Appends a tag; false (and nothing written) when 28 files are tagged.
bool AddTag(Door& door, const std::string& dirPath, const std::string& name,
            const std::string& sizeText, const std::string& minutesText);
// The size text a tag keeps of a file of a disc in its drive: the list's
// own, except that a rounded one ("12057K", common/text/list_size.h)
// becomes the exact size of the file when it is there, so that the byte
// allowance counts the bytes that will be sent.
std::string TagSizeText(Door& door, const std::string& dirPath,
                        const std::string& name, const std::string& listText);
// Untags file n (1-based, at most the count): the records after it move
// down by one, the last one is blanked and the count goes down by one.
// False (nothing changed) for a number outside 1..count.
bool RemoveTag(Door& door, int number);
// The 59-byte TAGED.LST record of a file.
std::string TagRecordText(const TaggedFile& file);
// Deletes both files.
void DeleteTagList(Door& door);

}  // namespace keld
