#include "shell/fonts/font_stacks.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "shell/fonts/installed_fonts.hpp"

namespace qdrc::shell {
namespace {

FontFamily quoted(const char* name) {
  return {name, true};
}
FontFamily keyword(const char* name) {
  return {name, false};
}

// The theme layer as the page's build writes it, with the declarations around it that are not
// font stacks.
constexpr const char* kThemeLayer =
    "@layer theme{:root,:host{--font-sans:\"Segoe UI\", system-ui, sans-serif;"
    "--font-mono:ui-monospace, SFMono-Regular, \"Liberation Mono\", monospace;"
    "--font-weight-medium:500;--text-xs--line-height:calc(1 / .75);"
    "--default-font-family:\"Segoe UI\", system-ui, sans-serif;"
    "--default-mono-font-family:var(--font-mono);"
    "--font-display:'Outfit', \"Segoe UI\", sans-serif}}"
    ".text-display{font-family:var(--font-display);letter-spacing:-.02em}";

TEST(FontStacks, AreReadFromThePagesThemeAndNothingElseIs) {
  const auto stacks = font_stacks_in(kThemeLayer);
  const std::vector<FontStack> expected = {
      {"--font-sans", {quoted("Segoe UI"), keyword("system-ui"), keyword("sans-serif")}},
      {"--font-mono",
       {keyword("ui-monospace"), keyword("SFMono-Regular"), quoted("Liberation Mono"),
        keyword("monospace")}},
      {"--default-font-family", {quoted("Segoe UI"), keyword("system-ui"), keyword("sans-serif")}},
      {"--font-display", {quoted("Outfit"), quoted("Segoe UI"), keyword("sans-serif")}},
  };
  EXPECT_EQ(stacks, expected);
}

TEST(FontStacks, OnlyPlainDeclaredListsCount) {
  struct Case {
    const char* css;
    std::vector<FontStack> stacks;
  };
  const std::vector<Case> cases = {
      // Unquoted names of several words; white space folded.
      {":root{--font-sans: Segoe   UI ,sans-serif }",
       {{"--font-sans", {keyword("Segoe UI"), keyword("sans-serif")}}}},
      // Declared twice alike: one stack; differently: none, whichever comes first.
      {"a{--font-x:A,serif}b{--font-x: A, serif;}",
       {{"--font-x", {keyword("A"), keyword("serif")}}}},
      {"a{--font-x:A,serif}b{--font-x:B,serif}", {}},
      {"a{--font-x:1}b{--font-x:B,serif}", {}},
      // Not lists of names: numbers, functions, escapes, empty items, an open string.
      {":root{--font-x:500}", {}},
      {":root{--font-x:var(--font-sans)}", {}},
      {":root{--font-x:\"A\\\"B\", serif}", {}},
      {":root{--font-x:A,,serif}", {}},
      {":root{--font-x:\"A, serif}", {}},
      // Inside comments and strings a declaration is text.
      {"/* :root{--font-x:A} */a{content:\";--font-y:B\"}", {}},
      // Other properties and ordinary font-family declarations are not stacks.
      {"a{--color-font:#fff;font-family:A,serif}", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(font_stacks_in(c.css), c.stacks) << c.css;
}

TEST(FontStacks, TheRuleKeepsGenericsAndInstalledFamiliesOnly) {
  const auto stacks = font_stacks_in(kThemeLayer);
  const std::set<std::string> here = {"Liberation Mono", "Outfit"};
  const auto installed = [&](std::string_view f) { return here.contains(std::string(f)); };
  EXPECT_EQ(installed_font_stacks_rule(stacks, installed),
            ":root{--font-sans:sans-serif!important;"
            "--font-mono:\"Liberation Mono\",monospace!important;"
            "--default-font-family:sans-serif!important;"
            "--font-display:\"Outfit\",sans-serif!important;}");

  // Nothing missing: no rule. Nothing at all left: the stack stays as the page wrote it.
  EXPECT_EQ(installed_font_stacks_rule(stacks, [](std::string_view) { return true; }), "");
  const auto only_names = font_stacks_in(":root{--font-x:\"A\",\"B\"}");
  EXPECT_EQ(installed_font_stacks_rule(only_names, [](std::string_view) { return false; }), "");
}

// The name of the family fontconfig gives for a generic, as `fc-match` reports it.
std::string system_family(const char* generic) {
  const std::string command = std::string("fc-match -f '%{family[0]}' ") + generic;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char buffer[256] = {};
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
  pclose(pipe);
  return std::string(buffer, n);
}

TEST(InstalledFonts, FontconfigGivesTheSystemsOwnFamilyAndNotAMadeUpOne) {
  const std::string sans = system_family("sans-serif");
  ASSERT_FALSE(sans.empty()) << "fontconfig found no sans-serif font";
  EXPECT_TRUE(fontconfig_has_family(sans));
  EXPECT_FALSE(fontconfig_has_family("Quillbrook No Such Face"));
}

}  // namespace
}  // namespace qdrc::shell
