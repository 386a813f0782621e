#pragma once

#include <cstdint>

namespace bjl {

/// The launcher's command line was rejected.
inline constexpr std::uint32_t EXIT_USAGE = 2;
/// Creating or configuring the job, or resolving or opening the pipe, failed.
inline constexpr std::uint32_t EXIT_SETUP_FAILED = 0x4A4C0001;
/// Creating the child failed (reported on the pipe), or resuming it failed.
inline constexpr std::uint32_t EXIT_SPAWN_FAILED = 0x4A4C0002;
/// The report could not be written, the watch failed, or the controller
/// closed the pipe; also the exit code given to a child the launcher ends.
inline constexpr std::uint32_t EXIT_CHILD_KILLED = 0x4A4C0003;

}  // namespace bjl
