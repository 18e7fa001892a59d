/*
 * Asks fontconfig for the best match of a name and then checks whether that match really answers
 * the name, since fontconfig offers a closest substitute for families it lacks. Failures while
 * preparing the query count as "has it", so that no family is dropped on doubt; a failed match
 * counts as missing.
 */
#include "shell/fonts/installed_fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <string>

namespace qdrc::shell {

namespace {

struct PatternFree {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

// Family names are compared without regard to case, and a null name equals nothing.
bool same_name(const FcChar8* a, const FcChar8* b) {
  return a != nullptr && b != nullptr && FcStrCmpIgnoreCase(a, b) == 0;
}

// Whether `matched` stands among the pattern's families with a strong binding.
bool strongly_bound(FcPattern* configured, const FcChar8* matched) {
  FcValue value;
  FcValueBinding binding;
  // A pattern holds several families under rising indexes; the first index without a value ends
  // the loop.
  for (int i = 0;
       FcPatternGetWithBinding(configured, FC_FAMILY, i, &value, &binding) == FcResultMatch; ++i) {
    if (value.type == FcTypeString && binding == FcValueBindingStrong &&
        same_name(value.u.s, matched)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool fontconfig_has_family(std::string_view family) {
  // The view need not end in a null character, which fontconfig's C strings require.
  const std::string name(family);
  Pattern pattern(FcPatternCreate());
  if (!pattern || !FcPatternAddString(pattern.get(), FC_FAMILY,
                                      reinterpret_cast<const FcChar8*>(name.c_str()))) {
    return true;  // unsure: keep the family
  }
  // Both substitutions must run before FcFontMatch, which expects a completed pattern.
  if (!FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern)) return true;
  FcDefaultSubstitute(pattern.get());
  // Read after substitution, so a name the configuration replaced is judged by its replacement.
  // The string belongs to the pattern and is not freed here.
  FcChar8* configured = nullptr;
  if (FcPatternGetString(pattern.get(), FC_FAMILY, 0, &configured) != FcResultMatch) return true;

  FcResult result = FcResultNoMatch;
  Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
  if (!match) return false;
  FcChar8* matched = nullptr;
  if (FcPatternGetString(match.get(), FC_FAMILY, 0, &matched) != FcResultMatch) return false;
  return same_name(configured, matched) || strongly_bound(pattern.get(), matched);
}

}  // namespace qdrc::shell
