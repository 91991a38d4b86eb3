#include "fetch/text.h"

#include "core/text.h"

namespace vnl {

std::string stripTags(std::string_view html) {
  std::string spaced;
  spaced.reserve(html.size());
  size_t pos = 0;
  while (pos < html.size()) {
    size_t open = html.find('<', pos);
    if (open == std::string_view::npos) break;
    size_t close = html.find('>', open + 1);
    // Without a ">" further on, no later "<" can start a tag either.
    if (close == std::string_view::npos) break;
    spaced.append(html.data() + pos, open - pos);
    spaced += ' ';
    pos = close + 1;
  }
  spaced.append(html.data() + pos, html.size() - pos);
  return clean(spaced);
}

std::string find1(const RE2& re, std::string_view text) {
  re2::StringPiece groups[2];
  if (re.NumberOfCapturingGroups() < 1 ||
      !re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, groups, 2)) {
    return {};
  }
  if (groups[1].empty()) return {};
  return std::string(groups[1].data(), groups[1].size());
}

}  // namespace vnl
