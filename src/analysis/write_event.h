// What one write event says about the file: what the call did to it, when,
// and which file it was. The delayed judgement weighs these against what a
// later stat of the path shows.
#pragma once

#include "audit/record_fields.h"

// What the call did to the file its path record names.
enum class write_kind : unsigned char {
    created,    // a CREATE path record: the call made the file
    opened,     // an existing file opened for writing (O_WRONLY or O_RDWR, with
                // or without O_APPEND) without truncating it
    truncated,  // an existing file truncated: O_TRUNC (with any access mode),
                // creat, truncate, ftruncate
};

// How the path handed on with a write event names the file.
enum class path_form : unsigned char {
    verified,     // its real clean absolute path, checked against the records'
                  // identities, or an absolute clean name as the kernel gave it
    as_recorded,  // no path could be verified: the name as the records give it,
                  // unchecked, perhaps relative to a directory they do not name,
                  // perhaps with '.', '..' or '//' in it. Its text says nothing
                  // sure about where the file lies (below a watched directory
                  // or not), and a relative one cannot be looked at later.
};

struct write_event {
    write_kind kind = write_kind::truncated;
    // When the call entered the kernel, in milliseconds of the real-time clock,
    // from its records' stamp "audit(SECONDS.MILLIS:SERIAL)"; -1 when unknown.
    long long time_ms = -1;
    file_identity identity;  // the file the path record names (created: the new file)
    path_form form = path_form::verified;
};
