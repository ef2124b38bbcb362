/*
 * Loads a Machine from a stream or a path. Both path overloads end in load_machine, which wraps
 * the stream in one LineSource that the chosen reader and the closing warnings share.
 */
#include "machine_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "line_source.h"
#include "lspci_reader.h"
#include "report_machine.h"
#include "report_reader.h"
#include "text_fields.h"

namespace {

// A file whose first line other than blanks and comments is one the tool
// prints is the tool's own report.
Machine read_machine(LineSource &lines)
{
    LspciReader lspci(lines);
    bool started = false;
    std::string text;
    while (lines.next(text)) {
        // The line already taken goes along with lines, since next will not give it again.
        if (!started && is_report_line(text))
            return read_report(lines, text);
        // A '#' line leaves started false, so a report may still follow it; after a device line, a
        // "CARD #" line goes to lspci.line.
        started = started || (!skip_blanks(text).empty() && text[0] != '#');
        lspci.line(text);
    }
    return lspci.finish();
}

}  // namespace

Machine load_machine(std::istream &in, const std::string &name, std::ostream &warnings)
{
    LineSource lines(in, name, warnings);
    Machine machine = read_machine(lines);
    // Comes after the reader's finish, which can still add warnings.
    lines.end_warnings();
    return machine;
}

Machine load_machine_file(const std::string &path, std::ostream &warnings)
{
    return load_machine_file(path, path, warnings);
}

Machine load_machine_file(const std::string &path, const std::string &name,
                          std::ostream &warnings)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        throw MachineFileError(system_error(name));
    if (S_ISDIR(st.st_mode)) {
        // stat succeeded, so errno has to be set by hand for the message.
        errno = EISDIR;
        throw MachineFileError(system_error(name));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw MachineFileError(system_error(name));
    return load_machine(in, name, warnings);
}
