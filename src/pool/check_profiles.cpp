/*
 * Turns a JSON profiles file into checked CheckProfile values, and judges one check's answer
 * against a profile. ReadCheckProfiles parses the text with nlohmann::json. It then walks the raw
 * text again with PlacesOf, so an error can name the line of the profile or field at fault.
 * ReadField checks one key at a time into a profile that starts from the struct's defaults, and
 * the first wrong value ends the whole read. ProfileFailure applies its tests in a fixed order and
 * reports the first one that fails.
 */
#include "pool/check_profiles.h"

#include "http/list_fetch.h"
#include "http/response_decoding.h"
#include "text/code_page.h"
#include "text/feature_search.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace pv::pool {

namespace {

using nlohmann::json;

// Durations, from "every" and max_delay_ms alike, are all held in milliseconds.
constexpr std::int64_t kSecondMs = 1000;

// Where each profile and each of its fields begin in the text, for messages: a JSON reader
// keeps no places, so the text is walked once more, strings and nesting told apart.
struct Places {
    // profiles[i] and fields[i] describe the same element: every push below adds to both at once.
    std::vector<std::size_t> profiles;                                    // each element's start
    std::vector<std::vector<std::pair<std::string, std::size_t>>> fields; // its keys
};

// Depth 1 is inside the top-level array and depth 2 is inside one element. A string counts as a
// field name only at depth 2 where a key is expected, so string values and the keys of nested
// objects such as "headers" (depth 3) are never recorded. Example: `[{"name": "a"}]` records a
// profile at offset 1 and the field ("name", 2).
Places PlacesOf(std::string_view text) {
    Places places;
    int depth = 0;
    bool expectKey = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t start = i;
            std::string value;
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                // A backslash takes the next byte into the string unread, so an escaped quote does
                // not end it.
                if (text[i] == '\\' && i + 1 < text.size()) {
                    ++i;
                }
                value += text[i];
            }
            if (depth == 2 && expectKey && !places.fields.empty()) {
                places.fields.back().emplace_back(value, start);
            }
            expectKey = false;
        } else if (c == '{' || c == '[') {
            ++depth;
            if (depth == 2) {
                places.profiles.push_back(i);
                places.fields.emplace_back();
            }
            // Only an object that opens an element expects a key first; any deeper bracket, or a
            // '[' at depth 2, leaves expectKey false.
            expectKey = c == '{' && depth == 2;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 2) {
            // A comma at depth 2 separates the element's members, so the next string is a key;
            // commas inside nested values are deeper and do not count.
            expectKey = true;
        } else if (depth == 1 && c != ',' && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            // A top-level element that is no object or array: its start still counts.
            if (places.profiles.empty() || places.profiles.back() < i) {
                places.profiles.push_back(i);
                places.fields.emplace_back();
            }
            // Skips the rest of the scalar, stopping before the comma or ']' that ends it, so its
            // later bytes are not taken for more elements.
            while (i + 1 < text.size() && text[i + 1] != ',' && text[i + 1] != ']') {
                ++i;
            }
        }
    }
    return places;
}

int LineAt(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + offset, '\n'));
}

// "30m", "90s", "1h", or seconds; nothing for anything else.
std::optional<std::int64_t> DurationMs(std::string_view text) {
    std::int64_t number = 0;
    // from_chars reads the leading whole number and says where it stopped, and the rest must be
    // exactly a unit. "30m" gives 30 × 60000 = 1800000 ms. "1.5h" leaves ".5h" and is refused, and
    // an empty text or a leading '+' fails the read.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The cap of 1000000 keeps number × scale within int64 (at most 3.6e12 for hours); zero and
    // negative counts are refused.
    if (error != std::errc() || number <= 0 || number > 1000000) {
        return std::nullopt;
    }
    const std::string_view unit(end, static_cast<std::size_t>(text.data() + text.size() - end));
    const std::int64_t scale = unit.empty() || unit == "s" ? kSecondMs
                               : unit == "m"               ? 60 * kSecondMs
                               : unit == "h"               ? 3600 * kSecondMs
                                                           : 0;
    if (scale == 0) {
        return std::nullopt;
    }
    return number * scale;
}

// Bytes a profile name may hold; uppercase letters are not among them.
bool IsNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A header name: non-empty, made of letters, digits and the listed symbols that HTTP allows in a
// token.
bool IsToken(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    });
}

