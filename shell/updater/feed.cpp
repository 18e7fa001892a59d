/*
 * Turns the feed's text into an error, no offer, or an offer for one platform. read_feed drives
 * the rest: it parses the text, checks the feed-wide fields, compares versions, and looks at the
 * platform's entry only once the version proves newer. It returns at the first error a helper
 * hands back, so an offer is built only from fields that have passed their checks.
 */
#include "shell/updater/feed.hpp"

#include <array>

#include "base/json/json.hpp"
#include "base/text/text.hpp"

namespace qdrc::updater {
namespace {

AppError feed_error(const std::string& what) {
  return AppError::other("The update feed is invalid: " + what);
}

// Takes exactly `count` ASCII digits, with no sign or space. After a failure `out` may be
// untouched or hold a partial number, so it is to be used only when the result is true.
bool digits_at(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

// `month` must already be 1 to 12, as it indexes the table; is_rfc3339_date_time tests the month
// before the day for this reason. February has 29 days in 2000 and 2024, but 28 in 1900.
int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// A text member: absent is fine when optional; any other type is an error naming the field.
Result<std::optional<std::string>> text_member(const nlohmann::json& object, const char* key,
                                               const std::string& where, bool required) {
  const auto it = object.find(key);
  // A null counts as absent only for an optional member; for a required one it goes on to the type
  // check and is reported as not a text.
  if (it == object.end() || (!required && it->is_null())) {
    if (required) return feed_error("missing field `" + std::string(key) + "`" + where);
    return std::optional<std::string>{};
  }
  if (!it->is_string()) {
    return feed_error("field `" + std::string(key) + "`" + where + " must be a text");
  }
  return std::optional<std::string>(it->get<std::string>());
}

// The feed comes from outside: its nesting is bounded when it is read, so that nothing that
// later copies, writes or frees the document can run out of stack on it.
Result<nlohmann::json> parse_feed_text(std::string_view text) {
  // Feeds written by some tools start with a byte-order mark; the feed has always allowed one.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto parsed = json::parse(text);
  if (parsed) return std::move(*parsed);
  const std::string& why = parsed.error().message;
  if (why.starts_with("recursion limit exceeded")) {
    return feed_error("it is nested too deeply (" + why + ")");
  }
  return feed_error("it is not JSON");
}

}  // namespace

std::string_view current_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

bool is_rfc3339_date_time(std::string_view t) {
  int year, month, day, hour, minute, second;
  // Twenty characters is the shortest valid form, `2026-12-01T10:00:00Z`, so once the size test
  // has passed the fixed positions up to index 19 can be read.
  if (t.size() < 20 || !digits_at(t, 0, 4, year) || t[4] != '-' || !digits_at(t, 5, 2, month) ||
      t[7] != '-' || !digits_at(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') ||
      !digits_at(t, 11, 2, hour) || t[13] != ':' || !digits_at(t, 14, 2, minute) || t[16] != ':' ||
      !digits_at(t, 17, 2, second)) {
    return false;
  }
  // Second 60 is let through for leap seconds, whatever the date and hour.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return false;
  }
  std::size_t at = 19;
  if (t[at] == '.') {
    const std::size_t start = ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    if (at == start) return false;
  }
  if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) return at + 1 == t.size();
  int offset_hour, offset_minute;
  // The length test comes first and keeps the reads after it in range: sign, two digits, colon and
  // two digits are the six characters that must end the text. A fraction that runs to the end
  // without a zone fails here too.
  return at + 6 == t.size() && (t[at] == '+' || t[at] == '-') &&
         digits_at(t, at + 1, 2, offset_hour) && t[at + 3] == ':' &&
         digits_at(t, at + 4, 2, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

Result<std::optional<UpdateOffer>> read_feed(std::string_view text, const Version& current,
                                             std::string_view platform) {
  auto parsed = parse_feed_text(text);
  if (!parsed) return std::move(parsed).error();
  nlohmann::json doc = std::move(*parsed);
  if (!doc.is_object()) return feed_error("it is not a JSON object");

  auto version_text = text_member(doc, "version", "", true);
  if (!version_text) return std::move(version_text).error();
  auto version = parse_version(**version_text);
  if (!version) return feed_error(app_error_message(version.error()));

  auto notes = text_member(doc, "notes", "", false);
  if (!notes) return std::move(notes).error();
  auto pub_date = text_member(doc, "pub_date", "", false);
  if (!pub_date) return std::move(pub_date).error();
  if (*pub_date && !is_rfc3339_date_time(**pub_date)) {
    return feed_error("`pub_date` `" + quoted_excerpt(**pub_date) +
                      "` is not an RFC 3339 date and time");
  }
  const auto platforms = doc.find("platforms");
  if (platforms == doc.end()) return feed_error("missing field `platforms`");
  if (!platforms->is_object()) return feed_error("field `platforms` must be an object");

  // Equal and older versions end here, so a missing entry for this platform is an error only in a
  // newer feed. The fields above are checked either way.
  if (compare_versions(*version, current) <= 0) return std::optional<UpdateOffer>{};

  const std::string key(platform);
  const auto entry = platforms->find(key);
  if (entry == platforms->end()) return feed_error("no entry for platform `" + key + "`");
  if (!entry->is_object()) return feed_error("`platforms." + key + "` must be an object");
  const std::string where = " in `platforms." + key + "`";
  auto url = text_member(*entry, "url", where, true);
  if (!url) return std::move(url).error();
  auto signature = text_member(*entry, "signature", where, true);
  if (!signature) return std::move(signature).error();

  UpdateOffer offer;
  offer.version = std::move(*version);
  offer.version_text = std::move(**version_text);
  offer.notes = std::move(*notes);
  offer.pub_date = std::move(*pub_date);
  offer.url = std::move(**url);
  offer.signature = std::move(**signature);
  // Moved last, since `entry` refers into this document; the texts taken from it are copies.
  offer.raw = std::move(doc);
  return std::optional<UpdateOffer>(std::move(offer));
}

}  // namespace qdrc::updater
