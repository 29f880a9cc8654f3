#include "runner/event_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#include "common/byte_scan.h"

namespace larkspire::runner {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where a run of characters that a JSON string carries as they are ends.
std::size_t plain_run_end(std::string_view text, std::size_t at) {
    return find_quote_backslash_or_control(text, at, '"');
}

// Appends `text` (valid UTF-8) escaped as nlohmann::json's dump() escapes a string's characters.
void append_json_characters(std::string& out, std::string_view text) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = plain_run_end(text, start);
        out.append(text.data() + start, at - start);
        if (at == text.size()) return;
        const auto byte = static_cast<unsigned char>(text[at]);
        start = at + 1;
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
}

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

// The escape sequences that the writer writes as they are read.
bool is_written_as_read(char escape) {
    switch (escape) {
        case '"':
        case '\\':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            return true;
        default:
            return false;
    }
}

// Whether a decimal fraction without exponent, given its digits before and after the point, is the
// writer's form of its double, which spares reading and writing it (progress fractions are in
// almost every event): fixed notation is the form from 0.0001 to below 1e15, and at most 15
// significant digits without a trailing zero are the shortest, because no two numbers of 15 digits
// or fewer read as the same double.
bool is_written_form(std::string_view integer, std::string_view fraction) {
    if (fraction.back() == '0') return false;
    if (integer != "0") return integer.size() + fraction.size() <= 15;
    const std::size_t zeros = fraction.find_first_not_of('0');
    return zeros <= 3 && fraction.size() - zeros <= 15;
}

// Byte order of two keys. Keys mostly differ in their first bytes, so a loop here beats a call.
bool key_less(std::string_view left, std::string_view right) {
    const std::size_t common = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (left[i] != right[i]) return static_cast<unsigned char>(left[i]) < static_cast<unsigned char>(right[i]);
    }
    return left.size() < right.size();
}

// The writer's form of a double: the shortest digits that read back to the same value (the JSON
// library's own writer is not always the shortest), laid out as that library lays out numbers, so
// that a double looks the same whichever of the two wrote it.
std::string_view double_text(std::array<char, 64>& buffer, double value) {
    char* out = buffer.data();
    if (std::signbit(value)) {
        *out++ = '-';
        value = -value;
    }
    if (value == 0) {
        *out++ = '0';
        *out++ = '.';
        *out++ = '0';
        return {buffer.data(), static_cast<std::size_t>(out - buffer.data())};
    }
    // "d.ddde±xx": the digits without the point, then the exponent of the first one.
    std::array<char, 32> scientific;
    const char* end =
        std::to_chars(scientific.data(), scientific.data() + scientific.size(), value, std::chars_format::scientific)
            .ptr;
    const char* exponent_mark = std::find(static_cast<const char*>(scientific.data()), end, 'e');
    int digits = 0;
    for (const char* c = scientific.data(); c != exponent_mark; ++c) {
        if (*c != '.') out[digits++] = *c;
    }
    int exponent = 0;
    const char* exponent_text = exponent_mark + 1;
    if (*exponent_text == '+') ++exponent_text;
    std::from_chars(exponent_text, end, exponent);
    constexpr int fixed_from = -4;  // as the JSON library: fixed notation from 1e-4 to below 1e15
    constexpr int fixed_below = 15;
    out = nlohmann::detail::dtoa_impl::format_buffer(out, digits, exponent - digits + 1, fixed_from, fixed_below);
    return {buffer.data(), static_cast<std::size_t>(out - buffer.data())};
}

}  // namespace

// One reading of one text. The output is the text itself wherever the text already is in the
// written form: `copied_` marks how far the text has been dealt with, and bytes up to `at_` since
// then go to the output unchanged in one piece, when something must be written differently or at
// the end.
class EventReaderPass {
public:
    EventReaderPass(EventReader& reader, std::string_view text, int max_depth, std::string& out)
        : reader_(reader), text_(text), max_depth_(max_depth), out_(out) {}

    ReadValue read_document() {
        const std::size_t out_start = out_.size();
        const std::size_t members_start = reader_.members_.size();
        bool is_done = false;
        skip_white_space();
        bool valid = value(0, &is_done);
        if (valid) {
            skip_white_space();
            valid = at_ == text_.size();
        }
        reader_.keys_.clear();
        if (!valid) {
            out_.resize(out_start);
            reader_.members_.resize(members_start);
            return ReadValue::Invalid;
        }
        take_unchanged();
        return is_done ? ReadValue::DoneEvent : ReadValue::Value;
    }

private:
    using Member = EventReader::Member;

    bool at_end() const { return at_ >= text_.size(); }
    char peek() const { return text_[at_]; }

