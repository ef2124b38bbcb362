// Why a file of the simulator could not be read, loaded or saved.
#pragma once
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

// "PATH: what: the system's error".
class FileError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "PATH: the system's error", the error errno holds.
inline std::string system_error(const std::string &path)
{
    return path + ": " + strerror(errno);
}

// "FILE:LINE: what is wrong" in a machine file or a report, or "FILE: the
// system's error".
class MachineFileError : public FileError {
    using FileError::FileError;
};
