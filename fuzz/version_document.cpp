// The maker's version document in its three forms (plain JSON, a release record, CSV). The first
// byte chooses a packaged installation; the rest is the document. An update is only ever offered
// with an https address and bounded notes, and both replies built from the document serialise.
#include <string>

#include "core/json_write.h"
#include "fuzz_support.h"
#include "service/update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every reading keeps its memory in proportion to its input, whatever the input's shape.
  vnl::fuzz::checkMemory(
      size,
      [&] {
        using namespace vnl;
        if (size == 0) return;
        const bool packaged = data[0] & 1;
        const std::string_view body = fuzz::text(data + 1, size - 1);
        VersionDocument doc = readVersionDocument(body, "1.9.1", packaged);
        if (doc.update) {
          const UpdateInfo& u = *doc.update;
          fuzz::check(u.url.starts_with("https://"), "an update without an https address");
          fuzz::check(u.notes.size() <= kNotesLimit + 3, "update notes over the limit");
          fuzz::check(!(u.available && packaged), "a packaged installation was offered a download");
          fuzz::check(!(newerVersion(u.version, "1.9.1") && newerVersion("1.9.1", u.version)),
                      "two versions each newer than the other");
          (void)writeJSON(updateJSON(u));
        }
        if (doc.control) {
          Control c = normaliseControl(*doc.control, "1.9.1");
          (void)writeJSON(controlJSON(c));
          UpdateCheck check("", packaged);
          check.setControl(c);
          const std::string reason = check.blockedReason();
          fuzz::check(reason.empty() || reason == "eol" || reason == "too_old", "an unknown refusal");
        }
      },
      "version_document");
  return 0;
}
