// kelserv --serve-images killed (SIGKILL) at random moments while it
// copies files of megabytes out of a disc image, with the callers
// collecting what waits for them between the runs.  However the runs are
// cut, every requested file reaches its caller exactly once, whole, is
// logged once, and nothing of the server's is left behind: no request
// line, no journal, no work file, no temporary copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/host/clock.h"
#include "common/host/dir_listing.h"
#include "common/host/files.h"
#include "common/host/test_images.h"
#include "common/requests/requests.h"
#include "common/text/text.h"
#include "tests/board_files.h"
#include "tests/test_clock.h"
#include "tests/tmux_driver.h"

namespace keld::test {
namespace {

struct Caller {
  std::string code, name;
  std::vector<std::string> files;
};

class ServerKilled : public ::testing::Test {
 protected:
  void SetUp() override {
    root = MakeTempDir();
    ASSERT_FALSE(root.empty());
    home = root + "/HOME";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(root + "/DISC/FILES");
    // Six files of two to three megabytes, every byte value in them.
    uint32_t seed = 2027;
    for (int i = 1; i <= 6; ++i) {
      std::string data;
      const size_t size = (2u << 20) + static_cast<size_t>(i) * 131071u;
      data.reserve(size);
      for (size_t n = 0; n < size; ++n) {
        seed = seed * 1103515245u + 12345u;
        data += static_cast<char>(seed >> 24);
      }
      const std::string name = "FILE" + std::to_string(i) + ".DAT";
      WriteFile(root + "/DISC/FILES/" + name, data);
      sources[name] = data;
    }
    fingerprint = std::to_string(
        static_cast<int32_t>(DirectoryFingerprint(root + "/DISC")));
    std::string log;
    std::filesystem::create_directories(root + "/CDS");
    ASSERT_TRUE(MakeImage(root + "/DISC", root + "/CDS/FILES.ISO",
                          ImageKind::kJoliet, &log))
        << log;
    WriteFile(home + "/HOST.CFG", "C=" + root + "\nIMAGES=" + root + "/CDS\n");
    WriteFile(home + "/KELD.CFG",
              "1\r\nE:\\\r\n1\r\nC:\\HOME\r\n0\r\n\r\nC:\\HOME\\NOTE.TXT\r\n");
    WriteFile(home + "/NOTE.TXT", "Served by the test board\r\n");
    WriteFile(home + "/KELDMAIN.ANS", "main menu\r\n");
    WriteFile(home + "/DOOR.CFG", "x\r\n");
    callers = {{"2E6D5", "Tomas Velkar", {"FILE1.DAT", "FILE2.DAT"}},
               {"A1B2", "Anna Berg", {"FILE3.DAT", "FILE4.DAT", "FILE1.DAT"}},
               {"C3D4", "Ole Brun", {"FILE5.DAT", "FILE6.DAT"}}};
  }
  void TearDown() override {
    if (!HasFailure()) RemoveTree(root);
  }

  // The callers' requests, as their doors file them.
  void FileRequests() {
    for (const Caller& c : callers) {
      for (const std::string& f : c.files)
        ASSERT_TRUE(
            AppendRequestLine(home, RequestListName(c.code),
                              MakeRequestedFile(fingerprint, "FILES",
                                                "#:\\FILES", f, TestDate())));
      ASSERT_TRUE(FileRequest(
          home, RequestRecord{RequestListName(c.code), c.name, TestDate()}));
    }
  }

