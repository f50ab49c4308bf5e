// Console texts that tiltback prints around a run, for the end-to-end tests.
#pragma once

#include <stdexcept>
#include <string>

inline std::string tiltback_banner() {
    return "wave de-emphasis filter(tiltback) version 0.2a\n"
           "Free software of the tiltback project, with no warranty.\n\n";
}

/// The format line, which continues the gain report's line.
inline std::string tiltback_format_line(int rate) {
    return "type: 1, 2 ch, " + std::to_string(rate) + " S/sec, " + std::to_string(4 * rate) +
           " byte/sec, 4 byte/sample, 16 bps\n";
}

inline std::string data_size_line(int data_bytes, int rate) {
    const int frames = data_bytes / 4;
    return "data size = " + std::to_string(data_bytes) + "( " + std::to_string(frames) + " sample, " +
           std::to_string(frames / rate) + " second.)\n";
}

/// The coefficient line at the rates the tests use.
inline std::string coefficient_line(int rate) {
    switch (rate) {
    case 44100:
        return "DEF parameter : a0=0.431230, a1=-0.056287, b1=0.625058\n";
    case 48000:
        return "DEF parameter : a0=0.422157, a1=-0.073138, b1=0.650981\n";
    case 32000:
        return "DEF parameter : a0=0.470934, a1=0.017449, b1=0.511617\n";
    case 6367:
        return "DEF parameter : a0=0.999861, a1=0.999743, b1=-0.999604\n";
    }
    throw std::logic_error("no coefficient line for this rate");
}

/// From the format line to the coefficient line, for a run that reaches its passes.
inline std::string front_lines(int rate, int data_bytes) {
    return tiltback_format_line(rate) + data_size_line(data_bytes, rate) + coefficient_line(rate);
}
