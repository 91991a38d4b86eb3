#include "app/app.h"
#include "platform/heap.h"

int main() {
  vnl::limitHeapRetention();
  return vnl::runApp();
}
