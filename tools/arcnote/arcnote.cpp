/*
 * Joins the arguments into an archive name and a comment file name, reads the comment text first,
 * and calls CommentArchive only if that read gave kDone. Output passes through one PlainScreen,
 * which only moves down, so rows must be requested in ascending order.
 */
#include "tools/arcnote/arcnote.h"

#include "common/zipcomment/zip_comment.h"

namespace keld {

namespace {

// Writes lines at fixed rows of a screen that starts empty.
struct PlainScreen {
  void At(int row, const std::string& text) {
    // After the titles line is 4, so At(6) first writes two line ends.
    for (; line < row; ++line) out << '\n';
    out << "    " << text << '\n';
    ++line;
    out.flush();
  }
  std::ostream& out;
  int line = 1;
};

}  // namespace

int RunArcnote(const std::vector<std::string>& args, std::ostream& screen) {
  PlainScreen s{screen};
  s.At(2, "ARCNOTE v1.0 - ZIP archive comment tool");
  s.At(3, "Puts the text of a comment file into a ZIP archive");
  std::string archive = args.empty() ? "" : args[0];
  std::string commentFile;
  for (size_t i = 1; i < args.size(); ++i)
    commentFile += (i > 1 ? " " : "") + args[i];
  if (archive.empty() || commentFile.empty()) {
    s.At(6, "Sintax: ARCNOTE ARCHIVE.ZIP V-ZONE.TXT");
    return kArcnoteUsage;
  }
  std::string comment;
  CommentResult result = ReadCommentFile(commentFile, comment);
  if (result == CommentResult::kNoCommentFile) {
    s.At(10, CommentResultText(result, archive, commentFile, ""));
    return kArcnoteFailed;
  }
  s.At(8, "Commenting " + archive + " with " + commentFile + " ...");
  std::string error;
  // A refused comment text keeps its result, so the progress line appears but the archive is not
  // touched.
  if (result == CommentResult::kDone)
    result = CommentArchive(archive, comment, &error);
  if (result != CommentResult::kDone) {
    s.At(10, CommentResultText(result, archive, commentFile, error));
    return kArcnoteFailed;
  }
  return kArcnoteDone;
}

}  // namespace keld
