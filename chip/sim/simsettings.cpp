// The simulator's settings from QZ4826_SIM_* environment variables. Only the
// simulator reads the environment; a bad value is refused, never guessed at.
#include "simdevice.h"

#include "board.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace sim {
namespace {

// A whole decimal number, nothing else; false if it isn't one or is too large.
bool parseCount(const std::string &text, uint64_t max, uint64_t &value)
{
    // The 19-digit cap keeps the sum below overflow: the largest 19-digit number,
    // 9999999999999999999, is under 2^64 (about 1.8e19), so value * 10 + digit never wraps, while
    // a 20th digit could.
    if (text.empty() || text.size() > 19)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // The range is checked only after all digits are read: "128" with max 127 reads to 128 and is
    // refused.
    return value <= max;
}

// Whether fault starts with prefix ("stale:", ...).
bool hasPrefix(const std::string &fault, const std::string &prefix)
{
    // A fault shorter than prefix compares unequal, so "st" never matches "stale:".
    return fault.compare(0, prefix.size(), prefix) == 0;
}

// The number after prefix in fault, from min to max; false with a message in
// error otherwise.
bool parseRanged(const std::string &fault, const std::string &prefix, uint64_t min, uint64_t max,
                 const char *what, uint64_t &value, std::string &error)
{
    // The lower bound is checked apart from parseCount, which only knows a maximum: "midwrite:0"
    // reads as 0 and fails min 1.
    if (parseCount(fault.substr(prefix.size()), max, value) && value >= min)
        return true;
    error = "QZ4826_SIM_FAULT: '" + fault + "' needs " + what + " after '" + prefix + "'";
    return false;
}

// Each fault sets only its own fields, so in a list a later fault of the same kind overwrites an
// earlier one: "stall:5,stall:9" leaves stallAfter at 9.
bool parseFault(const std::string &fault, Settings &settings, std::string &error)
{
    if (fault == "list") {
        settings.failList = true;
        return true;
    }
    if (fault == "open") {
        settings.failOpen = true;
        return true;
    }
    if (fault == "stale") {
        settings.stale = true;
        return true;
    }
    uint64_t value = 0;
    const std::string stalePrefix = "stale:";
    if (hasPrefix(fault, stalePrefix)) {
        // Delay 0 is allowed: configure holds the old bytes only when staleDelayMs is above 0, so
        // "stale:0" acts like plain "stale".
        if (!parseRanged(fault, stalePrefix, 0, 60000, "a delay in ms from 0 to 60000", value, error))
            return false;
        settings.stale = true;
        settings.staleDelayMs = static_cast<unsigned>(value);
        return true;
    }
    const std::string sendingPrefix = "sending:";
    if (hasPrefix(fault, sendingPrefix)) {
        const size_t from = sendingPrefix.size();
        // The count ends at the first colon after the prefix: "sending:4096:200" gives from 8,
        // colon 12, count "4096" and time "200"; "sending:4096:" fails because an empty time is
        // not a number.
        size_t colon = fault.find(':', from);
        uint64_t ms = 0;
        // Neither part may be 0: the time is the divisor when arrivals works out how much of the
        // old answer has arrived, and a zero count would leave nothing to send.
        if (colon == std::string::npos ||
            !parseCount(fault.substr(from, colon - from), 16777216, value) || value == 0 ||
            !parseCount(fault.substr(colon + 1), 60000, ms) || ms == 0) {
            error = "QZ4826_SIM_FAULT: '" + fault +
                    "' needs a byte count from 1 to 16777216, ':' and a time in ms from 1 to 60000 "
                    "after '" + sendingPrefix + "'";
            return false;
        }
        settings.sendingBytes = static_cast<uint32_t>(value);
        settings.sendingMs = static_cast<unsigned>(ms);
        return true;
    }
    const std::string midWritePrefix = "midwrite:";
    if (hasPrefix(fault, midWritePrefix)) {
        // at most what one write data command can still be owed
        if (!parseRanged(fault, midWritePrefix, 1, 65536, "a byte count from 1 to 65536", value, error))
            return false;
        settings.midWrite = static_cast<uint32_t>(value);
        return true;
    }
    const std::string aliasPrefix = "alias:";
    if (hasPrefix(fault, aliasPrefix)) {
        std::string size = fault.substr(aliasPrefix.size());
        // Nine hex digits are enough for the largest size, 100000000; strtoull reads only text
        // already checked to be hexadecimal.
        bool ok = !size.empty() && size.size() <= 9 &&
                  size.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
        value = ok ? std::strtoull(size.c_str(), nullptr, 16) : 0;
        // Zero is refused by itself because 0 & (0 - 1) is also 0 and would pass as a power of
        // two; for 0x3000, 0x3000 & 0x2FFF is 0x2000, so it is refused.
        if (!ok || value == 0 || (value & (value - 1)) != 0 || value > 0x100000000ULL) {
            error = "QZ4826_SIM_FAULT: '" + fault +
                    "' needs a hexadecimal power of two up to 100000000 after '" + aliasPrefix + "'";
            return false;
        }
        settings.aliasSize = value;
        return true;
    }
    const std::string stuckBitPrefix = "stuckbit:";
    if (hasPrefix(fault, stuckBitPrefix)) {
        if (!parseRanged(fault, stuckBitPrefix, 0, 7, "a data bit from 0 to 7", value, error))
            return false;
        settings.stuckBit = static_cast<int>(value);
        return true;
    }
    // The faults that take a plain byte count, each with a pointer to its Settings field, so one
    // loop parses them all straight into settings.
    const struct {
        const char *name;
        uint64_t Settings::*field;
    } counted[] = {
        {"stall:", &Settings::stallAfter},
        {"flip:", &Settings::flipAt},
        {"writefail:", &Settings::writeFailAfter},
        {"unplug:", &Settings::unplugAfter},
        {"block:", &Settings::blockAfter},
    };
    for (const auto &c : counted) {
        const std::string prefix = c.name;
        if (hasPrefix(fault, prefix)) {
            // UINT64_MAX is kept out because it is the Settings default that means the fault never
            // happens.
            if (parseCount(fault.substr(prefix.size()), UINT64_MAX - 1, settings.*c.field))
                return true;
            error = "QZ4826_SIM_FAULT: '" + fault + "' needs a decimal byte count after '" +
                    prefix + "'";
            return false;
        }
    }
    error = "QZ4826_SIM_FAULT: unknown fault '" + fault +
            "' (known: list, open, stale, stale:MS, sending:N:MS, stall:N, flip:N, writefail:N, unplug:N, "
            "block:N, midwrite:R, alias:SIZE, stuckbit:B)";
    return false;
}

}  // namespace

