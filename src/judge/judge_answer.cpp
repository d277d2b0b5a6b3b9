/*
 * Parses a judge page into a JudgeAnswer, in either of two forms. ReadJudgeAnswer picks the JSON
 * reader when the first non-blank byte is "{", and the name-value line reader otherwise. Both give
 * nothing unless they find a readable address for where the request came from. The JSON reader
 * walks the text once with one cursor, reads "origin" and "headers", and checks the shape of every
 * other value, so the whole text must be one well-formed object. Header names from either form end
 * up in the upper-case spelling without the HTTP_ prefix.
 */
#include "judge/judge_answer.h"

#include "judge/ip_address.h"
#include "judge/judge_echo.h"
#include "server/http_blanks.h"

#include <cstdint>

namespace pv::judge {

namespace {

// Both readers use this prefix: line names carry it, and JSON header names get it from EchoNameOf
// before it is cut off again.
constexpr std::string_view kHeaderPrefix = "HTTP_";

std::optional<JudgeAnswer> ReadNameValueLines(std::string_view page) {
    JudgeAnswer answer;
    bool remoteSeen = false;
    while (!page.empty()) {
        const std::size_t end = page.find('\n');
        const std::string_view line = page.substr(0, end);
        // The last line may lack a newline; then the whole rest is taken and the loop ends.
        page.remove_prefix(end == std::string_view::npos ? page.size() : end + 1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view name = server::TrimHttpBlanks(line.substr(0, equals));
        const std::string_view value = server::TrimHttpBlanks(line.substr(equals + 1));
        // Names may hold only upper-case letters, digits and underscores, so lower-case or spaced
        // text left of an "=" on any other line of the page is ignored.
        if (name.empty() || name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") !=
                                std::string_view::npos) {
            continue;
        }
        // Only the first REMOTE_ADDR counts; a later one matches no branch and is dropped. An
        // unreadable first one fails the whole page.
        if (name == "REMOTE_ADDR" && !remoteSeen) {
            const std::optional<std::string> address = CanonicalAddress(value);
            if (!address) {
                return std::nullopt;
            }
            answer.exitAddress = *address;
            remoteSeen = true;
        } else if (name == kJudgeMarkerName && value == kJudgeMarkerValue) {
            answer.ours = true;
        } else if (name.starts_with(kHeaderPrefix) && name.size() > kHeaderPrefix.size()) {
            answer.headers.emplace_back(name.substr(kHeaderPrefix.size()), value);
        }
    }
    if (!remoteSeen) {
        return std::nullopt;
    }
    return answer;
}

// Just enough JSON to find an object's "origin" and "headers": strings are decoded, every
// other value is checked and skipped.
class JsonReader {
public:
    explicit JsonReader(std::string_view text)
        : text_(text) {}

    std::optional<JudgeAnswer> ReadAnswer() {
        JudgeAnswer answer;
        std::optional<std::string> origin;
        // Values of any other key are skipped at depth 1. If a key repeats, the last "origin" wins
        // and each "headers" object adds to the list.
        const bool read = ReadObject(0, [&](const std::string& key) {
            if (key == "origin") {
                origin = ReadString();
                return origin.has_value();
            }
            if (key == "headers") {
                return ReadHeaders(answer);
            }
            return SkipValue(1);
        });
        SkipBlanks();
        // Anything other than blanks after the object, or a missing "origin", means the page is no
        // JSON answer.
        if (!read || at_ != text_.size() || !origin) {
            return std::nullopt;
        }
        // "client, proxy": the last is where the request came from.
        std::vector<std::string> addresses;
        std::string_view rest = *origin;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const std::optional<std::string> address =
                CanonicalAddress(server::TrimHttpBlanks(rest.substr(0, comma)));
            if (!address) {
                return std::nullopt;
            }
            addresses.push_back(*address);
            rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
        }
        if (addresses.empty()) {
            return std::nullopt;
        }
        answer.exitAddress = addresses.back();
        addresses.pop_back();
        answer.forwardedAddresses = std::move(addresses);
        return answer;
    }

private:
    // Bounds the nesting, so that the recursion between SkipValue and ReadObject stays shallow on
    // a deeply nested page.
    static constexpr int kMaxDepth = 64;

    void SkipBlanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    // Take skips blanks first, so any token may be preceded by whitespace.
    bool Take(char c) {
        SkipBlanks();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    // Reads {"key": value, ...}, handing each key to `member`, which reads its value.
    template <typename Member>
    bool ReadObject(int depth, Member member) {
        // Depth 0 is the answer object itself, 1 the headers object, and deeper levels are skipped
        // values.
        if (depth > kMaxDepth || !Take('{')) {
            return false;
        }
        if (Take('}')) {
            return true;
        }
        do {
            const std::optional<std::string> key = ReadString();
            if (!key || !Take(':') || !member(*key)) {
                return false;
            }
        } while (Take(','));
        return Take('}');
    }

    bool ReadHeaders(JudgeAnswer& answer) {
        // String values become headers: the key "X-Forwarded-For" goes through EchoNameOf to
        // "HTTP_X_FORWARDED_FOR" and loses the prefix to become "X_FORWARDED_FOR". Any other value
        // is checked and skipped at depth 2.
        return ReadObject(1, [&](const std::string& key) {
            SkipBlanks();
            if (at_ < text_.size() && text_[at_] == '"') {
                const std::optional<std::string> value = ReadString();
                if (value) {
                    answer.headers.emplace_back(EchoNameOf(key).substr(kHeaderPrefix.size()),
                                                *value);
                }
                return value.has_value();
            }
            return SkipValue(2);
        });
    }

    static void AppendUtf8(std::string& text, std::uint32_t code) {
        if (code < 0x80) {
            text += static_cast<char>(code);
        } else if (code < 0x800) {
            text += static_cast<char>(0xC0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            text += static_cast<char>(0xE0 | (code >> 12));
            text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    std::optional<std::string> ReadString() {
        if (!Take('"')) {
            return std::nullopt;
        }
        std::string value;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') {
                return value;
            }
            // Raw control bytes inside a string are refused, since JSON allows them only escaped.
            if (static_cast<unsigned char>(c) < 0x20) {
                return std::nullopt;
            }
            if (c != '\\') {
                value += c;
                continue;
            }
            if (at_ >= text_.size()) {
                return std::nullopt;
            }
            const char escaped = text_[at_++];
            switch (escaped) {
            case '"':
            case '\\':
            case '/':
                value += escaped;
                break;
            case 'b':
                value += '\b';
                break;
            case 'f':
                value += '\f';
                break;
            case 'n':
                value += '\n';
                break;
            case 'r':
                value += '\r';
                break;
            case 't':
                value += '\t';
                break;
            case 'u': {
                // at_ never passes the text's size here, so the subtraction cannot wrap; four hex
                // digits must follow.
                if (text_.size() - at_ < 4) {
                    return std::nullopt;
                }
                std::uint32_t code = 0;
                for (int i = 0; i < 4; ++i) {
                    const char h = text_[at_++];
                    const int digit = h >= '0' && h <= '9'   ? h - '0'
                                      : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                      : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                             : -1;
                    if (digit < 0) {
                        return std::nullopt;
                    }
                    code = code * 16 + static_cast<std::uint32_t>(digit);
                }
                // Half of a surrogate pair stands for itself: a replacement character.
                AppendUtf8(value, code >= 0xD800 && code <= 0xDFFF ? 0xFFFD : code);
                break;
            }
            default:
                return std::nullopt;
            }
        }
        // The text ended before the closing quote.
        return std::nullopt;
    }

    bool SkipValue(int depth) {
        SkipBlanks();
        if (at_ >= text_.size() || depth > kMaxDepth) {
            return false;
        }
        const char c = text_[at_];
        if (c == '"') {
            return ReadString().has_value();
        }
        if (c == '{') {
            return ReadObject(depth, [&](const std::string&) { return SkipValue(depth + 1); });
        }
        if (c == '[') {
            ++at_;
            if (Take(']')) {
                return true;
            }
            do {
                if (!SkipValue(depth + 1)) {
                    return false;
                }
            } while (Take(','));
            return Take(']');
        }
        // A number or a literal: the bytes up to the next delimiter.
        const std::size_t start = at_;
        // A word runs up to the next delimiter. It must be a literal, or be made only of
        // characters that may appear in a number.
        while (at_ < text_.size() &&
               std::string_view(",}] \t\r\n").find(text_[at_]) == std::string_view::npos) {
            ++at_;
        }
        const std::string_view word = text_.substr(start, at_ - start);
        return word == "true" || word == "false" || word == "null" ||
               (!word.empty() && word.find_first_not_of("0123456789+-.eE") == word.npos);
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace

// Leading blanks are skipped here only to choose the reader; JsonReader skips them again itself.
std::optional<JudgeAnswer> ReadJudgeAnswer(std::string_view page) {
    const std::size_t first = page.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && page[first] == '{') {
        return JsonReader(page).ReadAnswer();
    }
    return ReadNameValueLines(page);
}

} // namespace pv::judge
