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
