// The verdict rules: what the line ends say, what the bytes above 0x7F say,
// and which of them decides.
#pragma once

#include <pembrix/pembrix.h>

namespace pembrix::guess {

// The kind the line ends point to, or UNKNOWN.
int lines_say(const pembrix_evidence &e);

// The kind the bytes above 0x7F point to, or UNKNOWN.
int bytes_say(const pembrix_evidence &e);

bool is_platform(int kind);

// The kind the evidence points to.
int verdict(const pembrix_evidence &e);

} // namespace pembrix::guess
