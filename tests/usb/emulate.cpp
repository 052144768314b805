// Runs a program against the emulated FTDI chip, e.g. qz4826s1 itself, to try
// it (or run it under valgrind) without a board:
//   qz-usb-emulate [--timed [--dilate K]] [ft232h|ft232r|ft2232h] -- program [arguments...]
// The program's output passes through; its exit status is returned. With
// --timed channel A moves at the chip's modeled pace (timingmodel.h), e.g.
// to time a run as on a board; --dilate K divides the board-side rate by K
// and multiplies the latency time by K, as qz-usb-bench's option does.
#include "ftdiemulator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char *argv[])
{
    usbemu::Options options;
    int first = 1;
    if (first < argc && std::strcmp(argv[first], "--timed") == 0) {
        options.timingModel = true;
        ++first;
        if (first + 1 < argc && std::strcmp(argv[first], "--dilate") == 0) {
            options.dilation = static_cast<unsigned>(std::strtoul(argv[first + 1], nullptr, 10));
            if (options.dilation < 1 || options.dilation > 1000)
                first = argc;  // usage
            else
                first += 2;
        }
    }
    if (first < argc && std::strcmp(argv[first], "--") != 0) {
        std::string chip = argv[first++];
        if (chip == "ft232r")
            options.chip = usbemu::Chip::FT232R;
        else if (chip == "ft2232h")
            options.chip = usbemu::Chip::FT2232H;
        else if (chip != "ft232h")
            first = argc;  // unknown: usage
    }
    if (first < argc && std::strcmp(argv[first], "--") == 0)
        ++first;
    if (first >= argc) {
        std::fprintf(stderr, "usage: qz-usb-emulate [--timed [--dilate K]] [ft232h|ft232r|ft2232h] -- program [arguments...]\n");
        return 2;
    }
    usbemu::FtdiEmulator emulator(options);
    ChildOptions child;
    child.terminal = Terminal::Inherited;
    ChildResult r = emulator.run(argv[first], std::vector<std::string>(argv + first + 1, argv + argc), child);
    return r.signal ? 128 + r.signal : r.status;
}
