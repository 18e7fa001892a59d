// The rule that trims the font stacks of the page's style sheets to this system's families.
#pragma once

#include <string>

#include "shell/assets/embedded_assets.hpp"

namespace qdrc::shell {

// installed_font_stacks_rule over every style sheet of the page, each family asked of fontconfig
// once; "" when every family they name is here. Any thread; some milliseconds of fontconfig.
std::string page_font_stacks_rule(const EmbeddedAssetSet& assets);

}  // namespace qdrc::shell
