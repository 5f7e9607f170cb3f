#include "server/actions.h"

#include <string>

namespace keld {}  // namespace keld
