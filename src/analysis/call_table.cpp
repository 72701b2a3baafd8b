#include "analysis/call_table.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The first free slot, so that in the usual case of a few calls at a time
// the search ends at once and the same few slots (each with its rooms) are
// used over and over: they stay in the cache, and the memory of the others is
// never touched. When every slot is held, the slot of the call that began first.
int slot_for_new_call(const call_table& table)
{
    int oldest = 0;
    for (int slot = 0; slot < CALLS_IN_FLIGHT; ++slot) {
        if (table.calls[slot].arrival == 0)
            return slot;
        if (table.calls[slot].arrival < table.calls[oldest].arrival)
            oldest = slot;
    }
    return oldest;
}

}  // namespace

// Searched from the most recent call back.
call_state* find_call(call_table& table, unsigned long long serial)
{
    for (int back = 0; back < CALLS_IN_FLIGHT; ++back) {
        int slot = (table.latest + CALLS_IN_FLIGHT - back) % CALLS_IN_FLIGHT;
        if (table.calls[slot].serial == serial)
            return &table.calls[slot];
    }
    return nullptr;
}

call_state& next_call_slot(call_table& table)
{
    return table.calls[slot_for_new_call(table)];
}

call_state& begin_call(call_table& table, unsigned long long serial)
{
    table.latest = slot_for_new_call(table);
    call_state& call = table.calls[table.latest];
    reset_call(call);
    call.serial = serial;
    call.arrival = ++table.arrivals;
    // A tick early is soon enough for the age bound it is checked against.
    call.began_ns = clock_coarse_now_ns(*table.clock);
    return call;
}

void end_call(call_table& table, unsigned long long serial)
{
    if (call_state* call = serial != 0 ? find_call(table, serial) : nullptr)
        reset_call(*call);
}

// record_serial() reads nothing beyond the first ')' (a text without one has
// no serial), so records whose text up to there is the same have one serial.
unsigned long long serial_of(call_table& table, std::string_view record)
{
    std::size_t close = record.find(')');
    if (close == std::string_view::npos || close >= STAMP_MAX)
        return record_serial(record);
    std::string_view stamp = record.substr(0, close + 1);
    if (stamp == std::string_view(table.last_stamp, table.last_stamp_length))
        return table.last_serial;
    std::memcpy(table.last_stamp, stamp.data(), stamp.size());
    table.last_stamp_length = stamp.size();
    table.last_serial = record_serial(record);
    return table.last_serial;
}

void keep_text(call_state& call, call_text& text, std::string_view raw)
{
    text.reset();
    char* out;
    bool in_room = raw.size() < CALL_TEXT_ROOM - call.room_used;
    if (in_room) {
        out = call.room + call.room_used;
    } else {
        text.heap.reset(static_cast<char*>(std::malloc(raw.size() + 1)));
        if (!text.heap)
            return;
        out = text.heap.get();
    }
    std::size_t length;
    if (!decode_field(raw, out, length)) {
        text.heap.reset();
        return;
    }
    if (in_room)
        call.room_used += length + 1;
    text.text = out;
}

void reset_call(call_state& call)
{
    // Destroying frees its heap texts; default initialization leaves the
    // arrays, which have no initializer, untouched.
    call.~call_state();
    new (&call) call_state;
}
