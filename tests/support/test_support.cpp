/*
 * Builds WAVE files byte by byte for tests and runs programs as child processes, collecting their
 * two output streams and exit status. The byte helpers stack up: little-endian appends make chunk
 * bodies, chunks are joined, and the RIFF wrapper goes round them last, because its size field
 * counts what is inside. Process runs, shell commands and tool checks included, end in the longer
 * form of run_program, which forks, prepares the child, optionally feeds its standard input from a
 * second child, and drains both outputs before reaping. When the tests run as root, a helper
 * object copies the programs to a folder that an unprivileged user can enter, and its options and
 * paths then go into those runs.
 */
#include "test_support.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <poll.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

// Reads exactly four characters, so a shorter tag must be padded by the caller, as "fmt " is with
// its space.
void append_tag(Bytes& bytes, const char* tag) {
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<unsigned char>(tag[i]));
    }
}

void append_le16(Bytes& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<unsigned char>(value));
    bytes.push_back(static_cast<unsigned char>(value >> 8));
}

// Shifts of 0, 8, 16 and 24 put the lowest byte first whatever the byte order of the host:
// 0x01020304 is stored as 04 03 02 01.
void append_le32(Bytes& bytes, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<unsigned char>(value >> shift));
    }
}

void append_bytes(Bytes& bytes, const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
}

Bytes chunk(const char* tag, const Bytes& body) {
    return chunk(tag, body, static_cast<std::uint32_t>(body.size()));
}

// The declared size goes into the header unchecked against the body, so a test can build a chunk
// that claims more or less than it holds. No pad byte is added after a body of odd length; a
// caller who wants one appends it.
Bytes chunk(const char* tag, const Bytes& body, std::uint32_t declared_size) {
    Bytes bytes;
    append_tag(bytes, tag);
    append_le32(bytes, declared_size);
    append_bytes(bytes, body);
    return bytes;
}

Bytes format_body(std::int16_t format_tag, std::int16_t channels, std::int32_t sample_rate, std::int32_t byte_rate,
                  std::int16_t block_align, std::int16_t bits_per_sample) {
    Bytes bytes;
    append_le16(bytes, static_cast<std::uint16_t>(format_tag));
    append_le16(bytes, static_cast<std::uint16_t>(channels));
    append_le32(bytes, static_cast<std::uint32_t>(sample_rate));
    append_le32(bytes, static_cast<std::uint32_t>(byte_rate));
    append_le16(bytes, static_cast<std::uint16_t>(block_align));
    append_le16(bytes, static_cast<std::uint16_t>(bits_per_sample));
    return bytes;
}

// 16-bit stereo takes 4 bytes a frame, so a rate of 48000 gives a byte rate of 192000.
Bytes pcm_format(std::int32_t rate) {
    return format_body(1, 2, rate, 4 * rate, 4, 16);
}

// The cast to 16 bits keeps the low bits: -1 becomes FF FF, and a value outside the 16-bit range
// wraps instead of clipping, so 32768 reads back as -32768.
Bytes frames(const std::vector<std::pair<int, int>>& samples) {
    Bytes bytes;
    for (const auto& [left, right] : samples) {
        append_le16(bytes, static_cast<std::uint16_t>(left));
        append_le16(bytes, static_cast<std::uint16_t>(right));
    }
    return bytes;
}

// Two sines per channel, computed from the frame index alone, so the same count gives the same
// bytes on each call. The amplitudes add up to at most 15000 on the left and 14000 on the right,
// well inside the 16-bit range, and the first frame is (0, 0).
Bytes music_like(std::int32_t count) {
    std::vector<std::pair<int, int>> samples;
    samples.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i);
        samples.emplace_back(static_cast<int>(12000.0 * std::sin(t * 0.031) + 3000.0 * std::sin(t * 0.7)),
                             static_cast<int>(-9000.0 * std::sin(t * 0.0123) + 5000.0 * std::sin(t * 1.9)));
    }
    return frames(samples);
}

Bytes constant_frames(std::int32_t count, int left, int right) {
    Bytes bytes;
    bytes.reserve(static_cast<std::size_t>(count) * 4);
    for (std::int32_t i = 0; i < count; ++i) {
        append_le16(bytes, static_cast<std::uint16_t>(left));
        append_le16(bytes, static_cast<std::uint16_t>(right));
    }
    return bytes;
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        append_bytes(all, part);
    }
    return all;
}

