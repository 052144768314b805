// A model of the QZ4826 board as seen from the USB link: it parses the bytes
// the host sends as the board's command parser does, keeps an SDRAM addressed
// in bytes, and queues the answer to each read data command.
//
// Commands: 0x00 no command (idle fill), 0x01 write data (2 length bytes
// holding N-1, low first, then N data bytes), 0x02 read data (2 length bytes),
// 0x03 set address (4 bytes, low first). Any other command byte is ignored.
// Data commands continue where the previous data command ended.
//
// Shared by the simulated chip layer and the emulated USB chip in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// The board's address register is 32 bits wide.
const uint64_t addressSpace = uint64_t(1) << 32;

// What is left before a fault's byte count is reached: 0 once used has reached limit.
inline uint64_t roomBelow(uint64_t limit, uint64_t used) { return limit > used ? limit - used : 0; }

// SDRAM backed by a file: the byte at address A lives at offset A, bytes past
// the end of the file read as 0x00. Only the touched range is ever read.
class Sdram {
public:
    Sdram() = default;
    Sdram(const Sdram &) = delete;
    Sdram &operator=(const Sdram &) = delete;
    ~Sdram() { close(); }

    // Opens or creates the file ("" = an anonymous temporary file); false
    // with a message in error if it can't.
    bool open(const std::string &path, std::string &error);
    void close();
    bool isOpen() const { return file_ != nullptr; }
    // Platform-specific: sdramfile_posix.cpp or sdramfile_win32.cpp.
    void read(uint64_t address, uint8_t *dst, size_t n);
    // A write that fails (a full disk) stops the process: see stop.
    void write(uint64_t address, const uint8_t *src, size_t n);
    // The board taken for a run: false when another process has it.
    bool lock();
    void unlock();
    // Whether another process has the board at path; creates nothing.
    static bool lockedElsewhere(const std::string &path);
    // What stops the process when the file can't be opened or written; the
    // default prints "programName(): message" on standard error and exits with
    // status 2, as for the simulator's other environment errors.
    static void (*stop)(const std::string &message);
    static std::string &programName();

private:
    // A file of this process alone, removed when closed ("" above). Platform-specific.
    static FILE *openAnonymous();

    std::string path_;
    FILE *file_ = nullptr;
};

// A command as the board takes it: the idle fill's 0x00 and an unknown byte
// at once, the others once their header is complete.
struct Command {
    uint8_t code;
    uint64_t address;  // where a data command starts, or the address set
    uint32_t length;   // a data command's byte count, else 0
};

class Board {
public:
    explicit Board(Sdram &sdram) : sdram_(sdram) {}

    // Tells observer of each command taken, before a read data command's
    // answer is queued: for a log of the commands, or a fault that acts at one.
    void observeCommands(std::function<void(const Command &)> observer) { observer_ = std::move(observer); }

    // Host to board: parse these bytes; answers go to the outgoing queue.
    void receive(const uint8_t *data, size_t n);

    // Board to host. While the output is held nothing is sent.
    size_t pending() const;
    size_t take(uint8_t *dst, size_t max);
    void dropPending();
    // Queues bytes for the host as if the board had sent them earlier.
    void inject(const uint8_t *data, size_t n);

    // Fault settings.
    // The board stops answering once it has answered this many bytes in all.
    void setStallAfter(uint64_t answeredBytes) { stallAfter_ = answeredBytes; }
    // Answer byte number index (counting from 0, injected bytes not counted)
    // goes out with its bits inverted.
    void setFlip(uint64_t index) { flipAt_ = index; }
    // Leaves the parser in the middle of a set address command (two address
    // bytes still to come) with stale answer bytes already queued.
    void makeStale(size_t queuedBytes);
    // Holds everything queued for the host, or lets it go: the bytes queued
    // first (an old answer) go first, later answers wait behind them.
    void holdOutput(bool held) { held_ = held; }
    // Lets the host have taken at most this many bytes in all (injected ones
    // included) until the limit is raised: an old answer still on its way.
    void limitOutput(uint64_t takenLimit) { takenLimit_ = takenLimit; }
    // Leaves the parser in the middle of a write data command: the next
    // dataLeft bytes from the host are data for SDRAM from address on.
    void startMidWrite(uint64_t address, uint32_t dataLeft);
    // The memory wraps at size bytes (a power of two; 0: it doesn't): the
    // byte at address A is stored at A mod size, as with a dead address line.
    void setAlias(uint64_t size) { aliasSize_ = size; }
    // Data bit bit (0-7) of every answer byte reads 0, as with an open data
    // line (-1: none).
    void setStuckBit(int bit) { stuckMask_ = bit < 0 ? 0xFF : static_cast<uint8_t>(~(1u << bit)); }

    uint64_t address() const { return address_; }
    uint64_t answered() const { return answered_; }

private:
    enum class State { Command, Length, Address, WriteData };

    void startCommand(uint8_t command);
    void answer(uint32_t n);
    void materialize();
    // SDRAM as the board's address lines reach it.
    void readMemory(uint64_t address, uint8_t *dst, size_t n);
    void writeMemory(uint64_t address, const uint8_t *src, size_t n);
    // Where address lands in the memory file (*at), and how many of n bytes
    // lie there in one run before alias:SIZE wraps them.
    size_t memoryRun(uint64_t address, size_t n, uint64_t *at) const;

    Sdram &sdram_;
    State state_ = State::Command;
    uint8_t command_ = 0;
    uint8_t field_[4] = {};
    size_t fieldHave_ = 0;
    size_t fieldNeed_ = 0;
    uint64_t address_ = 0;
    uint32_t writeLeft_ = 0;
    // Queued answer bytes, oldest first. An answer is read from SDRAM only as
    // the host takes it (straight into the host's buffer), unless a write
    // data command is about to change that memory first.
    struct Segment {
        std::vector<uint8_t> bytes;  // the bytes themselves, or empty for SDRAM
        uint64_t address = 0;        // SDRAM: where the answer starts
        size_t length = 0;
        size_t taken = 0;
        bool answer = false;     // an answer to a read data command, not injected
        uint64_t firstIndex = 0; // answer: the number of answer bytes before it
    };
    std::deque<Segment> out_;
    size_t pending_ = 0;
    bool held_ = false;
    uint64_t taken_ = 0;
    uint64_t takenLimit_ = UINT64_MAX;
    bool sdramPending_ = false;  // some segment still refers to SDRAM
    uint64_t answered_ = 0;
    uint64_t stallAfter_ = UINT64_MAX;
    uint64_t flipAt_ = UINT64_MAX;
    uint64_t aliasSize_ = 0;
    uint8_t stuckMask_ = 0xFF;
    std::function<void(const Command &)> observer_;
};

}  // namespace sim
