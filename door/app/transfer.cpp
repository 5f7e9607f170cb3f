// The transfer of the tagged files and the outside programs of a download.
//
// Each tagged file is copied from its disc into the node directory, a ZIP
// archive gets the board's comment, the caller's time and byte allowances
// are checked against the copy, and the copy is sent with the Zmodem
// sender.  A send the sender reports as failed is neither logged as a
// download nor taken off the byte allowance; the next file still follows.
// The tag list is read whole before the first copy: a file on a disc that
// happens to be called TAGED.LST is copied into the node directory like
// any other and must not become the list that is being worked through.
#include "door/app/transfer.h"

#include <string>
#include <utility>
#include <vector>

#include "common/host/child_process.h"
#include "common/host/files.h"
#include "common/host/host_settings.h"
#include "common/host/paths.h"
#include "common/host/process.h"
#include "common/host/serial_device.h"
#include "common/text/text.h"
#include "door/app/door_state.h"
#include "door/app/tag_list.h"
#include "door/app/toolbox.h"
#include "door/framework/door.h"
#include "door/framework/line_relay.h"
#include "door/framework/serial_port.h"
#include "door/services/file_helpers.h"
#include "door/services/positioned_text.h"

namespace keld {

namespace {

// The carrier watch is off while the sender has the line (the relay
// watches the carrier itself) and back on however the send ends: a lost
// carrier or the time running out may end the call from a later prompt.
struct CarrierWatchOff {
  Door& door;
  int saved;
  explicit CarrierWatchOff(Door& d) : door(d), saved(d.fw.carrierWatchOff) {
    d.fw.carrierWatchOff = 1;
  }
  ~CarrierWatchOff() { door.fw.carrierWatchOff = saved; }
  CarrierWatchOff(const CarrierWatchOff&) = delete;
  CarrierWatchOff& operator=(const CarrierWatchOff&) = delete;
};

}  // namespace

std::vector<std::string> ZmodemCommand(Door& door) {
  const bool stdio =
      door.line.open && SerialIsStdio(door.line.driver, door.line.port);
  return SplitProgramSetting(HostSetting(
      door.host, "ZMODEM", stdio ? "sz -b -e -r -w 65536" : "sz -b -r"));
}

std::vector<std::string> ArcnoteCommand(Door& door) {
  const std::string setting = HostSetting(door.host, "ARCNOTE");
  if (!setting.empty()) return SplitProgramSetting(setting);
  const std::string directory = ProgramDirectory();
  if (!directory.empty()) {
    const std::string beside = directory + "/arcnote";
    if (HostFileExecutable(beside)) return {beside};
  }
  return {"arcnote"};
}

bool SendFileZmodem(Door& door, const std::string& hostPath,
                    std::string* failure, std::function<void()> whileSending) {
  if (door.caller.portSpeed == 1) return true;
  ProgramRun run;
  run.argv = ZmodemCommand(door);
  if (run.argv.empty()) {
    if (failure) *failure = "no Zmodem sender set (HOST.CFG ZMODEM)";
    return false;
  }
  run.argv.push_back(hostPath);
  run.errorFile = kNullDevice;
  run.whileRunning = std::move(whileSending);

  // The caller must have every byte the door queued before the sender
  // starts talking Zmodem on the same line.
  WaitOutputSent(door);
  LineRunResult relayed;
  {
    CarrierWatchOff watch(door);
    relayed = RunOnCallerLine(door, run);
  }
  // The caller's terminal program showed the transfer its own way.
  ForgetCallerScreen(door);
  const ProgramResult& result = relayed.program;

  if (!result.started) {
    if (failure) *failure = run.argv[0] + " not started: " + result.error;
    return false;
  }
  if (relayed.carrierLost) {
    if (failure) *failure = run.argv[0] + " ended: the caller hung up";
    return false;
  }
  if (relayed.stalled) {
    if (failure) *failure = run.argv[0] + " ended: the line stalled";
    return false;
  }
  if (!result.exited) {
    if (failure)
      *failure =
          run.argv[0] + " ended by signal " + PlainNumberText(result.signal);
    return false;
  }
  if (result.exitCode != 0) {
    if (failure)
      *failure = run.argv[0] + " exit code " + PlainNumberText(result.exitCode);
    return false;
  }
  return true;
}

bool SendAndReport(Door& door, const std::string& hostPath,
                   const std::string& what, const std::string& shownFile,
                   int row, std::function<void()> whileSending) {
  std::string failure;
  if (SendFileZmodem(door, hostPath, &failure, std::move(whileSending)))
    return true;
  WriteErrorLog(door, LogPrefix(door, '!') + ": " + what +
                          " failed: " + shownFile + " (" + failure + ")");
  if (CarrierPresent(door)) {
    // The caller knows the file by its name, not by where the board keeps
    // it; and the row still holds the longer text that began the send.
    const size_t slash = shownFile.find_last_of("\\/");
    const std::string name =
        slash == std::string::npos ? shownFile : shownFile.substr(slash + 1);
    int r = row, c = 3;
    PrintAt(door, std::string(kScreenColumns - 3, ' '), r, c, 0, 0);
    ShowMessage(door, "Transfer of @X0F" + name + "@X0C failed.", 3, row, 3);
  }
  return false;
}

void AttachComment(Door& door, const std::string& archiveHostPath) {
  ProgramRun run;
  run.argv = ArcnoteCommand(door);
  if (run.argv.empty()) return;
  run.argv.push_back(archiveHostPath);
  run.argv.push_back(HostPathOr(door, App(door).settings.commentFile));
  run.inputFile = kNullDevice;
  run.outputFile = kNullDevice;
  run.errorToOutput = true;
  FlushCallerOutput(door);  // the caller sees what was shown before it runs
  RunProgram(run);          // the archive is sent with or without its comment
}

void TransferTagged(Door& door) {
  DoorState& app = App(door);
  FormatDownloadMinutes(door, 0);  // sets lineSpeed
  const std::string nodeDos = app.settings.homeDir + app.nodeDir;
  ChangeHostDirectory(HostPathOr(door, nodeDos));

  std::vector<TaggedFile> tagged;
  const int count = TagCount(door);
  for (int i = 1; i <= count; ++i) {
    TaggedFile file;
    if (!ReadTaggedFile(door, i, file)) file = TaggedFile{};
    tagged.push_back(file);
  }

  for (const TaggedFile& file : tagged) {
    const std::string nameField = FixedWidth(file.name, 12);
    const std::string name = TrimText(file.name);
    const std::string source = TrimText(file.dirPath) + "\\" + name;
    const std::string workCopy = JoinDosPath(nodeDos, name);
    const std::string workHost = HostPathOr(door, workCopy);

    ShowMessage(door,
                "Transfering @X0F" + nameField + "@X02 to Hard Disk...    ", 0,
                21, 3);
    // A name from a list that would leave the node directory is copied
    // nowhere: it is a file that is not there.
    if (!IsPlainFileName(name) || CopyFile(door, source, workCopy) != 0) {
      WriteErrorLog(door, LogPrefix(door, '!') + ": " + source + " Not Exist.");
      ShowMessage(door,
                  "Transfering Error: @X0F" + source + "@X02 Not Exist...    ",
                  5, 21, 3);
      continue;
    }

    if (Right(name, 3) == "ZIP") {
      ShowMessage(door,
                  "Attaching Comment to @X0F" + nameField + "@X02 ...      ", 0,
                  21, 3);
      AttachComment(door, workHost);
    }

    app.fileSize = static_cast<long>(HostFileSize(workHost));
    const double minutes =
        NumericValue(FormatDownloadMinutes(door, app.fileSize));
    ShowTimeLeft(door, 19, 62);
    if (CheckDownloadLimits(door, minutes, app.fileSize,
                            {.texts = LimitTexts::kOneFile,
                             .row = 21,
                             .timeColumn = 3,
                             .bytesColumn = 3}) != DownloadLimit::kNone) {
      DeleteHostFile(workHost);
      break;
    }

    ShowMessage(door,
                "Starting Zmodem DownLoad of @X0F" + nameField + "@X02 ...", 0,
                21, 3);
    if (SendAndReport(door, workHost, "DownLoad", workCopy, 21)) {
      app.settings.byteAllowance -= app.fileSize;
      WriteActivityLog(door, LogPrefix(door, '#') + ", DownLoad: " + workCopy);
    }
    if (door.caller.connectSpeed != 0) DeleteHostFile(workHost);
  }

  DeleteTagList(door);
}

}  // namespace keld
