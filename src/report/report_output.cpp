/*
 * Writes a filled report_table to a stream, either as indented text or as JSON with one object per
 * line, in the order its rows already have. Executable, process, file and host names are escaped
 * through the table's one name buffer, so each is written out before the next is escaped. With
 * by_device set, the rows of one device must stand together, because a new device group starts
 * wherever the device changes from one row to the next. Single writes are not checked; the result
 * of the whole output is taken once, at the end.
 */
#include "report/report.h"

#include <cstdio>

#include "common/log_line.h"
#include "report/report_table.h"
#include "report/report_time.h"

namespace {

void put(std::FILE* out, std::string_view text)
{
    // An empty view may have a null data(), as a raw_text without bytes does, so it never reaches
    // fwrite.
    if (!text.empty())
        std::fwrite(text.data(), 1, text.size(), out);
}

void put_number(std::FILE* out, long number)
{
    std::fprintf(out, "%ld", number);
}

// The name as every line of the daemon writes it.
std::string_view escaped(report_table& table, std::string_view raw)
{
    // Every call reuses table.name, so the text returned for one name must be written before
    // another is escaped.
    line_clear(table.name);
    line_append_escaped(table.name, raw);
    return line_text(table.name);
}

void put_escaped(report_table& table, std::FILE* out, std::string_view raw)
{
    put(out, escaped(table, raw));
}

void put_file_name(report_table& table, std::FILE* out, const report_file& file)
{
    put(out, "'");
    put_escaped(table, out, file.path.view());
    put(out, "'");
    // The working directory is written only beside an unverified name, even if has_cwd is set on
    // another file.
    if (!file.unverified)
        return;
    put(out, " (name not verified");
    if (file.has_cwd) {
        put(out, "; working directory '");
        put_escaped(table, out, file.cwd.view());
        put(out, "'");
    }
    put(out, ")");
}

// The length of the UTF-8 sequence at the start of `text`, 0 when it is not
// one (a stray continuation byte, an overlong form, a surrogate, beyond
// U+10FFFF, cut short).
std::size_t utf8_length(std::string_view text)
{
    // `text` must not be empty, since its first byte is read before any check of the size.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    std::size_t length;
    unsigned char low = 0x80, high = 0xbf;  // the allowed range of the second byte
    if (lead < 0x80)
        return 1;
    // The leads 0xC0 and 0xC1 could only begin overlong forms, so they fall to the last branch
    // with the stray continuation bytes and those from 0xF5 up.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // Only the second byte's range depends on the lead. After 0xE0 a byte below 0xA0 would
        // give a code point that fits in two bytes; after 0xED one above 0x9F would give a
        // surrogate.
        if (lead == 0xe0)
            low = 0xa0;
        if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        // Likewise 0xF0 needs at least 0x90 to pass U+FFFF, and 0xF4 at most 0x8F to stay within
        // U+10FFFF.
        if (lead == 0xf0)
            low = 0x90;
        if (lead == 0xf4)
            high = 0x8f;
    } else {
        return 0;
    }
    // The size is compared first, so that neither byte(1) nor the loop below reads past the end of
    // a sequence cut short.
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xbf)
            return 0;
    return length;
}

