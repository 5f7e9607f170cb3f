/*
 * Makes the input files of a test board and reads back what a run left, so that tests can compare
 * whole texts or lists of lines. The readers drop the success flag and hand back empty data, so a
 * missing file shows up as a failed comparison. CodeOf works out the caller code without calling
 * the program's own routine, which lets a test notice when the two differ.
 */
#include "tests/board_files.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "common/text/text.h"

namespace keld::test {

// For "AB" the terms are 65 * 2 * 1 = 130 and 132 * 2 * 2 = 528, together 658, which gives "292".
// An empty name gives "0".
std::string CodeOf(const std::string& name) {
  int32_t sum = 0;
  for (size_t i = 1; i <= name.size(); ++i) {
    // The cast wraps large products: code 255 at position 129 gives 32895, which becomes -32641.
    // Reading the character as unsigned keeps codes above 127 positive.
    const int16_t product = static_cast<int16_t>(
        static_cast<int>(i) * static_cast<unsigned char>(name[i - 1]));
    const double term =
        product * std::floor(std::sqrt(i + 3.0)) * static_cast<double>(i);
    // Added in 64 bits and cut to 32 through an unsigned type, so a large sum wraps instead of
    // overflowing a signed integer.
    sum = static_cast<int32_t>(
        static_cast<uint32_t>(static_cast<int64_t>(sum) +
                              static_cast<int64_t>(std::nearbyint(term))));
  }
  char text[16];
  std::snprintf(text, sizeof text, "%X", static_cast<uint32_t>(sum));
  return text;
}

std::string Read(const std::string& path) {
  std::string data;
  ReadWholeFile(path, data);
  return data;
}

std::vector<std::string> LinesOf(const std::string& path) {
  std::vector<std::string> lines;
  ReadLineFile(path, lines);
  return lines;
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

std::string CrLf(const std::vector<std::string>& lines) {
  std::string data;
  for (const std::string& l : lines) data += l + "\r\n";
  return data;
}

std::vector<std::string> KovacsDropFile() {
  return {"COM1:",    "38400",  "8",  "1",           "N",           "Y",
          "N",        "Y",      "N",  "ANNA KOVACS", "Springfield", "555-1234",
          "555-9876", "SECRET", "20", "12",          "12/01/26",    "3600",
          "60",       "GR",     "24", "Y",           "1",           "0",
          "12/31/99", "17",     "Z",  "3",           "5",           "123456",
          "1048576"};
}

void PutFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(
      std::filesystem::path(path).parent_path());
  // A failed assertion returns from PutFile only; the calling test runs on unless it checks for
  // fatal failures.
  ASSERT_TRUE(ReplaceFile(path, data)) << path;
}

size_t CountWith(const std::vector<std::string>& lines,
                 const std::string& part) {
  size_t n = 0;
  // Each line adds 0 or 1, so one that holds the part twice still counts once.
  for (const std::string& l : lines) n += l.find(part) != std::string::npos;
  return n;
}

::testing::AssertionResult DropFileKept(const std::vector<std::string>& given,
                                        const std::vector<std::string>& back) {
  // Compared first because the loop below uses the indexes of `given` on `back`.
  if (given.size() != back.size())
    return ::testing::AssertionFailure() << "the drop file had " << given.size()
                                         << " lines and has " << back.size();
  for (size_t i = 0; i < given.size(); ++i) {
    const size_t line = i + 1;
    const bool mayChange = (line >= 6 && line <= 9) || line == 18 || line == 19;
    if (!mayChange && given[i] != back[i])
      return ::testing::AssertionFailure()
             << "drop file line " << line << " was \"" << given[i]
             << "\" and is \"" << back[i] << "\"";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace keld::test