    // Moves what lies unchanged between `copied_` and `at_` to the output.
    void take_unchanged() {
        out_.append(text_.data() + copied_, at_ - copied_);
        copied_ = at_;
    }
    // Where the output would stand now.
    std::size_t out_position() const { return out_.size() + (at_ - copied_); }

    // Compact text has no white space: the test is kept small enough to be inlined everywhere.
    void skip_white_space() {
        if (!at_end() && is_white_space(peek())) skip_white_space_run();
    }
    void skip_white_space_run() {
        take_unchanged();
        while (!at_end() && is_white_space(peek())) ++at_;
        copied_ = at_;
    }

    bool literal(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    // `is_done` is asked for at the top level only.
    bool value(int depth, bool* is_done) {
        if (at_end()) return false;
        switch (peek()) {
            case '{':
                return object(depth + 1, is_done);
            case '[':
                return array(depth + 1);
            case '"':
                return string_value();
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                return number();
        }
    }

    bool array(int depth) {
        if (depth > max_depth_) return false;
        ++at_;
        skip_white_space();
        if (!at_end() && peek() == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            skip_white_space();
            if (!value(depth, nullptr)) return false;
            skip_white_space();
            if (at_end()) return false;
            const char next = text_[at_++];
            if (next == ']') return true;
            if (next != ',') return false;
        }
    }

    // What was written for the value read from `text_start` to `at_`, which went to the output
    // from `out_start` on.
    std::string_view written_since(std::size_t text_start, std::size_t out_start) {
        if (copied_ <= text_start) return text_.substr(text_start, at_ - text_start);
        take_unchanged();
        return std::string_view(out_).substr(out_start);
    }

    std::string_view key_of(const Member& member) const {
        return member.key_decoded ? std::string_view(reader_.keys_).substr(member.key_begin, member.key_size)
                                  : text_.substr(member.key_begin, member.key_size);
    }

    // Members are written in the order read, which is already the final order when the keys ascend
    // (the common case); otherwise the object's members are put together again in key order.
    bool object(int depth, bool* is_done) {
        if (depth > max_depth_) return false;
        std::vector<Member>& members = reader_.members_;
        const std::size_t base = members.size();
        const std::size_t object_start = out_position();
        bool in_order = true;
        ++at_;
        skip_white_space();
        if (!at_end() && peek() == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            skip_white_space();
            if (at_end() || peek() != '"') return false;
            Member member{0, 0, false, out_position(), 0};
            if (!key(member)) return false;
            if (members.size() > base && !key_less(key_of(members.back()), key_of(member))) in_order = false;
            skip_white_space();
            if (at_end() || text_[at_++] != ':') return false;
            skip_white_space();
            const std::size_t value_start = at_;
            const std::size_t value_out_start = out_position();
            if (!value(depth, nullptr)) return false;
            member.end = out_position();
            // Of duplicate keys the last counts, here as in the written object.
            if (is_done != nullptr && key_of(member) == "event") {
                *is_done = written_since(value_start, value_out_start) == "\"done\"";
            }
            members.push_back(member);
            skip_white_space();
            if (at_end()) return false;
            const char next = peek();
            if (next == '}') break;
            if (next != ',') return false;
            ++at_;
        }
        if (!in_order) {
            take_unchanged();
            sort_members(object_start, base);
        }
        ++at_;  // the closing brace
        members.resize(base);
        return true;
    }

    // Rewrites the members of the object that begins at `object_start` in the output in key order.
    void sort_members(std::size_t object_start, std::size_t base) {
        const auto first = reader_.members_.begin() + static_cast<std::ptrdiff_t>(base);
        const auto last = reader_.members_.end();
        const auto by_key = [this](const Member& left, const Member& right) {
            return key_less(key_of(left), key_of(right));
        };
        std::stable_sort(first, last, by_key);
        std::string sorted;
        sorted.reserve(out_.size() - object_start);
        sorted += '{';
        for (auto member = first; member != last; ++member) {
            if (member + 1 != last && key_of(*(member + 1)) == key_of(*member)) continue;
            if (sorted.size() > 1) sorted += ',';
            sorted.append(out_, member->begin, member->end - member->begin);
        }
        out_.resize(object_start);
        out_ += sorted;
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

    // A string (at its opening quotation mark), written with the writer's escapes: an escape
    // sequence that the writer writes differently (`\/`, `\u00e4`) is decoded and written anew.
    // With `decoded`, the string's characters are also appended there.
    bool string(std::string* decoded) {
        ++at_;
        for (;;) {
            const std::size_t start = at_;
            at_ = plain_run_end(text_, at_);
            if (decoded != nullptr) decoded->append(text_.data() + start, at_ - start);
            if (at_end()) return false;
            if (peek() == '"') {
                ++at_;
                return true;
            }
            if (peek() != '\\') return false;  // a raw control character
            if (at_ + 1 < text_.size() && is_written_as_read(text_[at_ + 1]) && decoded == nullptr) {
                at_ += 2;
                continue;
            }
            take_unchanged();
            std::string& escaped = reader_.escaped_;
            escaped.clear();
            if (!escape(escaped)) return false;
            if (decoded != nullptr) decoded->append(escaped);
            append_json_characters(out_, escaped);
            copied_ = at_;
        }
    }

    bool string_value() { return string(nullptr); }

    // A key: its characters are compared as they stand in the text unless it holds escape
    // sequences, which are decoded for the comparison.
    bool key(Member& member) {
        const std::size_t start = at_;
        const std::size_t run_end = plain_run_end(text_, at_ + 1);
        if (run_end < text_.size() && text_[run_end] == '"') {
            member.key_begin = start + 1;
            member.key_size = run_end - start - 1;
            at_ = run_end + 1;
            return true;
        }
        member.key_decoded = true;
        member.key_begin = reader_.keys_.size();
        if (!string(&reader_.keys_)) return false;
        member.key_size = reader_.keys_.size() - member.key_begin;
        return true;
    }

    // Writes `written` in place of the text from `start` to `at_`.
    void replace_read_text(std::size_t start, std::string_view written) {
        const std::size_t end = at_;
        at_ = start;
        take_unchanged();
        out_.append(written);
        at_ = copied_ = end;
    }

    // Integers that fit in 64 bits (signed when negative, unsigned otherwise) stay exact; every
    // other number is a double.
    bool number() {
        const std::size_t start = at_;
        if (!at_end() && peek() == '-') ++at_;
        if (at_end()) return false;
        const std::size_t integer_start = at_;
        if (peek() == '0') {
            ++at_;
        } else if (peek() >= '1' && peek() <= '9') {
            while (!at_end() && is_digit(peek())) ++at_;
        } else {
            return false;
        }
        const std::size_t integer_end = at_;
        std::size_t fraction_begin = at_;
        bool integral = true;
        if (!at_end() && peek() == '.') {
            integral = false;
            ++at_;
            fraction_begin = at_;
            if (at_end() || !is_digit(peek())) return false;
            while (!at_end() && is_digit(peek())) ++at_;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            integral = false;
            fraction_begin = integer_end;  // not a plain decimal fraction
            ++at_;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++at_;
            if (at_end() || !is_digit(peek())) return false;
            while (!at_end() && is_digit(peek())) ++at_;
        }
        const std::string_view literal_text = text_.substr(start, at_ - start);
        const char* first = literal_text.data();
        const char* last = first + literal_text.size();
        if (integral) {
            // Without leading zeros, an integer that fits is written as it is read; "-0" is 0.
            if (literal_text.front() == '-') {
                std::int64_t value = 0;
                if (std::from_chars(first, last, value).ec == std::errc{}) {
                    if (value == 0) replace_read_text(start, "0");
                    return true;
                }
            } else {
                std::uint64_t value = 0;
                if (std::from_chars(first, last, value).ec == std::errc{}) return true;
            }
        }
        if (fraction_begin != integer_end && is_written_form(text_.substr(integer_start, integer_end - integer_start),
                                                             text_.substr(fraction_begin, at_ - fraction_begin))) {
            return true;
        }
        double value = 0;
        const auto [parsed_end, error] = std::from_chars(first, last, value);
        if (error == std::errc::result_out_of_range) {
            // Overflow is refused and underflow rounds to zero or a subnormal; the JSON reader knows
            // which, and this is rare enough to ask it.
            const nlohmann::json parsed = nlohmann::json::parse(literal_text, nullptr, /*allow_exceptions=*/false);
            if (!parsed.is_number_float()) return false;
            value = parsed.get<double>();
        } else if (error != std::errc{} || parsed_end != last || !std::isfinite(value)) {
            return false;
        }
        std::array<char, 64> buffer;
        const std::string_view written = double_text(buffer, value);
        if (written != literal_text) replace_read_text(start, written);
        return true;
    }

    EventReader& reader_;
    std::string_view text_;
    int max_depth_;
    std::string& out_;
    std::size_t at_ = 0;
    std::size_t copied_ = 0;
};

ReadValue EventReader::append_compact(std::string_view text, int max_depth, std::string& out) {
    return EventReaderPass(*this, text, max_depth, out).read_document();
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    append_json_characters(out, text);
    out += '"';
}

std::optional<EventText> read_event_text(std::string_view text, int max_depth) {
    EventReader reader;
    EventText result;
    const ReadValue read = reader.append_compact(text, max_depth, result.compact);
    if (read == ReadValue::Invalid) return std::nullopt;
    result.is_done = read == ReadValue::DoneEvent;
    return result;
}

}  // namespace larkspire::runner
