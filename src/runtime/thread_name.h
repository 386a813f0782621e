#pragma once

#include <cstdint>
#include <string_view>

namespace bjl {

/// Remembers which thread is the main thread; done once at start-up.
void record_main_thread(std::uint32_t thread_id);

/// The name reports give a thread: "main" for the main thread (and for any
/// thread before the main one was recorded), "<unnamed>" for another.
std::string_view thread_name(std::uint32_t thread_id);

}  // namespace bjl
