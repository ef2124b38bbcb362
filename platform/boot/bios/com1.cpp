// COM1 driven at its ports, the UART's registers, with no BIOS call
// (INT 14h knows no speed above 9600 baud): 115200 baud, 8 data bits, no
// parity, 1 stop bit.  Every UART of the family the PC's serial ports are
// made of, the 8250 of the first PCs, the 16450 and the 16550 with its
// FIFO, has the registers used here; the 8250 has no scratch register,
// so none is relied on.
#include "bios.h"
#include "ports.h"

namespace {

const uint16_t STANDARD_COM1 = 0x3F8;
const uint16_t UART_DATA = 0, UART_IER = 1, UART_FCR = 2, UART_LCR = 3, UART_MCR = 4,
               UART_LSR = 5;
// With the divisor latch open (LCR bit 7), registers 0 and 1 are the
// divisor's low and high byte.
const uint16_t UART_DIVISOR_LOW = 0, UART_DIVISOR_HIGH = 1;
const uint8_t LCR_DIVISOR_LATCH = 0x80, LCR_8N1 = 0x03;
const uint16_t DIVISOR_115200 = 1;
// The 16550's FIFO on and emptied; the 8250 and the 16450 have no FIFO
// control register, and the write goes nowhere.
const uint8_t FIFO_ON_CLEARED = 0x07;
const uint8_t MCR_DTR_RTS = 0x03;
const uint8_t LSR_RECEIVED = 0x01, LSR_THR_EMPTY = 0x20;
// The interrupt enable register keeps its low four bits and reads its
// upper four as zero on every chip of the family.
const uint8_t IER_ALL = 0x0F;
// A character leaves in 87 us at 115200 baud; a transmitter not empty
// after this many looks at it (far longer, as each look is an I/O read of
// a microsecond or more) has stopped.
const unsigned THR_WAIT_READS = 100000;

uint16_t com1;  // 0: no COM1, or given up

uint8_t In(uint16_t reg)
{
    return port_in8(uint16_t(com1 + reg));
}

void Out(uint16_t reg, uint8_t val)
{
    port_out8(uint16_t(com1 + reg), val);
}

// A UART takes 0 and then 0x0F in its interrupt enable register and reads
// them back; ports with nothing behind them read all ones whatever was
// written.  (Where the firmware left the divisor latch open, register 1 is
// the divisor's high byte, which takes them as well.)
bool UartAnswers()
{
    Out(UART_IER, 0);
    if (In(UART_IER) != 0)
        return false;
    Out(UART_IER, IER_ALL);
    bool answers = In(UART_IER) == IER_ALL;
    Out(UART_IER, 0);
    return answers;
}

}  // namespace

bool com1_start(uint16_t listed)
{
    com1 = listed ? listed : STANDARD_COM1;
    if (!UartAnswers()) {
        com1 = 0;
        return false;
    }
    Out(UART_LCR, LCR_DIVISOR_LATCH);
    Out(UART_DIVISOR_LOW, uint8_t(DIVISOR_115200));
    Out(UART_DIVISOR_HIGH, uint8_t(DIVISOR_115200 >> 8));
    Out(UART_LCR, LCR_8N1);
    // The console polls: a UART must raise no interrupt that nothing
    // would answer.
    Out(UART_IER, 0);
    Out(UART_FCR, FIFO_ON_CLEARED);
    Out(UART_MCR, MCR_DTR_RTS);
    return true;
}

void com1_write(const char *text, unsigned len)
{
    for (unsigned i = 0; com1 && i < len; i++) {
        unsigned reads = 0;
        while (!(In(UART_LSR) & LSR_THR_EMPTY) && ++reads < THR_WAIT_READS) {
        }
        if (reads == THR_WAIT_READS)
            com1 = 0;  // given up: the screen goes on alone
        else
            Out(UART_DATA, uint8_t(text[i]));
    }
}

bool com1_read(char *c)
{
    if (!com1 || !(In(UART_LSR) & LSR_RECEIVED))
        return false;
    *c = char(In(UART_DATA));
    return true;
}
