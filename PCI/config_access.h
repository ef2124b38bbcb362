// Reading and writing one 32-bit register in the configuration space of a
// function of a device, through host-bridge configuration mechanism #1
// (m != 2) or #2 (m == 2).  A slot where no device answers reads all ones.
// fn, the function number (0-7), is 0 unless given: the bus 0 scan reaches
// function 0 alone.
#pragma once
#include <cstdint>

uint32_t read_dw(uint16_t reg, uint16_t bus, uint16_t dev, uint16_t m, uint16_t fn = 0);
// Returns data itself, never a read-back.
uint32_t write_dw(uint16_t reg, uint32_t data, uint16_t bus, uint16_t dev, uint16_t m,
                  uint16_t fn = 0);
