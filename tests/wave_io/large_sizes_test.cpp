// Sources and destinations of any size: unsigned 32-bit sizes, RF64 and BW64
// with their ds64 chunk, recordings cut off before their sizes were written,
// and headers at the sizes where the form changes. Large files are sparse:
// a header written in front of a file stretched with ftruncate.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "wave_reader.h"
#include "wave_writer.h"

namespace {

// The format string passed to each read_wave_input call in these tests; its %d takes the format
// type. The text it prints goes into the captured output ahead of any refusal line, so a check on
// a refusal has to pick out the last line.
constexpr const char* label = "Wav format : type:%d, ";
constexpr std::int64_t gib = std::int64_t{1} << 30;

// Writes the low 32 bits first and then the high 32 bits, which is the little-endian order of a
// 64-bit field. The value 1 << 32 becomes four zero bytes followed by 1, 0, 0, 0.
void append_le64(Bytes& bytes, std::uint64_t value) {
    append_le32(bytes, static_cast<std::uint32_t>(value));
    append_le32(bytes, static_cast<std::uint32_t>(value >> 32));
}

// The inverse of append_le64. The high word is widened to 64 bits before the shift, because
// shifting a 32-bit value by 32 is undefined.
std::uint64_t le64_at(const Bytes& bytes, std::size_t offset) {
    return le32_at(bytes, offset) | static_cast<std::uint64_t>(le32_at(bytes, offset + 4)) << 32;
}

// One entry of the ds64 table: a four-byte tag and a 64-bit size, 12 bytes once written. It
// supplies the real size of a chunk whose own size field holds 0xFFFFFFFF.
struct LargeChunkEntry {
    const char* tag;
    std::uint64_t size;
};

/// A ds64 chunk: its three sizes, its table, and `declared` as its size field
/// (0: the body's length).
Bytes ds64(std::uint64_t riff, std::uint64_t data, std::uint64_t samples, std::vector<LargeChunkEntry> table = {},
           std::uint32_t declared = 0) {
    // The body is three 8-byte sizes and a 4-byte table length, 28 bytes, plus 12 for each table
    // entry. With the 8-byte chunk header that makes 36 bytes for an empty table, 48 for one entry
    // and 60 for two, the figures the expected data offsets below are built from.
    Bytes body;
    append_le64(body, riff);
    append_le64(body, data);
    append_le64(body, samples);
    append_le32(body, static_cast<std::uint32_t>(table.size()));
    for (const LargeChunkEntry& entry : table) {
        append_tag(body, entry.tag);
        append_le64(body, entry.size);
    }
    // A nonzero `declared` lets the size field disagree with the body. One table entry needs 28 +
    // 12 = 40 bytes, so declaring 28 + 11 = 39 gives a table that does not fit its chunk.
    return declared == 0 ? chunk("ds64", body) : chunk("ds64", body, declared);
}

/// `form` ("RF64" or "BW64") with 0xFFFFFFFF as its RIFF size, then `chunks`.
Bytes rf64(const char* form, const Bytes& chunks) {
    // The form, size and "WAVE" tag take 12 bytes, so a ds64 placed first starts at offset 12 and
    // its body at offset 20. Tests that look at or patch the ds64 sizes count on these offsets.
    Bytes file;
    append_tag(file, form);
    append_le32(file, 0xFFFFFFFF);
    append_tag(file, "WAVE");
    append_bytes(file, chunks);
    return file;
}

// What one read left behind. The status starts as failed, so a result that was never filled in
// cannot pass for a successful read.
struct ReadResult {
    RunStatus status = RunStatus::failed;
    std::string output;
    std::string errors;
    WaveInput input{};
    Bytes copied; // the copy-through destination
};

/// Reads `file` in copy-through mode, from a regular file or through a pipe.
ReadResult read_front(const Bytes& file, SourceSizes sizes, bool through_pipe = false) {
    // The directory has to outlive the read, since the reader or `cat` opens the file by its path.
    // It goes out of scope only on return, after the source has been closed.
    TempDir dir;
    write_file(dir / "in.wav", file);
    // A pipe has no length to ask for and cannot be seeked, so this path shows what the reader
    // concludes from the size fields alone. A regular file also lets it compare those sizes with
    // the real end.
    std::FILE* source = through_pipe ? popen(("cat " + (dir / "in.wav").string()).c_str(), "r")
                                     : std::fopen((dir / "in.wav").c_str(), "rb");
    std::FILE* destination = std::tmpfile();
    WaveReader reader{source, WaveReadMode::copy_through, {destination, "out.wav"}};
    reader.formats = AcceptedFormats::supported;
    reader.sizes = sizes;
    ReadResult result;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Both captures surround just this call, so `output` and `errors` hold the reader's text and
    // nothing else. They are collected right after it, before the destination is examined.
    result.status = read_wave_input(reader, label, result.input);
    result.output = ::testing::internal::GetCapturedStdout();
    result.errors = ::testing::internal::GetCapturedStderr();
    // The copy is read back through the same stream. A switch from writing to reading needs a
    // flush or a reposition in between, and the rewind puts the read at the first copied byte.
    std::fflush(destination);
    std::rewind(destination);
    for (int c = std::fgetc(destination); c != EOF; c = std::fgetc(destination)) {
        result.copied.push_back(static_cast<unsigned char>(c));
    }
    std::fclose(destination);
    if (through_pipe) {
        // Drain what cat still writes before waiting for it.
        while (std::fgetc(source) != EOF) {
        }
        // A stream from popen has to be closed with pclose, which also waits for the child; fclose
        // belongs to the fopen branch.
        pclose(source);
    } else {
        std::fclose(source);
    }
    return result;
}

// Ten 16-bit stereo frames of 4 bytes each, 40 bytes in all. That is the 40 given as the data size
// wherever a case states the true length.
const Bytes ten_frames = constant_frames(10, 100, -100);
const Bytes fmt = chunk("fmt ", pcm_format(44100));

// `declared` goes into the size field whatever the length of `samples`, so a chunk can claim
// gigabytes, or nothing, while it holds 40 bytes.
Bytes data_chunk(std::uint32_t declared, const Bytes& samples = ten_frames) {
    return chunk("data", samples, declared);
}

// The front is 12 + 24 + 8 = 44 bytes and 40 bytes of samples follow, so the file has 84 bytes
// whatever its two size fields say. Sizes of several GiB are therefore tested without a large
// file.
Bytes plain_with_sizes(std::uint32_t riff_size, std::uint32_t data_size) {
    return riff(joined({fmt, data_chunk(data_size)}), riff_size);
}

constexpr std::int64_t unknown = -1; // data_bytes_64 of a length not known: the most a run may take

// One front and what the reader has to make of it. The entries are filled by position, so a field
// added or moved here must be added or moved in every entry of size_cases. Refusals leave the
// fields from `form` on at zero values, which are not compared.
struct SizeCase {
    const char* name;
    Bytes file;
    // `any` turns on 64-bit forms and unsigned sizes, while `below_2gib` keeps the older limits.
    // Several fronts appear under both, so that a change for large files cannot alter what the
    // older mode accepts or refuses.
    SourceSizes sizes;
    // The same bytes can mean different things by source. A data size of 0x7FFFF000 holds in a
    // regular file, but through a pipe it counts as a placeholder and the samples run until the
    // end.
    bool through_pipe;
    RunStatus status;
    const char* line;   // the refusal's line; checked when status is not ok
    const char* reason; // part of its reason
    WaveForm form;      // checked when status is ok
    // The sum of all chunks before the samples, the data chunk's 8-byte header included. With one
    // 6-byte "bext" listed in ds64 it is 12 + 48 + 14 + 24 + 8 = 106.
    std::int64_t data_start;
    // Not always the declared size. A data size of 0 in a RIFF of size 0xC0000024 runs to the
    // RIFF's end: 0xC0000024 + 8 - 44 = 0xC0000000 bytes.
    std::int64_t data_bytes; // `unknown`: a length the source's end decides
    // Set where the reader overrode size fields that cannot be right for a regular file. A data
    // size of 0xFFFFFFFF in a plain RIFF also gives an unknown length, but it openly says so and
    // nothing is assumed.
    bool sizes_assumed;
};

// The cases fall into RF64 and BW64 fronts first, then plain RIFF. The two groups differ on a data
// size past the end of a regular file: RF64 and BW64 fall back to reading to the end, while a
// plain RIFF size such as 3 GiB holds as declared. A chunk size of 2^31 also splits by mode: with
// `any` its body swallows the rest of the file and no fmt is found, while with `below_2gib` it has
// no body and the samples start at 44 + 8 = 52.
std::vector<SizeCase> size_cases() {
    using S = SourceSizes;
    const RunStatus ok = RunStatus::ok;
    const RunStatus failed = RunStatus::failed;
    // Front of an RF64 file with ds64 and the canonical fmt: 12 + 36 + 24 + 8.
    const std::int64_t rf64_start = 80;
    // A RIFF size leaves out the first 8 bytes of the file: 80 - 8 + 40 = 112 for a file of 120
    // bytes.
    const std::uint64_t rf64_riff = rf64_start - 8 + 40;
    // Six bytes of body behind a size field of 0xFFFFFFFF, 14 bytes in all. The reader can step
    // over it only with a ds64 table entry giving 6; without one the same chunk is the refusal
    // case.
    const Bytes odd_sized = chunk("bext", Bytes{1, 2, 3, 4, 5, 6}, 0xFFFFFFFF);
    // clang-format off
    return {
        {"RF64: ds64 gives the RIFF and data sizes",
         rf64("RF64", joined({ds64(rf64_riff, 40, 10), fmt, data_chunk(0xFFFFFFFF)})), S::any, false, ok, "", "",
         WaveForm::rf64, rf64_start, 40, false},
        {"BW64 as RF64", rf64("BW64", joined({ds64(rf64_riff, 40, 10), fmt, data_chunk(0xFFFFFFFF)})), S::any, false,
         ok, "", "", WaveForm::bw64, rf64_start, 40, false},
        {"RF64: a data size field other than 0xFFFFFFFF holds",
         rf64("RF64", joined({ds64(rf64_riff, 999, 10), fmt, data_chunk(36)})), S::any, false, ok, "", "",
         WaveForm::rf64, rf64_start, 36, false},
        {"RF64: ds64's table sizes a chunk before fmt",
         rf64("RF64", joined({ds64(0, 40, 10, {{"bext", 6}}), odd_sized, fmt, data_chunk(0xFFFFFFFF)})), S::any,
         false, ok, "", "", WaveForm::rf64, 12 + 48 + 14 + 24 + 8, 40, false},
        {"RF64: two chunks of one tag take the table's entries in order",
         rf64("RF64", joined({ds64(0, 40, 10, {{"LIST", 4}, {"LIST", 2}}), fmt,
                              chunk("LIST", Bytes{9, 9, 9, 9}, 0xFFFFFFFF), chunk("LIST", Bytes{8, 8}, 0xFFFFFFFF),
                              data_chunk(0xFFFFFFFF)})),
         S::any, false, ok, "", "", WaveForm::rf64, 12 + 60 + 24 + 12 + 10 + 8, 40, false},
        {"RF64: a table entry of an odd size is followed by its pad byte",
         rf64("RF64", joined({ds64(0, 40, 10, {{"note", 3}}), chunk("note", Bytes{1, 2, 3, 0}, 0xFFFFFFFF), fmt,
                              data_chunk(0xFFFFFFFF)})),
         S::any, false, ok, "", "", WaveForm::rf64, 12 + 48 + 12 + 24 + 8, 40, false},
        {"RF64: a ds64 longer than its sizes and table is passed over",
         rf64("RF64", joined({[] { Bytes d = ds64(0, 40, 10, {}, 31); append_bytes(d, {7, 7, 7, 0}); return d; }(),
                              fmt, data_chunk(0xFFFFFFFF)})),
         S::any, false, ok, "", "", WaveForm::rf64, 12 + 40 + 24 + 8, 40, false},
        {"RF64 whose first chunk is not ds64", rf64("RF64", joined({fmt, data_chunk(0xFFFFFFFF)})), S::any, false,
         failed, "ds64 chunk not valid.\n", "an RF64 file whose first chunk is not \"ds64\"", {}, 0, 0, false},
        {"ds64 shorter than its sizes",
         rf64("RF64", joined({chunk("ds64", Bytes(20, 0)), fmt, data_chunk(0xFFFFFFFF)})), S::any, false, failed,
         "ds64 chunk not valid.\n", "holds 20 bytes, fewer than the 28", {}, 0, 0, false},
        {"ds64 listing more chunks than it holds",
         rf64("RF64", joined({ds64(0, 40, 10, {{"bext", 6}}, 28 + 11), fmt, data_chunk(0xFFFFFFFF)})), S::any, false,
         failed, "ds64 chunk not valid.\n", "lists 1 large chunks, more than its 39 bytes hold", {}, 0, 0, false},
        {"RF64: a chunk of size 0xFFFFFFFF that ds64 does not list",
         rf64("RF64", joined({ds64(0, 40, 10), odd_sized, fmt, data_chunk(0xFFFFFFFF)})), S::any, false, failed,
         "ds64 chunk not valid.\n", "the \"bext\" chunk's size field is 0xFFFFFFFF", {}, 0, 0, false},
        {"RF64: a data chunk before fmt that ds64 sizes at 2^63 bytes or more",
         rf64("RF64", joined({ds64(0, 0xFFFF000000000001, 0), data_chunk(0xFFFFFFFF, Bytes{1}), fmt})), S::any, false,
         failed, "fmt chunk not found.\n", "no \"fmt \" chunk", {}, 0, 0, false},
        {"RF64 cut off: ds64's sizes 0 on a regular file",
         rf64("RF64", joined({ds64(0, 0, 0), fmt, data_chunk(0xFFFFFFFF)})), S::any, false, ok, "", "",
         WaveForm::rf64, rf64_start, unknown, true},
        {"RF64 streamed: ds64's sizes 0 through a pipe",
         rf64("RF64", joined({ds64(0, 0, 0), fmt, data_chunk(0xFFFFFFFF)})), S::any, true, ok, "", "",
         WaveForm::rf64, rf64_start, unknown, false},
        {"RF64: a data size past the file's end (1 TiB in ds64): read to its end",
         rf64("RF64", joined({ds64(rf64_riff + (1ULL << 40), 1ULL << 40, 1ULL << 38), fmt, data_chunk(0xFFFFFFFF)})),
         S::any, false, ok, "", "", WaveForm::rf64, rf64_start, unknown, true},
        {"BW64: a 32-bit data size one byte past the file's end: read to its end",
         rf64("BW64", joined({ds64(rf64_riff, 999, 10), fmt, data_chunk(41)})), S::any, false, ok, "", "",
         WaveForm::bw64, rf64_start, unknown, true},
        {"RF64: a data size past the end through a pipe holds",
         rf64("RF64", joined({ds64(rf64_riff + (1ULL << 40), 1ULL << 40, 1ULL << 38), fmt, data_chunk(0xFFFFFFFF)})),
         S::any, true, ok, "", "", WaveForm::rf64, rf64_start, std::int64_t{1} << 40, false},
        {"RF64 below 2 GiB: not RIFF, as before",
         rf64("RF64", joined({ds64(rf64_riff, 40, 10), fmt, data_chunk(0xFFFFFFFF)})), S::below_2gib, false, failed,
         "tag 34364652 is not RIFF.\n", "it starts with \"RF64\"", {}, 0, 0, false},

        {"a data size of 3 GiB is unsigned", plain_with_sizes(0xC0000024, 0xC0000000), S::any, false, ok, "", "",
         WaveForm::riff, 44, 0xC0000000, false},
        {"the largest data size below 0xFFFFFFFF", plain_with_sizes(0, 0xFFFFFFFE), S::any, false, ok, "", "",
         WaveForm::riff, 44, 0xFFFFFFFE, false},
        {"3 GiB below 2 GiB: refused as before", plain_with_sizes(0xC0000024, 0xC0000000), S::below_2gib, false,
         failed, "data chunk size out of range.\n", "declares 3221225472 bytes; files of 2 GiB or more", {}, 0, 0,
         false},
        {"3 GiB through a pipe: the size holds", plain_with_sizes(0xC0000024, 0xC0000000), S::any, true, ok, "", "",
         WaveForm::riff, 44, 0xC0000000, false},
        {"a placeholder size through a pipe: until the end", plain_with_sizes(0x7FFFF024, 0x7FFFF000), S::any, true,
         ok, "", "", WaveForm::riff, 44, unknown, false},
        {"a placeholder size in a regular file holds", plain_with_sizes(0x7FFFF024, 0x7FFFF000), S::any, false, ok,
         "", "", WaveForm::riff, 44, 0x7FFFF000, false},
        {"data size 0xFFFFFFFF: until the end", plain_with_sizes(0xFFFFFFFF, 0xFFFFFFFF), S::any, false, ok, "", "",
         WaveForm::riff, 44, unknown, false},
        {"data size 0 runs to the end of a RIFF of 3 GiB", plain_with_sizes(0xC0000024, 0), S::any, false, ok, "", "",
         WaveForm::riff, 44, 0xC0000000, false},
        {"cut off: RIFF and data sizes 0, samples after", plain_with_sizes(0, 0), S::any, false, ok, "", "",
         WaveForm::riff, 44, unknown, true},
        {"RIFF and data sizes 0, one byte after", riff(joined({fmt, data_chunk(0, Bytes{1})}), 0), S::any, false, ok,
         "", "", WaveForm::riff, 44, unknown, true},
        {"RIFF and data sizes 0, nothing after", riff(joined({fmt, data_chunk(0, {})}), 0), S::any, false, failed,
         "data chunk size out of range.\n", "the RIFF size (0) ends before the samples", {}, 0, 0, false},
        {"RIFF and data sizes 0 through a pipe: refused", plain_with_sizes(0, 0), S::any, true, failed,
         "data chunk size out of range.\n", "the RIFF size (0) ends before the samples", {}, 0, 0, false},
        {"RIFF and data sizes 0 below 2 GiB: refused as before", plain_with_sizes(0, 0), S::below_2gib, false, failed,
         "data chunk size out of range.\n", "the RIFF size (0) ends before the samples", {}, 0, 0, false},
        {"a chunk size of 2^31 is a body of 2 GiB",
         riff(joined({chunk("big ", {}, 0x80000000), fmt, data_chunk(40)})), S::any, false, failed,
         "fmt chunk not found.\n", "no \"fmt \" chunk", {}, 0, 0, false},
        {"a chunk size of 2^31 below 2 GiB: no body, as before",
         riff(joined({chunk("big ", {}, 0x80000000), fmt, data_chunk(40)})), S::below_2gib, false, ok, "", "",
         WaveForm::riff, 52, 40, false},
    };
    // clang-format on
}

// Runs every entry of size_cases through read_front. Refusals are judged by their text, accepted
// files by the fields of WaveInput and by the bytes copied through.
TEST(LargeSources, SizesFormsAndCutOffRecordings) {
    for (const SizeCase& c : size_cases()) {
        SCOPED_TRACE(c.name);
        const ReadResult r = read_front(c.file, c.sizes, c.through_pipe);
        // An assertion rather than an expectation: after a wrong status the checks below would
        // compare fields that mean nothing. It ends the whole loop, so later cases do not run.
        ASSERT_EQ(r.status, c.status) << r.output << r.errors;
        if (c.status != RunStatus::ok) {
            // The last line; npos + 1 is 0 when it is the only one.
            const std::size_t line_start = r.output.rfind('\n', r.output.size() - 2) + 1;
            // `line` must match the whole last line, newline included. The search for the line's
            // start begins at size - 2 to step over that final newline.
            EXPECT_EQ(r.output.substr(line_start), c.line) << r.output;
            // The reason is matched only in part, so the wording around the quoted piece can
            // change without breaking the case.
            EXPECT_NE(r.errors.find(c.reason), std::string::npos) << r.errors;
            continue;
        }
        const WaveInput& in = r.input;
        EXPECT_EQ(in.form, c.form);
        EXPECT_EQ(in.data_start_64, c.data_start);
        EXPECT_EQ(in.length_known, c.data_bytes != unknown);
        // With an unknown length the reader reports an upper limit instead of a size, computed
        // from where the data starts and the 4-byte frame. `length_known` is what tells the limit
        // from a real size.
        const std::int64_t data_bytes =
            c.data_bytes == unknown ? unknown_length_data_bytes_64(c.data_start, 4) : c.data_bytes;
        EXPECT_EQ(in.data_bytes_64, data_bytes);
        // Every front here is 16-bit stereo, 4 bytes a frame, so 40 bytes give 10 frames. A data
        // size of 0xFFFFFFFE is not a multiple of 4 and the division drops the partial frame.
        EXPECT_EQ(in.frame_count_64, data_bytes / 4);
        // The 32-bit fields: the values where they fit, -1 where they do not.
        EXPECT_EQ(in.data_bytes, data_bytes <= 0x7FFFFFFF ? data_bytes : -1);
        // The 32-bit start needs no -1 case, since the longest accepted front in the table is only
        // 126 bytes.
        EXPECT_EQ(in.data_start, c.data_start);
        EXPECT_EQ(in.sizes_assumed, c.sizes_assumed);
        // The warning text and the flag must agree: size_assumption returns null exactly when
        // nothing was assumed.
        EXPECT_EQ(size_assumption(in) != nullptr, c.sizes_assumed);
        // The reader's `ds64_at` is the offset of the chunk's body, 12 + 8 = 20, and 0 stands for
        // no ds64. In a WaveHeader the field of the same name is the offset of the chunk itself,
        // 12.
        EXPECT_EQ(in.ds64_at, c.form == WaveForm::riff ? 0 : 20);
        // Copy-through keeps every byte of the front, ds64 and its table included.
        EXPECT_EQ(r.copied, Bytes(c.file.begin(), c.file.begin() + c.data_start));
    }
}

// The 64-bit fields come straight from ds64. The RIFF size given here is 120 although the real one
// is 112, which shows that the reader reports the written value and does not recompute it.
TEST(LargeSources, Ds64SampleCountAndTheWarningText) {
    const ReadResult counted =
        read_front(rf64("RF64", joined({ds64(120, 40, 10), fmt, data_chunk(0xFFFFFFFF)})), SourceSizes::any);
    ASSERT_EQ(counted.status, RunStatus::ok);
    EXPECT_EQ(counted.input.ds64_sample_count, 10);
    EXPECT_EQ(counted.input.riff_size_64, 120);
    EXPECT_EQ(counted.input.riff_size, -1); // as read

    const ReadResult cut = read_front(plain_with_sizes(0, 0), SourceSizes::any);
    ASSERT_EQ(cut.status, RunStatus::ok);
    // A string cannot be built from null, so this relies on the input being a cut-off recording,
    // for which size_assumption has a text.
    const std::string warning = size_assumption(cut.input);
    EXPECT_NE(warning.find("RIFF and data sizes are 0"), std::string::npos) << warning;
    EXPECT_NE(warning.find("to the end of the file"), std::string::npos) << warning;
    // The caller decides whether and where to show the warning, so standard error has to stay
    // empty after the read.
    EXPECT_TRUE(cut.errors.empty()) << "the reader prints no warning itself: " << cut.errors;
}

// Copy-through of an RF64 source: the front as read, then the samples, then
// the trailing chunks to the end of the RIFF that ds64 sizes.
TEST(LargeSources, CopyThroughToTheEndOfAnRf64Riff) {
    // 8 bytes of chunk header and 4 of body. These 12 bytes lie after the samples but inside the
    // RIFF, so the copy must include them.
    const Bytes tail = chunk("LIST", Bytes{'I', 'N', 'F', 'O'});
    const Bytes front_and_samples = joined({ds64(0, 40, 10), fmt, data_chunk(0xFFFFFFFF)});
    Bytes file = rf64("RF64", joined({front_and_samples, tail, Bytes{9, 9, 9}}));
    // The RIFF ends before the three bytes after the LIST chunk.
    const std::uint64_t riff_size = file.size() - 8 - 3;
    // The RIFF size depends on the finished file, so it is patched in afterwards, low byte first,
    // over the 0 at offset 20 where the ds64 body begins. The file has 135 bytes, which makes the
    // size 135 - 8 - 3 = 124.
    for (int i = 0; i < 8; ++i) {
        file[20 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(riff_size >> (8 * i));
    }
    TempDir dir;
    write_file(dir / "in.wav", file);
    std::FILE* source = std::fopen((dir / "in.wav").c_str(), "rb");
    std::FILE* copy = std::tmpfile();
    const OutputFile destination{copy, "copy"};
    WaveReader reader{source, WaveReadMode::copy_through, destination};
    reader.sizes = SourceSizes::any;
    WaveInput input{};
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(read_wave_input(reader, label, input), RunStatus::ok);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(input.riff_size_64, static_cast<std::int64_t>(riff_size));
    // A successful read leaves the source at the first sample, so the next 40 bytes are the data.
    // They have to be consumed before the trailing chunks can be copied.
    Bytes samples(static_cast<std::size_t>(input.data_bytes_64));
    ASSERT_EQ(std::fread(samples.data(), 1, samples.size(), source), samples.size());
    ASSERT_TRUE(write_output(destination, samples.data(), samples.size()));
    // The last argument is the source's current position, 80 + 40 = 120. The RIFF ends at 8 + 124
    // = 132, so exactly the 12 bytes of the LIST chunk are copied.
    ASSERT_TRUE(copy_to_riff_end(source, destination, input.riff_size_64, input.data_start_64 + input.data_bytes_64));
    std::fflush(copy);
    std::rewind(copy);
    Bytes copied;
    for (int c = std::fgetc(copy); c != EOF; c = std::fgetc(copy)) {
        copied.push_back(static_cast<unsigned char>(c));
    }
    std::fclose(copy);
    std::fclose(source);
    // The whole file but for the three bytes behind the RIFF: 132 of 135. One byte more or less
    // would mean the end was taken from the file or from a wrong size.
    EXPECT_EQ(copied, Bytes(file.begin(), file.end() - 3));
}

// --- headers at every boundary --------------------------------------------------

constexpr SampleFormat mono8{0, pcm_format_tag, 1, 8, 8, SampleCoding::integer, 1};
// The last value is the frame size, 2 channels of 4 bytes. Its plain header is 58 bytes long,
// against 44 for mono8.
constexpr SampleFormat float_stereo{0, float_format_tag, 2, 32, 32, SampleCoding::ieee_float, 8};
// Six channels of 3 bytes make an 18-byte frame, the largest used here, and 0x3F has one bit set
// for each channel. The plain header is 68 bytes long.
constexpr SampleFormat s24_51{0x3F, extensible_tag, 6, 24, 24, SampleCoding::integer, 18};

// A length chosen to land on or beside a size limit, with the file size and form expected when no
// room for ds64 is reserved.
struct BoundaryCase {
    const char* name;
    SampleFormat format;
    std::int64_t frames;
    std::int64_t file_bytes; // the file without ds64 or JUNK, a pad byte included
    bool rf64;               // the size needs RF64
};

// The largest file that stays plain RIFF has 4 GiB - 1 = 4294967295 bytes. For float stereo,
// (4294967295 - 58) / 8 rounds down to 536870904 frames and a file of 4294967290 bytes; one frame
// more gives 4294967298 and needs RF64. The pad byte counts too: 4 GiB - 1 bytes before the pad
// become 4 GiB with it.
std::vector<BoundaryCase> boundary_cases() {
    // 8-bit mono: 44 header bytes and one byte a frame, so that the file's
    // length is set to the byte (odd sample data is followed by a pad byte).
    // clang-format off
    return {
        {"2 GiB - 1 before its pad byte", mono8, 2 * gib - 1 - 44, 2 * gib, false},
        {"2 GiB", mono8, 2 * gib - 44, 2 * gib, false},
        {"4 GiB - 2: the largest plain file", mono8, 4 * gib - 2 - 44, 4 * gib - 2, false},
        {"4 GiB - 1 before its pad byte", mono8, 4 * gib - 1 - 44, 4 * gib, true},
        {"4 GiB", mono8, 4 * gib - 44, 4 * gib, true},
        {"6 GiB", mono8, 6 * gib - 44, 6 * gib, true},
        {"float stereo, the last frame below 4 GiB", float_stereo, (4 * gib - 1 - 58) / 8, 58 + (4 * gib - 1 - 58) / 8 * 8,
         false},
        {"float stereo, one frame more", float_stereo, (4 * gib - 1 - 58) / 8 + 1, 58 + ((4 * gib - 1 - 58) / 8 + 1) * 8,
         true},
        {"24-bit 5.1, 6 GiB", s24_51, (6 * gib - 68) / 18, 68 + (6 * gib - 68) / 18 * 18, true},
    };
    // clang-format on
}

Bytes bytes_of(const WaveHeader& header) {
    return Bytes(header.bytes, header.bytes + header.size);
}

/// Checks a header of any form against the sizes of `frames` frames.
void expect_sizes(const WaveHeader& header, std::int64_t frames, bool rf64, bool ds64_room) {
    const Bytes b = bytes_of(header);
    // The file size includes a pad byte after odd data, while `data` below does not. The RIFF size
    // must cover the pad, and the data size must leave it out.
    const std::int64_t file = wave_file_bytes(header, frames);
    const std::int64_t data = frames * header.block_align;
    // Tags are compared as little-endian words, so they read backwards: 0x34364652 is the bytes 52
    // 46 36 34, "RF64".
    EXPECT_EQ(le32_at(b, 0), rf64 ? 0x34364652u : 0x46464952u) << "RF64 or RIFF";
    EXPECT_EQ(header.ds64_at, ds64_room ? 12 : 0);
    // In RF64 the 32-bit fields hold only 0xFFFFFFFF and the real values move to ds64: RIFF size
    // at 20, data size at 28, frame count at 36 and table length at 44.
    if (rf64) {
        EXPECT_EQ(le32_at(b, 4), 0xFFFFFFFFu);
        EXPECT_EQ(le32_at(b, static_cast<std::size_t>(header.data_size_at)), 0xFFFFFFFFu);
        // An offset of 0 means the header has no frame count field to check; offset 0 itself
        // always holds the form tag.
        if (header.fact_frames_at != 0) {
            EXPECT_EQ(le32_at(b, static_cast<std::size_t>(header.fact_frames_at)), 0xFFFFFFFFu);
        }
        EXPECT_EQ(le32_at(b, 12), 0x34367364u) << "ds64";
        // Three 64-bit sizes and the 32-bit table length: 3 * 8 + 4 = 28.
        EXPECT_EQ(le32_at(b, 16), 28u);
        EXPECT_EQ(le64_at(b, 20), static_cast<std::uint64_t>(file - 8));
        EXPECT_EQ(le64_at(b, 28), static_cast<std::uint64_t>(data));
        EXPECT_EQ(le64_at(b, 36), static_cast<std::uint64_t>(frames));
        EXPECT_EQ(le32_at(b, 44), 0u) << "table length";
        return;
    }
    EXPECT_EQ(le32_at(b, 4), static_cast<std::uint32_t>(file - 8));
    EXPECT_EQ(le32_at(b, static_cast<std::size_t>(header.data_size_at)), static_cast<std::uint32_t>(data));
    if (header.fact_frames_at != 0) {
        EXPECT_EQ(le32_at(b, static_cast<std::size_t>(header.fact_frames_at)), static_cast<std::uint32_t>(frames));
    }
    // The JUNK chunk has the size and place of an empty ds64, 8 + 28 bytes at offset 12. It can
    // therefore become ds64 later without moving the chunks behind it or the samples.
    if (ds64_room) {
        EXPECT_EQ(le32_at(b, 12), 0x4B4E554Au) << "JUNK";
        EXPECT_EQ(le32_at(b, 16), 28u);
        EXPECT_EQ(Bytes(b.begin() + 20, b.begin() + 48), Bytes(28, 0));
    }
}

/// Reads the file at `path` with the reader of any size.
ReadResult read_any(const std::filesystem::path& path) {
    // Unlike read_front it copies nothing and reads only the front, so it also works on files of
    // several GiB.
    ReadResult result;
    std::FILE* source = std::fopen(path.c_str(), "rb");
    WaveReader reader{source, WaveReadMode::skip, {}};
    reader.formats = AcceptedFormats::supported;
    reader.sizes = SourceSizes::any;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    result.status = read_wave_input(reader, label, result.input);
    result.output = ::testing::internal::GetCapturedStdout();
    result.errors = ::testing::internal::GetCapturedStderr();
    std::fclose(source);
    return result;
}

/// Writes `header` in front of a sparse file of `file_bytes` and reads it back.
ReadResult sparse_read_back(const TempDir& dir, const WaveHeader& header, std::int64_t file_bytes) {
    const auto path = dir / "sparse.wav";
    write_file(path, bytes_of(header));
    // truncate extends the file with zeros that read as samples. The length has to be right before
    // the read, because an RF64 data size past the end would be replaced by reading to the end.
    EXPECT_EQ(truncate(path.c_str(), file_bytes), 0);
    return read_any(path);
}

// Each length is built in three ways and checked three times: the header's bytes, the same header
// finished later from an unknown length, and a read of a sparse file of the full size.
TEST(LargeDestinations, SizeFieldsDs64AndJunkAtEveryBoundary) {
    TempDir dir;
    for (const BoundaryCase& c : boundary_cases()) {
        for (const LargeSizes sizes : {LargeSizes::plain, LargeSizes::reserve, LargeSizes::rf64}) {
            SCOPED_TRACE(std::string(c.name) + ", sizes " + std::to_string(static_cast<int>(sizes)));
            // A reserved JUNK chunk counts: it can take a file past 4 GiB - 1.
            const bool rf64 = c.rf64 || sizes == LargeSizes::rf64 ||
                              (sizes == LargeSizes::reserve && c.file_bytes + 36 > 4 * gib - 1);
            // An RF64 header has its ds64 and a reserved one has JUNK, both 36 bytes. Reserving
            // can itself force RF64: the file of 4 GiB - 2 bytes stays plain without it, but with
            // 36 bytes more it passes the limit.
            const bool room = rf64 || sizes == LargeSizes::reserve;
            const WaveHeader header = make_large_wave_header(c.format, 48000, c.frames, sizes);
            EXPECT_EQ(wave_file_bytes(header, c.frames), c.file_bytes + (room ? ds64_chunk_bytes : 0));
            expect_sizes(header, c.frames, rf64, room);

            // Reserved with the length not known, then finished in memory:
            // the header that knew the length from the start.
            WaveHeader reserved = make_large_wave_header(c.format, 48000, 0, LargeSizes::reserve, false);
            // set_header_sizes fills in the sizes and, where they need it, turns the reserved JUNK
            // into ds64. The header must come out the same as one built with the length known.
            ASSERT_TRUE(set_header_sizes(reserved, c.frames));
            EXPECT_EQ(bytes_of(reserved),
                      bytes_of(make_large_wave_header(c.format, 48000, c.frames, LargeSizes::reserve)));

            const ReadResult back = sparse_read_back(dir, header, wave_file_bytes(header, c.frames));
            ASSERT_EQ(back.status, RunStatus::ok) << back.output << back.errors;
            // A JUNK chunk is stepped over like any unknown chunk, so a reserved file below the
            // limit reads back as plain RIFF.
            EXPECT_EQ(back.input.form, rf64 ? WaveForm::rf64 : WaveForm::riff);
            EXPECT_TRUE(back.input.length_known);
            // The samples start right behind the header, so its size has to count the reserved or
            // used ds64 room as well.
            EXPECT_EQ(back.input.data_start_64, header.size);
            EXPECT_EQ(back.input.frame_count_64, c.frames);
            EXPECT_EQ(back.input.data_bytes_64, c.frames * c.format.block_align);
            EXPECT_EQ(back.input.ds64_sample_count, rf64 ? c.frames : 0);
        }
    }
}

// The path of a writer that learns its length at the end: write a header with unknown sizes, write
// the samples, then finish the sizes in place. The order matters, as finishing rewrites a header
// already on disk.
TEST(LargeDestinations, FinishingAReservedFileOnDisk) {
    TempDir dir;
    for (const BoundaryCase& c : boundary_cases()) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "out.wav";
        // "w+b" empties the file left by the previous case, so its large contents cannot show
        // through in the next one.
        std::FILE* stream = std::fopen(path.c_str(), "w+b");
        const OutputFile destination{stream, "out.wav", true};
        const WaveHeader header = make_large_wave_header(c.format, 48000, 0, LargeSizes::reserve, false);
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(write_large_format_header(destination, header, 0, false));
        // The header may still be in the stream's buffer. It is flushed before ftruncate changes
        // the file through the descriptor, so that the two do not get out of step.
        std::fflush(stream);
        // The room is reserved in every case here, so each file is 36 bytes longer than the
        // table's figure, whichever form it ends up with.
        const std::int64_t file_bytes = c.file_bytes + ds64_chunk_bytes;
        ASSERT_EQ(ftruncate(fileno(stream), file_bytes), 0); // the samples, as zeros
        // Puts the stream where a writer stands after its last sample. finish_header_sizes has to
        // go back to the header and then return to this position.
        ASSERT_EQ(std::fseek(stream, 0, SEEK_END), 0);
        const bool finished = finish_header_sizes(destination, header, c.frames);
        const std::string output = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(finished) << output;
        EXPECT_EQ(std::ftell(stream), file_bytes) << "the stream stays at the end";
        std::fclose(stream);

        // The file on disk holds what the header of a known length holds.
        const Bytes front = [&] {
            Bytes b(static_cast<std::size_t>(header.size));
            // Opened anew after fclose, so the bytes compared come from the file and not from the
            // writer's buffer. Finishing does not change the header's length, hence the original
            // `header.size`.
            std::FILE* f = std::fopen(path.c_str(), "rb");
            EXPECT_EQ(std::fread(b.data(), 1, b.size(), f), b.size());
            std::fclose(f);
            return b;
        }();
        EXPECT_EQ(front, bytes_of(make_large_wave_header(c.format, 48000, c.frames, LargeSizes::reserve)));
        const ReadResult back = read_any(path);
        ASSERT_EQ(back.status, RunStatus::ok) << back.output << back.errors;
        EXPECT_EQ(back.input.frame_count_64, c.frames);
    }
}

TEST(LargeDestinations, PlainFormsStayAsTheyWereAndLengthsNotKnown) {
    // Below 4 GiB without a reserve, the header is make_wave_header's, byte for byte.
    for (const SampleFormat& format : {mono8, stereo16_format, float_stereo, s24_51}) {
        // The last count is 119304647, and 18 bytes times that is 2147483646. Even the largest
        // frame here thus stays within a signed 32-bit data size, as make_wave_header takes 32-bit
        // counts.
        for (const std::int32_t frames : {0, 1, 12345, 0x7FFFFFFF / 18}) {
            SCOPED_TRACE(std::to_string(format.channels) + " ch, " + std::to_string(frames) + " frames");
            EXPECT_EQ(bytes_of(make_large_wave_header(format, 44100, frames, LargeSizes::plain)),
                      bytes_of(make_wave_header(format, 44100, frames)));
            EXPECT_EQ(bytes_of(make_large_wave_header(format, 44100, frames, LargeSizes::plain, false)),
                      bytes_of(make_wave_header(format, 44100, frames, false)));
        }
    }
    // A length not known: 0xFFFFFFFF in the 32-bit fields, ds64's sizes 0.
    const Bytes plain = bytes_of(make_large_wave_header(float_stereo, 48000, 0, LargeSizes::reserve, false));
    // Reserving with an unknown length still starts as plain RIFF with JUNK; RF64 is chosen only
    // once the sizes are known to need it. The data size is the header's last four bytes.
    EXPECT_EQ(le32_at(plain, 0), 0x46464952u);
    EXPECT_EQ(le32_at(plain, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le32_at(plain, plain.size() - 4), 0xFFFFFFFFu);
    const Bytes streamed = bytes_of(make_large_wave_header(float_stereo, 48000, 0, LargeSizes::rf64, false));
    EXPECT_EQ(le32_at(streamed, 0), 0x34364652u);
    EXPECT_EQ(le32_at(streamed, 4), 0xFFFFFFFFu);
    // The ds64 body is present but holds only zeros. These are the sizes the reader treats as
    // unknown in the cut-off and streamed RF64 cases above.
    EXPECT_EQ(Bytes(streamed.begin() + 20, streamed.begin() + 48), Bytes(28, 0));
    EXPECT_EQ(le32_at(streamed, streamed.size() - 4), 0xFFFFFFFFu);

    // No room for ds64 past 4 GiB - 1: refused, the header as it was.
    WaveHeader small = make_large_wave_header(mono8, 48000, 0, LargeSizes::plain, false);
    const Bytes before = bytes_of(small);
    // One byte a frame makes this data alone 4 GiB, too much for 32-bit sizes, and a plain header
    // has no chunk to turn into ds64.
    EXPECT_FALSE(set_header_sizes(small, 4 * gib));
    EXPECT_EQ(bytes_of(small), before);
    // The refused header can still be used: the largest plain length, a file of 4 GiB - 2 bytes,
    // is accepted afterwards.
    EXPECT_TRUE(set_header_sizes(small, 4 * gib - 2 - 44));
}

// The header's line and bytes: today's for a small file, the size in 64 bits past 2 GiB.
TEST(LargeDestinations, WritingLineAndBytes) {
    // Returns the printed line followed by the number of bytes written, so that one string
    // comparison covers both. The cast to 32 bits is evaluated only for the small header, as only
    // one side of the conditional runs.
    const auto written = [](const WaveHeader& header, std::int64_t frames, bool large) {
        std::FILE* stream = std::tmpfile();
        const OutputFile destination{stream, "out.wav"};
        ::testing::internal::CaptureStdout();
        EXPECT_TRUE(large ? write_large_format_header(destination, header, frames)
                          : write_format_header(destination, header, static_cast<std::int32_t>(frames)));
        std::string text = ::testing::internal::GetCapturedStdout();
        std::fflush(stream);
        text.append(" ").append(std::to_string(std::ftell(stream)));
        std::fclose(stream);
        return text;
    };
    const WaveHeader small = make_wave_header(float_stereo, 48000, 1001);
    EXPECT_EQ(written(small, 1001, true), written(small, 1001, false));
    // The line gives the size of the whole file, 58 + 1001 * 8 = 8066, while the 58 after it is
    // the header, the only part written here.
    EXPECT_EQ(written(small, 1001, true), "Writing file out.wav size = 8066\n 58");
    // A plain request past the limit still yields RF64, so 36 bytes are added: the header grows
    // from 44 to 80 and the file from 6442450944 to 6442450980 bytes.
    const WaveHeader large = make_large_wave_header(mono8, 48000, 6 * gib - 44, LargeSizes::plain);
    EXPECT_EQ(written(large, 6 * gib - 44, true), "Writing file out.wav size = 6442450980\n 80");
}

TEST(LargeDestinations, FinishingWithoutRoomIsAFailedWrite) {
    std::FILE* stream = std::tmpfile();
    const OutputFile destination{stream, "out.wav", true};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The same lack of room that makes set_header_sizes return false, seen through the file-level
    // call: 4 GiB of samples behind a header without a reserve.
    const bool finished =
        finish_header_sizes(destination, make_large_wave_header(mono8, 48000, 0, LargeSizes::plain, false), 4 * gib);
    const std::string output = ::testing::internal::GetCapturedStdout();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    std::fclose(stream);
    EXPECT_FALSE(finished);
    // The refusal's line goes to standard output and its reason to standard error, the same split
    // the reader uses, so both streams are checked.
    EXPECT_EQ(output, "can't write output file out.wav.\n");
    EXPECT_FALSE(errors.empty());
}

} // namespace
