#include "app/app.h"

namespace vnl {

int runApp() { return 0; }

}  // namespace vnl
