#include "server/actions.h"

#include <string>

#include "server/screens.h"

namespace keld {}  // namespace keld
