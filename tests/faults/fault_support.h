// What the fault tests share: the two built programs, their arguments, and
// the console's last line and the files a run leaves.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

/// One program as the fault tests run it.
struct Program {
    const char* name;
    std::string path;
    std::vector<std::string> options; // after the two file names
    std::int32_t rate;                // a source rate the program accepts
};

inline std::vector<Program> programs() {
    return {{"ratemill", RATEMILL_PATH, {"q"}, 48000}, {"tiltback", TILTBACK_PATH, {}, 44100}};
}

/// The built program named "ratemill" or "tiltback".
inline std::string program_path(const std::string& name) {
    return name == "ratemill" ? RATEMILL_PATH : TILTBACK_PATH;
}

/// The two file names, then the program's options.
inline std::vector<std::string> arguments(const Program& program, const std::string& source,
                                          const std::string& destination) {
    std::vector<std::string> all = {source, destination};
    all.insert(all.end(), program.options.begin(), program.options.end());
    return all;
}

/// The last console line with its line end, after the progress texts that a
/// carriage return ends; output that does not end a line is marked as such.
inline std::string last_line(const std::string& output) {
    if (output.empty() || output.back() != '\n') {
        return "<no line end> " + output.substr(output.size() > 80 ? output.size() - 80 : 0);
    }
    const std::size_t start = output.find_last_of("\n\r", output.size() < 2 ? 0 : output.size() - 2);
    return output.substr(start == std::string::npos ? 0 : start + 1);
}

/// The names in `folder`, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

/// How many files `folder` holds.
inline std::size_t files_in(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

/// A file's bytes as text.
inline std::string read_text(const std::filesystem::path& path) {
    const Bytes bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}