// The file name is fixed, so runs that use the default all find the same board memory; without a
// temporary folder it goes in the current one.
std::string defaultSdramPath()
{
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec)
        dir = ".";
    return (dir / "qz4826s1-sim-sdram.bin").string();
}

bool settingsFromEnvironment(Settings &settings, std::string &error)
{
    // The settings start from their defaults, so a variable that is not set leaves its field as
    // Settings gives it.
    settings = Settings{};
    settings.sdramPath = defaultSdramPath();

    if (const char *devices = std::getenv("QZ4826_SIM_DEVICES")) {
        uint64_t n = 0;
        // At most 127 devices, the number of cable slots the simulated device has.
        if (!parseCount(devices, 127, n)) {
            error = std::string("QZ4826_SIM_DEVICES: '") + devices +
                    "' is not a device count from 0 to 127";
            return false;
        }
        settings.devices = static_cast<unsigned>(n);
    }
    if (const char *board = std::getenv("QZ4826_SIM_BOARD")) {
        uint64_t n = 0;
        // QZ4826_SIM_DEVICES is read first so that this bound is known; with 0 devices every index
        // fails, because n >= 0 always holds.
        if (!parseCount(board, settings.devices > 0 ? settings.devices - 1 : 0, n) ||
            n >= settings.devices) {
            error = std::string("QZ4826_SIM_BOARD: '") + board +
                    "' is not a device index below QZ4826_SIM_DEVICES (" +
                    std::to_string(settings.devices) + ")";
            return false;
        }
        settings.board = static_cast<unsigned>(n);
    }
    if (const char *faults = std::getenv("QZ4826_SIM_FAULT")) {
        // several faults may be combined with commas, e.g. stale,stall:100
        std::string list = faults;
        if (list.empty()) {
            error = "QZ4826_SIM_FAULT: empty: give a fault (e.g. stall:40000) or unset the variable";
            return false;
        }
        size_t start = 0;
        for (;;) {
            size_t comma = list.find(',', start);
            // With no comma left, comma is npos and comma - start is so large that substr takes
            // the rest of the list: "stale,stall:100" gives "stale", then "stall:100".
            std::string fault = list.substr(start, comma - start);
            // A leading, trailing or doubled comma leaves an empty piece, refused here.
            if (fault.empty()) {
                error = "QZ4826_SIM_FAULT: '" + list +
                        "' has a comma with no fault after or before it: commas go between faults";
                return false;
            }
            if (!parseFault(fault, settings, error))
                return false;
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    if (const char *trace = std::getenv("QZ4826_SIM_TRACE")) {
        // An empty name is refused, not taken to mean no trace, since an empty tracePath is how
        // Settings says there is none.
        if (!*trace) {
            error = "QZ4826_SIM_TRACE: empty file name";
            return false;
        }
        settings.tracePath = trace;
    }
    if (const char *sdram = std::getenv("QZ4826_SIM_SDRAM")) {
        if (!*sdram) {
            error = "QZ4826_SIM_SDRAM: empty file name";
            return false;
        }
        settings.sdramPath = sdram;
    }
    // the files are made by the run that opens the board; a folder that is
    // not there is refused now, before the tool starts
    for (const auto &file : {std::make_pair("QZ4826_SIM_TRACE", settings.tracePath),
                             std::make_pair("QZ4826_SIM_SDRAM", settings.sdramPath)}) {
        std::error_code ec;
        std::filesystem::path path(file.second);
        // An existing file, or no trace file at all, passes; a bare file name has an empty parent
        // and means the current folder, which is accepted.
        if (file.second.empty() || std::filesystem::exists(path, ec))
            continue;
        std::filesystem::path folder = path.parent_path();
        if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
            error = std::string(file.first) + ": cannot open " + file.second;
            return false;
        }
    }
    return true;
}

bool configureFromEnvironment(const char *who)
{
    Settings settings;
    std::string error;
    Sdram::programName() = who;
    // configure runs only when every variable was read; either step leaves its message in error
    // for the line below.
    if (settingsFromEnvironment(settings, error) && configure(settings, error))
        return true;
    std::fprintf(stderr, "%s: %s\n", who, error.c_str());
    return false;
}

}  // namespace sim