  // One run of kelserv --serve-images, killed after `killAfterMs` (never
  // with -1); true when it ran to its end with exit code 0.
  bool Run(int killAfterMs) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(home.c_str()) != 0) _exit(127);
      for (const auto& [k, v] : TestClockEnv()) setenv(k.c_str(), v.c_str(), 1);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      const std::string kelserv = std::string(KELD_BIN_DIR) + "/kelserv";
      execl(kelserv.c_str(), kelserv.c_str(), "--serve-images", "DOOR.CFG",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    if (killAfterMs >= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
      kill(pid, SIGKILL);
    }
    waitpid(pid, &status, 0);
    // A lock the killed run held is taken over once it is ten minutes
    // old: that much time passes before the next run.
    for (const char* lock : {"MUOL.LOK", "WAITREQF.NEW", "USEROFRL.TMP"}) {
      const std::string path = home + "/" + lock;
      if (Exists(path)) {
        const FileStamp old{WallClockSeconds() - kStaleLockSeconds - 60, 0};
        SetFileStamp(path, old);
      }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // The caller takes what waits for him, as the door's collection does:
  // each listed file counted (and checked), then deleted with its list
  // and his WAITREQF.DAT line.
  void Collect(const Caller& c) {
    const std::string list = home + "/" + c.code + ".OK";
    for (const std::string& line : LinesOf(list)) {
      const std::string name = line.substr(line.rfind('\\') + 1);
      const std::string path = home + "/" + c.code + "/" + name;
      EXPECT_EQ(sources[name], Read(path)) << c.code << " " << name;
      ++received[c.code + "/" + name];
      std::filesystem::remove(path);
    }
    std::filesystem::remove(list);
    std::vector<std::string> kept;
    for (const std::string& line : LinesOf(home + "/WAITREQF.DAT"))
      if (line.find("," + c.code + ".OK,") == std::string::npos)
        kept.push_back(line);
    if (kept.empty())
      std::filesystem::remove(home + "/WAITREQF.DAT");
    else
      WriteLineFile(home + "/WAITREQF.DAT", kept);
  }

  std::string root, home, fingerprint;
  std::map<std::string, std::string> sources;
  std::vector<Caller> callers;
  std::map<std::string, int> received;  // code/name: times collected
};

TEST_F(ServerKilled, AtRandomMomentsEveryFileReachesItsCallerOnce) {
  const char* seedText = std::getenv("KELD_SERVER_KILL_SEED");
  const unsigned seed =
      seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10))
               : static_cast<unsigned>(std::random_device{}());
  SCOPED_TRACE("KELD_SERVER_KILL_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  // How long a whole run takes here, so that the kills land inside runs;
  // then the same requests once more, for the runs that are cut.
  ASSERT_NO_FATAL_FAILURE(FileRequests());
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(Run(-1));
  const int runMs =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - begin)
                           .count());
  for (const Caller& c : callers) Collect(c);
  for (const char* f : {"KELSERV.LOG", "USERBASE.DAT"})
    std::filesystem::remove(home + "/" + f);
  received.clear();
  ASSERT_NO_FATAL_FAILURE(FileRequests());
  int completed = 0;
  for (int round = 0; round < 40 && completed < 2; ++round) {
    const int killAfter =
        static_cast<int>(random() % static_cast<unsigned>(runMs + 1));
    if (Run(round < 30 ? killAfter : -1)) ++completed;
    // Now and then a caller collects what waits for him.
    if (random() % 3 == 0) Collect(callers[random() % callers.size()]);
  }
  ASSERT_TRUE(Run(-1));
  for (const Caller& c : callers) Collect(c);
  ASSERT_TRUE(Run(-1));  // nothing is left to serve again
  for (const Caller& c : callers) Collect(c);

  for (const Caller& c : callers)
    for (const std::string& f : c.files)
      EXPECT_EQ(1, received[c.code + "/" + f]) << c.code << " " << f;
  size_t served = 0;
  for (const auto& [key, times] : received)
    served += static_cast<size_t>(times);
  EXPECT_EQ(7u, served);
  EXPECT_EQ(7u, CountWith(LinesOf(home + "/KELSERV.LOG"), " --> OK"))
      << Read(home + "/KELSERV.LOG");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(home)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() &&
        (name.find(".OLR") != std::string::npos || name == "USEROFRL.DAT" ||
         name == "KELSERV.JNL" || name == "REQ_CDS.DAT" ||
         name == CdWorkFileName(fingerprint) || name == "MUOL.LOK" ||
         name == "WAITREQF.NEW" || name.rfind(".kelserv-", 0) == 0 ||
         (e.path().parent_path() != home)))
      left.push_back(e.path().string().substr(home.size() + 1));
  }
  EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

}  // namespace
}  // namespace keld::test
