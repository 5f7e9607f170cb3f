// The mail to the sysop with every pending off-line request.
//
// Conventions: lines end in CR LF; the request records are read with the
// shared request library (a damaged USEROFRL.DAT line is no record and is
// left out); each caller's request list is copied line by line, three
// blanks in front.  Only names of files directly in the home directory are
// opened: USEROFRL.DAT is shared, and a record naming "..\..\SECRET" must
// not post that file into the message base.
#include "door/app/sysop_mail.h"

#include <string>
#include <vector>

#include "common/host/clock.h"
#include "common/host/files.h"
#include "common/host/host_settings.h"
#include "common/host/paths.h"
#include "common/requests/requests.h"
#include "common/text/text.h"
#include "door/app/offline_menu.h"
#include "door/framework/door.h"
#include "door/framework/serial_port.h"

namespace keld {

namespace {

constexpr char kPosterConfig[] = "POST2SYS.CFG";

std::string Rule() { return " " + std::string(53, '-'); }

// The home directory's file of that name, found without regard to letter
// case as every name of the board is.
std::string FindHomeFile(const std::string& home, const std::string& name) {
  std::string path = HomeFile(home, name);
  if (HostFileExists(path)) return path;
  HostPath found = ResolveDosPath(HostSettings{}, home + "/" + name);
  return found.ok && HostFileExists(found.path) ? found.path : "";
}

}  // namespace

std::string SysopMailName(int nodeNumber) {
  return "SYS" + std::to_string(nodeNumber) + ".MSG";
}

std::vector<std::string> SysopMailLines(const std::string& homeDir,
                                        const std::string& date) {
  std::vector<std::string> lines = {
      "From: KELD OLFR Server v1.0",
      "Subj: New OLF-Request",
      " ",
      " Dear SysOp,",
      " ",
      " The following Users are Requested files listed below,",
      " on date " + date + " :",
      Rule(),
  };
  std::vector<RequestRecord> records;
  ReadRecords(HomeFile(homeDir, kUserRequestsFile), records);
  int counter = 0;
  for (const RequestRecord& record : records) {
    ++counter;
    lines.push_back(std::to_string(counter) + ". " + record.callerName);
    std::vector<std::string> requested;
    if (IsPlainFileName(record.requestList)) {
      const std::string list = FindHomeFile(homeDir, record.requestList);
      if (!list.empty()) ReadLineFile(list, requested);
    }
    for (const std::string& line : requested) lines.push_back("   " + line);
    lines.push_back(" ");
  }
  lines.push_back(Rule());
  lines.push_back(" ");
  lines.push_back(" Thank you for using Brightfall CD-Rom Door.");
  lines.push_back(" ");
  lines.push_back(" -- mailed by KELD-Rom Door v1.53, the CD library door --");
  return lines;
}

void MailSysop(Door& door) {
  const std::string home = OfflineHomePath(door);
  if (!HostFileExists(HomeFile(home, kUserRequestsFile))) return;
  const std::string posterConfig = FindHomeFile(home, kPosterConfig);
  if (posterConfig.empty()) return;
  std::vector<std::string> argv = MessagePoster(door.host, home);
  if (argv.empty()) return;

  const std::string name = SysopMailName(door.caller.nodeNumber);
  const std::string message = HomeFile(home, name);
  std::string text;
  for (const std::string& line : SysopMailLines(home, DateText(door.clock)))
    text += line + "\r\n";
  if (!AppendToFile(message, text)) return;

  // The poster's configuration as it is named on disk: a poster on a
  // system where letter case matters would not find "post2sys.cfg" when
  // the file is POST2SYS.CFG.
  FlushCallerOutput(door);  // the caller sees what was shown before it runs
  PostMessage(argv, home,
              posterConfig.substr(posterConfig.find_last_of('/') + 1), name);
  DeleteHostFile(message);
}

}  // namespace keld
