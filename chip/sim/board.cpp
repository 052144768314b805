/*
 * Parses the host's byte stream into board commands and queues the board's answers for the host to
 * take. receive drives a four-state parser; startCommand sets the header size, and a finished read
 * header calls answer, which queues segments that still point at SDRAM. take reads those segments
 * only as the host takes them, applying the stuck-bit and flip faults. materialize must copy
 * queued answers out of SDRAM before write data changes it. readMemory and writeMemory split each
 * access where memoryRun finds the alias wrap.
 */
#include "board.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace sim {

std::string &Sdram::programName()
{
    static std::string name;  // set before any other static of this file may be
    return name;
}

static void stopOnWriteFailure(const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", Sdram::programName().c_str(), message.c_str());
    std::exit(2);
}

void (*Sdram::stop)(const std::string &message) = stopOnWriteFailure;

bool Sdram::open(const std::string &path, std::string &error)
{
    // Closing first means a reopen never leaks the previous FILE; path_ is kept so later write
    // failures can name the file.
    close();
    path_ = path;
    if (path.empty()) {
        file_ = openAnonymous();
    } else {
        // "r+b" keeps existing contents but fails on an absent file, so only then does "w+b"
        // create it; trying "w+b" first would truncate an existing memory file.
        file_ = std::fopen(path.c_str(), "r+b");
        if (!file_)
            file_ = std::fopen(path.c_str(), "w+b");  // absent: create it
    }
    if (!file_) {
        error = "QZ4826_SIM_SDRAM: cannot open " + (path.empty() ? std::string("a temporary file") : path);
        return false;
    }
    return true;
}

void Sdram::close()
{
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
}

void Board::receive(const uint8_t *data, size_t n)
{
    // A command may be split across calls: state_, field_, fieldHave_ and writeLeft_ carry over,
    // so parsing resumes where the last call stopped.
    size_t i = 0;
    while (i < n) {
        switch (state_) {
        case State::Command:
            startCommand(data[i++]);
            break;
        case State::Length:
        case State::Address:
            field_[fieldHave_++] = data[i++];
            if (fieldHave_ < fieldNeed_)
                break;
            if (state_ == State::Address) {
                address_ = uint32_t(field_[0]) | uint32_t(field_[1]) << 8 |
                           uint32_t(field_[2]) << 16 | uint32_t(field_[3]) << 24;
                state_ = State::Command;
                if (observer_)
                    observer_({command_, address_, 0});
                break;
            }
            {
                // The two bytes hold N-1, so 00 00 means 1 byte and FF FF means 65536, which still
                // fits in uint32_t.
                uint32_t length = (uint32_t(field_[0]) | uint32_t(field_[1]) << 8) + 1;
                if (observer_)
                    observer_({command_, address_, length});
                if (command_ == 0x01) {
                    writeLeft_ = length;
                    state_ = State::WriteData;
                } else {
                    answer(length);
                    state_ = State::Command;
                }
            }
            break;
        case State::WriteData: {
            if (sdramPending_)
                materialize();  // answers already given keep the old contents
            // the 32-bit address register wraps: no byte lands at 2^32 or above
            size_t chunk = static_cast<size_t>(std::min<uint64_t>({writeLeft_, n - i, addressSpace - address_}));
            // The chunk stops at whichever comes first: the end of the write, the end of this
            // call's bytes, or 2^32. For example, with address_ 0xFFFFFFFE and 5 bytes left, 2
            // bytes are written, address_ wraps to 0, and the next pass writes 3.
            writeMemory(address_, data + i, chunk);
            address_ = (address_ + chunk) % addressSpace;
            writeLeft_ -= static_cast<uint32_t>(chunk);
            i += chunk;
            if (writeLeft_ == 0)
                state_ = State::Command;
            break;
        }
        }
    }
}

void Board::startCommand(uint8_t command)
{
    command_ = command;
    fieldHave_ = 0;
    switch (command) {
    case 0x01:  // write data
    case 0x02:  // read data
        fieldNeed_ = 2;
        state_ = State::Length;
        break;
    case 0x03:  // set address
        fieldNeed_ = 4;
        state_ = State::Address;
        break;
    default:  // 0x00 is the idle fill; anything else is ignored likewise
        if (observer_)
            observer_({command, address_, 0});
        break;
    }
}

// With stallAfter_ 10, answered_ 8 and n 5, only 2 bytes are queued, yet address_ still advances
// by 5. answered_ reaches 10, so every later answer sends nothing.
void Board::answer(uint32_t n)
{
    // a stalled board swallows the command but sends only up to its limit
    size_t sent = static_cast<size_t>(std::min<uint64_t>(n, roomBelow(stallAfter_, answered_)));
    // an answer that runs past the top of the address space goes on from 0
    for (size_t done = 0; done < sent;) {
        uint64_t from = (address_ + done) % addressSpace;
        Segment answer;
        answer.address = from;
        answer.length = static_cast<size_t>(std::min<uint64_t>(sent - done, addressSpace - from));
        answer.answer = true;
        answer.firstIndex = answered_ + done;
        done += answer.length;
        out_.push_back(std::move(answer));
        // Any queued SDRAM segment means a following write must first call materialize.
        sdramPending_ = true;
    }
    pending_ += sent;
    address_ = (address_ + n) % addressSpace;
    answered_ += sent;
}

