// Crash-safe replacement of a whole file: a reader, or the disk after a
// crash, finds the old file or the whole new one, never a part.
#pragma once
#include <string>

#include "file_error.h"

// Throws the FileError that replace_file would meet before writing
// anything: path is not a regular file, its folder is missing or may not be
// written. Changes nothing.
void check_replaceable(const std::string &path);

// Replaces path with text at once, keeping its permission bits. Refuses
// anything but a regular file. On failure path is as it was, no other
// file is left, and the error names the real cause.
void replace_file(const std::string &path, const std::string &text);
