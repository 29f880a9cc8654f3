#include "runner/event_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

namespace larkspire::runner {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

void append_utf8(std::string& out, std::uint32_t code_point) {
    const auto byte = [](std::uint32_t bits) { return static_cast<char>(bits); };
    if (code_point < 0x80) {
        out += byte(code_point);
    } else if (code_point < 0x800) {
        out += byte(0xC0 | (code_point >> 6));
        out += byte(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += byte(0xE0 | (code_point >> 12));
        out += byte(0x80 | ((code_point >> 6) & 0x3F));
        out += byte(0x80 | (code_point & 0x3F));
    } else {
        out += byte(0xF0 | (code_point >> 18));
        out += byte(0x80 | ((code_point >> 12) & 0x3F));
        out += byte(0x80 | ((code_point >> 6) & 0x3F));
        out += byte(0x80 | (code_point & 0x3F));
    }
}

// The writer's form of a double: the same routine nlohmann::json's dump() uses, so the text is the
// one the page would get from the JSON library.
void append_double(std::string& out, double value) {
    std::array<char, 64> buffer;
    char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

// One member of an object being read: its decoded key and where `"key":value` stands in the output.
struct Member {
    std::string key;
    std::size_t begin;
    std::size_t end;
};

class Reader {
public:
    Reader(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth) {}

    std::optional<EventText> read_document() {
        EventText result;
        result.compact.reserve(text_.size());
        skip_white_space();
        if (!value(result.compact, 0, &result.is_done)) return std::nullopt;
        skip_white_space();
        if (at_ != text_.size()) return std::nullopt;
        return result;
    }

private:
    bool at_end() const { return at_ >= text_.size(); }
    char peek() const { return text_[at_]; }

    void skip_white_space() {
        while (!at_end() && is_white_space(peek())) ++at_;
    }

    bool literal(std::string& out, std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        out += word;
        return true;
    }

    // `is_done` is asked for at the top level only.
    bool value(std::string& out, int depth, bool* is_done) {
        if (at_end()) return false;
        switch (peek()) {
            case '{':
                return object(out, depth + 1, is_done);
            case '[':
                return array(out, depth + 1);
            case '"':
                return string_value(out);
            case 't':
                return literal(out, "true");
            case 'f':
                return literal(out, "false");
            case 'n':
                return literal(out, "null");
            default:
                return number(out);
        }
    }

    bool array(std::string& out, int depth) {
        if (depth > max_depth_) return false;
        ++at_;
        out += '[';
        skip_white_space();
        if (!at_end() && peek() == ']') {
            ++at_;
            out += ']';
            return true;
        }
        for (;;) {
            skip_white_space();
            if (!value(out, depth, nullptr)) return false;
            skip_white_space();
            if (at_end()) return false;
            const char next = text_[at_++];
            if (next == ']') break;
            if (next != ',') return false;
            out += ',';
        }
        out += ']';
        return true;
    }

    // Members are written in the order read, which is already the final order when the keys ascend
    // (the common case); otherwise the object's text is put together again in key order.
    bool object(std::string& out, int depth, bool* is_done) {
        if (depth > max_depth_) return false;
        ++at_;
        const std::size_t base = members_.size();
        const std::size_t object_start = out.size();
        out += '{';
        skip_white_space();
        if (!at_end() && peek() == '}') {
            ++at_;
        } else {
            for (;;) {
                skip_white_space();
                if (at_end() || peek() != '"') return false;
                if (members_.size() > base) out += ',';
                Member member{{}, out.size(), 0};
                if (!string(member.key)) return false;
                append_json_string(out, member.key);
                skip_white_space();
                if (at_end() || text_[at_++] != ':') return false;
                out += ':';
                skip_white_space();
                const std::size_t value_begin = out.size();
                if (!value(out, depth, nullptr)) return false;
                member.end = out.size();
                // Of duplicate keys the last counts, here as in the written object.
                if (is_done != nullptr && member.key == "event") {
                    *is_done = std::string_view(out).substr(value_begin) == "\"done\"";
                }
                members_.push_back(std::move(member));
                skip_white_space();
                if (at_end()) return false;
                const char next = text_[at_++];
                if (next == '}') break;
                if (next != ',') return false;
            }
        }
        const auto first = members_.begin() + static_cast<std::ptrdiff_t>(base);
        const auto last = members_.end();
        const auto out_of_order = [](const Member& left, const Member& right) { return !(left.key < right.key); };
        if (std::adjacent_find(first, last, out_of_order) != last) {
            std::stable_sort(first, last, [](const Member& left, const Member& right) { return left.key < right.key; });
            std::string sorted;
            sorted.reserve(out.size() - object_start);
            sorted += '{';
            for (auto member = first; member != last; ++member) {
                if (member + 1 != last && (member + 1)->key == member->key) continue;
                if (sorted.size() > 1) sorted += ',';
                sorted.append(out, member->begin, member->end - member->begin);
            }
            out.resize(object_start);
            out += sorted;
        }
        out += '}';
        members_.resize(base);
        return true;
    }

    bool hex4(std::uint32_t& unit) {
        if (text_.size() - at_ < 4) return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            unit <<= 4;
            if (c >= '0' && c <= '9') {
                unit |= static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                unit |= static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                unit |= static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }

    // Reads one escape sequence (at the backslash) and appends what it stands for as UTF-8.
    bool escape(std::string& decoded) {
        ++at_;
        if (at_end()) return false;
        switch (text_[at_++]) {
            case '"':
                decoded += '"';
                return true;
            case '\\':
                decoded += '\\';
                return true;
            case '/':
                decoded += '/';
                return true;
            case 'b':
                decoded += '\b';
                return true;
            case 'f':
                decoded += '\f';
                return true;
            case 'n':
                decoded += '\n';
                return true;
            case 'r':
                decoded += '\r';
                return true;
            case 't':
                decoded += '\t';
                return true;
            case 'u':
                break;
            default:
                return false;
        }
        std::uint32_t unit = 0;
        if (!hex4(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low surrogate alone
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low = 0;
            if (text_.substr(at_, 2) != "\\u") return false;
            at_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(decoded, unit);
        return true;
    }

    // Calls `on_run` for each run of plain characters and `on_escape` for each escape sequence of a
    // string (at its opening quotation mark); false when the string is not valid.
    template <class OnRun, class OnEscape>
    bool scan_string(OnRun&& on_run, OnEscape&& on_escape) {
        ++at_;
        for (;;) {
            const std::size_t start = at_;
            while (!at_end() && peek() != '"' && peek() != '\\' && static_cast<unsigned char>(peek()) >= 0x20) ++at_;
            on_run(text_.substr(start, at_ - start));
            if (at_end()) return false;
            if (peek() == '"') {
                ++at_;
                return true;
            }
            if (peek() != '\\' || !on_escape()) return false;  // a raw control character, a bad escape
        }
    }

    bool string(std::string& decoded) {
        return scan_string([&](std::string_view run) { decoded.append(run); }, [&] { return escape(decoded); });
    }

    // Copies a string to `out` in the writer's escaping, decoding only its escape sequences.
    bool string_value(std::string& out) {
        out += '"';
        const bool valid = scan_string([&](std::string_view run) { out.append(run); },
                                       [&] {
                                           escaped_.clear();
                                           if (!escape(escaped_)) return false;
                                           append_escaped(out, escaped_);
                                           return true;
                                       });
        out += '"';
        return valid;
    }

    // Integers that fit in 64 bits (signed when negative, unsigned otherwise) stay exact; every
    // other number is a double.
    bool number(std::string& out) {
        const std::size_t start = at_;
        if (!at_end() && peek() == '-') ++at_;
        if (at_end()) return false;
        if (peek() == '0') {
            ++at_;
        } else if (peek() >= '1' && peek() <= '9') {
            while (!at_end() && is_digit(peek())) ++at_;
        } else {
            return false;
        }
        bool integral = true;
        if (!at_end() && peek() == '.') {
            integral = false;
            ++at_;
            if (at_end() || !is_digit(peek())) return false;
            while (!at_end() && is_digit(peek())) ++at_;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            integral = false;
            ++at_;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++at_;
            if (at_end() || !is_digit(peek())) return false;
            while (!at_end() && is_digit(peek())) ++at_;
        }
        const std::string_view literal_text = text_.substr(start, at_ - start);
        const char* first = literal_text.data();
        const char* last = first + literal_text.size();
        if (integral) {
            std::array<char, 24> digits;
            if (literal_text.front() == '-') {
                std::int64_t value = 0;
                if (std::from_chars(first, last, value).ec == std::errc{}) {
                    out.append(digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr);
                    return true;
                }
            } else {
                std::uint64_t value = 0;
                if (std::from_chars(first, last, value).ec == std::errc{}) {
                    out.append(digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr);
                    return true;
                }
            }
        }
        double value = 0;
        const auto [end, error] = std::from_chars(first, last, value);
        if (error == std::errc::result_out_of_range) {
            // Overflow is refused and underflow rounds to zero or a subnormal; the JSON reader knows
            // which, and this is rare enough to ask it.
            const nlohmann::json parsed = nlohmann::json::parse(literal_text, nullptr, /*allow_exceptions=*/false);
            if (!parsed.is_number_float()) return false;
            append_double(out, parsed.get<double>());
            return true;
        }
        if (error != std::errc{} || end != last || !std::isfinite(value)) return false;
        append_double(out, value);
        return true;
    }

    static void append_escaped(std::string& out, std::string_view text) {
        std::string quoted;
        append_json_string(quoted, text);
        out.append(quoted, 1, quoted.size() - 2);
    }

    std::string_view text_;
    int max_depth_;
    std::size_t at_ = 0;
    std::vector<Member> members_;  // a stack: the members of every object being read
    std::string escaped_;
};

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        out.append(text.substr(start, i - start));
        start = i + 1;
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += hex_digits[byte >> 4];
                out += hex_digits[byte & 0x0F];
        }
    }
    out.append(text.substr(start));
    out += '"';
}

std::optional<EventText> read_event_text(std::string_view text, int max_depth) {
    return Reader(text, max_depth).read_document();
}

}  // namespace larkspire::runner
