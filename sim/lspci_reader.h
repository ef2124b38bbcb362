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
    void mechanisms_line(const std::vector<std::string_view> &words);
    void only_mechanism_line(const std::vector<std::string_view> &words);
    void device_line(std::string_view head, std::string_view text);
    void row(std::vector<std::string_view> words, ConfigBytes &bytes, bool is_wmask);
    void stray_line();
    void check_rows_up_to(unsigned end) const;
    void info_line(std::string_view text);
    void set_size(unsigned i, uint64_t size);
    uint64_t size_in(std::string_view text) const;
    void end_device();
    void flush_rowless();
    void warn_once(bool &said, const PendingDevice &p, const std::string &what);

    const LineSource &lines_;
    bool mechanisms_seen_ = false;
    Machine machine_;
    std::optional<PendingDevice> cur_;
    // Devices without hex rows, held until a device with rows shows that
    // the capture has them at all.
    std::vector<std::pair<unsigned, std::string>> rowless_;
    bool domain_said_ = false, layout_said_ = false;
};