// A bare integer is one code; a string is a code ("404") or an inclusive range ("200-299"). Each
// side must be read whole, so "2xx" and "200-" fail. The result must lie within 100..599 with
// first not above last, so "299-200" is refused.
std::optional<CheckProfile::StatusRange> StatusRangeOf(const json& value) {
    CheckProfile::StatusRange range;
    if (value.is_number_integer()) {
        range.first = range.last = value.get<int>();
    } else if (value.is_string()) {
        const std::string text = value.get<std::string>();
        const std::size_t dash = text.find('-');
        const auto read = [](std::string_view part, int& into) {
            const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), into);
            return error == std::errc() && end == part.data() + part.size();
        };
        if (dash == std::string::npos
                ? !read(text, range.first)
                : !read(std::string_view(text).substr(0, dash), range.first) ||
                      !read(std::string_view(text).substr(dash + 1), range.last)) {
            return std::nullopt;
        }
        if (dash == std::string::npos) {
            range.last = range.first;
        }
    } else {
        return std::nullopt;
    }
    if (range.first < 100 || range.last > 599 || range.first > range.last) {
        return std::nullopt;
    }
    return range;
}

// Reads one field into `profile`; what is wrong with its value, or empty.
std::string ReadField(const std::string& key, const json& value, CheckProfile& profile) {
    // Takes a list of non-empty strings, appending to `into` as it reads; the first wrong item
    // returns false, and that error ends the whole read.
    const auto texts = [&value](std::vector<std::string>& into) {
        if (!value.is_array()) {
            return false;
        }
        for (const json& item : value) {
            if (!item.is_string() || item.get<std::string>().empty()) {
                return false;
            }
            into.push_back(item.get<std::string>());
        }
        return true;
    };
    // Each branch checks its value's type and range and sets one member. For keys the object
    // lacks, the defaults stay: GET, utf8 true, status 200-299, no delay cap, no interval.
    if (key == "name") {
        if (!value.is_string()) {
            return "name: a text";
        }
        // Stored before the check so the message can quote it; a rejected name never reaches the
        // result, because the read ends.
        profile.name = value.get<std::string>();
        if (profile.name.empty() || profile.name.size() > 32 ||
            !std::all_of(profile.name.begin(), profile.name.end(), IsNameByte)) {
            return "name '" + profile.name + "': 1 to 32 of a-z, 0-9, '_' and '-'";
        }
    } else if (key == "url") {
        if (!value.is_string() || !http::IsHttpUrl(value.get<std::string>())) {
            return "url: an http:// or https:// URL";
        }
        profile.url = value.get<std::string>();
    } else if (key == "feature") {
        if (!value.is_string()) {
            return "feature: a text";
        }
        profile.feature = value.get<std::string>();
    } else if (key == "utf8") {
        if (!value.is_boolean()) {
            return "utf8: true or false";
        }
        profile.utf8 = value.get<bool>();
    } else if (key == "status") {
        if (!value.is_array() || value.empty()) {
            return "status: a list of codes or ranges ([200], [\"200-299\"])";
        }
        // A given list replaces the default 200-299 rather than adding to it.
        profile.statuses.clear();
        for (const json& item : value) {
            const std::optional<CheckProfile::StatusRange> range = StatusRangeOf(item);
            if (!range) {
                return "status: " + item.dump() + " is no code or range from 100 to 599";
            }
            profile.statuses.push_back(*range);
        }
    } else if (key == "must_not") {
        if (!texts(profile.mustNot)) {
            return "must_not: a list of texts";
        }
    } else if (key == "max_delay_ms") {
        // Must be a JSON integer of at least 1; 1.5 and "100" are refused.
        if (!value.is_number_integer() || value.get<std::int64_t>() <= 0) {
            return "max_delay_ms: a whole number of milliseconds, at least 1";
        }
        profile.maxDelayMs = value.get<std::int64_t>();
    } else if (key == "every") {
        const std::optional<std::int64_t> every =
            value.is_string() ? DurationMs(value.get<std::string>()) : std::nullopt;
        // "5s" is 5000 ms, below the 10000 floor, and is refused; "90s" gives 90000.
        if (!every || *every < 10 * kSecondMs || *every > 24 * 3600 * kSecondMs) {
            return "every: 10s to 24h (\"90s\", \"30m\", \"1h\")";
        }
        profile.everyMs = every;
    } else if (key == "method") {
        // A non-string becomes empty and so fails the test below; the names are case-sensitive, so
        // "get" is refused.
        const std::string method = value.is_string() ? value.get<std::string>() : std::string();
        if (method != "GET" && method != "HEAD" && method != "POST") {
            return "method: GET, HEAD or POST";
        }
        profile.method = method;
    } else if (key == "headers") {
        if (!value.is_object()) {
            return "headers: an object of names and texts";
        }
        for (const auto& [name, text] : value.items()) {
            const std::string line = text.is_string() ? text.get<std::string>() : std::string();
            // The value must be a string with no CR or LF, so it cannot end the header line and
            // begin another.
            if (!IsToken(name) || !text.is_string() ||
                line.find_first_of("\r\n") != std::string::npos) {
                return "headers: '" + name + "' is no header name with a text on one line";
            }
            profile.headers.emplace_back(name, line);
        }
    } else {
        // Any other key ends the read, so a misspelt field is reported rather than ignored.
        return "unknown field '" + key +
               "' (name, url, feature, utf8, status, must_not, max_delay_ms, every, method and "
               "headers are)";
    }
    return {};
}

} // namespace

