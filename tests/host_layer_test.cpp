// The operating system is reached through common/host only: no source of
// the programs above it includes a POSIX header, except where a comment at
// the include (on its line, or on the line just above its block of
// includes) says why.  Test code is not held to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::regex kPosixInclude(
    R"(^\s*#\s*include\s*<(unistd|fcntl|termios|poll|signal|dirent|errno|pty|)"
    R"(pwd|grp|spawn|langinfo|pthread|sched|netdb|utmp|sys/[a-z_]+|)"
    R"(arpa/[a-z_]+|netinet/[a-z_]+)\.h>)");

bool IsTestCode(const fs::path& path) {
  return path.filename().string().find("test") != std::string::npos;
}

// "path:line: the include" for each POSIX include no comment explains.
// The comment at the top of a file describes the file, not an include.
std::vector<std::string> UnexplainedIncludes(const fs::path& file) {
  std::vector<std::string> found;
  std::ifstream in(file);
  std::string line;
  bool blockExplained = false;  // the include block began under a comment
  bool inBlock = false;
  bool opening = true;  // still in the file's opening comment
  std::string previous;
  for (int number = 1; std::getline(in, line); ++number) {
    const bool comment = line.rfind("//", 0) == 0;
    const bool include = line.rfind("#include", 0) == 0;
    if (include && !inBlock)
      blockExplained = !opening && previous.rfind("//", 0) == 0;
    if (!comment) opening = false;
    inBlock = include;
    if (include && std::regex_search(line, kPosixInclude) &&
        line.find("//") == std::string::npos && !blockExplained)
      found.push_back(file.string() + ":" + std::to_string(number) + ": " +
                      line);
    previous = line;
  }
  return found;
}

TEST(HostLayerTest, NoPosixHeaderAboveTheHostWithoutAReason) {
  const fs::path source(KELD_SOURCE_DIR);
  std::vector<fs::path> roots = {source / "door", source / "server",
                                 source / "tools"};
  for (const auto& entry : fs::directory_iterator(source / "common"))
    if (entry.is_directory() && entry.path().filename() != "host")
      roots.push_back(entry.path());
  std::vector<std::string> unexplained;
  size_t looked = 0;
  for (const fs::path& root : roots) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const fs::path& path = entry.path();
      if (!entry.is_regular_file() || IsTestCode(path)) continue;
      if (path.extension() != ".cpp" && path.extension() != ".h") continue;
      ++looked;
      for (const std::string& hit : UnexplainedIncludes(path))
        unexplained.push_back(hit);
    }
  }
  EXPECT_GT(looked, 0u) << "no sources found under " << source;
  std::string list;
  for (const std::string& hit : unexplained) list += "\n  " + hit;
  EXPECT_TRUE(unexplained.empty())
      << "OS headers above common/host (use or add a host function, or say "
         "at the include why it belongs):"
      << list;
}

}  // namespace
