#include "timingmodel.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>

namespace usbemu {

// One row per chip type. The basis of each figure:
// - packetSize: the largest bulk packet at the chip's USB speed, 512 bytes
//   at high speed (FT232H, FT2232H), 64 at full speed (FT232R).
// - statusBytes: every packet to the host starts with the two modem-status
//   bytes, full packets too, so a full packet carries 510 or 62 data bytes.
// - buffers: the chips' data sheets: FT232H 1 KiB each way; FT2232H 4 KiB
//   each way per channel; FT232R 128 bytes towards the board (its "receive"
//   buffer) and 256 towards the host (its "transmit" buffer).
// - boardRate: FT232H and FT2232H in asynchronous 245 FIFO mode move about
//   8 MB/s (10^6 bytes); FT232R about 1 MB/s, FTDI's figure for the FIFO of
//   its chip family. The board is taken to keep up with that either way.
const ChipTiming &timingOf(Chip chip)
{
    static const ChipTiming timings[] = {  // in the order of Chip
        //          packet status to board  to host    rate
        {"FT232H", 512, 2, 1024, 1024, 8000000},
        {"FT232R", 64, 2, 128, 256, 1000000},
        {"FT2232H", 512, 2, 4096, 4096, 8000000},
    };
    return timings[static_cast<int>(chip)];
}

namespace {

const int64_t never = std::numeric_limits<int64_t>::max();

}  // namespace

int64_t TimingModel::clock()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TimingModel::TimingModel(const ChipTiming &timing, sim::Board &board, int64_t start)
    : timing_(timing),
      board_(board),
      byteNs_(static_cast<int64_t>(1000000000 / timing.boardRate)),
      fullData_(timing.packetSize - timing.statusBytes),
      latencyNs_(16 * 1000000),  // the chip's default
      now_(start),
      lastPacket_(start)
{
    if (byteNs_ <= 0 || timing.packetSize <= timing.statusBytes || timing.toHostBuffer < fullData_)
        throw std::invalid_argument("timing model: inconsistent chip figures");
}

// Bytes of an out request that are in the chip by now.
size_t TimingModel::entered(const OutRequest &request) const
{
    uint64_t start = request.end - request.length;
    uint64_t inChip = consumed_ + timing_.toBoardBuffer;
    return inChip <= start ? 0 : static_cast<size_t>(std::min<uint64_t>(request.length, inChip - start));
}

// The earliest time something happens that changes what the host or the
// board sees; never when nothing will.
int64_t TimingModel::nextEvent() const
{
    int64_t next = never;
    if (!stream_.empty()) {
        // the buffer drains without a pause while anything is left
        auto drained = [&](uint64_t position) {
            return position <= consumed_ ? now_ : drainNext_ + int64_t(position - consumed_ - 1) * byteNs_;
        };
        if (!out_.empty()) {
            uint64_t mustDrain = out_.front().end > timing_.toBoardBuffer ? out_.front().end - timing_.toBoardBuffer : 0;
            next = std::min(next, drained(mustDrain));  // its last byte enters the chip
        }
        // a transfer's bytes all in the board: the command they end may get an answer
        if (!boundaries_.empty())
            next = std::min(next, drained(boundaries_.front()));
    }
    if (!in_.empty()) {
        if (held_.size() >= fullData_)
            return now_;
        size_t missing = fullData_ - held_.size();
        if (boardSending_ && board_.pending() >= missing)
            next = std::min(next, boardNext_ + int64_t(missing - 1) * byteNs_);
        next = std::min(next, std::max(now_, lastPacket_ + latencyNs_));
    }
    return std::max(next, now_);
}

// Moves bytes from now_ to t, with no event in between: the board's answer
// into the chip, then the chip's buffer into the board (an answer to what
// arrives only starts at t).
void TimingModel::flow(int64_t t)
{
    if (boardSending_ && t >= boardNext_) {
        size_t room = timing_.toHostBuffer - held_.size();
        size_t n = static_cast<size_t>(std::min<int64_t>((t - boardNext_) / byteNs_ + 1, int64_t(room)));
        n = std::min(n, board_.pending());
        std::vector<uint8_t> bytes(n);
        n = board_.take(bytes.data(), n);
        held_.insert(held_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        boardNext_ += int64_t(n) * byteNs_;
        if (held_.size() == timing_.toHostBuffer || board_.pending() == 0)
            boardSending_ = false;
    }
    if (!stream_.empty() && t >= drainNext_) {
        size_t n = static_cast<size_t>(std::min<int64_t>((t - drainNext_) / byteNs_ + 1, int64_t(stream_.size())));
        std::vector<uint8_t> bytes(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(n));
        stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(n));
        consumed_ += n;
        drainNext_ += int64_t(n) * byteNs_;
        board_.receive(bytes.data(), n);
        while (!boundaries_.empty() && boundaries_.front() <= consumed_)
            boundaries_.pop_front();
    }
    now_ = std::max(now_, t);
    while (!out_.empty() && entered(out_.front()) == out_.front().length) {
        done_.push_back({out_.front().tag, out_.front().length, out_.front().length, false, false});
        out_.pop_front();
    }
}

// Packets to the host at now_, as long as the chip has one to send.
void TimingModel::sendPackets()
{
    while (!in_.empty()) {
        InRequest &request = in_.front();
        bool full = held_.size() >= fullData_;
        if (!full && now_ < lastPacket_ + latencyNs_)
            break;
        size_t room = request.length - request.filled;
        size_t size = std::min<size_t>(timing_.packetSize, room);
        size_t n = 0;
        if (size >= timing_.statusBytes) {
            const uint8_t modemStatus[2] = {0x31, lineStatus()};  // CTS, DSR; the line status
            uint8_t *at = request.buffer + request.filled;
            std::copy(modemStatus, modemStatus + std::min<size_t>(timing_.statusBytes, 2), at);
            n = std::min(held_.size(), size - timing_.statusBytes);
            std::copy(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n), at + timing_.statusBytes);
            held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
            request.filled += timing_.statusBytes + n;
            request.data += n;
            lastPacket_ = now_;
        }
        if (timing_.statusBytes + n < timing_.packetSize || request.filled == request.length) {
            done_.push_back({request.tag, request.filled, request.data, true, false});
            in_.pop_front();
        }
    }
}