// True when some range holds `status`, both bounds included. Ranges 200-299 and 404 take 404 but
// not 301; an empty list takes nothing.
bool CheckProfile::AcceptsStatus(int status) const {
    return std::any_of(statuses.begin(), statuses.end(), [status](const StatusRange& range) {
        return status >= range.first && status <= range.last;
    });
}

std::string ProfileFailure(const CheckProfile& profile, int status, std::string_view body,
                           std::int64_t delayMs) {
    // The tests run as status, feature, must_not, then delay, and only the first failure is
    // reported: a 500 that was also slow reads "answered 500".
    if (!profile.AcceptsStatus(status)) {
        return "answered " + std::to_string(status);
    }
    const std::string page =
        profile.utf8 ? http::DecodeUtf8(body) : std::string(http::TextUpToZero(body));
    if (!profile.feature.empty() &&
        text::FindFeature(page, text::Utf8ToCp936(profile.feature)) == std::string::npos) {
        return "its page lacks \"" + profile.feature + "\"";
    }
    for (const std::string& text : profile.mustNot) {
        if (text::FindFeature(page, text::Utf8ToCp936(text)) != std::string::npos) {
            return "its page holds \"" + text + "\"";
        }
    }
    // With no cap, any delay passes; a delay equal to the cap passes too.
    if (profile.maxDelayMs && delayMs > *profile.maxDelayMs) {
        return "took " + std::to_string(delayMs) + " ms, more than " +
               std::to_string(*profile.maxDelayMs);
    }
    return {};
}

std::optional<std::vector<CheckProfile>> ReadCheckProfiles(std::string_view text,
                                                           std::string& error) {
    json read;
    try {
        read = json::parse(text);
    } catch (const json::parse_error& failure) {
        // The parser's byte is taken one back as the offset; the check for 0 keeps that
        // subtraction from wrapping.
        error = "line " + std::to_string(LineAt(text, failure.byte == 0 ? 0 : failure.byte - 1)) +
                ": not JSON (" + failure.what() + ")";
        return std::nullopt;
    }
    if (!read.is_array()) {
        error = "line 1: a list of profiles ([{\"name\": ..., \"url\": ...}, ...])";
        return std::nullopt;
    }
    const Places places = PlacesOf(text);
    std::vector<CheckProfile> profiles;
    std::set<std::string> names;
    for (std::size_t i = 0; i < read.size(); ++i) {
        const std::size_t start = i < places.profiles.size() ? places.profiles[i] : 0;
        // Records the line and message and returns nothing; each error returns at once, so only
        // the first problem in the file is reported.
        const auto fail = [&](std::size_t at, std::string what) {
            error = "line " + std::to_string(LineAt(text, at)) + ": " + std::move(what);
            return std::nullopt;
        };
        if (!read[i].is_object()) {
            return fail(start, "a profile is an object ({\"name\": ..., \"url\": ...})");
        }
        CheckProfile profile;
        // Keys come in the json object's own order, which for nlohmann::json's default map is
        // sorted rather than the file's order. With two bad fields, the one first alphabetically
        // is reported.
        for (const auto& [key, value] : read[i].items()) {
            std::size_t at = start;
            if (i < places.fields.size()) {
                // The loop does not stop at a match, so the last place recorded for the key wins;
                // a key with no place keeps the profile's start.
                for (const auto& [field, offset] : places.fields[i]) {
                    if (field == key) {
                        at = offset;
                    }
                }
            }
            if (std::string wrong = ReadField(key, value, profile); !wrong.empty()) {
                return fail(at, std::move(wrong));
            }
        }
        // Checked only after all fields are read, since either may come anywhere in the object; a
        // bad name has already failed in ReadField.
        if (profile.name.empty() || profile.url.empty()) {
            return fail(start, "a profile needs a name and a url");
        }
        // Names are unique across the file: the set's insert reports false for a name already
        // seen.
        if (!names.insert(profile.name).second) {
            return fail(start, "a second profile named '" + profile.name + "'");
        }
        profiles.push_back(std::move(profile));
    }
    return profiles;
}

std::optional<std::vector<CheckProfile>> LoadCheckProfiles(const std::string& path,
                                                           std::string& error) {
    // Opened in binary mode so the bytes reach the parser unchanged; the whole file is loaded
    // before parsing.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::stringstream text;
    text << file.rdbuf();
    std::optional<std::vector<CheckProfile>> profiles = ReadCheckProfiles(text.str(), error);
    if (!profiles) {
        error = path + ": " + error;
    }
    return profiles;
}

} // namespace pv::pool
