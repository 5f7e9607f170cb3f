// For the processing tests: a temporary board with a home directory
// (C:\HOME), a disc mounted as drive E: (CDROM), the request files written
// as the door writes them, and the home directory read back file by file.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/host/clock.h"
#include "common/host/dir_listing.h"
#include "common/host/host_settings.h"
#include "common/host/test_dir.h"
#include "common/requests/requests.h"
#include "common/text/text.h"
#include "server/processing.h"
#include "server/server.h"
#include "server/toolkit/test_screen.h"

namespace keld::processing_test {

inline constexpr const char* kDate = "03-05-2024";
inline constexpr const char* kTime = "10:20:30";
inline constexpr const char* kComment = "Visit the KELD board!\r\n";

inline std::string Le16(uint32_t n) {
  return {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff)};
}
inline std::string Le32(uint32_t n) { return Le16(n & 0xffff) + Le16(n >> 16); }

// A ZIP archive of one stored member (CRC left 0: only the records are
// looked at here).
inline std::string StoredZip(const std::string& name, const std::string& data) {
  const uint32_t size = static_cast<uint32_t>(data.size());
  const uint32_t nameLength = static_cast<uint32_t>(name.size());
  std::string local = std::string("PK\x03\x04", 4) + Le16(20) + Le16(0) +
                      Le16(0) + Le32(0) + Le32(0) + Le32(size) + Le32(size) +
                      Le16(nameLength) + Le16(0) + name + data;
  std::string central = std::string("PK\x01\x02", 4) + Le16(20) + Le16(20) +
                        Le16(0) + Le16(0) + Le32(0) + Le32(0) + Le32(size) +
                        Le32(size) + Le16(nameLength) + Le16(0) + Le16(0) +
                        Le16(0) + Le16(0) + Le32(0) + Le32(0) + name;
  std::string end = std::string("PK\x05\x06", 4) + Le16(0) + Le16(0) + Le16(1) +
                    Le16(1) + Le32(static_cast<uint32_t>(central.size())) +
                    Le32(static_cast<uint32_t>(local.size())) + Le16(0);
  return local + central + end;
}

struct ProcessingFixture : ::testing::Test {
  TestDir root;
  std::string home = root.MakeDir("HOME");
  std::string disc = root.MakeDir("CDROM");
  HostSettings host;
  Clock clock;
  Processing p;
  std::vector<std::string> events;  // the hooks, in order

  void SetUp() override {
    root.Write("HOME/HOST.CFG",
               "C=" + root.path + "\nE=" + root.path + "/CDROM\n");
    root.Write("HOME/NOTE.TXT", kComment);
    root.Write("HOME/KELDMAIN.ANS", "main menu\r\n");
    std::string error;
    ASSERT_TRUE(LoadHostSettings(home, host, &error)) << error;
    SetClock(clock, 2024, 3, 5, 10, 20, 30);
    p.host = &host;
    p.clock = &clock;
    p.homeDir = home;
    p.homeDos = "C:\\HOME";
    p.commentFile = "C:\\HOME\\NOTE.TXT";
    p.cdDrive = "E:\\";
    p.cdDriveRoot = disc;
    p.hooks.waiting = [this](const std::string& n) {
      events.push_back("waiting " + n);
    };
    p.hooks.processing = [this](const std::string& d) {
      events.push_back("processing " + d);
    };
    p.hooks.commenting = [this](const std::string& d) {
      events.push_back("commenting " + d);
    };
    p.hooks.commented = [this]() { events.push_back("commented"); };
    p.hooks.copyFailed = [this](const std::string& t) {
      events.push_back("alert " + t);
    };
  }

  // A file on a disc directory (CDROM unless named).
  void DiscFile(const std::string& path, const std::string& data,
                const std::string& discDir = "CDROM") {
    root.Write(discDir + "/" + path, data);
  }
  // The fingerprint as the door writes it into a request line: its 32-bit
  // value as a signed number.
  std::string Fingerprint(const std::string& discDir = "CDROM") {
    return std::to_string(
        static_cast<int32_t>(DirectoryFingerprint(root.At(discDir))));
  }
  // Puts another disc into drive E:.
  void ChangeDisc(const std::string& out, const std::string& in) {
    std::filesystem::rename(disc, root.At(out));
    std::filesystem::rename(root.At(in), disc);
  }

  struct Wanted {
    std::string cdName, fingerprint, dirPath, fileName;
  };
  // One request pass of the door: the lines, then the USEROFRL.DAT record.
  void Request(const std::string& code, const std::string& caller,
               const std::vector<Wanted>& files) {
    for (const Wanted& w : files) {
      ASSERT_TRUE(
          AppendRequestLine(home, RequestListName(code),
                            MakeRequestedFile(w.fingerprint, w.cdName,
                                              w.dirPath, w.fileName, kDate)));
    }
    ASSERT_TRUE(
        FileRequest(home, RequestRecord{RequestListName(code), caller, kDate}));
  }

  std::string Read(const std::string& name) {
    std::string data;
    if (!ReadWholeFile(HomeFile(home, name), data)) return "<missing>";
    return data;
  }
  bool Exists(const std::string& name) {
    return std::filesystem::exists(HomeFile(home, name));
  }
  // Every file under a directory (the home directory unless named): its
  // relative path and its bytes.
  std::map<std::string, std::string> Files(const std::string& dir = "") {
    const std::string top = dir.empty() ? home : dir;
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(top)) {
      if (!e.is_regular_file()) continue;
      std::string data;
      ReadWholeFile(e.path().string(), data);
      files[std::filesystem::relative(e.path(), top).string()] = data;
    }
    return files;
  }
};

// The first row (1-based) of a screen that shows the text; 0 for none.
inline int RowWith(const toolkit::ScreenShot& shot, const std::string& text) {
  for (int row = 1; row <= 25; ++row)
    if (toolkit::RowText(shot, row).find(text) != std::string::npos) return row;
  return 0;
}

// The same board with a server on a test terminal, its screen taken
// before each key of the script.
struct ProcessingScreenFixture : ProcessingFixture {
  Server server;
  toolkit::ScriptedKeys keys;
  std::vector<toolkit::ScreenShot> shots;

  void SetUp() override {
    ProcessingFixture::SetUp();
    std::setlocale(LC_ALL, "C.UTF-8");
    std::string error;
    ASSERT_TRUE(LoadHostSettings(home, server.host, &error)) << error;
    server.clock = clock;
    server.state.homeDir = "C:\\HOME";
    server.state.homeHostDir = home;
    server.state.commentFile = "C:\\HOME\\NOTE.TXT";
    ASSERT_TRUE(toolkit::StartTestToolkit(server.ui, "tmux-256color", 25, 80,
                                          &keys, &error))
        << error;
    keys.beforeEachEvent = [this]() {
      shots.push_back(toolkit::ScreenRows(server.ui));
    };
  }
  void TearDown() override { toolkit::StopToolkit(server.ui); }
};

}  // namespace keld::processing_test
