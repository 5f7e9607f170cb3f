/*
 * Checks the sysop's mail from the request files through to the program that posts it. A small
 * shell script takes the poster's place and writes its arguments and the message to files, which
 * the tests compare with a mail built line by line from MailHead, a body and MailTail. Most tests
 * call MailSysop for the whole path; the one on unreadable lists calls SysopMailLines directly, as
 * only the text matters there.
 */
#include "door/app/sysop_mail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/host/files.h"
#include "common/host/host_settings.h"
#include "common/host/test_dir.h"
#include "common/text/text.h"
#include "door/app/toolbox.h"
#include "door/framework/test_door.h"

namespace keld {
namespace {

std::string CrLf(const std::vector<std::string>& lines) {
  std::string data;
  for (const std::string& l : lines) data += l + "\r\n";
  return data;
}

const std::string kRule = " " + std::string(53, '-');

// The date is that of the test door's clock, so a mail made through MailSysop and one made with
// the date passed in share this head.
std::vector<std::string> MailHead() {
  return {"From: KELD OLFR Server v1.0",
          "Subj: New OLF-Request",
          " ",
          " Dear SysOp,",
          " ",
          " The following Users are Requested files listed below,",
          " on date 12-22-2026 :",
          kRule};
}

std::vector<std::string> MailTail() {
  return {kRule, " ", " Thank you for using Brightfall CD-Rom Door.", " ",
          " -- mailed by KELD-Rom Door v1.53, the CD library door --"};
}

std::vector<std::string> Mail(const std::vector<std::string>& body) {
  std::vector<std::string> lines = MailHead();
  lines.insert(lines.end(), body.begin(), body.end());
  const std::vector<std::string> tail = MailTail();
  lines.insert(lines.end(), tail.begin(), tail.end());
  return lines;
}

// A home directory with two pending requests and a stand-in poster that
// keeps its arguments (ARGS.TXT) and the text it is handed (POSTED.TXT),
// run in the home directory.
struct SysopMailTest : ::testing::Test {
  void SetUp() override {
    MakeTestDoor(door, true, 1);
    door.homeDir = door.host.homeDir = home.path;
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    savedDir = buffer;
    ASSERT_EQ(chdir(home.path.c_str()), 0);
    // The script writes its arguments one to a line, strips "-T" to get the message file's name
    // and appends that file to POSTED.TXT. The copy is needed because MailSysop deletes the
    // message afterwards. The noise on both outputs is there to show that neither reaches the
    // caller.
    home.Write("post.sh",
               "#!/bin/sh\n"
               "printf '%s\\n' \"$@\" > ARGS.TXT\n"
               "for a in \"$@\"; do\n"
               "  case $a in -T*) cat \"${a#-T}\" >> POSTED.TXT ;; esac\n"
               "done\n"
               "echo noise; echo more noise >&2\n");
    chmod(home.At("post.sh").c_str(), 0755);
    SetPoster("./post.sh");
    home.Write("POST2SYS.CFG", "to sysop\r\n");
    home.Write("USEROFRL.DAT", CrLf({"AAA.OLR,ANNA KOVACS,12-20-2026",
                                     "BBB.OLR,PIET MOL,12-21-2026"}));
    home.Write("AAA.OLR", CrLf({"111,Games CD,#:\\GAMES\\PLAY.ZIP,12-20-2026",
                                "111,Games CD,#:\\UTILS\\ZAP.ZIP,12-20-2026"}));
    home.Write("BBB.OLR", CrLf({"222,Text CD,#:\\POEMS\\ODE.ZIP,12-21-2026"}));
    App(door).settings.homeDir = home.path;
    App(door).settings.errorLogName = "ERROR.LOG";
  }
  void TearDown() override { (void)chdir(savedDir.c_str()); }

  void SetPoster(const std::string& value) {
    home.Write("HOST.CFG", "C=" + home.path + "\nMSGPOST=" + value + "\n");
    // Starts from fresh settings, so that nothing loaded for an earlier poster remains when a test
    // changes MSGPOST.
    door.host = HostSettings();
    ASSERT_TRUE(LoadHostSettings(home.path, door.host, nullptr));
  }
  std::vector<std::string> Lines(const std::string& name) const {
    std::vector<std::string> lines;
    ReadLineFile(home.At(name), lines);
    return lines;
  }

