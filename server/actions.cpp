#include "server/actions.h"

#include <string>

#include "server/screens.h"

namespace keld {

namespace {

// Stands for a function that is not built yet.
void NotAvailableYet(Server& server, const std::string& name) {
  ServerAlert(server, name + ": not available yet.", 10, 15, 12, 65, "OK");
  RedrawScreen(server);
}

}  // namespace

void ProcessByUser(Server& server) {
  NotAvailableYet(server, "Process Request by User Name");
}

void ProcessByCd(Server& server) {
  // The drive question comes first; a cancelled question ends here.
  AskCdDrive(server);
  if (server.state.cdDrive.empty()) {
    RedrawScreen(server);
    return;
  }
  NotAvailableYet(server, "Process Request by CD Name");
}

void DeleteUserRequest(Server& server) {
  NotAvailableYet(server, "Delete User Request");
}

void DeleteOldFiles(Server& server) {
  NotAvailableYet(server, "Delete Old Files");
}

void ShowUserStatistic(Server& server) {
  NotAvailableYet(server, "Show User Statistic");
}

void SendMailToUser(Server& server) {
  NotAvailableYet(server, "Send Mail to User");
}

}  // namespace keld
