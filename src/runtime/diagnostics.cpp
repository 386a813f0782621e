#include "runtime/diagnostics.h"

#include <mutex>
#include <optional>
#include <string>

#include "runtime/code_location.h"
#include "runtime/fatal_stop.h"
#include "runtime/stderr_writer.h"

namespace bjl {

namespace {

constexpr std::string_view PLACEHOLDER = "{}";

/// Held from a line's first piece to its last so that lines never interleave
/// piece by piece. Re-entrant, so that a thread holding it may report again.
std::recursive_mutex& stderr_lock() {
    static std::recursive_mutex lock;
    return lock;
}

/// Writes the pieces of one line until the first that fails, and remembers
/// that failure and where the write was issued.
class LineWriter {
public:
    explicit LineWriter(Platform& platform) : platform_(platform) {}

    bool operator()(std::string_view piece) {
        if (failure_) return false;
        const Status status = write_stderr(platform_, piece);
        if (status.ok()) return true;
        failure_ = status.error();
        failed_at_ = CodeLocation::current();
        return false;
    }

    const std::optional<IoError>& failure() const { return failure_; }
    const CodeLocation& failed_at() const { return failed_at_; }

private:
    Platform& platform_;
    std::optional<IoError> failure_;
    CodeLocation failed_at_;
};

template <typename WriteArgument>
void report_line(Platform& platform, std::string_view template_text,
                 WriteArgument&& write_argument) {
    const std::size_t at = template_text.find(PLACEHOLDER);
    const std::string_view before = template_text.substr(0, at);
    const std::string_view after =
        at == std::string_view::npos ? std::string_view() : template_text.substr(at + 2);

    std::unique_lock lock(stderr_lock());
    LineWriter write(platform);
    if (write(before)) {
        write_argument(write);
        write(after);
    }
    lock.unlock();

    if (const auto& failure = write.failure()) {
        std::string message = "failed printing to stderr: ";
        message += display_text_string(platform, *failure);
        fatal_stop(platform, message, write.failed_at());
    }
}

}  // namespace

void report_diagnostic(Platform& platform, std::string_view template_text,
                       std::string_view argument) {
    report_line(platform, template_text, [argument](LineWriter& write) { write(argument); });
}

void report_diagnostic(Platform& platform, std::string_view template_text,
                       const IoError& error) {
    report_line(platform, template_text,
                [&platform, &error](LineWriter& write) { display_text(platform, error, write); });
}

}  // namespace bjl
