// Benchmark (not a test): qz4826s1, the libftdi1 build, through the emulated
// FTDI chip.
//
//   qz-usb-bench [--dilate K] CHIP SMALL LARGE [REPEAT]
// Under the chip's timing model: write runs and read runs of SMALL and LARGE
// MiB, REPEAT times each (default 3), best time kept. The rates come from
// the slope between the two sizes, so the fixed cost of a run (start, open,
// the drain pause) does not count; they are also given as a share of the
// modeled board-side rate. Read runs are measured twice, as they are and with
// --read-ahead. Ends with the lines
//   CHIP write W MB/s P% read R MB/s Q% cpu C ms/MiB
//   CHIP read-ahead A MB/s S% cpu D ms/MiB
// where C is the tool's user + system CPU per MiB moved, write and read
// together, from the same slope, and D that of the read-ahead runs alone.
//
//   qz-usb-bench --untimed [MiB] [CHIP]     (default: 64 ft232h)
// One round trip as fast as the emulation goes, with the bulk transfers the
// chip saw: bytes per transfer and transfers per 32 KiB block, each way.
//
// --dilate K divides the board-side rate by K and multiplies the latency
// time by K, so that the emulation's own cost per call is small beside the
// chip's times; the shares are of the dilated rate.
//
// CHIP is ft232h, ft2232h or ft232r. MB is 10^6 bytes, MiB 2^20. The tool
// is the qz4826s1 of this build, or the one QZ_USB_BENCH_TOOL names. With
// QZ_USB_BENCH_TOOL_B set too, the two tools take turns (A, B, A, B, ...)
// under the same emulator, and the summary lines come twice, starting "A "
// and "B ".
#include "ftdiemulator.h"
#include "testfiles.h"
#include "timingmodel.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using usbemu::FtdiEmulator;
using usbemu::Stats;

