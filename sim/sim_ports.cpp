#include "sim_ports.h"

#include "ports.h"

namespace {

HostBridge *g_bridge = nullptr;
FILE *g_trace = nullptr;
bool g_trace_holds = false;

// The trace, once what the tool printed so far has gone out, so that its
// lines stand among the operations that made them even when stdout is a
// file or pipe, which holds its text until a buffer fills.
FILE *trace_after_output()
{
    fflush(stdout);
    return g_trace;
}

// "outl 0cf8 80001810", "inb c310 -> 01": the value in as many digits as
// the access is wide.
void log(const char *op, uint16_t port, const char *arrow, int digits, uint32_t val)
{
    if (g_trace)
        fprintf(trace_after_output(), "%s %04x %s%0*x\n", op, port, arrow, digits, val);
}

}  // namespace

void sim_ports_attach(HostBridge *bridge, FILE *trace, bool trace_holds)
{
    g_bridge = bridge;
    g_trace = trace;
    g_trace_holds = trace_holds;
}

void port_out8(uint16_t port, uint8_t val)
{
    log("outb", port, "", 2, val);
    g_bridge->out8(port, val);
}

uint8_t port_in8(uint16_t port)
{
    uint8_t val = g_bridge->in8(port);
    log("inb", port, "-> ", 2, val);
    return val;
}

void port_out32(uint16_t port, uint32_t val)
{
    log("outl", port, "", 8, val);
    g_bridge->out32(port, val);
}

uint32_t port_in32(uint16_t port)
{
    uint32_t val = g_bridge->in32(port);
    log("inl", port, "-> ", 8, val);
    return val;
}

// A simulated machine lives no longer than the process: nothing to hold,
// only the trace may show where the holds lie.
void port_hold()
{
    if (g_trace && g_trace_holds)
        fputs("hold\n", trace_after_output());
}

void port_release()
{
    if (g_trace && g_trace_holds)
        fputs("release\n", trace_after_output());
}
