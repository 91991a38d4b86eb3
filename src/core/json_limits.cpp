/*
 * Budget example: a 1 MiB text allows 3 plus 12, which is 15 MiB.
 */
#include "core/json_limits.h"

namespace vnl {

size_t jsonTreeBudget(size_t textSize) { return 3 * textSize + (size_t{12} << 20); }

}  // namespace vnl
