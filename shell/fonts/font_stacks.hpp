// The page's font stacks, trimmed to the families this system can give the web view.
//
// The page's style sheet names its fonts through custom properties ("--font-sans: "Segoe UI",
// system-ui, sans-serif"). For a family the system lacks, WebKit asks fontconfig anew for every
// size and weight the page draws text in, and throws the answer away; on the first screen that
// is much of the first layout. Since a missing family is skipped anyway, the shell can drop it
// beforehand: the page looks the same and its first layout asks for one family where it asked
// for three.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qdrc::shell {

// One family of a stack as the style sheet wrote it: a quoted name or a keyword (an unquoted
// name or a generic family such as "sans-serif").
struct FontFamily {
  std::string name;
  bool quoted = false;

  bool operator==(const FontFamily&) const = default;
};

// A custom property whose value is a font family list ("--font-sans", "--default-font-family").
struct FontStack {
  std::string property;
  std::vector<FontFamily> families;

  bool operator==(const FontStack&) const = default;
};

// The font stacks a style sheet declares: custom properties named "--font-*" or
// "--*font-family" whose value is a plain list of family names. Values that are anything else
// (weights, var(), escapes) are not stacks; a property declared twice with different values is
// left out, since one rule could not stand for both.
std::vector<FontStack> font_stacks_in(std::string_view css);

// The five generic families every system resolves; they are never dropped.
bool is_generic_family(const FontFamily& family);

// Decides whether the web view would get a font for a named family.
using FamilyCheck = std::function<bool(std::string_view family)>;

// One rule that sets each stack with a missing family to its families the system has
// (":root{--font-sans:sans-serif!important}"), or "" when no stack changes. A stack that would
// keep no family at all is left as it is.
std::string installed_font_stacks_rule(const std::vector<FontStack>& stacks,
                                       const FamilyCheck& installed);

}  // namespace qdrc::shell
