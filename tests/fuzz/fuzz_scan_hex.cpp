// The conversion of one argument, against a plain reference written here:
// leading white space, a sign, a 0x prefix, then hex digits up to the first
// other character, of which the last eight count (the last four for the
// 16-bit card number and register), negated modulo 2^32 or 2^16 for a
// minus. No hex digit after sign and prefix: refused, the value untouched.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ZOBRIX.h"

namespace {

struct Reference {
    bool ok;
    uint32_t val;    // as the data argument
    uint16_t val16;  // as the card number and register arguments
};

// The value of the last n digits, negated for a minus.
uint64_t last_digits(const std::string &digits, size_t n, bool minus, uint64_t modulus)
{
    uint64_t v = std::stoull(digits.substr(digits.size() - std::min(n, digits.size())), nullptr, 16);
    return minus ? (modulus - v) % modulus : v;
}

Reference reference(const std::string &arg)
{
    size_t i = arg.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string::npos)
        return {false, 0, 0};
    bool minus = arg[i] == '-';
    if (arg[i] == '-' || arg[i] == '+')
        i++;
    if (arg.compare(i, 2, "0x") == 0 || arg.compare(i, 2, "0X") == 0)
        i += 2;
    size_t end = std::min(arg.find_first_not_of("0123456789abcdefABCDEF", i), arg.size());
    if (end <= i)
        return {false, 0, 0};
    std::string digits = arg.substr(i, end - i);
    return {true, uint32_t(last_digits(digits, 8, minus, 1ull << 32)),
            uint16_t(last_digits(digits, 4, minus, 1u << 16))};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *chars = reinterpret_cast<const char *>(data);
    std::string arg(chars, strnlen(chars, size));
    const uint32_t untouched = 0xA5A5A5A5;
    uint32_t val = untouched;
    bool ok = scan_hex(arg.c_str(), &val);
    Reference want = reference(arg);
    if (ok != want.ok || val != (ok ? want.val : untouched) || (ok && uint16_t(val) != want.val16)) {
        fprintf(stderr, "FINDING: \"%s\": scan_hex %d %08x, reference %d %08x %04x\n", arg.c_str(), ok,
                unsigned(val), want.ok, unsigned(want.val), unsigned(want.val16));
        abort();
    }
    return 0;
}
