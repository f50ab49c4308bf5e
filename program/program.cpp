#include "program.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "run_files.h"

namespace {

// Whether a file, or anything else, has the name `name`.
bool name_taken(const char* name) {
    struct stat info {};
    return lstat(name, &info) == 0;
}

// The source looks like an option: options put before the file names
// (`-q in.wav out.wav`). "-" alone is standard input.
bool source_looks_like_option(const ProgramText& text, const char* name) {
    return ((name[0] == '-' && name[1] != '\0') || text.is_option(name)) && !name_taken(name);
}

// The destination looks like an option: a forgotten destination
// (`take.wav s32`) would otherwise become a file of that name.
bool destination_looks_like_option(const ProgramText& text, const char* name) {
    return text.is_option(name) && !name_taken(name);
}

// The usage line, then why `name` is taken for a misplaced option: `advice`
// says where options go, `use` what a file of that name would be for.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the name, then the two texts in the order they are printed
void refuse_option_as_name(const ProgramText& text, const char* name, const char* advice, const char* use) {
    std::printf("%s", text.usage_lines[0]);
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s looks like an option: %s; to %s a file named %s, give ./%s\n", program_name(), name,
                 advice, use, name, name);
}

} // namespace

HelpRequest help_request(int argc, const char* const* argv) {
    if (argc != 2) {
        return HelpRequest::none;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        return HelpRequest::usage;
    }
    return std::strcmp(argv[1], "--version") == 0 ? HelpRequest::version : HelpRequest::none;
}

ProgramStart start_program(const ProgramText& text, int argc, const char* const* argv) {
    set_program_name(text.name);
    if (argc >= 3) {
        claim_standard_output(argv[2]);
    }
    std::printf(text.banner, text.version);
    std::printf("%s\n", text.notice);
    const HelpRequest help = help_request(argc, argv);
    if (help != HelpRequest::none) {
        if (help == HelpRequest::usage) {
            std::printf("%s", text.help_text);
        }
        return ProgramStart{false, RunStatus::ok};
    }
    if (argc < 3) {
        for (std::size_t i = 0; i < text.usage_line_count; ++i) {
            std::printf("%s\n", text.usage_lines[i]);
        }
        report_missing_arguments(argc, argv);
        return ProgramStart{false, RunStatus::refused};
    }
    if (source_looks_like_option(text, argv[1])) {
        refuse_option_as_name(text, argv[1], "options follow the two file names", "read");
        return ProgramStart{false, RunStatus::failed};
    }
    if (destination_looks_like_option(text, argv[2])) {
        refuse_option_as_name(text, argv[2], "the destination comes second", "write");
        return ProgramStart{false, RunStatus::failed};
    }
    return ProgramStart{true, RunStatus::ok};
}

void prepare_standard_streams() {
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    ignore_console_broken_pipe();
    ignore_file_size_signal();
}

void report_missing_arguments(int argc, const char* const* argv) {
    if (argc < 2) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: no source and destination file names (see %s --help)\n", program_name(),
                     program_name());
    } else if (argv[1][0] == '-' && argv[1][1] != '\0') {
        report_reason(argv[1], "unknown option (see %s --help)", program_name());
    } else {
        report_reason(argv[1], "no destination file name after the source (see %s --help)", program_name());
    }
}

char option_letter(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
