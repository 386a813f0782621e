// A strict reader of the launcher's report line: the launcher writes exactly
// one of three forms, so anything else means the peer is not the launcher
// (or something went wrong in between), and is never guessed at.

#include <brevant/controller.h>

namespace brevant {

namespace {

/// Unsigned decimal with no sign and no leading zero, at most `max`.
std::optional<std::uint64_t> read_unsigned(std::string_view& text, std::uint64_t max) {
    // Checks against max after each digit, so value is at most 0xFFFFFFFF before it is multiplied
    // and can never overflow 64 bits. With max 4294967295, "4294967296" fails at its tenth digit.
    std::size_t n = 0;
    std::uint64_t value = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(text[n] - '0');
        if (value > max) return std::nullopt;
        ++n;
    }
    // Rejects input with no digits and leading zeros such as "07", while a lone "0" passes. text
    // is consumed only on success.
    if (n == 0 || (n > 1 && text[0] == '0')) return std::nullopt;
    text.remove_prefix(n);
    return value;
}

std::optional<std::uint32_t> read_pid(std::string_view& text) {
    auto value = read_unsigned(text, 0xFFFFFFFFu);
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

/// Signed 32-bit decimal: a hyphen-minus only for negative values.
std::optional<std::int32_t> read_error_code(std::string_view& text) {
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    // The negative bound is 2^31, so "-2147483648" is accepted. "-0" is rejected so that each
    // value has a single spelling.
    auto magnitude = read_unsigned(text, negative ? 0x80000000u : 0x7FFFFFFFu);
    if (!magnitude || (negative && *magnitude == 0)) return std::nullopt;
    // Widened to 64 bits first, because negating 2147483648 as a 32-bit value would overflow.
    const std::int64_t value = negative ? -static_cast<std::int64_t>(*magnitude)
                                        : static_cast<std::int64_t>(*magnitude);
    return static_cast<std::int32_t>(value);
}

bool take(std::string_view& text, std::string_view word) {
    if (text.substr(0, word.size()) != word) return false;
    text.remove_prefix(word.size());
    return true;
}

// Shows at most MAX_REPORT_LINE + 1 bytes, with a line feed as \n and control or non-ASCII bytes
// as ?, so the message stays one printable line.
ProtocolError malformed(std::string_view line) {
    std::string shown;
    for (char c : line.substr(0, MAX_REPORT_LINE + 1)) {
        if (c == '\n') shown += "\\n";
        else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            shown += '?';
        else shown += c;
    }
    return ProtocolError{"not a report line: \"" + shown + "\""};
}

}  // namespace

// Accepts only "ok PID\n", "degraded CODE PID\n" or "spawn-failed CODE\n" with single spaces. Any
// extra byte, such as a trailing space or a carriage return, makes the line malformed.
std::variant<Report, ProtocolError> parse_report_line(std::string_view line) {
    // The limit counts the line feed.
    if (line.size() > MAX_REPORT_LINE) {
        return ProtocolError{"report line longer than " + std::to_string(MAX_REPORT_LINE) +
                             " bytes"};
    }
    if (line.empty() || line.back() != '\n') {
        return ProtocolError{"report line without its line feed"};
    }
    // Strips the line feed; every form must then consume rest exactly.
    std::string_view rest = line.substr(0, line.size() - 1);
    Report report;
    if (take(rest, "ok ")) {
        const auto pid = read_pid(rest);
        if (!pid || !rest.empty()) return malformed(line);
        report.form = Report::Form::Ok;
        report.pid = *pid;
    } else if (take(rest, "degraded ")) {
        const auto code = read_error_code(rest);
        if (!code || !take(rest, " ")) return malformed(line);
        const auto pid = read_pid(rest);
        if (!pid || !rest.empty()) return malformed(line);
        report.form = Report::Form::Degraded;
        report.error_code = *code;
        report.pid = *pid;
    } else if (take(rest, "spawn-failed ")) {
        const auto code = read_error_code(rest);
        if (!code || !rest.empty()) return malformed(line);
        report.form = Report::Form::SpawnFailed;
        report.error_code = *code;
    } else {
        return malformed(line);
    }
    return report;
}

}  // namespace brevant