// Removes a JUNK chunk of 28 body bytes that stands directly after the 12-byte RIFF header; with
// its own 8-byte header that makes the 36 bytes cut. A file without exactly that chunk comes back
// unchanged. An 80-byte file with a RIFF size of 72 becomes 44 bytes with a RIFF size of 36.
Bytes without_size_reserve(const Bytes& file) {
    constexpr std::size_t reserve = 36;
    // The length test comes first, so that the comparison and the size read behind it stay within
    // the file.
    if (file.size() < 12 + reserve || std::memcmp(file.data() + 12, "JUNK", 4) != 0 || le32_at(file, 16) != 28) {
        return file;
    }
    Bytes plain(file.begin(), file.begin() + 12);
    plain.insert(plain.end(), file.begin() + 12 + reserve, file.end());
    const std::uint32_t riff_size = le32_at(file, 4);
    // A size field of all ones is kept as it is: it is a marker here, not a length to subtract
    // from.
    if (riff_size != 0xFFFFFFFFu) {
        const std::uint32_t fewer = riff_size - static_cast<std::uint32_t>(reserve);
        for (std::size_t i = 0; i < 4; ++i) {
            plain[4 + i] = static_cast<unsigned char>(fewer >> (8 * i));
        }
    }
    return plain;
}

// The bytes not written here stay zero, which also ends the text at the start. The time reference
// fills offsets 338 to 345, lowest byte first: 0x0102 puts 02 at 338 and 01 at 339.
Bytes bext_body(std::uint64_t time_reference) {
    Bytes body(602, 0);
    std::memcpy(body.data(), "Scene 12 take 3", 15);
    for (int i = 0; i < 8; ++i) {
        body[338 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(time_reference >> (8 * i));
    }
    return body;
}

// The stream is handed over at its start, ready to read. The caller closes it, and the temporary
// file disappears with that close.
std::FILE* stream_of(const Bytes& bytes) {
    std::FILE* stream = std::tmpfile();
    if (!bytes.empty()) {
        std::fwrite(bytes.data(), 1, bytes.size(), stream);
    }
    std::rewind(stream);
    return stream;
}

// Reads the whole stream from its start, wherever its position was, and leaves it at the end. The
// result of fgetc stays an int until the test against EOF, so a byte of 0xFF does not end the loop
// early.
Bytes contents_of(std::FILE* stream) {
    std::fflush(stream);
    std::rewind(stream);
    Bytes bytes;
    int c = 0;
    while ((c = std::fgetc(stream)) != EOF) {
        bytes.push_back(static_cast<unsigned char>(c));
    }
    return bytes;
}

// The extra 4 counts the "WAVE" tag; the "RIFF" tag and the size field itself are not part of the
// declared size.
Bytes riff(const Bytes& chunks) {
    return riff(chunks, static_cast<std::uint32_t>(chunks.size() + 4));
}

Bytes riff(const Bytes& chunks, std::uint32_t declared_size) {
    Bytes bytes;
    append_tag(bytes, "RIFF");
    append_le32(bytes, declared_size);
    append_tag(bytes, "WAVE");
    append_bytes(bytes, chunks);
    return bytes;
}

// The format chunk precedes the data, and the samples start at byte 44. With 1200000 sample bytes
// the RIFF size is 4 + 24 + 8 + 1200000 = 1200036.
Bytes canonical_wave(std::int32_t rate, const Bytes& sample_bytes) {
    Bytes chunks = chunk("fmt ", pcm_format(rate));
    append_bytes(chunks, chunk("data", sample_bytes));
    return riff(chunks);
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("can't write " + path.string());
    }
}

// A file that cannot be opened yields empty bytes rather than an exception, unlike write_file,
// which throws when the open fails.
Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An empty result has two meanings: the process is not root, or it is root and has no usable
// "nobody". OrdinaryUserPrograms checks for root itself first, to tell them apart.
std::optional<std::pair<unsigned, unsigned>> ordinary_user_for_root() {
    if (geteuid() != 0) {
        return std::nullopt;
    }
    const passwd* entry = getpwnam("nobody");
    if (entry == nullptr || entry->pw_uid == 0) {
        return std::nullopt;
    }
    return std::pair<unsigned, unsigned>{entry->pw_uid, entry->pw_gid};
}

// mkdtemp replaces the X characters in place, so the pattern must be a writable string, and it
// holds the real folder name afterwards. The new folder is open to its owner only.
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wavetest-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path = pattern;
}

// The error-code overloads keep a failed cleanup from throwing out of the destructor.
TempDir::~TempDir() {
    std::error_code ignored;
    // Folders made read-only by a test must be writable again to be removed.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path, ignored);
}

namespace {

// Writes `bytes` into `descriptor` from a child process of its own, so that a
// program reading its standard input slowly can never block the test.
pid_t feed_pipe(int descriptor, const Bytes& bytes) {
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // With the signal ignored, writing to a pipe that nobody reads any more returns an error,
        // and the loop ends normally.
        signal(SIGPIPE, SIG_IGN);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t put = write(descriptor, bytes.data() + done, bytes.size() - done);
            if (put <= 0) {
                break;
            }
            // A pipe may accept only part of the bytes, so the next write resumes after those
            // already taken.
            done += static_cast<std::size_t>(put);
        }
        _exit(0);
    }
    return pid;
}

} // namespace

