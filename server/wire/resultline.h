// The result line that ends every reply.
#pragma once

#include "model/verdict.h"

#include <QString>

namespace server {

// The result line without its line end. A success shows the credits left from character 24 on.
[[nodiscard]] QString resultLine(const Verdict &verdict);

} // namespace server