// The board starts answering, or goes on after a full buffer, from now_.
void TimingModel::resumeBoard()
{
    if (!boardSending_ && held_.size() < timing_.toHostBuffer && board_.pending() > 0) {
        boardSending_ = true;
        boardNext_ = now_ + byteNs_;
    }
}

void TimingModel::step(int64_t until, bool stopAtDone)
{
    if (until < now_)
        return;  // ran ahead while the host waited
    for (;;) {
        resumeBoard();
        int64_t next = nextEvent();
        if (next > until) {
            flow(until);
            resumeBoard();
            return;
        }
        flow(next);
        sendPackets();
        if (stopAtDone && !done_.empty())
            return;
    }
}

void TimingModel::advance(int64_t t) { step(t, false); }

int64_t TimingModel::toBoardDoneAt() const
{
    return stream_.empty() ? now_ : drainNext_ + int64_t(stream_.size() - 1) * byteNs_;
}

size_t TimingModel::toBoardHeld() const
{
    return std::min<size_t>(stream_.size(), timing_.toBoardBuffer);
}

uint8_t TimingModel::lineStatus() const
{
    size_t held = toBoardHeld();
    return static_cast<uint8_t>((held <= 1 ? 0x20 : 0) | (held == 0 && !temtNever_ ? 0x40 : 0));
}

int64_t TimingModel::runToCompletion(int64_t limit)
{
    step(limit, true);
    return now_;
}

void TimingModel::setLatency(int64_t t, unsigned ms)
{
    advance(t);
    latencyNs_ = int64_t(ms) * 1000000;
    advance(t);
}

void TimingModel::submitIn(int64_t t, void *tag, uint8_t *buffer, size_t length)
{
    advance(t);
    in_.push_back({tag, buffer, length});
    advance(t);  // a packet may be due at once
}

void TimingModel::submitOut(int64_t t, void *tag, const uint8_t *data, size_t length)
{
    advance(t);
    if (stream_.empty())
        drainNext_ = now_ + byteNs_;
    stream_.insert(stream_.end(), data, data + length);
    submitted_ += length;
    out_.push_back({tag, submitted_, length});
    boundaries_.push_back(submitted_);
    advance(t);  // it may fit in the chip at once
}

bool TimingModel::cancel(int64_t t, void *tag)
{
    advance(t);
    for (auto request = in_.begin(); request != in_.end(); ++request) {
        if (request->tag != tag)
            continue;
        done_.push_back({tag, request->filled, request->data, true, true});
        in_.erase(request);
        return true;
    }
    for (auto request = out_.begin(); request != out_.end(); ++request) {
        if (request->tag != tag)
            continue;
        // what has not entered the chip never will
        size_t in = entered(*request);
        size_t dropped = request->length - in;
        uint64_t from = request->end - request->length + in;
        stream_.erase(stream_.begin() + static_cast<std::ptrdiff_t>(from - consumed_),
                      stream_.begin() + static_cast<std::ptrdiff_t>(request->end - consumed_));
        done_.push_back({tag, in, in, false, true});
        uint64_t end = request->end;
        request = out_.erase(request);
        for (; request != out_.end(); ++request)
            request->end -= dropped;
        for (uint64_t &boundary : boundaries_) {
            if (boundary >= end)
                boundary -= dropped;
        }
        submitted_ -= dropped;
        advance(t);
        return true;
    }
    return false;
}

void TimingModel::purge(int64_t t, bool toHost, bool toBoard)
{
    advance(t);
    if (toHost)
        held_.clear();
    if (toBoard) {
        // the bytes in the chip are gone; those still in transfers come on
        size_t n = std::min<size_t>(stream_.size(), timing_.toBoardBuffer);
        stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(n));
        consumed_ += n;
        drainNext_ = now_ + byteNs_;
        while (!boundaries_.empty() && boundaries_.front() <= consumed_)
            boundaries_.pop_front();
    }
    advance(t);
}

std::vector<TimingModel::Done> TimingModel::takeDone()
{
    std::vector<Done> done;
    done.swap(done_);
    return done;
}

std::vector<void *> TimingModel::pending() const
{
    std::vector<void *> tags;
    for (const InRequest &request : in_)
        tags.push_back(request.tag);
    for (const OutRequest &request : out_)
        tags.push_back(request.tag);
    return tags;
}

}  // namespace usbemu
