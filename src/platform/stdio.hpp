// The process's standard streams.
#pragma once

namespace launcher::platform {

// Puts standard input and output in binary mode, so a line written as "...\n" reaches the reader
// as written (Windows text mode would turn it into "\r\n"). Call before the first read or write.
void set_binary_stdio();

}  // namespace launcher::platform
