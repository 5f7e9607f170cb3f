// Until the display-file layer lands, the prompts only show their text.
#include "door/framework/string_service.h"

#include "door/framework/door.h"
#include "door/services/coded_text.h"

namespace keld {

std::string StringService(Door& door, const std::string& command,
                          const std::string& text) {
  if (command == "NAME") return CapitaliseName(text);
  if (command == "MORE") {
    DisplayText(door,
                "More [@X0CY@X0E]es, [@X0CN@X0E]o, [@X0CC@X0E]ontinous? ", 0,
                0, 14);
  } else if (command == "PRES") {
    DisplayText(door,
                "                         Press [@X0CANY KEY@X0E] to continue:",
                0, 0, 14);
  }
  return "";
}

}  // namespace keld