// A JSON string of the name as the text writes it, with each byte that is
// not part of UTF-8 escaped the same way.
void put_json_string(report_table& table, std::FILE* out, std::string_view raw)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string_view text = escaped(table, raw);
    put(out, "\"");
    // Each branch takes at least one byte off the text, also where utf8_length gave 0, so the loop
    // ends.
    while (!text.empty()) {
        char c = text.front();
        std::size_t length = utf8_length(text);
        if (c == '"' || c == '\\') {
            // A backslash here is already part of the escaped text; doubling it makes a JSON
            // parser give that text back unchanged.
            const char pair[2] = {'\\', c};
            put(out, std::string_view(pair, 2));
            length = 1;
        } else if (length == 0) {
            auto b = static_cast<unsigned char>(c);
            // The backslash is doubled here too, so a stray byte 0xE9 is written as \\xE9 and
            // parses to the four characters \xE9, the form the text report would show.
            const char escape[5] = {'\\', '\\', 'x', hex[b >> 4], hex[b & 0xf]};
            put(out, std::string_view(escape, 5));
            length = 1;
        } else {
            put(out, text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    put(out, "\"");
}

bool finished(std::FILE* out)
{
    // Buffered bytes may fail only when flushed, and ferror still holds a failure of any earlier
    // write.
    return std::fflush(out) == 0 && !std::ferror(out);
}

void put_row_text(report_table& table, std::FILE* out, const report_executable& e,
                  std::string_view indent)
{
    put(out, indent);
    if (e.known)
        put_escaped(table, out, e.exe.view());
    else
        put(out, "(unknown executable)");
    // With no name kept but more_comms set, the brackets hold just "..."; with two kept they read
    // "(a, b, ...)".
    if (e.comm_count > 0 || e.more_comms) {
        put(out, " (");
        for (int c = 0; c < e.comm_count; ++c) {
            if (c > 0)
                put(out, ", ");
            put_escaped(table, out, e.comms[c].view());
        }
        if (e.more_comms)
            put(out, e.comm_count > 0 ? ", ..." : "...");
        put(out, ")");
    }
    std::fprintf(out, ": %d %s, %ld created, %ld modified", e.distinct_files,
                 e.distinct_files == 1 ? "file" : "files", e.created, e.modified);
    if (!table.settings.by_device)
        std::fprintf(out, ", on %d %s", e.devices, e.devices == 1 ? "device" : "devices");
    // Two buffers, because both formatted times are still needed when the one fprintf call runs.
    time_text first, last;
    std::fprintf(out, ", first seen %s, last seen %s\n", local_time_text(e.first_usec, first),
                 local_time_text(e.last_usec, last));
    for (int f = 0; f < e.file_count; ++f) {
        const report_file& file = *e.files[f];
        put(out, indent);
        std::fprintf(out, "    %s %ldx ", file.created ? "created" : "modified", file.count);
        put_file_name(table, out, file);
        put(out, "\n");
    }
    if (e.unlisted > 0) {
        put(out, indent);
        std::fprintf(out, "    and %ld more complaints about files not listed (the limits of the "
                          "report were reached)\n",
                     e.unlisted);
    }
}

void put_device_text(report_table& table, std::FILE* out, const report_device& device)
{
    put(out, "device ");
    // A device without a host name is shown by its id alone, as "device (id)".
    if (device.host_size > 0) {
        put_escaped(table, out, device.name());
        put(out, " ");
    }
    put(out, "(");
    // The id goes out unescaped, here and in the JSON, which relies on it having the form
    // is_machine_id accepts.
    put(out, device.id());
    time_text first, last;
    std::fprintf(out, "): %d %s, %ld created, %ld modified, first seen %s, last seen %s\n",
                 device.executables, device.executables == 1 ? "executable" : "executables",
                 device.created, device.modified, local_time_text(device.first_usec, first),
                 local_time_text(device.last_usec, last));
}

// The row's object, from its "executable" on, without the closing brace.
void put_row_json(report_table& table, std::FILE* out, const report_executable& e)
{
    // The caller has opened the brace and, without by_device, written the device's keys and a
    // comma, so this first key has no comma of its own.
    put(out, "\"executable\":");
    if (e.known)
        put_json_string(table, out, e.exe.view());
    else
        put(out, "null");
    put(out, ",\"processes\":[");
    for (int c = 0; c < e.comm_count; ++c) {
        if (c > 0)
            put(out, ",");
        put_json_string(table, out, e.comms[c].view());
    }
    if (e.more_comms)
        put(out, "],\"more_processes\":true");
    else
        put(out, "]");
    time_text first, last;
    std::fprintf(out, ",\"files\":%d,\"created\":%ld,\"modified\":%ld,"
                      "\"first_seen\":\"%s\",\"last_seen\":\"%s\",\"reports\":[",
                 e.distinct_files, e.created, e.modified, utc_time_text(e.first_usec, first),
                 utc_time_text(e.last_usec, last));
    for (int f = 0; f < e.file_count; ++f) {
        const report_file& file = *e.files[f];
        put(out, f > 0 ? ",{\"path\":" : "{\"path\":");
        put_json_string(table, out, file.path.view());
        put(out, file.created ? ",\"operation\":\"created\"" : ",\"operation\":\"modified\"");
        put(out, ",\"count\":");
        put_number(out, file.count);
        // "verified" is written only when false, and "cwd" only beside it; a reader must take a
        // missing key as the usual case, as with "more_processes" and "unlisted".
        if (file.unverified) {
            put(out, ",\"verified\":false");
            if (file.has_cwd) {
                put(out, ",\"cwd\":");
                put_json_string(table, out, file.cwd.view());
            }
        }
        put(out, "}");
    }
    put(out, "]");
    if (e.unlisted > 0) {
        put(out, ",\"unlisted\":");
        put_number(out, e.unlisted);
    }
}

// "host" and "machine_id" of a device, or both null.
void put_device_names_json(report_table& table, std::FILE* out, const report_device* device)
{
    if (device == nullptr) {
        put(out, "\"host\":null,\"machine_id\":null");
        return;
    }
    put(out, "\"host\":");
    put_json_string(table, out, device->name());
    put(out, ",\"machine_id\":\"");
    put(out, device->id());
    put(out, "\"");
}

}  // namespace

bool print_report_text(report_table& table, std::FILE* out)
{
    const report_device* device = nullptr;
    for (int i = 0; i < table.row_count; ++i) {
        const report_executable& e = *table.rows[i];
        // `device` starts as null, so the first row writes a heading too. Records are compared by
        // address: rows of devices A, A, B give two headings, while A, B, A would give three.
        if (table.settings.by_device && e.device != device) {
            device = e.device;
            put_device_text(table, out, *device);
        }
        put_row_text(table, out, e, table.settings.by_device ? "    " : "");
    }
    if (table.not_the_daemons > 0)
        std::fprintf(out, "%ld entries with the complaints' MESSAGE_ID not written by the daemon, "
                          "left out\n",
                     table.not_the_daemons);
    return finished(out);
}

bool print_report_json(report_table& table, std::FILE* out)
{
    if (table.settings.by_device) {
        // The outer loop has no step of its own: the inner one advances `i` over the rows of this
        // device. It runs at least once, since `device` was taken from rows[i].
        for (int i = 0; i < table.row_count;) {
            const report_device& device = *table.rows[i]->device;
            put(out, "{");
            put_device_names_json(table, out, &device);
            time_text first, last;
            std::fprintf(out, ",\"created\":%ld,\"modified\":%ld,\"first_seen\":\"%s\","
                              "\"last_seen\":\"%s\",\"executables\":[",
                         device.created, device.modified, utc_time_text(device.first_usec, first),
                         utc_time_text(device.last_usec, last));
            // `n` counts within the device and only places the commas. For rows of A, A, B the
            // first pass leaves `i` at 2, and the next line starts with B.
            for (int n = 0; i < table.row_count && table.rows[i]->device == &device; ++i, ++n) {
                put(out, n > 0 ? ",{" : "{");
                put_row_json(table, out, *table.rows[i]);
                put(out, "}");
            }
            put(out, "]}\n");
        }
    } else {
        for (int i = 0; i < table.row_count; ++i) {
            const report_executable& e = *table.rows[i];
            put(out, "{");
            // A row that covers several devices still points to just one of them, so naming it
            // would mislead; both names are null and "devices" gives the number.
            put_device_names_json(table, out, e.devices == 1 ? e.device : nullptr);
            put(out, ",\"devices\":");
            put_number(out, e.devices);
            put(out, ",");
            put_row_json(table, out, e);
            put(out, "}\n");
        }
    }
    // This object stands on a line of its own after the rows and has none of their keys, so a
    // reader of the lines must tell it by its single key.
    if (table.not_the_daemons > 0)
        std::fprintf(out, "{\"not_written_by_the_daemon\":%ld}\n", table.not_the_daemons);
    return finished(out);
}
