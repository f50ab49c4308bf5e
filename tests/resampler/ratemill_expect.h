// Console texts that ratemill prints around a run, for the end-to-end tests.
#pragma once

#include <string>

inline std::string banner_lines() {
    return "Wave sampling frequency converter(ratemill) version 0.4\n"
           "Free software of the ratemill project, with no warranty.\n\n";
}

inline std::string format_line(int rate) {
    return "Wav format : type:1, 2 ch, " + std::to_string(rate) + " S/sec, " + std::to_string(4 * rate) +
           " byte/sec, 4 byte/sample, 16 bps\n";
}

/// The completion line (quiet runs only) and the peak line.
inline std::string closing_lines(const std::string& destination, bool quiet, bool overflow, int left_peak,
                                 int right_peak) {
    return std::string(quiet ? "processing 100 %. done.\n" : "") + "file[" + destination + "] max:(" +
           std::to_string(left_peak) + "," + std::to_string(right_peak) + ")" + (overflow ? " Overflow!" : "") + "\n";
}

/// The plan's rate-pair and filter lines.
inline std::string filter_lines(int code, int taps, int cutoff_hz, int virtual_rate) {
    return "input freq. / output freq. combination code = " + std::to_string(code) +
           ".\nFIR order: " + std::to_string(taps) + ", cutoff freq.=" + std::to_string(cutoff_hz) +
           " Hz, virtual high sampling rate=" + std::to_string(virtual_rate) + " Hz\n";
}

/// The plan's length lines; `longer`: the output lasts longer than the input.
inline std::string length_lines(int input_frames, const std::string& input_seconds, int output_frames,
                                const std::string& output_seconds, bool longer) {
    return "input : " + std::to_string(input_frames) + " sample, " + input_seconds +
           " second.\noutput: " + std::to_string(output_frames) + " sample, " + output_seconds + " second.\n" +
           (longer ? "output length is longer\n" : "");
}

/// The header line for a destination of `output_frames` frames.
inline std::string size_line(const std::string& destination, int output_frames) {
    return "Writing file " + destination + " size = " + std::to_string(4 * output_frames + 44) + "\n";
}

/// The plan's five lines for an empty source, with the filter settings that a row's options chose.
inline std::string empty_plan_lines(int code, int taps, int cutoff_hz, int virtual_rate) {
    return filter_lines(code, taps, cutoff_hz, virtual_rate) + length_lines(0, "0.000000", 0, "0.000000", false) +
           size_line("out.wav", 0);
}

/// The plan's five lines for an empty source at a pair outside the table, by its ratio L/M.
inline std::string ratio_plan_lines(int up_factor, int down_factor, int taps, int cutoff_hz, int virtual_rate) {
    return "input freq. / output freq. ratio = " + std::to_string(up_factor) + "/" + std::to_string(down_factor) +
           ".\nFIR order: " + std::to_string(taps) + ", cutoff freq.=" + std::to_string(cutoff_hz) +
           " Hz, virtual high sampling rate=" + std::to_string(virtual_rate) + " Hz\n" +
           length_lines(0, "0.000000", 0, "0.000000", false) + "Writing file out.wav size = 44\n";
}
