#include "sim_ports.h"

#include "../PCI/ports.h"

namespace {

HostBridge *g_bridge = nullptr;
FILE *g_trace = nullptr;

}  // namespace

void sim_ports_attach(HostBridge *bridge, FILE *trace)
{
    g_bridge = bridge;
    g_trace = trace;
}

void port_out8(uint16_t port, uint8_t val)
{
    if (g_trace)
        fprintf(g_trace, "outb %04x %02x\n", port, val);
    g_bridge->out8(port, val);
}

uint8_t port_in8(uint16_t port)
{
    uint8_t val = g_bridge->in8(port);
    if (g_trace)
        fprintf(g_trace, "inb %04x -> %02x\n", port, val);
    return val;
}

void port_out32(uint16_t port, uint32_t val)
{
    if (g_trace)
        fprintf(g_trace, "outl %04x %08x\n", port, val);
    g_bridge->out32(port, val);
}

uint32_t port_in32(uint16_t port)
{
    uint32_t val = g_bridge->in32(port);
    if (g_trace)
        fprintf(g_trace, "inl %04x -> %08x\n", port, val);
    return val;
}
