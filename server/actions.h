// The functions behind the "CD File Server" menu.  Each is called from the
// menu, runs its dialogs on the shared files of the home directory and
// ends with RedrawScreen.
#pragma once

#include "server/server.h"

namespace keld {

void ProcessByUser(Server& server);      // F1
void ProcessByCd(Server& server);        // F2
void DeleteUserRequest(Server& server);  // F3
void DeleteOldFiles(Server& server);     // F4
void ShowUserStatistic(Server& server);
void SendMailToUser(Server& server);

}  // namespace keld