void Board::materialize()
{
    // Segments that already hold bytes (injected or materialized) are skipped, so each one is read
    // from SDRAM at most once.
    for (Segment &segment : out_) {
        if (!segment.bytes.empty())
            continue;
        segment.bytes.resize(segment.length);
        readMemory(segment.address, segment.bytes.data(), segment.length);
    }
    sdramPending_ = false;
}

size_t Board::pending() const
{
    if (held_)
        return 0;
    return static_cast<size_t>(std::min<uint64_t>(pending_, roomBelow(takenLimit_, taken_)));
}

size_t Board::take(uint8_t *dst, size_t max)
{
    max = std::min(max, pending());
    size_t done = 0;
    while (done < max && !out_.empty() && !held_) {
        Segment &segment = out_.front();
        size_t n = std::min(max - done, segment.length - segment.taken);
        // The segment's bytes are read from SDRAM now, starting where the host left off.
        if (segment.bytes.empty())
            readMemory(segment.address + segment.taken, dst + done, n);
        else
            std::memcpy(dst + done, segment.bytes.data() + segment.taken, n);
        if (segment.answer && stuckMask_ != 0xFF) {
            for (size_t k = 0; k < n; ++k)
                dst[done + k] &= stuckMask_;
        }
        // flipAt_ counts answer bytes only. With firstIndex 100, taken 4 and n 10, from is 104, so
        // flipAt_ 107 inverts dst[done + 3].
        uint64_t from = segment.firstIndex + segment.taken;
        if (segment.answer && flipAt_ >= from && flipAt_ - from < n)
            dst[done + (flipAt_ - from)] ^= 0xFF;
        segment.taken += n;
        done += n;
        // A segment leaves the queue only once fully taken, so a partial take resumes at
        // segment.taken.
        if (segment.taken == segment.length)
            out_.pop_front();
    }
    pending_ -= done;
    taken_ += done;
    return done;
}

// With aliasSize_ 0x1000, address 0x1FF0 and n 0x40, at becomes 0xFF0 and the run is 0x10 bytes;
// the caller loops for the rest starting at 0.
size_t Board::memoryRun(uint64_t address, size_t n, uint64_t *at) const
{
    *at = aliasSize_ ? address % aliasSize_ : address;
    return aliasSize_ ? static_cast<size_t>(std::min<uint64_t>(n, aliasSize_ - *at)) : n;
}

void Board::readMemory(uint64_t address, uint8_t *dst, size_t n)
{
    for (size_t done = 0; done < n;) {
        uint64_t at = 0;
        size_t chunk = memoryRun(address + done, n - done, &at);
        sdram_.read(at, dst + done, chunk);
        done += chunk;
    }
}

void Board::writeMemory(uint64_t address, const uint8_t *src, size_t n)
{
    for (size_t done = 0; done < n;) {
        uint64_t at = 0;
        size_t chunk = memoryRun(address + done, n - done, &at);
        sdram_.write(at, src + done, chunk);
        done += chunk;
    }
}

void Board::dropPending()
{
    out_.clear();
    pending_ = 0;
    sdramPending_ = false;
}

void Board::makeStale(size_t queuedBytes)
{
    // Sets up the parser as if 0x03 and two address bytes had arrived, so the host's next two
    // bytes complete the address.
    command_ = 0x03;
    field_[0] = 0x55;
    field_[1] = 0xAA;
    fieldHave_ = 2;
    fieldNeed_ = 4;
    state_ = State::Address;
    std::vector<uint8_t> old(queuedBytes, 0xEE);
    // These bytes go in through inject, so they are not counted as answer bytes and are untouched
    // by the flip and stuck-bit faults.
    inject(old.data(), old.size());
}

void Board::startMidWrite(uint64_t address, uint32_t dataLeft)
{
    command_ = 0x01;
    address_ = address;
    writeLeft_ = dataLeft;
    // With dataLeft 0, the next host byte is read as a command.
    state_ = dataLeft > 0 ? State::WriteData : State::Command;
}

void Board::inject(const uint8_t *data, size_t n)
{
    // Skipping n of 0 keeps out_ free of empty segments.
    if (n == 0)
        return;
    Segment old;
    old.bytes.assign(data, data + n);
    old.length = n;
    out_.push_back(std::move(old));
    pending_ += n;
}

}  // namespace sim
