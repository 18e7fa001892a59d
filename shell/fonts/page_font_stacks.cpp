/*
 * Runs each embedded style sheet through the font stack parser and joins the resulting rules in
 * the order of the asset entries.
 */
#include "shell/fonts/page_font_stacks.hpp"

#include <map>
#include <string_view>

#include "shell/fonts/font_stacks.hpp"
#include "shell/fonts/installed_fonts.hpp"

namespace qdrc::shell {

std::string page_font_stacks_rule(const EmbeddedAssetSet& assets) {
  // Stacks tend to repeat families, so answers are kept for this one call; a later call asks
  // fontconfig afresh. The transparent comparison allows lookup by view without building a string.
  std::map<std::string, bool, std::less<>> known;
  const FamilyCheck installed = [&known](std::string_view family) {
    auto it = known.find(family);
    if (it == known.end()) {
      it = known.emplace(std::string(family), fontconfig_has_family(family)).first;
    }
    return it->second;
  };
  std::string rules;
  for (const auto& entry : assets.assets.entries) {
    if (!entry.key.ends_with(".css")) continue;
    auto css = assets.get(entry.key);
    if (!css) continue;
    // The view borrows the bytes of `css` and is valid for this round only.
    const std::string_view text(reinterpret_cast<const char*>(css->data()), css->size());
    rules += installed_font_stacks_rule(font_stacks_in(text), installed);
  }
  return rules;
}

}  // namespace qdrc::shell
