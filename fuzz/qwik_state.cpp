// The embedded state block on its own: decoding, then every kind of read on every element and on
// the members of objects, as the listing reader does.
#include <cmath>

#include "fuzz_support.h"
#include "sources/herold.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every reading keeps its memory in proportion to its input, whatever the input's shape.
  vnl::fuzz::checkMemory(
      size,
      [&] {
        using namespace vnl;
        auto state = QwikState::decode(fuzz::text(data, size));
        if (!state.ok()) return;
        for (size_t i = 0; i < state->size(); ++i) {
          const nlohmann::json& element = state->at(i);
          const nlohmann::json* values[] = {&element, state->ref(&element)};
          for (const nlohmann::json* v : values) {
            (void)state->str(v);
            fuzz::check(std::isfinite(state->num(v)), "num gave a value that is not finite");
            const nlohmann::json* o = state->obj(v);
            (void)state->arr(v);
            if (o == nullptr || !o->is_object()) continue;
            for (const auto& [name, member] : o->items()) {
              (void)state->str(state->path(*o, {name}));
              (void)state->obj(&member);
              (void)state->path(*o, {name, "name"});
            }
          }
        }
      },
      "qwik_state");
  return 0;
}
