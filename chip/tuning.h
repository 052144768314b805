// How the chip layers that can tune the FTDI chip set it up right after the
// open (chip/libftdi always, chip/win32 when the DLL offers the calls).
#pragma once

#include <cstdint>

// The chip holds received bytes until its buffer fills or its latency timer
// runs out (16 ms by default), so the last, partial packet of an answer would
// wait that long before the chip sends it. At 1 ms, the timer's smallest
// step, it waits about that long.
const uint8_t chipLatencyMs = 1;

// USB transfer size, each way: 64 KiB, so that a long write goes out in one
// bulk transfer and fewer, larger requests carry a long answer.
const uint32_t chipTransferSize = 65536;
