// Reading and writing one 32-bit register in the configuration space of
// function 0 of a device, through host-bridge configuration mechanism #1
// (m != 2) or #2 (m == 2).  A slot where no device answers reads all ones.
#pragma once
#include <cstdint>

uint32_t read_dw(uint16_t reg, uint16_t bus, uint16_t dev, uint16_t m);
// Returns data itself, never a read-back.
uint32_t write_dw(uint16_t reg, uint32_t data, uint16_t bus, uint16_t dev, uint16_t m);
