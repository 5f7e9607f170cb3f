// "Show User Statistic" and "Send Mail to User": the per-caller totals of
// USERBASE.DAT, and a mail to a caller whose processed files wait, handed
// to the board's message poster.
//
// Conventions: MAIL.OUT lives in the home directory only while a mail is
// made and posted; its lines end in CR LF.  The poster is the HOST.CFG
// program MSGPOST (no default), run as the door runs it (PostMessage), so
// that it cannot write over the sysop's screen.  Alerts are at rows 10 to
// 12, the confirmation at columns 15 to 65, the others at 25 to 55.

#include <string>
#include <vector>

#include "common/host/files.h"
#include "common/requests/requests.h"
#include "common/text/text.h"
#include "server/actions.h"
#include "server/housekeeping.h"
#include "server/screens.h"

namespace keld {

namespace {

constexpr int kListWidth = 60;
constexpr char kNoPosterText[] = "MSGPOST.EXE not Found.";

// One space and 52 dashes, 53 columns in all; UserMailLines puts one above the file list and one
// below it.
std::string Rule() { return " " + std::string(52, '-'); }

// Gives the bare file name as it is found on disk, since MailUser hands the directory to
// PostMessage separately. A result without a slash is kept whole, because npos + 1 is 0. When
// nothing is found the constant itself is returned.
std::string PosterConfigName(const std::string& homeDir) {
  const std::string found = FindSharedFile(homeDir, kUserPosterConfig, ".CFG");
  return found.empty() ? std::string(kUserPosterConfig)
                       : found.substr(found.find_last_of('/') + 1);
}

}  // namespace

// The fixed widths keep the columns of the list box in line. Fields of 20, 8, 6 and 10 with three
// labels of four characters make a row of 56, which fits into kListWidth.
std::string UserStatEntry(const UserStatRecord& r) {
  return FixedWidth(r.callerName, 20) + " C: " + FixedWidth(r.callerCode, 8) +
         " F: " + FixedWidth(r.fileCount, 6) +
         " B: " + FixedWidth(r.byteTotal, 10);
}

std::vector<std::string> UserMailLines(std::string_view callerName,
                                       std::string_view date,
                                       const std::vector<std::string>& files) {
  const std::string name(callerName);
  std::vector<std::string> lines = {
      "From: KELD OLFR Server v1.1",
      "To: " + name,
      "Subj: Your OLF-Request",
      " ",
      " Dear " + name + ",",
      " ",
      " The following files are processed on your Request,",
      " on date " + std::string(date) + " :",
      Rule(),
  };
  // Raised before use, so the first file is numbered 1 and gets a line such as "   1. " followed
  // by its entry from the waiting list.
  int number = 0;
  for (const std::string& file : files)
    lines.push_back("   " + std::to_string(++number) + ". " + file);
  lines.push_back(Rule());
  lines.push_back(" ");
  lines.push_back(" Please, visit KELD-Rom Door and DownLoad your files.");
  lines.push_back(" ");
  lines.push_back(" Thank you, KELD OLFR Server.");
  return lines;
}

// An empty result means that a mail can be made; otherwise it is the alert text for the first
// thing found missing, in the order poster, poster configuration, waiting records.
std::string MailCheckText(const HostSettings& settings,
                          const std::string& homeDir) {
  if (MessagePoster(settings, homeDir).empty()) return kNoPosterText;
  if (FindSharedFile(homeDir, kUserPosterConfig, ".CFG").empty())
    return "POST2USR.CFG not Found.";
  const std::string file = HomeFile(homeDir, kWaitingFile);
  std::vector<WaitingFileRecord> records;
  if (!SharedFilePresent(file) || !ReadRecords(file, records) ||
      records.empty())
    return "No Processed Files Found.";
  return "";
}

// Both the poster and the waiting list are looked up before anything is written, so kNoPoster and
// kNoList leave the home directory as it was.
MailResult MailUser(const HostSettings& settings, const std::string& homeDir,
                    const WaitingFileRecord& record) {
  std::vector<std::string> argv = MessagePoster(settings, homeDir);
  if (argv.empty()) return MailResult::kNoPoster;
  // A mail that promises files the caller cannot collect is not sent.
  const std::string list = FindSharedFile(homeDir, record.waitingList, ".OK");
  std::vector<std::string> files;
  if (list.empty() || !ReadLineFile(list, files)) return MailResult::kNoList;

  std::string text;
  for (const std::string& line :
       UserMailLines(record.callerName, record.date, files))
    text += line + "\r\n";
  const std::string mail = HomeFile(homeDir, kMailFile);
  // The text is added to the end of the file, so a MAIL.OUT left from an earlier mail would go out
  // in front of this one. That is why it is deleted after posting.
  if (!AppendToFile(mail, text)) return MailResult::kNotWritten;

  // Configuration and mail are passed as bare names next to homeDir, not as full paths. kPosted
  // below tells only that this call has returned.
  PostMessage(argv, homeDir, PosterConfigName(homeDir), kMailFile);
  DeleteHostFile(mail);
  return MailResult::kPosted;
}

// ---- The dialogs -------------------------------------------------------

void ShowUserStatistic(Server& server) {
  const std::string file = HomeFile(server.state.homeHostDir, kUserBaseFile);
  std::vector<UserStatRecord> records;
  if (!SharedFilePresent(file) || !ReadRecords(file, records) ||
      records.empty()) {
    ServerAlert(server, "No User Base Found.", 10, 25, 12, 55, "OK");
    RedrawScreen(server);
    return;
  }
  // The number shown is counted from the file again, not taken from the records read above.
  StatusLine(server, CountText(CountRecords(file, 4), " User(s) Found."));
  std::vector<std::string> entries;
  for (const UserStatRecord& r : records) entries.push_back(UserStatEntry(r));
  // ServerListBox has no parameter for a title, so it is set in the shared state before the box is
  // opened.
  server.state.listTitle = "User Statistic:";
  ServerListBox(server, entries, kListWidth);  // a look only
  RedrawScreen(server);
}

// Checks first, then waits for the request files, and only then reads the records to choose from.
// One call makes at most one mail.
void SendMailToUser(Server& server) {
  const std::string home = server.state.homeHostDir;
  const std::string check = MailCheckText(server.host, home);
  if (!check.empty()) {
    ServerAlert(server, check, 10, 25, 12, 55, "OK");
    RedrawScreen(server);
    return;
  }
  LockWait wait;
  wait.clock = &server.clock;
  // The callback puts up an alert with the name of the lock that is being waited for.
  WaitForRequestFiles(home, wait, [&server](const std::string& lockName) {
    ServerAlert(server, LockedFileText(lockName), 10, 25, 12, 55, "OK");
  });
  const std::string file = HomeFile(home, kWaitingFile);
  StatusLine(server, CountText(CountRecords(file, 3), " User(s) Found."));
  std::vector<WaitingFileRecord> records;
  // Read only after the wait, because whoever held the files may have changed them since
  // MailCheckText looked.
  ReadRecords(file, records);
  std::vector<std::string> entries;
  // Entries are built in the order of the records, so one index serves both vectors; sorting or
  // filtering only one would mail the wrong caller.
  for (const WaitingFileRecord& r : records) entries.push_back(WaitingEntry(r));

  server.state.listTitle = "Send Mail to:";
  while (true) {
    const int chosen = ServerListBox(server, entries, kListWidth);
    if (chosen > 0) {
      // The list box counts from 1: choice 1 is records[0]. Zero or less means that no row was
      // chosen and leads to the "Cancel ?" question below.
      const WaitingFileRecord& record = records[chosen - 1];
      const std::string name = EntryCallerName(entries[chosen - 1]);
      const int answer = ServerAlert(server, "Send Mail to " + name + " ?", 10,
                                     15, 12, 65, "OK", "GO BACK");
      // Button 2, "GO BACK", opens the list again. An answer other than 1 or 2 sends nothing and
      // ends the dialog.
      if (answer == 2) continue;
      if (answer == 1) {
        // MailUser takes the name from the record itself; this sets it for the rest of the server,
        // and it stays set after the dialog.
        server.state.callerName = record.callerName;
        switch (MailUser(server.host, home, record)) {
          case MailResult::kPosted:
            break;
          case MailResult::kNoPoster:
            ServerAlert(server, kNoPosterText, 10, 25, 12, 55, "OK");
            break;
          case MailResult::kNoList:
            ServerAlert(server, record.waitingList + " Not Found.", 10, 25, 12,
                        55, "OK");
            break;
          case MailResult::kNotWritten:
            ServerAlert(server, std::string(kMailFile) + " cannot be written.",
                        9, 10, 14, 70, "OK");
            break;
        }
      }
      // Leaves the while loop, whereas the breaks above leave only the switch. The dialog
      // therefore ends after one attempt, whether it was posted or not.
      break;
    }
    // Only "GO BACK" returns to the list; any other answer ends the dialog without a mail.
    if (ServerAlert(server, "Cancel ?", 10, 25, 12, 55, "YES", "GO BACK") != 2)
      break;
  }
  RedrawScreen(server);
}

}  // namespace keld
