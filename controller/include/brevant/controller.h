#pragma once

// The controlling side of brevant-job-launcher's contract: start a program
// through the launcher, learn from its report line whether the child runs,
// end the child's whole process tree by closing the pipe, and read the
// launcher's exit status as a typed outcome.
//
// The parsing and classification below are plain functions that build on
// any system; launch() and RunningChild exist on Windows only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brevant {

/// The one line the launcher writes on the control pipe.
struct Report {
    enum class Form { Ok, Degraded, SpawnFailed };
    Form form = Form::Ok;
    /// Degraded: why the job refused the child; SpawnFailed: why no child.
    std::int32_t error_code = 0;
    /// Ok and Degraded: the child's process id.
    std::uint32_t pid = 0;

    friend bool operator==(const Report&, const Report&) = default;
};

/// A line that is not one of the three report forms, exactly.
struct ProtocolError {
    std::string reason;
};

/// The longest report line, line feed included.
inline constexpr std::size_t MAX_REPORT_LINE = 32;

/// Parses one report line, its line feed included. Anything but the exact
/// forms is a ProtocolError: a missing or extra line feed, a line longer
/// than MAX_REPORT_LINE, signs or leading zeros where none belong, numbers
/// out of range, other spacing or trailing bytes.
std::variant<Report, ProtocolError> parse_report_line(std::string_view line);

/// How a launch ended, as the launcher's status and report line tell it.
enum class EndKind {
    ChildExited,        // the child exited by itself with `exit_code`
    KilledOnRequest,    // the controller closed the pipe (or the watch failed) and the tree was ended
    SpawnFailed,        // no child was created; `error_code` says why
    ResumeFailed,       // the child was created and reported, but could not be resumed and never ran
    SetupFailed,        // the launcher could not make its job or open the pipe; see `stderr_text`
    UsageRejected,      // the launcher rejected its command line; see `stderr_text`
    LauncherCrashed,    // 0xC0000409: the launcher stopped at once (it could not write a diagnostic)
    LauncherStackOverflow,  // 0xC00000FD before any report
    ReportNotDelivered, // the launcher ended the child because its report could not be written whole
    Unexpected,         // a status that does not fit what was seen on the pipe
};

struct LaunchEnd {
    EndKind kind = EndKind::Unexpected;
    /// The launcher's exit status, always.
    std::uint32_t status = 0;
    /// ChildExited: the child's exit code (the status itself).
    std::uint32_t exit_code = 0;
    /// SpawnFailed: the Windows error of the failed step.
    std::int32_t error_code = 0;
    /// What the launcher (and the child, if it wrote any) left on the
    /// standard error the library gave it; empty when the caller supplied
    /// its own standard error.
    std::string stderr_text;
};

/// Reads the launcher's status in the light of what the pipe showed:
/// `report` is the parsed line, or nothing when the launcher never connected
/// or closed the pipe without a whole line.
///
/// Caveat: a child may itself exit with 2, 0x4A4C0001..3, 0xC0000409 or
/// 0xC00000FD. After an Ok or Degraded report, 0x4A4C0002 and 0x4A4C0003
/// are read as the launcher's own outcomes, every other value as the child's
/// exit code; the status alone cannot tell them apart.
LaunchEnd classify_end(const std::optional<Report>& report, std::uint32_t status);

/// A failure of the controller itself: what it was doing and the Windows
/// error code it got.
struct Error {
    std::string what;
    std::uint32_t code = 0;
};

/// The launcher's command line: the launcher path, --control, the pipe
/// name, --verbatim when asked, --, then the command, each quoted so that
/// the launcher's splitting gives back exactly these elements. Gives nothing
/// when the launcher path holds a double quote (no such file can exist), the
/// pipe name is not one the launcher accepts, or the command is empty or
/// starts with an empty program.
std::optional<std::u16string> launcher_command_line(std::u16string_view launcher_path,
                                                    std::u16string_view pipe_name, bool verbatim,
                                                    const std::vector<std::u16string>& command);

#ifdef _WIN32

/// What to start, and how.
struct LaunchRequest {
    /// Full path of brevant-job-launcher.exe.
    std::wstring launcher_path;
    /// The program, then its arguments.
    std::vector<std::u16string> command;
    bool verbatim = false;
    /// The pipe's name after \\.\pipe\; empty: a fresh unique name.
    std::wstring pipe_name;
    /// Standard handles for the launcher (and so the child); null: the
    /// controller's own input and output, and a private file for standard
    /// error whose text LaunchEnd::stderr_text then holds.
    void* std_input = nullptr;
    void* std_output = nullptr;
    void* std_error = nullptr;
};

/// A child running under the launcher. Destroying it ends the tree and
/// waits for the launcher.
class RunningChild {
public:
    RunningChild(RunningChild&& other) noexcept;
    RunningChild& operator=(RunningChild&& other) noexcept;
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;
    ~RunningChild();

    /// The report the launcher sent (Ok or Degraded).
    const Report& report() const { return report_; }
    std::uint32_t pid() const { return report_.pid; }
    /// The report line exactly as it arrived, line feed included.
    const std::string& report_line() const { return report_line_; }
    /// Asks for the tree to end: closes the controller's end of the pipe.
    void end_tree();
    /// Waits for the launcher to exit and says how the launch ended.
    std::variant<LaunchEnd, Error> wait();

private:
    friend struct Launcher;
    RunningChild() = default;
    void release();

    Report report_;
    std::string report_line_;
    void* pipe_ = nullptr;
    void* launcher_process_ = nullptr;
    void* stderr_file_ = nullptr;
};

/// Creates the pipe (first instance, one instance, local clients only,
/// access for the current user only), starts the launcher, waits for it to
/// connect while watching it, and reads the report line. Gives a running
/// child; or how the launch ended when no child runs (usage, set-up or spawn
/// failure); or the controller's own error. No handle is left open on any
/// path but the running child's.
std::variant<RunningChild, LaunchEnd, Error> launch(const LaunchRequest& request);

#endif

}  // namespace brevant
