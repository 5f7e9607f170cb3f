/*
 * The first three functions run a program or edit a file and turn the outcome into a gtest result,
 * whose failure text carries the status and output, or the file's contents when its start does not
 * match. The fingerprint read by KeldcatFingerprint can be handed on to PutFingerprint.
 */
#include "tests/sample_board.h"

#include "common/text/text.h"
#include "tests/board_files.h"
#include "tests/tmux_driver.h"

namespace keld::test {

::testing::AssertionResult PrepareSampleBoard(const std::string& board) {
  // Starts as a failure, so a run that sets no status does not count as success.
  int status = -1;
  const std::string out =
      RunCapture({"sh", std::string(KELD_SOURCE_DIR) + "/board/prepare", board,
                  std::string(KELD_BIN_DIR) + "/keldcat"},
                 &status);
  if (status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "board/prepare " << board << ": status " << status << "\n"
         << out;
}

::testing::AssertionResult KeldcatFingerprint(const std::string& disc,
                                              std::string& fingerprint) {
  int status = -1;
  const std::string out =
      RunCapture({std::string(KELD_BIN_DIR) + "/keldcat", disc}, &status);
  if (status != 0)
    return ::testing::AssertionFailure()
           << "keldcat " << disc << ": status " << status << "\n"
           << out;
  // Without a line end, find gives npos and substr keeps the whole output.
  fingerprint = TrimText(out.substr(0, out.find('\n')));
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult PutFingerprint(const std::string& datFile,
                                          const std::string& title,
                                          const std::string& madeUp,
                                          const std::string& fingerprint) {
  if (fingerprint == madeUp)
    return ::testing::AssertionFailure()
           << "the disc's fingerprint is the made-up one, " << madeUp;
  std::string dirFile = Read(datFile);
  // The closing star makes the match exact: a made-up 123 does not match a file that has 1234
  // there.
  const std::string head = title + "*CD*" + madeUp + "*";
  if (dirFile.find(head) != 0)
    return ::testing::AssertionFailure()
           << datFile << " does not start with " << head << ":\n"
           << dirFile;
  // Replaces by the old head's length, so the new fingerprint may be longer or shorter and the
  // rest stays.
  dirFile.replace(0, head.size(), title + "*CD*" + fingerprint + "*");
  if (!ReplaceFile(datFile, dirFile))
    return ::testing::AssertionFailure() << datFile << " not written";
  return ::testing::AssertionSuccess();
}

Processing SampleProcessing(const std::string& board, const HostSettings& host,
                            keld::Clock& clock) {
  Processing p;
  // Only the address is kept, so a temporary host would dangle after the call.
  p.host = &host;
  p.clock = &clock;
  p.homeDir = board;
  p.homeDos = "C:";
  p.commentFile = "C:\\COMMENT.TXT";
  p.cdDrive = "E:\\";
  p.cdDriveRoot = board + "/discs/cd3";
  return p;
}

}  // namespace keld::test
