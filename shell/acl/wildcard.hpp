// The wildcard patterns of the permission records: window and web view labels, remote page
// URLs, and the opener's URL scopes.
#pragma once

#include <string_view>

namespace qdrc::shell::acl {

// Which characters of a pattern stand for more than themselves. "*" always stands for any run
// of characters (none included); labels also take "?" for exactly one character, while URL
// scopes take it literally (it is a URL's query mark there).
enum class Wildcards { Star, StarAndQuestion };

// Whether the whole of `text` matches the whole of `pattern`. Iterative with one backtrack
// point (the last star): never recursive, linear in practice.
bool wildcard_matches(std::string_view pattern, std::string_view text, Wildcards wildcards);

}  // namespace qdrc::shell::acl
