#include "runtime/thread_name.h"

#include <atomic>

namespace bjl {

namespace {

// 0 is never a thread id on Windows, so it stands for "not recorded yet".
std::atomic<std::uint32_t> main_thread_id{0};

}  // namespace

void record_main_thread(std::uint32_t thread_id) { main_thread_id.store(thread_id); }

std::string_view thread_name(std::uint32_t thread_id) {
    const std::uint32_t main_id = main_thread_id.load();
    return main_id == 0 || main_id == thread_id ? "main" : "<unnamed>";
}

}  // namespace bjl
