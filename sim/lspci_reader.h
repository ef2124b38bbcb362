// The reader of machine files (machine_file.h): lspci's lines and our
// own, taken one at a time.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host_bridge.h"
#include "line_source.h"
#include "lspci_device.h"

class LspciReader {
public:
    explicit LspciReader(const LineSource &lines) : lines_(lines) {}

    // The line that lines gave last.
    void line(std::string_view text);
    Machine finish();

private:
    [[noreturn]] void fail(const std::string &what) const { lines_.fail(what); }
    [[noreturn]] void fail_outside_device(const std::string &what, const char *where) const;
    // lspci writes every row of what it shows, and no mechanisms,
    // only-mechanism, wmask or w1c line: a file with one is written by hand
    // or saved, and may leave out rows of zeros.
    bool is_capture() const { return !mechanisms_seen_ && !own_lines_seen_; }
    void capture_warning(const LineSource::Kind &kind, unsigned line, const std::string &what);
    void mechanisms_line(const std::vector<std::string_view> &words);
    void only_mechanism_line(const std::vector<std::string_view> &words);
    void device_line(std::string_view head, std::string_view text);
    // A hex row, or one of our own (wmask, w1c) after its first word; its offset.
    unsigned row(std::vector<std::string_view> words, ConfigBytes &bytes, bool own);
    void given_row(unsigned off, size_t count);
    void stray_line(std::string_view text);
    void unindented_line(std::string_view text);
    void check_rows_up_to(unsigned end) const;
    void indented_line(std::string_view text, size_t indent);
    void detail_line(std::string_view text);
    void say_once(bool &said, const char *what);
    void set_size(unsigned i, uint64_t size);
    uint64_t size_in(std::string_view text) const;
    static std::optional<uint64_t> address_in(std::string_view text);
    void end_device();
    void warn_missing_rows(const PendingDevice &p);
    void warn_header_only() const;
    void warn_mech2_only_bridge() const;
    void warn_unreached() const;
    void warn_in_mech2_ports() const;
    void flush_rowless();
    void warn_once(bool &said, const PendingDevice &p, const std::string &what);

    const LineSource &lines_;
    bool mechanisms_seen_ = false, own_lines_seen_ = false;
    // Said at the end where the file turns out to be a capture.
    struct CaptureWarning {
        LineSource::Kind kind;
        unsigned line;
        std::string what;
    };
    std::vector<CaptureWarning> capture_warnings_;
    Machine machine_;
    std::optional<PendingDevice> cur_;
    // The device a blank line ended last, and where.
    struct EndedDevice {
        Location loc;
        unsigned line, blank_line;
    };
    std::optional<EndedDevice> ended_;
    // Devices without hex rows, held until a device with rows shows that
    // the capture has them at all.
    std::vector<std::pair<unsigned, std::string>> rowless_;
    bool domain_said_ = false, layout_said_ = false, nbsp_said_ = false, unindented_said_ = false;
    bool quoted_ = false;  // a skipped line started with '>'
    unsigned header_only_ = 0, header_only_line_ = 0;  // devices with 64 bytes, the first's line
    bool denied_ = false;  // lspci said <access denied>
    unsigned host_bridge_line_ = 0;  // of a host bridge that answers, or may answer, mechanism #2 only
    // Devices whose I/O windows lie in mechanism #2's ports, said where the
    // bridge turns out to lack mechanism #2.
    std::vector<std::pair<unsigned, std::string>> in_mech2_ports_;
};
