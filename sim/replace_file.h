// Crash-safe replacement of a whole file: a reader, or the disk after a
// crash, finds the old file or the whole new one, never a part.
#pragma once
#include <string>

#include "file_error.h"

// Throws the FileError that replace_file would meet before writing
// anything: path is not a regular file, its folder is missing or may not be
// written. Changes nothing.
void check_replaceable(const std::string &path);

// Replaces path with text at once, keeping its permission bits, owner and
// group (a hard link to path keeps the old text). Refuses anything but a
// regular file. On failure, or where a signal ends the program, path is old
// or new and no other file is left; the error names the real cause.
void replace_file(const std::string &path, const std::string &text);