  // Unlike the door's settings, the directory lasts for the whole test, even when SetUp is called
  // again; SetUp then writes back the files a case has removed.
  TestDir home;
  Door door;
  std::string savedDir;
};

TEST_F(SysopMailTest, ListsEveryPendingRequestAndPostsIt) {
  MailSysop(door);
  EXPECT_EQ(
      Mail({"1. ANNA KOVACS", "   111,Games CD,#:\\GAMES\\PLAY.ZIP,12-20-2026",
            "   111,Games CD,#:\\UTILS\\ZAP.ZIP,12-20-2026", " ", "2. PIET MOL",
            "   222,Text CD,#:\\POEMS\\ODE.ZIP,12-21-2026", " "}),
      Lines("POSTED.TXT"));
  std::string posted;
  ReadWholeFile(home.At("POSTED.TXT"), posted);
  // Read as raw bytes, since Lines gives the text without its line ends. The first line has 27
  // characters, and CR LF makes 29.
  EXPECT_EQ("From: KELD OLFR Server v1.0\r\n", posted.substr(0, 29));
  EXPECT_EQ((std::vector<std::string>{"-CPOST2SYS.CFG", "-TSYS1.MSG"}),
            Lines("ARGS.TXT"));
  // Gone once posted; the request files are as they were.
  EXPECT_FALSE(HostFileExists(home.At("SYS1.MSG")));
  EXPECT_EQ(2u, Lines("USEROFRL.DAT").size());
  EXPECT_EQ(2u, Lines("AAA.OLR").size());
  // The poster's output went nowhere near the caller.
  EXPECT_EQ(std::string::npos, Sent(door).find("noise"));
}

TEST_F(SysopMailTest, PosterWordsNodeNumberAndLeftOverMessage) {
  SetPoster(home.At("post.sh") + " -Q");
  door.caller.nodeNumber = 12;
  home.Write("SYS12.MSG", "left over\r\n");
  MailSysop(door);
  // The poster's own words come first, then the two options MailSysop adds. The message is named
  // without a path because the poster runs in the home directory.
  EXPECT_EQ((std::vector<std::string>{"-Q", "-CPOST2SYS.CFG", "-TSYS12.MSG"}),
            Lines("ARGS.TXT"));
  const std::vector<std::string> posted = Lines("POSTED.TXT");
  ASSERT_FALSE(posted.empty());
  // The new mail is appended to what an interrupted exit left behind, so the old text is posted
  // first and its line end keeps the new head on a line of its own.
  EXPECT_EQ("left over", posted[0]);
  EXPECT_EQ(MailHead()[0], posted[1]);
  EXPECT_FALSE(HostFileExists(home.At("SYS12.MSG")));
}

TEST_F(SysopMailTest, NothingWithoutItsFiles) {
  struct Case {
    const char* name;
    const char* remove;  // a file taken away
    const char* poster;  // the MSGPOST setting
  } const cases[] = {
      {"no pending requests", "USEROFRL.DAT", "./post.sh"},
      {"no poster configuration", "POST2SYS.CFG", "./post.sh"},
      {"MSGPOST not set", "", ""},
      {"poster missing", "", "./missing.sh"},
      {"poster not in PATH", "", "no-such-poster-program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (*c.remove) DeleteHostFile(home.At(c.remove));
    // Must follow SetUp, which installs the working poster again.
    SetPoster(c.poster);
    MailSysop(door);
    // MailSysop looks for the records, the configuration and the poster in that order and returns
    // before the message is written. The directory is shared by the cases, so a poster run by
    // mistake would leave ARGS.TXT for the later ones as well.
    EXPECT_FALSE(HostFileExists(home.At("ARGS.TXT")));
    EXPECT_FALSE(HostFileExists(home.At("SYS1.MSG")));
  }
}

TEST_F(SysopMailTest, RequestListsThatCannotBeReadListTheCallerAlone) {
  home.MakeDir("sub");
  // The file really exists, so EVE's empty entry comes from the refused name and not from a
  // missing file.
  home.Write("sub/SECRET.OLR", "secret\r\n");
  home.Write(
      "USEROFRL.DAT",
      CrLf({"GONE.OLR,ANNA KOVACS,12-20-2026", "sub/SECRET.OLR,EVE,12-20-2026",
            "damaged line", "bbb.olr,PIET MOL,12-21-2026"}));
  // The damaged line is no record and uses up no number, so PIET MOL is 3. His list is recorded as
  // bbb.olr and still found as BBB.OLR.
  EXPECT_EQ(Mail({"1. ANNA KOVACS", " ", "2. EVE", " ", "3. PIET MOL",
                  "   222,Text CD,#:\\POEMS\\ODE.ZIP,12-21-2026", " "}),
            SysopMailLines(home.path, "12-22-2026"));
}

TEST_F(SysopMailTest, MailName) {
  EXPECT_EQ("SYS1.MSG", SysopMailName(1));
  EXPECT_EQ("SYS12.MSG", SysopMailName(12));
}

}  // namespace
}  // namespace keld
