#include "app/app.h"

int main() { return vnl::runApp(); }
