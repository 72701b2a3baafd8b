// The record-path fuzz input: an options byte, then datagrams separated by a
// marker that real records never hold (0xff bytes do not occur in a kernel
// record, whose unusual names are hex-encoded).
#pragma once

#include <string_view>

inline constexpr std::string_view DATAGRAM_SEPARATOR = "\xffQW\xff";

// Splits the datagrams off one after another.
struct datagram_splitter {
    std::string_view rest;
    bool done = false;

    // The next datagram (possibly empty); false when none is left.
    bool next(std::string_view& datagram)
    {
        if (done)
            return false;
        std::size_t at = rest.find(DATAGRAM_SEPARATOR);
        if (at == std::string_view::npos) {
            datagram = rest;
            done = true;
        } else {
            datagram = rest.substr(0, at);
            rest.remove_prefix(at + DATAGRAM_SEPARATOR.size());
        }
        return true;
    }
};
