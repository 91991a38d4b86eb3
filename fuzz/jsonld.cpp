// JSON-LD: the script elements of a page, their "@graph", item lists and business records, read
// as the directory adapters read them. The input is also taken as one script's text, so the
// fuzzer need not find the script element first.
#include "sources/jsonld.h"

#include "fuzz_support.h"

namespace {

void readScript(std::string_view script) {
  using namespace vnl;
  auto graph = ldGraph(script);
  if (!graph.ok()) return;
  for (const nlohmann::json& element : *graph) {
    if (auto record = ldBusiness(element); record.ok()) {
      (void)schemaTypeLabel(record->type);
      (void)firstSameAs(record->sameAs);
      (void)strOrList(record->sameAs);
    }
    (void)ldPostal(element);
    (void)ldItems<LdBusiness>(element, ldBusiness);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every reading keeps its memory in proportion to its input, whatever the input's shape.
  vnl::fuzz::checkMemory(
      size,
      [&] {
        const std::string_view input = vnl::fuzz::text(data, size);
        vnl::forEachLdScript(input, readScript);
        readScript(input);
      },
      "jsonld");
  return 0;
}
