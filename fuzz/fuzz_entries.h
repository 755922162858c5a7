#pragma once

// The entry points of the fuzz targets. Each takes one input, runs it through the
// program's own code and returns 0; a broken promise of that code ends the process
// (FUZZ_CHECK), so libFuzzer and the replay test see it as a crash. The fuzz programs
// and the replay test call the same functions.

#include <cstddef>
#include <cstdint>

namespace zelvo::fuzz {

// Once per process, before the first input: a Qt core application, a scratch folder,
// quiet logging.
void Initialize(int* argc, char*** argv);
// Then, for the targets that need them, the media libraries (false when they cannot load).
bool InitializeMedia();

// Three NUL-ended fields: section, key and value of a write; the rest is the INI file.
int IniFileEntry(const std::uint8_t* data, std::size_t size);
// A profile file: every profile's lists, defaults, extra keys and seeding.
int ProfileFileEntry(const std::uint8_t* data, std::size_t size);
// An update feed document.
int FeedEntry(const std::uint8_t* data, std::size_t size);
// Byte 0: input and output file counts; then "name=value" lines for the option table.
int OptionTableEntry(const std::uint8_t* data, std::size_t size);
// A media file: probed, then its first frames decoded by the engine.
int MediaFileEntry(const std::uint8_t* data, std::size_t size);

} // namespace zelvo::fuzz