namespace {

Stats since(const Stats &now, const Stats &before)
{
    Stats d = now;
    d.inTransfers -= before.inTransfers;
    d.inEmpty -= before.inEmpty;
    d.inBytes -= before.inBytes;
    d.outTransfers -= before.outTransfers;
    d.outBytes -= before.outBytes;
    return d;
}

double ratio(uint64_t a, uint64_t b) { return b ? double(a) / double(b) : 0.0; }

const char *toolPath()
{
    const char *tool = std::getenv("QZ_USB_BENCH_TOOL");
    return tool && *tool ? tool : QZ_TOOL_PATH;
}

// The tools to compare: this build's (or QZ_USB_BENCH_TOOL's), then
// QZ_USB_BENCH_TOOL_B's, if set.
std::vector<std::string> tools()
{
    std::vector<std::string> list = {toolPath()};
    const char *b = std::getenv("QZ_USB_BENCH_TOOL_B");
    if (b && *b)
        list.push_back(b);
    return list;
}

double cpuOfChildren()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One run of the tool; its wall time and its CPU time (user + system).
bool run(const FtdiEmulator &emulator, const std::vector<std::string> &args, double &seconds, double &cpu,
         const std::string &tool = toolPath())
{
    ChildOptions options;
    options.timeoutSeconds = 3600;
    double cpuBefore = cpuOfChildren();
    ChildResult r = emulator.run(tool, args, options);
    cpu = cpuOfChildren() - cpuBefore;
    seconds = r.seconds;
    if (r.status != 0) {
        std::fprintf(stderr, "qz4826s1 %s failed with status %d:\n%s%s\n", args[0].c_str(), r.status,
                     r.out.c_str(), r.err.c_str());
        return false;
    }
    return true;
}

bool parseChip(const std::string &name, usbemu::Chip &chip)
{
    if (name == "ft232h")
        chip = usbemu::Chip::FT232H;
    else if (name == "ft2232h")
        chip = usbemu::Chip::FT2232H;
    else if (name == "ft232r")
        chip = usbemu::Chip::FT232R;
    else
        return false;
    return true;
}

// A whole number from first to last, or 0.
unsigned long number(const char *text, unsigned long first, unsigned long last)
{
    char *end = nullptr;
    unsigned long n = std::strtoul(text, &end, 10);
    return *text && !*end && n >= first && n <= last ? n : 0;
}

int untimed(unsigned long mib, const std::string &chipName, usbemu::Chip chip)
{
    size_t size = mib << 20;
    uint64_t blocks = (size + 32767) / 32768;
    TempDir dir;
    std::string in = dir.path("in.bin");
    std::string out = dir.path("out.bin");
    std::string data = patternBytes(size);
    writeFile(in, data);

    usbemu::Options options;
    options.chip = chip;
    FtdiEmulator emulator(options);
    char length[24];
    std::snprintf(length, sizeof length, "%zX", size);
    double writeSeconds = 0, readSeconds = 0, cpu = 0;
    Stats start = emulator.stats();
    bool ok = run(emulator, {"-w", in}, writeSeconds, cpu);
    Stats afterWrite = emulator.stats();
    ok = ok && run(emulator, {"-r", out, length}, readSeconds, cpu);
    Stats afterRead = emulator.stats();
    bool same = ok && readFile(out) == data;
    if (!ok)
        return 1;

    Stats w = since(afterWrite, start);
    Stats r = since(afterRead, afterWrite);
    std::printf("%lu MiB round trip through an emulated %s, %llu blocks of 32 KiB each way: %s\n", mib,
                chipName.c_str(), static_cast<unsigned long long>(blocks),
                same ? "read back identical" : "READ BACK DIFFERS");
    std::printf("write run %.2f s (%.1f MiB/s): %llu bulk-out transfers, %.0f bytes per transfer, "
                "%.2f transfers per block\n",
                writeSeconds, double(mib) / writeSeconds, static_cast<unsigned long long>(w.outTransfers),
                ratio(w.outBytes, w.outTransfers), ratio(w.outTransfers, blocks));
    std::printf("read run  %.2f s (%.1f MiB/s): %llu bulk-in transfers with data, %.0f data bytes per "
                "transfer, %.2f per block (at most %llu for one block); %llu status-only; "
                "%.2f bulk-out transfers per block\n",
                readSeconds, double(mib) / readSeconds, static_cast<unsigned long long>(r.inTransfers),
                ratio(r.inBytes, r.inTransfers), ratio(r.inTransfers, blocks),
                static_cast<unsigned long long>(r.mostInPerOut), static_cast<unsigned long long>(r.inEmpty),
                ratio(r.outTransfers, blocks));
    return same ? 0 : 1;
}

// The best of the runs of one mode and size.
struct Best {
    double seconds = 1e300;
    double cpu = 1e300;
    std::string times;  // every run's time, in order
    Stats stats;        // of the fastest run
};

void summarize(const usbemu::ChipTiming &timing, const std::vector<std::vector<Best>> &best,
               const unsigned long mibs[2], const char *label)
{
    const int modes = 3;
    const char *const modeNames[modes] = {"write", "read", "read-ahead"};
    const unsigned long smallMib = mibs[0], largeMib = mibs[1];
    double rate[modes], cpuSlope[modes];
    double bytes = double((largeMib - smallMib) << 20);
    for (int mode = 0; mode < modes; ++mode) {
        for (int s = 0; s < 2; ++s) {
            const Best &b = best[mode][s];
            uint64_t blocks = (mibs[s] << 20) / 32768;
            std::printf("  %-10s %3lu MiB: %s s, cpu %.0f ms", modeNames[mode], mibs[s],
                        b.times.c_str(), b.cpu * 1e3);
            if (mode == 0)
                std::printf("; %.2f bulk-out transfers per block\n", ratio(b.stats.outTransfers, blocks));
            else
                std::printf("; %.2f bulk-in transfers with data per block, %.2f status-only\n",
                            ratio(b.stats.inTransfers, blocks), ratio(b.stats.inEmpty, blocks));
        }
        rate[mode] = bytes / (best[mode][1].seconds - best[mode][0].seconds);
        cpuSlope[mode] = (best[mode][1].cpu - best[mode][0].cpu) / double(largeMib - smallMib);
    }
    double board = double(timing.boardRate);
    std::printf("%s%s write %.3f MB/s %.0f%% read %.3f MB/s %.0f%% cpu %.1f ms/MiB\n", label, timing.name,
                rate[0] / 1e6, 100 * rate[0] / board, rate[1] / 1e6, 100 * rate[1] / board,
                (cpuSlope[0] + cpuSlope[1]) / 2 * 1e3);
    std::printf("%s%s read-ahead %.3f MB/s %.0f%% cpu %.1f ms/MiB\n", label, timing.name, rate[2] / 1e6,
                100 * rate[2] / board, cpuSlope[2] * 1e3);
}

int timed(usbemu::Chip chip, unsigned long smallMib, unsigned long largeMib, unsigned long repeat, unsigned dilation)
{
    usbemu::ChipTiming timing = usbemu::timingOf(chip);
    timing.boardRate /= dilation;
    const std::vector<std::string> toolList = tools();
    const size_t nTools = toolList.size();
    const unsigned long mibs[2] = {smallMib, largeMib};
    TempDir dir;
    std::string data = patternBytes(largeMib << 20);
    std::string in[2], out = dir.path("out.bin");
    for (int s = 0; s < 2; ++s) {
        in[s] = dir.path("in" + std::to_string(mibs[s]) + ".bin");
        writeFile(in[s], data.substr(0, mibs[s] << 20));
    }
    usbemu::Options options;
    options.chip = chip;
    options.timingModel = true;
    options.dilation = dilation;
    FtdiEmulator emulator(options);
    std::printf("%s: board side %.3f MB/s (time dilated %ux); write and read runs of %lu and %lu MiB, best of %lu%s\n",
                timing.name, double(timing.boardRate) / 1e6, dilation, smallMib, largeMib, repeat,
                nTools > 1 ? ", tools A and B in turn" : "");
    std::fflush(stdout);

    const int modes = 3;
    const char *const modeNames[modes] = {"write", "read", "read-ahead"};
    std::vector<std::vector<std::vector<Best>>> bests(
        nTools, std::vector<std::vector<Best>>(modes, std::vector<Best>(2)));  // [tool][mode][small, large]
    for (unsigned long i = 0; i < repeat; ++i) {
        for (int s = 0; s < 2; ++s) {
            size_t size = mibs[s] << 20;
            char length[24];
            std::snprintf(length, sizeof length, "%zX", size);
            const std::vector<std::string> args[modes] = {
                {"-w", in[s]}, {"-r", out, length}, {"--read-ahead", "-r", out, length}};
            for (int mode = 0; mode < modes; ++mode) {
                for (size_t t = 0; t < nTools; ++t) {
                    std::remove(out.c_str());
                    Stats before = emulator.stats();
                    double seconds = 0, cpu = 0;
                    if (!run(emulator, args[mode], seconds, cpu, toolList[t]))
                        return 1;
                    bool same = (mode == 0 ? emulator.readSdram(0, size) : readFile(out)) == data.substr(0, size);
                    if (!same) {
                        std::fprintf(stderr, "%s: the %s run of %lu MiB moved wrong data\n", timing.name,
                                     modeNames[mode], mibs[s]);
                        return 1;
                    }
                    Best &b = bests[t][mode][s];
                    char text[32];
                    std::snprintf(text, sizeof text, "%s%.3f", b.times.empty() ? "" : " ", seconds);
                    b.times += text;
                    if (seconds < b.seconds) {
                        b.seconds = seconds;
                        b.stats = since(emulator.stats(), before);
                    }
                    b.cpu = std::min(b.cpu, cpu);
                }
            }
        }
    }
    for (size_t t = 0; t < nTools; ++t) {
        const char *label = nTools > 1 ? (t == 0 ? "A " : "B ") : "";
        if (nTools > 1)
            std::printf("%s%s\n", label, toolList[t].c_str());
        summarize(timing, bests[t], mibs, label);
    }
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: qz-usb-bench [--dilate K] ft232h|ft2232h|ft232r SMALL LARGE [REPEAT]   (MiB, SMALL < LARGE)\n"
                         "       qz-usb-bench --untimed [MiB] [ft232h|ft2232h|ft232r]\n");
    return 2;
}

}  // namespace

