// What the package module asks of the system about files and memory, with a
// file per system (linux_system_files.cpp, win_system_files.cpp).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace system_files {

// The folder of the running program, without a trailing separator; empty
// when the system cannot tell.
std::string ProgramDirectory();

// The file name part of path: what follows the last separator of this
// system's paths (the whole path when it has none).
const char* FileNamePart(const char* path);

// The name (file name part) under which an open file was opened; empty when
// the system cannot tell.
std::string NameOfOpenFile(std::FILE* file);

// Address space for a package image: Reserve gives size bytes (whole small
// pages) with no memory behind them yet; Commit makes a range writable
// (false when there is no memory for it); Discard gives the whole pages of a
// range back, which read as zero afterwards; Free ends the reservation.
unsigned char* Reserve(std::size_t size);
bool Commit(unsigned char* begin, std::size_t length);
void Discard(unsigned char* begin, std::size_t length);
void Free(unsigned char* area, std::size_t size);

// Hints for large buffers: huge pages where the system offers them, and
// memory for a range in one go rather than one page fault per page.
void PreferHugePages(void* begin, std::size_t length);
void PopulatePages(void* begin, std::size_t length);

}  // namespace system_files