// Replaces the calling process and does not return, so it belongs in a forked child. execv does
// not search PATH, and the argument list must end in a null pointer. If the start fails, _exit
// leaves with 127 without running the exit handlers inherited from the test process.
void exec_program(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
#ifdef PROGRAM_EMULATOR
    std::string emulator = PROGRAM_EMULATOR;
    argv.push_back(emulator.data());
#endif
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

RunResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& cwd) {
    return run_program(program, arguments, cwd, RunOptions{});
}

// Returns the exit code, or 1000 plus the signal number if a signal ended the program: signal 9
// gives 1009. A status of 126 can come from a failed setup in the child, and 127 from a failed
// exec; neither throws.
RunResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& cwd, const RunOptions& options) {
    int out_ends[2];
    int err_ends[2];
    int in_ends[2] = {-1, -1};
    if (pipe(out_ends) != 0 || pipe(err_ends) != 0 || (options.standard_input && pipe(in_ends) != 0)) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        const int in = options.standard_input ? in_ends[0] : open("/dev/null", O_RDONLY);
        // The folder is entered before any change of user, so it is entered with the rights of the
        // test process.
        if (in < 0 || chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        // The groups must go before the user: once setuid has given up root, the process may no
        // longer change them.
        if (options.user && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.user->second)) != 0 ||
                             setuid(static_cast<uid_t>(options.user->first)) != 0)) {
            _exit(126);
        }
        // A negative limit means none. Both the ignored signal and the limit outlast execv, so
        // they hold for the program itself.
        if (options.file_size_limit >= 0) {
            // A write beyond the limit then fails with EFBIG instead of ending the process.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                               static_cast<rlim_t>(options.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        dup2(out_ends[1], STDOUT_FILENO);
        dup2(err_ends[1], STDERR_FILENO);
        dup2(in, STDIN_FILENO);
        close(out_ends[0]);
        close(out_ends[1]);
        close(err_ends[0]);
        close(err_ends[1]);
        // Without this close the program would hold a write end of its own standard input and
        // never see its end.
        if (options.standard_input) {
            close(in_ends[1]);
        }
        if (!options.through_emulator) {
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& argument : arguments) {
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        exec_program(program, arguments);
    }
    // The parent drops its write ends before forking the feeder. A copy left open in either
    // process could keep the read loop below from seeing the end of the output.
    close(out_ends[1]);
    close(err_ends[1]);
    pid_t feeder = -1;
    if (options.standard_input) {
        // The read end closes before the fork, so that the feeder does not inherit it; otherwise
        // its writes would block on a full pipe instead of failing once the program is gone. The
        // write end closes after the fork, leaving the feeder's copy as the one whose closing ends
        // the input.
        close(in_ends[0]);
        feeder = feed_pipe(in_ends[1], *options.standard_input);
        close(in_ends[1]);
    }
    RunResult result{};
    // Both pipes are watched together: reading one to its end first could leave the program stuck
    // on the other once that pipe is full.
    pollfd ends[2] = {{out_ends[0], POLLIN, 0}, {err_ends[0], POLLIN, 0}};
    std::string* texts[2] = {&result.output, &result.errors};
    int open_ends = 2;
    char buffer[4096];
    while (open_ends > 0) {
        if (poll(ends, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (ends[i].fd < 0 || ends[i].revents == 0) {
                continue;
            }
            const ssize_t got = read(ends[i].fd, buffer, sizeof buffer);
            // Zero bytes means that the write ends are closed. Setting the descriptor to -1 makes
            // poll pass over this entry from then on.
            if (got <= 0) {
                close(ends[i].fd);
                ends[i].fd = -1;
                --open_ends;
            } else {
                texts[i]->append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    int wait_status = 0;
    // Reaping waits until both pipes are drained; a program blocked on a full pipe would never
    // exit.
    waitpid(pid, &wait_status, 0);
    if (feeder > 0) {
        // The program may stop reading early; the feeder then ends on its broken pipe.
        int feeder_status = 0;
        waitpid(feeder, &feeder_status, 0);
    }
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1000 + WTERMSIG(wait_status);
    return result;
}

namespace {

// The first of `paths` that `user` may not enter or run, or empty text: each
// is tried with access() in a child process that has become that user.
std::string first_denied(const std::pair<unsigned, unsigned>& user, const std::vector<std::string>& paths) {
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(user.second)) != 0 ||
            setuid(static_cast<uid_t>(user.first)) != 0) {
            _exit(255);
        }
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (access(paths[i].c_str(), X_OK) != 0) {
                _exit(static_cast<int>(i) + 1);
            }
        }
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
    if (code == 0) {
        return "";
    }
    return code <= static_cast<int>(paths.size()) ? paths[static_cast<std::size_t>(code) - 1] : "(becoming the user)";
}

} // namespace

// Has three outcomes. Without root nothing is set up, and path() hands back the original programs.
// As root on an unsuitable machine, `skip` holds the reason and no copies exist. Otherwise each
// program is copied and tried once as the ordinary user, and a failed trial throws.
OrdinaryUserPrograms::OrdinaryUserPrograms(const std::vector<std::string>& programs) {
    if (geteuid() != 0) {
        return;
    }
    user = ordinary_user_for_root();
    if (!user) {
        skip = "running as root and no user \"nobody\" to run the programs as";
        return;
    }
    namespace fs = std::filesystem;
    // What the copies need from this machine: a temporary folder that user
    // may enter and run programs from, and the emulator where there is one.
    const std::string temporary = fs::temp_directory_path().string();
    std::vector<std::string> needed = {temporary};
#ifdef PROGRAM_EMULATOR
    needed.emplace_back(PROGRAM_EMULATOR);
#endif
    const std::string denied = first_denied(*user, needed);
    if (!denied.empty()) {
        skip = "the user \"nobody\" may not enter or run " + denied + ", so cannot run copies of the programs";
        return;
    }
    struct statvfs mount {};
    // The access check above cannot reveal a noexec mount, since the folder itself can still be
    // entered. If statvfs fails, the setup carries on and the trial runs below decide.
    if (statvfs(temporary.c_str(), &mount) == 0 && (mount.f_flag & ST_NOEXEC) != 0) {
        skip = "the temporary folder " + temporary + " does not allow running programs (noexec)";
        return;
    }
    folder_.emplace();
    const fs::perms everyone_runs = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec;
    // The folder was created for its owner only, so it must be opened up before the other user can
    // reach the copies.
    fs::permissions(folder_->path, everyone_runs);
    for (const std::string& program : programs) {
        // The copy keeps only the file name, so programs passed together need different file
        // names, or a later one overwrites an earlier one.
        const fs::path copy = folder_->path / fs::path(program).filename();
        fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, everyone_runs);
        copies_.emplace_back(program, copy.string());
        // With the machine as it should be, a copy that does not start is a fault of the copy.
        const RunResult probe = run_program(copy.string(), {"--version"}, folder_->path, options());
        if (probe.status != 0) {
            throw std::runtime_error("\"nobody\" cannot run the copy " + copy.string() + ": status " +
                                     std::to_string(probe.status));
        }
    }
}

