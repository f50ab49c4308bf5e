// The thread settings the fault tables run at. A table's body takes a
// TableRuns: at one thread it runs both programs as the table always has; at a
// thread setting it runs only that setting's program, and every run twice:
// first with the setting's one-thread options, then, in the folder as it was
// before, with its threaded ones. The two runs must end alike: the same
// status, standard output and standard error, and the same files left in the
// folder, byte for byte. The table's own checks then apply to the threaded run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sched.h>

#include "fault_support.h"
#include "test_support.h"

struct ThreadSetting {
    const char* name;                    // as the test's name shows it
    const char* program;                 // "ratemill" or "tiltback"; null: both, on one thread
    std::vector<std::string> threaded;   // options a threaded run adds after the case's own
    std::vector<std::string> one_thread; // the same run on one thread, which the threaded one must match
};

inline const ThreadSetting one_thread_setting{"one_thread", nullptr, {}, {}};

/// ratemill with three workers and with one per core, tiltback's exact
/// filter on four threads.
inline std::vector<ThreadSetting> thread_settings() {
    return {{"ratemill_j3", "ratemill", {"j3"}, {}},
            {"ratemill_j0", "ratemill", {"j0"}, {}},
            {"tiltback_exact_jobs4", "tiltback", {"--exact", "--jobs=4"}, {"--exact"}}};
}

/// The settings of one program.
inline std::vector<ThreadSetting> thread_settings_of(const std::string& program) {
    std::vector<ThreadSetting> settings;
    for (const ThreadSetting& setting : thread_settings()) {
        if (program == setting.program) {
            settings.push_back(setting);
        }
    }
    return settings;
}

/// The setting's name, which ctest shows in place of the instance's index.
inline void PrintTo(const ThreadSetting& setting, std::ostream* out) {
    *out << setting.name;
}

/// The worker threads a run at `setting` starts: j0 takes one per core this
/// process may use, as the programs count them.
inline int threads_of(const ThreadSetting& setting) {
    for (const std::string& option : setting.threaded) {
        if (option == "j0" || option == "--jobs=0") {
            cpu_set_t set;
            CPU_ZERO(&set);
            return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0 ? CPU_COUNT(&set) : 1;
        }
        if (option.starts_with("--jobs=")) {
            return std::stoi(option.substr(7));
        }
        if (option.starts_with("j")) {
            return std::stoi(option.substr(1));
        }
    }
    return 1;
}

/// Source frames a run on `threads` threads may have read before its
/// destination has taken more than its first bytes, with room to spare: for
/// ratemill the super-periods in flight (eight a worker, at least two, at most
/// 128 unless the workers are more), a write of up to sixteen, 32 runs to
/// spare and those that a pipe and the standard library's
/// buffer hold, each at most 32768 frames that reach fewer than 36000 source
/// frames; for tiltback fewer, a batch of 32768 frames a thread. A source
/// longer than this keeps the workers waiting for the writer.
inline std::int64_t frames_in_flight_at_most(int threads) {
    const int slots = std::max(2 * threads, std::min(8 * threads, 128));
    return static_cast<std::int64_t>(slots + 52) * 36000;
}

/// Every regular file directly in `folder`, by name (hidden ones included).
inline std::map<std::string, Bytes> files_of(const std::filesystem::path& folder) {
    std::map<std::string, Bytes> files;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            files[entry.path().filename().string()] = read_file(entry.path());
        }
    }
    return files;
}

/// Puts the regular files of `folder` back to `files`: removes the others,
/// rewrites these. Folders, links and FIFOs stay as they are.
inline void restore_files(const std::filesystem::path& folder, const std::map<std::string, Bytes>& files) {
    for (const auto& [name, bytes] : files_of(folder)) {
        if (files.count(name) == 0) {
            std::filesystem::remove(folder / name);
        }
    }
    for (const auto& [name, bytes] : files) {
        write_file(folder / name, bytes);
    }
}

struct TableRuns {
    ThreadSetting setting = one_thread_setting;

    bool threaded() const { return setting.program != nullptr; }

    /// The programs the table runs: both on one thread, else the setting's.
    std::vector<Program> programs() const {
        std::vector<Program> chosen;
        for (const Program& program : ::programs()) {
            if (includes(program.name)) {
                chosen.push_back(program);
            }
        }
        return chosen;
    }

    /// Whether the table runs `program`.
    bool includes(const std::string& program) const { return !threaded() || program == setting.program; }

    /// The options a run of the table adds after its own, as words for a
    /// shell command (each with a space in front): none on one thread.
    std::string extra_words() const {
        std::string words;
        for (const std::string& option : setting.threaded) {
            words += " " + option;
        }
        return words;
    }

    /// The options of the same run on one thread, for a reference run.
    const std::vector<std::string>& one_thread() const { return setting.one_thread; }

    /// run_program with the setting's options after `arguments`; at a thread
    /// setting after the same run on one thread, which it must match.
    RunResult run(const std::string& path, const std::vector<std::string>& arguments, const std::filesystem::path& cwd,
                  const RunOptions& options = RunOptions{}) const {
        if (!threaded()) {
            return run_program(path, arguments, cwd, options);
        }
        const std::map<std::string, Bytes> before = files_of(cwd);
        std::vector<std::string> with_one = arguments;
        with_one.insert(with_one.end(), setting.one_thread.begin(), setting.one_thread.end());
        const RunResult single = run_program(path, with_one, cwd, options);
        const std::vector<std::string> names_single = names_in(cwd);
        const std::map<std::string, Bytes> after_single = files_of(cwd);
        restore_files(cwd, before);

        std::vector<std::string> with_threads = arguments;
        with_threads.insert(with_threads.end(), setting.threaded.begin(), setting.threaded.end());
        const RunResult run = run_program(path, with_threads, cwd, options);
        EXPECT_EQ(run.status, single.status);
        EXPECT_EQ(run.output, single.output);
        EXPECT_EQ(run.errors, single.errors);
        EXPECT_EQ(names_in(cwd), names_single);
        EXPECT_TRUE(files_of(cwd) == after_single) << "the folder's files differ from those the one-thread run left";
        return run;
    }
};
