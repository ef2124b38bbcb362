// ZOBRIX.COM's side of DOS: the program segment prefix, the console
// handles and the entry that crt0.S calls.
#include <cstdint>

#include "ZOBRIX.h"
#include "command_tail.h"
#include "console.h"
#include "far_memory.h"

namespace {

// The 256 bytes DOS puts in front of the program (com.ld places it).
struct Psp {
    uint8_t dos_use[0x2C];
    uint16_t env_segment;  // 0 where the loader gave no environment
    uint8_t dos_use2[0x80 - 0x2E];
    uint8_t tail_len;
    char tail[TAIL_MAX];  // ends with a carriage return
};
static_assert(sizeof(Psp) == 256);

// The environment may fill 32 KiB; a scan runs no further.
const unsigned ENV_MAX = 0x8000;

uint16_t Dos(uint16_t ax)
{
    asm volatile("int $0x21" : "+a"(ax) : : "ebx", "ecx", "edx", "cc", "memory");
    return ax;
}

// The environment lies in a segment of its own, out of the reach of a
// near pointer.
unsigned FarStringEnd(uint16_t seg, unsigned off)
{
    while (off < ENV_MAX && FarByte(seg, off))
        off++;
    return off;
}

// DOS 3 and later put the program's path after its environment: the
// variables, each ending with a NUL, an empty one after the last, the
// count of the strings that follow (a word, 1), then the path.
const char *ProgramPath(uint16_t env)
{
    static char path[128];
    if (env == 0 || (Dos(0x3000) & 0xFF) < 3)
        return PROGRAM_NAME;
    unsigned off = 0;
    while (off < ENV_MAX && FarByte(env, off))
        off = FarStringEnd(env, off) + 1;
    if (off >= ENV_MAX - 3 || FarByte(env, off + 1) != 1 || FarByte(env, off + 2) != 0)
        return PROGRAM_NAME;
    off += 3;
    unsigned len = 0;
    for (; len < sizeof path - 1 && off + len < ENV_MAX; len++)
        if (!(path[len] = char(FarByte(env, off + len))))
            break;
    path[len] = '\0';
    return len ? path : PROGRAM_NAME;
}

// The tail's length byte, bounded by the carriage return that ends it.
unsigned TailLength(const Psp &p)
{
    unsigned len = 0;
    while (len < p.tail_len && len < TAIL_MAX && p.tail[len] != '\r')
        len++;
    return len;
}

}  // namespace

extern "C" Psp psp;

// DOS sets the carry flag on a failed write; on a full disk it writes what
// fits and returns that count in AX, with no error.
bool console_write(int handle, const char *text, unsigned len)
{
    uint16_t ax = 0x4000;
    bool failed;
    asm volatile("int $0x21"
                 : "+a"(ax), "=@ccc"(failed)
                 : "b"(handle), "c"(len), "d"(text)
                 : "memory");
    return !failed && ax == len;
}

// Called once by crt0.S; returns the exit status for DOS.
extern "C" int dos_main()
{
    static char words[TAIL_MAX + 1];
    static char *av[ARGV_MAX];
    av[0] = const_cast<char *>(ProgramPath(psp.env_segment));
    return ZobrixMain(SplitTail(psp.tail, TailLength(psp), words, av), av);
}
