// SHA-256 of a byte string (FIPS 180-4), as 64 lowercase hex digits, so the
// tests can compare whole destination files with committed checksums.
#pragma once

#include <string>

#include "test_support.h"

std::string sha256_hex(const Bytes& bytes);
