// Why a file of the simulator could not be read, loaded or saved.
#pragma once
#include <stdexcept>

// "PATH: what: the system's error".
class FileError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "FILE:LINE: what is wrong" in a machine file or a report, or "FILE: the
// system's error".
class MachineFileError : public FileError {
    using FileError::FileError;
};
