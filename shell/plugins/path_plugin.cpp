// The path plugin: path arithmetic on the page's texts, without asking the file system (resolve
// alone takes the working folder).
#include <filesystem>
#include <string>
#include <vector>

#include "shell/plugins/core_plugins.hpp"

namespace qdrc::shell {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Without the "/" a folder's path ends with, the root's own excepted.
std::string without_trailing_slash(std::string path) {
  // The size test keeps "/" whole, while "/a/" becomes "/a". Removing one slash is enough after
  // lexically_normal, which merges repeated ones.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

json base_name(const std::string& path, const std::string& ext) {
  std::string name = fs::path(path).filename().string();
  // "/a/b/" has an empty filename, so the name comes from its parent "/a/b" and is "b".
  if (name.empty()) name = fs::path(path).parent_path().filename().string();
  // The extension is matched with its dot, and a name equal to it is kept: with ".txt", "a.txt"
  // gives "a" but ".txt" stays.
  if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) {
    name.resize(name.size() - ext.size());
  }
  return name;
}

// The parent of "/a/b/" is "/a/b", so a trailing slash needs a second step to reach "/a".
json dir_name(const std::string& path) {
  const fs::path p(path);
  return p.has_filename() ? p.parent_path().string() : p.parent_path().parent_path().string();
}

// A leading dot starts no extension, so ".profile" is rejected; "a.tar.gz" gives "gz".
void ext_name(PluginCall& call, const std::string& path) {
  const std::string ext = fs::path(path).extension().string();
  if (ext.empty()) {
    call.responder.reject("Path does not have an extension");
  } else {
    call.responder.resolve(ext.substr(1));
  }
}

// An absolute part replaces what came before it: "/a" and "/b" give "/b".
fs::path joined(const std::vector<std::string>& parts) {
  fs::path out;
  for (const std::string& part : parts) out /= part;
  return out;
}

// Works on the text alone: "a", ".." and "b" give "b", even if "a" is a link.
json join_parts(const std::vector<std::string>& parts) {
  return without_trailing_slash(joined(parts).lexically_normal().string());
}

// With the error code, a failure to get the working folder does not throw.
json resolve_parts(const std::vector<std::string>& parts) {
  std::error_code ec;
  return without_trailing_slash(fs::absolute(joined(parts), ec).lexically_normal().string());
}

}  // namespace

Plugin make_path_plugin() {
  return providing_only(CommandTable(
      "path",
      {
          plugin_command("basename", answering(base_name), text_arg_or("path"), text_arg_or("ext")),
          plugin_command("dirname", answering(dir_name), text_arg_or("path")),
          plugin_command("extname", ext_name, text_arg_or("path")),
          plugin_command("is_absolute", answering([](const std::string& path) -> json {
                           return fs::path(path).is_absolute();
                         }),
                         text_arg_or("path")),
          plugin_command("normalize", answering([](const std::string& path) -> json {
                           return without_trailing_slash(
                               fs::path(path).lexically_normal().string());
                         }),
                         text_arg_or("path")),
          plugin_command("join", answering(join_parts), text_list_arg("paths")),
          plugin_command("resolve", answering(resolve_parts), text_list_arg("paths")),
      }));
}

}  // namespace qdrc::shell
