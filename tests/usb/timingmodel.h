// A real-time timing model of the emulated FTDI chip's channel A: how fast
// bytes move between the host, the chip's two buffers and the board.
//
// Principles of operation. The chip sits between the USB host and the board's
// FIFO interface, with one buffer each way:
// - to the board: a bulk-out transfer completes once all its bytes have
//   entered the chip's buffer; the buffer drains into the board at the
//   board-side rate, and the board acts on each byte as it arrives;
// - to the host: the board answers a read data command at the board-side
//   rate, as long as the chip's buffer has room. A bulk-in request is served
//   packet by packet, each packet starting with the status bytes: a full
//   packet goes as soon as the chip holds one; once the latency time has
//   passed since the chip last sent a packet, it sends whatever it holds (the
//   status bytes alone when empty). A transfer ends when it is full or with a
//   packet shorter than the maximum.
// The model is event driven and exact: each call brings it up to a given
// time, handling every event on the way at the moment it happens, and
// transfers complete with that moment's data. The emulator calls it with the
// wall clock, so the tool under test meets the chip's pace, its own waits and
// time-outs included. The USB bus's own time is left out: it is faster than
// the board side at both speeds (13 packets of 512 bytes per 125 us
// microframe at high speed, 53 MB/s; 19 packets of 64 bytes per 1 ms frame
// at full speed, 1.2 MB/s), and so is the host controller's scheduling.
#pragma once

#include "board.h"
#include "ftdiemulator.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace usbemu {

// The figures of one chip type; their basis is given where the table is.
struct ChipTiming {
    const char *name;
    unsigned packetSize;      // bytes in a full bulk packet, either way
    unsigned statusBytes;     // at the start of every packet to the host
    unsigned toBoardBuffer;   // bytes the chip holds on their way to the board
    unsigned toHostBuffer;    // data bytes it holds on their way to the host
    uint64_t boardRate;       // bytes per second on the board side, each way
};

const ChipTiming &timingOf(Chip chip);

class TimingModel {
public:
    // Times are nanoseconds on the steady clock.
    static int64_t clock();

    // A transfer the model has completed, with the bytes it moved.
    struct Done {
        void *tag;
        size_t length;       // bytes moved, status bytes included
        size_t data;         // data bytes among them
        bool in;             // bulk-in
        bool cancelled;
    };

    TimingModel(const ChipTiming &timing, sim::Board &board, int64_t start);

    // Brings the model up to time t (no-op if it is already there or past).
    void advance(int64_t t);
    // While the host is known to be waiting for a completion: runs on to the
    // first one, or to limit. Returns the time reached; the caller sleeps
    // until then before it hands the completion over.
    int64_t runToCompletion(int64_t limit);
    int64_t time() const { return now_; }
    // When the last byte the host has sent so far will be in the board.
    int64_t toBoardDoneAt() const;
    // Bytes in the chip's buffer on their way to the board, at time().
    size_t toBoardHeld() const;
    // The second status byte as of time(): THRE (0x20) while at most the
    // byte being passed on is left, TEMT (0x40) when none is; with temtNever
    // TEMT stays 0.
    uint8_t lineStatus() const;
    void setTemtNever(bool never) { temtNever_ = never; }

    void setLatency(int64_t t, unsigned ms);
    void submitIn(int64_t t, void *tag, uint8_t *buffer, size_t length);
    void submitOut(int64_t t, void *tag, const uint8_t *data, size_t length);
    // Ends a pending transfer as cancelled with what it moved so far; false
    // if it is not pending.
    bool cancel(int64_t t, void *tag);
    // Empties the chip's buffer towards the host or the board.
    void purge(int64_t t, bool toHost, bool toBoard);

    // Completed transfers since the last call, oldest first.
    std::vector<Done> takeDone();
    // Transfers not yet completed.
    std::vector<void *> pending() const;

private:
    struct InRequest {
        void *tag;
        uint8_t *buffer;
        size_t length;
        size_t filled = 0;
        size_t data = 0;
    };
    struct OutRequest {
        void *tag;
        uint64_t end;  // stream position after its last byte
        size_t length;
    };

    int64_t nextEvent() const;
    void flow(int64_t t);
    void sendPackets();
    void resumeBoard();
    void step(int64_t until, bool stopAtDone);
    size_t entered(const OutRequest &request) const;

    const ChipTiming timing_;
    sim::Board &board_;
    const int64_t byteNs_;
    const size_t fullData_;  // data bytes in a full packet
    int64_t latencyNs_;
    int64_t now_;

    // Towards the board: one stream of host bytes. Those in front, up to the
    // buffer size, are in the chip; the rest wait in their transfers.
    std::deque<uint8_t> stream_;
    uint64_t consumed_ = 0;   // stream position of stream_.front()
    uint64_t submitted_ = 0;  // stream position after the last byte
    int64_t drainNext_ = 0;   // when the front byte is in the board
    std::deque<OutRequest> out_;
    std::deque<uint64_t> boundaries_;  // transfer ends not yet in the board

    // Towards the host.
    std::deque<uint8_t> held_;
    bool boardSending_ = false;
    int64_t boardNext_ = 0;   // when the board's next byte is in the chip
    int64_t lastPacket_;
    std::deque<InRequest> in_;

    std::vector<Done> done_;
    bool temtNever_ = false;
};

}  // namespace usbemu
