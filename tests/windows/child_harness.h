#pragma once

// What the Windows tests of the child resources and the control pipe share:
// finding the helper programs, a scratch folder, files the children leave
// behind, and standard handles that are files rather than the test
// runner's pipes (a Wine child must never hold one of those).

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "launcher/child_attribute_list.h"
#include "launcher/child_process.h"
#include "launcher/inherited_std_handles.h"
#include "platform/win32_platform.h"

namespace bjl::test {

inline std::wstring program_dir() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring self(path, length);
    return self.substr(0, self.find_last_of(L"\\/"));
}

inline std::wstring sleeper_child() { return program_dir() + L"\\sleeper_child.exe"; }

/// A number no other call in this process gives, for unique names.
inline std::wstring unique_suffix() {
    static unsigned counter = 0;
    return std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
}

inline std::u16string to_u16(const std::wstring& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.data()), text.size());
}

/// A child command line: every argument in quotes, ending in one NUL unit.
inline std::u16string command_line(std::initializer_list<std::wstring> args) {
    std::wstring line;
    for (const auto& arg : args) line += (line.empty() ? L"\"" : L" \"") + arg + L"\"";
    return to_u16(line) + u'\0';
}

inline std::wstring decimal(HANDLE handle) {
    return std::to_wstring(reinterpret_cast<std::uintptr_t>(handle));
}

/// The whole content of a file, or nothing when it cannot be opened.
inline std::optional<std::string> read_file(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string content;
    char buffer[256];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        content.append(buffer, read);
    }
    CloseHandle(file);
    return content;
}

/// Polls for a file a child writes (children write under another name and
/// rename, so a file that exists is whole).
inline std::optional<std::string> wait_for_file(const std::wstring& path,
                                                ULONGLONG timeout_ms = 10000) {
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        if (auto content = read_file(path)) return content;
        if (GetTickCount64() > deadline) return std::nullopt;
        Sleep(10);
    }
}

inline bool file_exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

/// A fresh folder under the temporary folder, emptied and removed at the end.
class TempDir {
public:
    TempDir() {
        wchar_t base[MAX_PATH];
        const DWORD length = GetTempPathW(MAX_PATH, base);
        path_ = std::wstring(base, length) + L"bjl-" + unique_suffix();
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((path_ + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                DeleteFileW(file(found.cFileName).c_str());
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(path_.c_str());
    }

    std::wstring file(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

/// Starts `command` suspended the way the launcher does (inheritable
/// standard duplicates, the handle list, create_child), then releases what
/// only the creation needed.
inline Result<ChildProcess> start_suspended(Platform& platform, std::u16string command) {
    auto handles = duplicate_std_handles(platform);
    if (!handles.ok()) return handles.error();
    auto list = build_attribute_list(platform, handles.value());
    if (!list.ok()) return list.error();
    return create_child(platform, command, handles.value(), list.value());
}

/// Gives each test a scratch folder and makes the launcher's standard
/// handles files of it: input holds "from-stdin"; output and error are one
/// and the same handle to output.txt.
class ChildTest : public ::testing::Test {
protected:
    void SetUp() override {
        input_ = CreateFileW(dir_.file(L"stdin.txt").c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        output_ = CreateFileW(dir_.file(L"output.txt").c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, input_);
        ASSERT_NE(INVALID_HANDLE_VALUE, output_);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(input_, "from-stdin", 10, &written, nullptr));
        SetFilePointer(input_, 0, nullptr, FILE_BEGIN);

        for (int i = 0; i < 3; ++i) saved_[i] = GetStdHandle(WHICH[i]);
        SetStdHandle(STD_INPUT_HANDLE, input_);
        SetStdHandle(STD_OUTPUT_HANDLE, output_);
        SetStdHandle(STD_ERROR_HANDLE, output_);
    }

    void TearDown() override {
        for (int i = 0; i < 3; ++i) SetStdHandle(WHICH[i], saved_[i]);
        if (input_ != INVALID_HANDLE_VALUE) CloseHandle(input_);
        if (output_ != INVALID_HANDLE_VALUE) CloseHandle(output_);
    }

    static constexpr DWORD WHICH[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

    Platform& platform_ = win32_platform();
    TempDir dir_;
    HANDLE input_ = INVALID_HANDLE_VALUE;
    HANDLE output_ = INVALID_HANDLE_VALUE;
    HANDLE saved_[3] = {};
};

inline HANDLE raw(Handle handle) {
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle));
}

}  // namespace bjl::test
