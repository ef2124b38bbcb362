// The port operations of zobrix-sim and the tests go to a simulated host
// bridge; with a trace stream, each is also logged one line each, and with
// trace_holds port_hold and port_release too ("hold", "release").
#pragma once
#include <cstdio>

#include "host_bridge.h"

void sim_ports_attach(HostBridge *bridge, FILE *trace, bool trace_holds = false);