int main(int argc, char *argv[])
{
    // umockdev's preload library sleeps (usleep) after every USB call it
    // hands to the emulator; with the default 50 us of timer slack each of
    // those sleeps costs the tool more than a kernel call would. The tool
    // runs inherit this setting.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    usbemu::Chip chip = usbemu::Chip::FT232H;
    if (argc > 1 && std::strcmp(argv[1], "--untimed") == 0) {
        unsigned long mib = argc > 2 ? number(argv[2], 1, 2047) : 64;
        std::string chipName = argc > 3 ? argv[3] : "ft232h";
        if (mib == 0 || !parseChip(chipName, chip))
            return usage();
        return untimed(mib, chipName, chip);
    }
    unsigned long dilation = 1;
    if (argc > 2 && std::strcmp(argv[1], "--dilate") == 0) {
        dilation = number(argv[2], 1, 1000);
        if (dilation == 0)
            return usage();
        argc -= 2;
        argv += 2;
    }
    if (argc < 4 || argc > 5 || !parseChip(argv[1], chip))
        return usage();
    unsigned long smallMib = number(argv[2], 1, 2046);
    unsigned long largeMib = number(argv[3], 2, 2047);
    unsigned long repeat = argc > 4 ? number(argv[4], 1, 100) : 3;
    if (smallMib == 0 || largeMib <= smallMib || repeat == 0)
        return usage();
    return timed(chip, smallMib, largeMib, repeat, static_cast<unsigned>(dilation));
}