// Falls back to the name it was given, so tests can call it whether or not copies were made.
std::string OrdinaryUserPrograms::path(const std::string& program) const {
    for (const auto& [original, copy] : copies_) {
        if (original == program) {
            return copy;
        }
    }
    return program;
}

RunOptions OrdinaryUserPrograms::options() const {
    RunOptions options;
    options.user = user;
    return options;
}

// The shell belongs to the host, so it is started directly even where the programs under test need
// an emulator.
RunResult run_shell(const std::string& command, const std::filesystem::path& cwd) {
    RunOptions options;
    options.through_emulator = false;
    return run_program("/bin/sh", {"-c", command}, cwd, options);
}

// The single quotes keep spaces in a path together when run_shell parses the text; the path itself
// must not contain a single quote.
std::string program_command(const std::string& program) {
    std::string words;
#ifdef PROGRAM_EMULATOR
    words = std::string("'") + PROGRAM_EMULATOR + "' ";
#endif
    return words + "'" + program + "'";
}

// The name goes into the shell command unquoted, so it should be one plain word.
bool have_tool(const std::string& tool) {
    const RunResult found = run_shell("command -v " + tool + " >/dev/null 2>&1", ".");
    return found.status == 0;
}

// at() throws if any of the four bytes lies past the end. The casts come before the shifts because
// a plain byte would be promoted to a signed int, which a top byte of 0x80 or more would overflow.
std::uint32_t le32_at(const Bytes& bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes.at(offset)) | static_cast<std::uint32_t>(bytes.at(offset + 1)) << 8 |
           static_cast<std::uint32_t>(bytes.at(offset + 2)) << 16 |
           static_cast<std::uint32_t>(bytes.at(offset + 3)) << 24;
}

std::uint16_t le16_at(const Bytes& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes.at(offset) | bytes.at(offset + 1) << 8);
}

// Stops before an incomplete pair: 47 bytes read from offset 44 give one sample, and the last byte
// is ignored. An offset at the end gives an empty list.
std::vector<std::int16_t> samples_from(const Bytes& bytes, std::size_t offset) {
    std::vector<std::int16_t> samples;
    for (std::size_t i = offset; i + 1 < bytes.size(); i += 2) {
        samples.push_back(static_cast<std::int16_t>(le16_at(bytes, i)));
    }
    return samples;
}
